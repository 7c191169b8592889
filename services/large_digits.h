// The first 18 significant digits of a double from 10^18 up, correctly rounded, in integer
// arithmetic only (no floating-point unit, no run-time library).
#pragma once

#include <cstdint>

namespace zk {

struct LargeDigits {
  std::uint64_t digits;  // D1...D18 as an integer: 10^17 <= digits < 10^18
  int exponent;          // digits before the decimal point: x ~ 0.D1...D18 x 10^exponent
};

// For the bits of a finite double x >= 10^18 (every such double is an integer). Rounds to
// nearest; no such double lies exactly halfway between two 18-digit neighbours.
LargeDigits DigitsOfLarge(std::uint64_t bits) noexcept;

}  // namespace zk
