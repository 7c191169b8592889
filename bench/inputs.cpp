/*
 * Builds the three input sets of kInputCount doubles: prices that are log-uniform in magnitude and
 * rounded to 0 to 5 decimals, random finite bit patterns, and uniform draws. Each function seeds
 * its own mt19937_64 with a different constant, so each run sees the same sequence.
 */
#include "bench/inputs.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace zk::bench {

std::vector<double> Prices() {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> log_magnitude(std::log10(0.5), std::log10(200000.0));
  std::vector<double> values;
  for (std::size_t i = 0; i < kInputCount; ++i) {
    // Picks 0 to 5 decimals: for example, scale 100 turns 1234.5678 into round(123456.78) / 100 =
    // 1234.57.
    const double scale = std::pow(10.0, static_cast<double>(random() % 6));
    values.push_back(std::round(std::pow(10.0, log_magnitude(random)) * scale) / scale);
  }
  return values;
}

std::vector<double> RandomBits() {
  std::mt19937_64 random(2);
  std::vector<double> values;
  while (values.size() < kInputCount) {
    // Raw 64-bit patterns taken as doubles; the test drops NaNs and infinities, so only finite
    // values enter the set.
    const double x = std::bit_cast<double>(random());
    if (std::isfinite(x)) values.push_back(x);
  }
  return values;
}

std::vector<double> Uniform(double low, double high) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> pick(low, high);
  std::vector<double> values;
  for (std::size_t i = 0; i < kInputCount; ++i) values.push_back(pick(random));
  return values;
}

}  // namespace zk::bench
