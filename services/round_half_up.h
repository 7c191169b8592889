// Rounding half up through Floor32: the half is added in double precision first, so the
// sum's own rounding (to nearest, ties to even) decides values just below a half and
// beyond 2^52. Computed on the bits, independent of the caller's control word.
#pragma once

#include <bit>
#include <cstdint>

namespace zk {

// Floor32 of x + 0.5 for the values the inline path leaves.
std::int32_t RoundHalfUpRare(std::uint64_t bits) noexcept;

// Floor32 of x + 0.5, where the sum is rounded to a double (nearest, ties to even).
inline std::int32_t RoundHalfUpBits(std::uint64_t bits) noexcept {
  // Prices and counts: 0.5 <= |x| < 2^30. There x + 0.5 is exact in a double, so the
  // answer is floor(x + 0.5) of the significand in fixed point.
  const auto exponent = static_cast<unsigned>(bits >> 52) & 0x7FFu;
  if (exponent - 1022u < 31u) {
    const unsigned shift = 1075u - exponent;  // 23..53 fraction bits
    const std::uint64_t significand = (bits & 0x000F'FFFF'FFFF'FFFF) | 0x0010'0000'0000'0000;
    const auto sign = static_cast<std::uint32_t>(bits >> 63);
    // Positive: (m + half) >> shift. Negative: floor(half - m/2^shift) is the negation of
    // ceil(m/2^shift - half), that is of (m + half - 1) >> shift.
    const auto magnitude =
        static_cast<std::uint32_t>((significand + (std::uint64_t{1} << (shift - 1)) - sign) >> shift);
    return static_cast<std::int32_t>((magnitude ^ (0 - sign)) + sign);
  }
  return RoundHalfUpRare(bits);
}

inline double RoundHalfUp(double x) noexcept {
  return RoundHalfUpBits(std::bit_cast<std::uint64_t>(x));
}

}  // namespace zk
