// The input classes of the benchmarks, generated before anything is timed and the same on
// every run (fixed seeds). Portable: the 32-bit benchmark and the native one share them.
#pragma once

#include <cstddef>
#include <vector>

namespace zk::bench {

inline constexpr std::size_t kInputCount = 4096;  // a power of two: the loops wrap with a mask
inline constexpr std::size_t kInputMask = kInputCount - 1;

// Quotes from 0.5 to 200000 with 0 to 5 decimals, as they arrive from parsed text.
std::vector<double> Prices();
// Random finite bit patterns: mostly far below 0.005 or far above 10^18.
std::vector<double> RandomBits();
// Uniform over [low, high): full 53-bit mantissas.
std::vector<double> Uniform(double low = 0.0, double high = 1e6);

}  // namespace zk::bench
