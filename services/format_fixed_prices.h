// The path of FormatFixedBits that prices take, inline so that a caller in another unit
// (the DLL's entry point) pays no call and no argument frame for it. Included by
// services/format_fixed.h; the rest of the routine lives in format_fixed.cpp.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zk::format_fixed_detail {

inline constexpr int kFractionBits = 52;
inline constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << kFractionBits) - 1;
inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
inline constexpr int kSpecialExponent = 0x7FF;
// x = significand * 2^(biased exponent - kUnitExponent)
inline constexpr int kUnitExponent = 1075;
inline constexpr int kMaxDigits = 18;

// Below 2^-11 even two decimals round to zero (the lowest half that rounds up is 0.005), so
// such values, subnormals and both zeros skip the arithmetic; from here up the fraction's
// denominator 2^shift fits 64 bits.
inline constexpr int kFirstShortExponent = kUnitExponent - 63;

inline constexpr std::uint64_t kPow10[20] = {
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
inline constexpr DigitPairs kDigitPairs = MakeDigitPairs();

// The same for 32-bit values, in 32-bit arithmetic (on i686 the 64-bit one takes pairs of
// registers and branches on the shift).
inline int DigitCount32(std::uint32_t v) noexcept {
  if (v == 0) return 0;
  const int guess = (std::bit_width(v) * 1233) >> 12;
  return guess + (v >= static_cast<std::uint32_t>(kPow10[guess]) ? 1 : 0);
}

// With F the fraction of y = |x| * 10^decimals scaled to 2^64 and n the digits of its
// integer part (n <= 17), the text rounds up iff F >= 2^63 - floor(2^63 / 10^(18 - n)): at
// or above the half, or close enough below it that 18-digit rounding lifts it to the half.
// The edge 2^63 (1 - 10^(n - 18)) is never an integer, so no fraction lies on it.
constexpr std::uint64_t RoundUpFrom(int n) {
  return (std::uint64_t{1} << 63) - (std::uint64_t{1} << 63) / kPow10[kMaxDigits - n];
}
inline constexpr std::uint64_t kRoundUpFrom[kMaxDigits] = {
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
inline constexpr DigitsByWidth kDigitsByWidth = MakeDigitsByWidth();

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
inline constexpr PairLayouts kPairLayouts = MakePairLayouts();

// Below 2^21 (prices), the whole text in 32-bit arithmetic and without a branch on its
// length: the integer part is padded to an even number of digits (an odd count gets a
// dummy last digit, which the separator or the NUL then covers) and written as four pairs
// whose leading zero pairs all land on the first and are covered by the first real one.
// s (0 to 31): x = significand / 2^(32 + s).
template <int decimals>
inline std::size_t FormatBelow2To21(std::uint64_t bits, unsigned s, char16_t separator, char16_t* out) noexcept {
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

// Every other value: zeros below 2^-11, NaNs and infinities, larger values, the exponent form.
std::size_t FormatOthers(std::uint64_t bits, int decimals, char16_t separator, char16_t* out) noexcept;

}  // namespace zk::format_fixed_detail

namespace zk {

inline std::size_t FormatFixedBits(std::uint64_t bits, int decimals, char16_t separator,
                                   char16_t* out) noexcept {
  using namespace format_fixed_detail;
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
