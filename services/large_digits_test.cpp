#include "services/large_digits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zk {
namespace {

// The C library's exact "%.17e": 18 significant digits, correctly rounded.
LargeDigits Reference(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17e", x);
  std::string digits = std::string(1, text[0]) + std::string(text + 2, 17);
  return {std::stoull(digits), std::atoi(text + 20) + 1};
}

void ExpectSame(double x) {
  const LargeDigits got = DigitsOfLarge(std::bit_cast<std::uint64_t>(x));
  const LargeDigits want = Reference(x);
  EXPECT_EQ(got.digits, want.digits) << std::hexfloat << x;
  EXPECT_EQ(got.exponent, want.exponent) << std::hexfloat << x;
}

// Exact multiples of a power of ten put the quotient on an integer, where the table's own
// rounding is not enough and the exact comparison decides.
TEST(LargeDigits, ExactMultiplesOfPowersOfTen) {
  const double exact[] = {1e18, 1e19, 1e20, 1e21, 1e22, 1.5e19, 2.5e19, 9.5e21, 123456789e14,
                          999999999999999872.0 * 2, 0x1p60, 0x1p64, 0x1p100};
  for (double x : exact) ExpectSame(x);
}

TEST(LargeDigits, SpecExamplesAndEnds) {
  struct Row { double x; std::uint64_t digits; int exponent; };
  const Row rows[] = {
      {1e18, 100000000000000000u, 19},
      {1e100, 100000000000000002u, 101},
      {1.7976931348623157e308, 179769313486231571u, 309},
      {1000000000000000128.0, 100000000000000013u, 19},  // ...0128: the 8 rounds the 2 up
  };
  for (const Row& row : rows) {
    const LargeDigits got = DigitsOfLarge(std::bit_cast<std::uint64_t>(row.x));
    EXPECT_EQ(got.digits, row.digits) << row.x;
    EXPECT_EQ(got.exponent, row.exponent) << row.x;
  }
}

TEST(LargeDigits, EveryBinadeAndRandomSignificands) {
  std::mt19937_64 random(18);
  for (int biased = 1082; biased <= 2046; ++biased) {
    for (int i = 0; i < 200; ++i) {
      std::uint64_t fraction = random() & ((std::uint64_t{1} << 52) - 1);
      if (i == 0) fraction = 0;
      if (i == 1) fraction = (std::uint64_t{1} << 52) - 1;
      const double x = std::bit_cast<double>((std::uint64_t(biased) << 52) | fraction);
      if (x >= 1e18) ExpectSame(x);
    }
  }
}

TEST(LargeDigits, NeighboursOfRoundDecimals) {
  // Just below and above values whose 19th digit is a 5: the bit below the kept digits
  // changes between them.
  for (int power = 18; power <= 307; ++power) {
    for (const char* mantissa : {"1", "5", "1.000000000000000005", "9.999999999999999995", "4.5"}) {
      const double x = std::strtod((std::string(mantissa) + "e" + std::to_string(power)).c_str(), nullptr);
      if (!(x >= 1e18) || x > 1.7976931348623157e308) continue;
      ExpectSame(std::nextafter(x, 0.0));
      ExpectSame(x);
      if (x < 1.7976931348623157e308) ExpectSame(std::nextafter(x, std::numeric_limits<double>::infinity()));
    }
  }
}

// Every row of the table is floor(2^s / 10^k), checked with schoolbook arithmetic on
// decimal strings so the check shares nothing with the generator.
std::vector<int> Decimal(std::uint64_t high, std::uint64_t low) {
  std::vector<int> digits = {0};  // least significant first
  auto times2plus = [&](int bit) {
    int carry = bit;
    for (int& d : digits) {
      const int v = d * 2 + carry;
      d = v % 10;
      carry = v / 10;
    }
    if (carry) digits.push_back(carry);
  };
  for (int i = 63; i >= 0; --i) times2plus(static_cast<int>((high >> i) & 1));
  for (int i = 63; i >= 0; --i) times2plus(static_cast<int>((low >> i) & 1));
  return digits;
}

TEST(LargeDigits, TableRowsAreFloorsOfPowersOfTwoOverPowersOfTen) {
  struct Row { int shift; std::uint64_t high, low; };
  const Row table[] = {
#include "services/pow10_inverse.inc"
  };
  ASSERT_EQ(std::size(table), 292u);
  for (int k = 0; k < static_cast<int>(std::size(table)); ++k) {
    // t * 10^k <= 2^s < (t + 1) * 10^k, all as decimal digit strings.
    std::vector<int> t = Decimal(table[k].high, table[k].low);
    std::vector<int> power = {1};
    for (int i = 0; i < table[k].shift; ++i) {
      int carry = 0;
      for (int& d : power) { const int v = d * 2 + carry; d = v % 10; carry = v / 10; }
      if (carry) power.push_back(carry);
    }
    auto compare = [](std::vector<int> a, const std::vector<int>& b) {  // a shifted by k decimal places vs b
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      return 0;
    };
    std::vector<int> scaled(static_cast<std::size_t>(k), 0);
    scaled.insert(scaled.end(), t.begin(), t.end());
    EXPECT_LE(compare(scaled, power), 0) << "k = " << k;
    // t + 1
    int carry = 1;
    for (std::size_t i = static_cast<std::size_t>(k); i < scaled.size() && carry; ++i) {
      const int v = scaled[i] + carry;
      scaled[i] = v % 10;
      carry = v / 10;
    }
    if (carry) scaled.push_back(carry);
    EXPECT_GT(compare(scaled, power), 0) << "k = " << k;
  }
}

}  // namespace
}  // namespace zk
