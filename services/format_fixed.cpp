#include "services/format_fixed.h"

#include <algorithm>
#include <cstring>

#include "services/large_digits.h"

namespace zk {

namespace {

constexpr int kFractionBits = 52;
constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kFractionBits) - 1;
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr int kSpecialExponent = 0x7FF;
// x = significand * 2^(biased exponent - kUnitExponent)
constexpr int kUnitExponent = 1075;
constexpr int kMaxDigits = 18;

// Below 2^-11 even two decimals round to zero (the lowest half that rounds up is 0.005), so
// such values, subnormals and both zeros skip the arithmetic; from here up the fraction's
// denominator 2^shift fits 64 bits.
constexpr int kFirstShortExponent = kUnitExponent - 63;
// Doubles from 2^52 up are integers; shifted into 64 bits they reach 2^60 > 10^18, where the
// exponent form takes over.
constexpr int kLastIntegerExponent = kUnitExponent + 7;

constexpr std::uint64_t kPow10[20] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u,
    10000000000u, 100000000000u, 1000000000000u, 10000000000000u, 100000000000000u,
    1000000000000000u, 10000000000000000u, 100000000000000000u, 1000000000000000000u,
    10000000000000000000u,
};

// "00" to "99" as UTF-16 code units, so that a pair of digits is one 32-bit copy.
struct DigitPairs {
  char16_t units[200];
};
constexpr DigitPairs MakeDigitPairs() {
  DigitPairs pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs.units[2 * i] = static_cast<char16_t>(u'0' + i / 10);
    pairs.units[2 * i + 1] = static_cast<char16_t>(u'0' + i % 10);
  }
  return pairs;
}
constexpr DigitPairs kDigitPairs = MakeDigitPairs();

// Number of decimal digits of v; 0 has none.
int DigitCount(std::uint64_t v) noexcept {
  if (v == 0) return 0;
  const int guess = (std::bit_width(v) * 1233) >> 12;  // 1233 / 4096 ~ log10(2)
  return guess + (v >= kPow10[guess] ? 1 : 0);
}

// The same for 32-bit values, in 32-bit arithmetic (on i686 the 64-bit one takes pairs of
// registers and branches on the shift).
int DigitCount32(std::uint32_t v) noexcept {
  if (v == 0) return 0;
  const int guess = (std::bit_width(v) * 1233) >> 12;
  return guess + (v >= static_cast<std::uint32_t>(kPow10[guess]) ? 1 : 0);
}

