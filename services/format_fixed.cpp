#include "services/format_fixed.h"

#include <algorithm>

#include "services/large_digits.h"

namespace zk {

namespace {

using namespace format_fixed_detail;

// Doubles from 2^52 up are integers; shifted into 64 bits they reach 2^60 > 10^18, where the
// exponent form takes over.
constexpr int kLastIntegerExponent = kUnitExponent + 7;

// Number of decimal digits of v; 0 has none.
int DigitCount(std::uint64_t v) noexcept {
  if (v == 0) return 0;
  const int guess = (std::bit_width(v) * 1233) >> 12;  // 1233 / 4096 ~ log10(2)
  return guess + (v >= kPow10[guess] ? 1 : 0);
}

// Writes exactly count digits of v (v < 10^count) ending just before end. In 32-bit
// arithmetic: on i686 a 64-bit division is a call into the run-time library.
void WriteDigits32(std::uint32_t v, int count, char16_t* end) noexcept {
  while (count >= 2) {
    end -= 2;
    PutPair(end, v % 100);
    v /= 100;
    count -= 2;
  }
  if (count != 0) *--end = static_cast<char16_t>(u'0' + v);
}

void WriteDigitsBackward(std::uint64_t v, int count, char16_t* end) noexcept {
  while (v > 0xFFFFFFFFu) {  // ten digits or more: peel off eight at a time
    const std::uint64_t high = v / 100000000u;
    WriteDigits32(static_cast<std::uint32_t>(v - high * 100000000u), 8, end);
    end -= 8;
    count -= 8;
    v = high;
  }
  WriteDigits32(static_cast<std::uint32_t>(v), count, end);
}

std::size_t WriteAscii(const char* text, char16_t* out) noexcept {
  std::size_t n = 0;
  for (; text[n] != 0; ++n) out[n] = static_cast<char16_t>(text[n]);
  out[n] = 0;
  return n;
}

std::size_t WriteZero(int decimals, char16_t separator, char16_t* out) noexcept {
  std::size_t n = 0;
  out[n++] = u'0';
  if (decimals > 0) {
    out[n++] = separator;
    for (int i = 0; i < decimals; ++i) out[n++] = u'0';
  }
  out[n] = 0;
  return n;
}

// units counts steps of 10^-decimals; it is below 10^19. The decimals are a template
// argument so that dividing by 10^decimals is a multiplication, not a division.
template <int decimals>
std::size_t WriteUnits(bool negative, std::uint64_t units, char16_t separator, char16_t* out) noexcept {
  if (units == 0) return WriteZero(decimals, separator, out);
  const bool small = units <= 0xFFFFFFFFu;  // prices: 32-bit arithmetic throughout
  const int digits = small ? DigitCount32(static_cast<std::uint32_t>(units)) : DigitCount(units);
  const int whole_digits = std::max(digits - decimals, 1);
  std::size_t n = 0;
  if (negative) out[n++] = u'-';
  n += static_cast<std::size_t>(whole_digits);
  if constexpr (decimals > 0) {
    constexpr auto scale = static_cast<std::uint32_t>(kPow10[decimals]);
    std::uint64_t whole;
    std::uint32_t fraction;
    if (small) {
      const std::uint32_t whole = static_cast<std::uint32_t>(units) / scale;
      WriteDigits32(whole, whole_digits, out + n);
      fraction = static_cast<std::uint32_t>(units) - whole * scale;
    } else {
      whole = units / scale;
      fraction = static_cast<std::uint32_t>(units - whole * scale);
      WriteDigitsBackward(whole, whole_digits, out + n);
    }
    out[n++] = separator;
    WriteDigits32(fraction, decimals, out + n + static_cast<std::size_t>(decimals));
    n += static_cast<std::size_t>(decimals);
  } else if (small) {
    WriteDigits32(static_cast<std::uint32_t>(units), whole_digits, out + n);
  } else {
    WriteDigitsBackward(units, whole_digits, out + n);
  }
  out[n] = 0;
  return n;
}

// Decides the text exactly from the binary digits when the cut falls within the first 18
// significant digits, or the value is an integer below 10^18. Returns 0 from 10^18 up.
//
// Where the cut falls inside the 18 digits, rounding those 18 digits first changes the
// outcome only for values just below a half at the cut: a value within half a unit of the
// 18th digit below the half rounds up to it and then away from zero. Such a window never
// has a double on its edge (its edge has a factor of 5 in the denominator), so the test
// below needs no tie rule.
template <int decimals>
std::size_t FormatShort(std::uint64_t bits, char16_t separator, char16_t* out) noexcept {
  const bool negative = (bits & kSignBit) != 0;
  const int exponent = static_cast<int>((bits >> kFractionBits) & 0x7FF);
  const std::uint64_t significand = (bits & kFractionMask) | (std::uint64_t{1} << kFractionBits);
  constexpr std::uint64_t scale = kPow10[decimals];

  if (exponent >= kUnitExponent) {
    if (exponent > kLastIntegerExponent) return 0;
    const std::uint64_t whole = significand << (exponent - kUnitExponent);
    if (whole >= kPow10[18]) return 0;
    std::size_t n = WriteUnits<0>(negative, whole, separator, out);
    if (decimals > 0) {
      out[n++] = separator;
      for (int i = 0; i < decimals; ++i) out[n++] = u'0';
      out[n] = 0;
    }
    return n;
  }

  // |x| * 10^decimals = product / 2^shift: units = its integer part, rest / one its fraction.
  // 1..31: values below 2^21 take FormatBelow2To21 (format_fixed_prices.h) and never get here.
  const int shift = kUnitExponent - exponent;
  const std::uint64_t product = significand * scale;  // < 2^60
  const std::uint64_t one = std::uint64_t{1} << shift;
  std::uint64_t units = product >> shift;
  const std::uint64_t rest = product & (one - 1);
  bool up;
  if (units >= kPow10[17]) {
    // 18 digits kept (only 16 whole digits and 2 decimals get here): the cut is the 18-digit
    // rounding itself, to nearest with ties to even.
    up = rest > one / 2 || (rest == one / 2 && (units & 1) != 0);
  } else {
    up = rest >= one / 2;
    // The test below needs gap <= one / 10 at least (p <= 17), so a gap above one / 8 settles
    // it: nearly every value that is not just below the half.
    if (!up && one - 2 * rest <= one / 8) {
      // Values less than half a unit of the 18th digit below the half become the half once
      // rounded to 18 digits: up iff (one - 2 rest) / one <= 10^(p - 18), p the digits kept.
      const std::uint64_t gap = one - 2 * rest;
      std::uint64_t product;
      up = !__builtin_mul_overflow(gap, kPow10[kMaxDigits - DigitCount(units)], &product) &&
           product <= one;
    }
  }
  units += up ? 1 : 0;
  return WriteUnits<decimals>(negative, units, separator, out);
}

// floor(v / 10^9) for v < 2^60 from one 64 x 64 high product (on i686 a 64-bit division
// is a call into the run-time library): 2^72 / 1953125 rounded up, the product shifted by 72, is exact for v / 2^9 < 2^51.
inline std::uint32_t DivideBy1e9(std::uint64_t v) noexcept {
  constexpr std::uint64_t kInverse = 2417851639229259;  // ceil(2^72 / 1953125)
  const std::uint64_t t = v >> 9;
  const auto t_low = static_cast<std::uint32_t>(t), t_high = static_cast<std::uint32_t>(t >> 32);
  const auto m_low = static_cast<std::uint32_t>(kInverse), m_high = static_cast<std::uint32_t>(kInverse >> 32);
  const std::uint64_t ll = std::uint64_t{t_low} * m_low, lh = std::uint64_t{t_low} * m_high;
  const std::uint64_t hl = std::uint64_t{t_high} * m_low, hh = std::uint64_t{t_high} * m_high;
  const std::uint64_t middle = (ll >> 32) + static_cast<std::uint32_t>(lh) + static_cast<std::uint32_t>(hl);
  return static_cast<std::uint32_t>((hh + (lh >> 32) + (hl >> 32) + (middle >> 32)) >> 8);
}

// From 10^18 up: the first digit, the rest of the 18 after the separator without trailing
// zeros, and the power of ten. All 18 digits are written, then the zeros are dropped.
std::size_t FormatExponent(std::uint64_t bits, char16_t separator, char16_t* out) noexcept {
  const LargeDigits large = DigitsOfLarge(bits & ~kSignBit);
  const std::uint32_t high = DivideBy1e9(large.digits);  // D1..D9
  const std::uint32_t low = static_cast<std::uint32_t>(large.digits) - high * 1000000000u;
  const std::uint32_t first = high / 100000000, tenth = low / 100000000;
  out[0] = u'-';
  char16_t* const text = out + ((bits & kSignBit) != 0 ? 1 : 0);
  text[0] = static_cast<char16_t>(u'0' + first);
  text[1] = separator;
  const EightDigits second = SplitEight(high - first * 100000000);
  for (int i = 0; i < 4; ++i) PutPair(text + 2 + 2 * i, second.pair[i]);
  text[10] = static_cast<char16_t>(u'0' + tenth);
  const EightDigits third = SplitEight(low - tenth * 100000000);
  for (int i = 0; i < 4; ++i) PutPair(text + 11 + 2 * i, third.pair[i]);
  char16_t* end = text + kMaxDigits + 1;
  while (end[-1] == u'0' && end - text > 2) --end;
  if (end - text == 2) end = text + 1;  // no digit after the separator: no separator
  *end++ = u'E';
  const auto power = static_cast<std::uint32_t>(large.exponent - 1);  // 18 to 308
  const std::uint32_t hundreds = power / 100;
  *end = static_cast<char16_t>(u'0' + hundreds);
  end += hundreds != 0 ? 1 : 0;
  PutPair(end, power - hundreds * 100);
  end[2] = 0;
  return static_cast<std::size_t>(end + 2 - out);
}

}  // namespace

namespace format_fixed_detail {

std::size_t FormatOthers(std::uint64_t bits, int decimals, char16_t separator, char16_t* out) noexcept {
  decimals = std::clamp(decimals, 0, 2);
  const int exponent = static_cast<int>((bits >> kFractionBits) & 0x7FF);
  if (exponent == kSpecialExponent) {
    if ((bits & kFractionMask) != 0) return WriteAscii("NAN", out);
    return WriteAscii((bits & kSignBit) != 0 ? "-INF" : "INF", out);
  }
  if (exponent < kFirstShortExponent) return WriteZero(decimals, separator, out);
  const std::size_t n = decimals == 2   ? FormatShort<2>(bits, separator, out)
                        : decimals == 0 ? FormatShort<0>(bits, separator, out)
                                        : FormatShort<1>(bits, separator, out);
  if (n != 0) return n;
  return FormatExponent(bits, separator, out);
}

}  // namespace format_fixed_detail

}  // namespace zk