// Writes exactly count digits of v (v < 10^count) ending just before end. In 32-bit
// arithmetic: on i686 a 64-bit division is a call into the run-time library.
void WriteDigits32(std::uint32_t v, int count, char16_t* end) noexcept {
  while (count >= 2) {
    end -= 2;
    std::memcpy(end, &kDigitPairs.units[2 * (v % 100)], 2 * sizeof(char16_t));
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
  const int shift = kUnitExponent - exponent;  // 1..63
  const std::uint64_t product = significand * scale;  // < 2^60
  std::uint64_t one, units, rest;
  if (shift >= 32) {
    // Below 2^21 (prices): the units come from the high word, and no 64-bit shift by a
    // variable count is needed (on i686 each is a branch or a pair of conditional moves).
    const auto s = static_cast<unsigned>(shift - 32);
    const auto high = static_cast<std::uint32_t>(product >> 32);
    one = std::uint64_t{1u << s} << 32;
    units = high >> s;
    rest = std::uint64_t{high & ((1u << s) - 1)} << 32 | static_cast<std::uint32_t>(product);
  } else {
    one = std::uint64_t{1} << shift;
    units = product >> shift;
    rest = product & (one - 1);
  }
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

// With F the fraction of y = |x| * 10^decimals scaled to 2^64 and n the digits of its
// integer part (n <= 17), the text rounds up iff F >= 2^63 - floor(2^63 / 10^(18 - n)): at
// or above the half, or close enough below it that 18-digit rounding lifts it to the half.
// The edge 2^63 (1 - 10^(n - 18)) is never an integer, so no fraction lies on it.
constexpr std::uint64_t RoundUpFrom(int n) {
  return (std::uint64_t{1} << 63) - (std::uint64_t{1} << 63) / kPow10[kMaxDigits - n];
}
constexpr std::uint64_t kRoundUpFrom[kMaxDigits] = {
    RoundUpFrom(0),  RoundUpFrom(1),  RoundUpFrom(2),  RoundUpFrom(3),  RoundUpFrom(4),  RoundUpFrom(5),
    RoundUpFrom(6),  RoundUpFrom(7),  RoundUpFrom(8),  RoundUpFrom(9),  RoundUpFrom(10), RoundUpFrom(11),
    RoundUpFrom(12), RoundUpFrom(13), RoundUpFrom(14), RoundUpFrom(15), RoundUpFrom(16), RoundUpFrom(17),
};

// Eight digits of v < 10^8 as four pairs, most significant first.
struct EightDigits {
  std::uint32_t pair[4];
};
inline EightDigits SplitEight(std::uint32_t v) noexcept {
  const std::uint32_t high = v / 10000, low = v - high * 10000;
  const std::uint32_t a = high / 100, c = low / 100;
  return {{a, high - a * 100, c, low - c * 100}};
}

inline void PutPair(char16_t* at, std::uint32_t pair) noexcept {
  std::memcpy(at, &kDigitPairs.units[2 * pair], 2 * sizeof(char16_t));
}

// By the bit width of v | 1, for v < 2^31: its digit count is `digits`, plus one from `from` up.
struct DigitsOfWidth {
  std::uint32_t from;
  int digits;
};
struct DigitsByWidth {
  DigitsOfWidth width[32];
};
constexpr DigitsByWidth MakeDigitsByWidth() {
  DigitsByWidth table{};
  for (int w = 1; w < 32; ++w) {
    int digits = 1;
    while (kPow10[digits] <= std::uint64_t{1} << (w - 1)) ++digits;
    const bool inside = kPow10[digits] < std::uint64_t{1} << w;
    table.width[w] = {inside ? static_cast<std::uint32_t>(kPow10[digits]) : 0xFFFFFFFFu, digits};
  }
  return table;
}
constexpr DigitsByWidth kDigitsByWidth = MakeDigitsByWidth();

inline int DigitsAtLeastOne(std::uint32_t v) noexcept {
  const DigitsOfWidth& entry = kDigitsByWidth.width[std::bit_width(v | 1)];
  return entry.digits + (v >= entry.from ? 1 : 0);
}

// Where the four pairs of an integer part of 1 to 8 digits go (unit offsets; the first
// pair always at 0), and the factor that pads an odd count with a dummy last digit.
struct PairLayout {
  std::uint32_t factor;
  int at[3];
};
struct PairLayouts {
  PairLayout digits[9];
};
constexpr PairLayouts MakePairLayouts() {
  PairLayouts table{};
  for (int n = 1; n <= 8; ++n) {
    const int pairs = (n + 1) / 2;
    table.digits[n] = {n % 2 != 0 ? 10u : 1u, {2 * std::max(pairs - 3, 0), 2 * std::max(pairs - 2, 0), 2 * (pairs - 1)}};
  }
  return table;
}
constexpr PairLayouts kPairLayouts = MakePairLayouts();

// Below 2^21 (prices), the whole text in 32-bit arithmetic and without a branch on its
// length: the integer part is padded to an even number of digits (an odd count gets a
// dummy last digit, which the separator or the NUL then covers) and written as four pairs
// whose leading zero pairs all land on the first and are covered by the first real one.
// s (0 to 31): x = significand / 2^(32 + s).
template <int decimals>
std::size_t FormatBelow2To21(std::uint64_t bits, unsigned s, char16_t separator, char16_t* out) noexcept {
  constexpr auto scale = static_cast<std::uint32_t>(kPow10[decimals]);
  const auto high_word = static_cast<std::uint32_t>(bits >> 32);
  const std::uint64_t product = ((bits & kFractionMask) | (std::uint64_t{1} << kFractionBits)) * scale;
  const auto product_high = static_cast<std::uint32_t>(product >> 32);
  const auto product_low = static_cast<std::uint32_t>(product);
  std::uint32_t units = product_high >> s;  // below 2^28
  // The fraction's top 32 bits: bits s + 31 down to s of the product (one shrd on i686).
  const auto fraction_high = static_cast<std::uint32_t>(product >> (s & 31));
  std::uint32_t up = fraction_high >> 31;
  // With n <= 9 the edge lies above 2^63 - 2^34: only these fractions need the full test.
  if (fraction_high - 0x7FFFFFFDu < 3u) {
    const std::uint64_t fraction =
        std::uint64_t{fraction_high} << 32 | ((product_low << 1) << (31 - s));
    up = fraction >= kRoundUpFrom[DigitCount32(units)] ? 1 : 0;
  }
  units += up;

  const std::uint32_t whole = units / scale;
  const int whole_digits = DigitsAtLeastOne(whole);
  const PairLayout& layout = kPairLayouts.digits[whole_digits];
  const EightDigits eight = SplitEight(whole * layout.factor);
  const bool negative = (high_word >> 31) != 0 && units != 0;
  out[0] = u'-';
  char16_t* const text = out + (negative ? 1 : 0);
  PutPair(text, eight.pair[0]);
  PutPair(text + layout.at[0], eight.pair[1]);
  PutPair(text + layout.at[1], eight.pair[2]);
  PutPair(text + layout.at[2], eight.pair[3]);
  char16_t* end = text + whole_digits;
  if constexpr (decimals > 0) {
    const std::uint32_t fraction = units - whole * scale;
    *end++ = separator;
    if constexpr (decimals == 2) {
      PutPair(end, fraction);
    } else {
      end[0] = static_cast<char16_t>(u'0' + fraction);
    }
    end += decimals;
  }
  *end = 0;
  return static_cast<std::size_t>(end - out);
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

// Everything outside the range of prices, kept out of line so that their path sets up none
// of this.
[[gnu::noinline]] std::size_t FormatOthers(std::uint64_t bits, int decimals, char16_t separator,
                                           char16_t* out) noexcept {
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

}  // namespace

std::size_t FormatFixedBits(std::uint64_t bits, int decimals, char16_t separator,
                            char16_t* out) noexcept {
  const unsigned step = (static_cast<unsigned>(bits >> kFractionBits) & 0x7FF) - kFirstShortExponent;
  if (step < 32) {
    const unsigned s = 31 - step;
    if (decimals >= 2) return FormatBelow2To21<2>(bits, s, separator, out);
    if (decimals <= 0) return FormatBelow2To21<0>(bits, s, separator, out);
    return FormatBelow2To21<1>(bits, s, separator, out);
  }
  return FormatOthers(bits, decimals, separator, out);
}

}  // namespace zk
