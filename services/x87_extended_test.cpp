/*
 * Checks ToExtended two ways: against a fixed table of expected significands and sign/exponent
 * words, and against Native, where the processor's own double to long double load is the oracle.
 * Pack turns a table row into the ten bytes ToExtended returns. One random test runs a million
 * uniform patterns through the oracle. The other builds patterns whose exponent field is all zeros
 * or all ones, since uniform patterns almost never land on subnormals, infinities or NaNs.
 */
#include "services/x87_extended.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace zk {
namespace {

// On x86-64, long double is the x87 format itself and converting to it is an x87 load.
static_assert(std::numeric_limits<long double>::digits == 64);

using Extended = std::array<std::uint8_t, 10>;

Extended Native(std::uint64_t bits) {
  // Without volatile the compiler could fold a constant conversion, and the comparison would be
  // against the compiler's arithmetic rather than the unit's load.
  volatile double d = std::bit_cast<double>(bits);  // converted at run time by the x87
  const long double e = d;
  Extended out;
  // Only the ten format bytes are copied; any storage past them is padding with unspecified
  // contents, which would make equal values compare unequal.
  std::memcpy(out.data(), &e, out.size());
  return out;
}

// Little-endian layout: the significand fills bytes 0 to 7, low byte first, and the sign/exponent
// word fills bytes 8 and 9; for 1.0, byte 7 is 0x80, byte 8 is 0xFF and byte 9 is 0x3F.
Extended Pack(std::uint64_t significand, std::uint16_t sign_exponent) {
  Extended out;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(significand >> (8 * i));
  out[8] = static_cast<std::uint8_t>(sign_exponent);
  out[9] = static_cast<std::uint8_t>(sign_exponent >> 8);
  return out;
}

struct ExtendedCase {
  std::uint64_t bits;
  std::uint64_t significand;
  std::uint16_t sign_exponent;
  const char* why;
};

// Normal doubles keep their exponent field plus 0x3C00 (16383 - 1023) and shift the 52-bit
// fraction left 11 under the explicit integer bit: 0.1's fraction 0x999999999999A becomes
// 0xCCCCCCCCCCCCD000. Subnormals are normalised instead: 3 * 2^-1074 is 1.1b * 2^-1073, so the
// significand is 0xC000... and the exponent is 16383 - 1073 = 0x3BCE. A signalling NaN also gains
// the quiet bit 0x4000....
const ExtendedCase kExtendedCases[] = {
    {0x0000'0000'0000'0000, 0x0000'0000'0000'0000, 0x0000, "+0.0"},
    {0x8000'0000'0000'0000, 0x0000'0000'0000'0000, 0x8000, "-0.0 keeps its sign"},
    {0x3FF0'0000'0000'0000, 0x8000'0000'0000'0000, 0x3FFF, "1.0: explicit integer bit"},
    {0xC000'0000'0000'0000, 0x8000'0000'0000'0000, 0xC000, "-2.0"},
    {0x3FB9'9999'9999'999A, 0xCCCC'CCCC'CCCC'D000, 0x3FFB, "0.1"},
    {0x7FEF'FFFF'FFFF'FFFF, 0xFFFF'FFFF'FFFF'F800, 0x43FE, "largest double"},
    {0x0010'0000'0000'0000, 0x8000'0000'0000'0000, 0x3C01, "smallest normal"},
    {0x000F'FFFF'FFFF'FFFF, 0xFFFF'FFFF'FFFF'F000, 0x3C00, "largest subnormal, normalised"},
    {0x0000'0000'0000'0003, 0xC000'0000'0000'0000, 0x3BCE, "subnormal 3 * 2^-1074"},
    {0x8000'0000'0000'0001, 0x8000'0000'0000'0000, 0xBBCD, "-2^-1074"},
    {0x7FF0'0000'0000'0000, 0x8000'0000'0000'0000, 0x7FFF, "+inf"},
    {0xFFF0'0000'0000'0000, 0x8000'0000'0000'0000, 0xFFFF, "-inf"},
    {0xFFF8'0000'0000'0000, 0xC000'0000'0000'0000, 0xFFFF, "the default NaN"},
    {0x7FFC'0000'0000'0123, 0xE000'0000'0009'1800, 0x7FFF, "quiet NaN payload kept"},
    {0x7FF0'0000'0000'0001, 0xC000'0000'0000'0800, 0x7FFF, "signalling NaN quieted"},
    {0xFFF7'FFFF'FFFF'FFFF, 0xFFFF'FFFF'FFFF'F800, 0xFFFF, "signalling NaN: sign and payload kept"},
};

// Without the trace, a failure inside the loop would not say which row failed.
TEST(ToExtended, Table) {
  for (const auto& c : kExtendedCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ToExtended(c.bits), Pack(c.significand, c.sign_exponent));
  }
}

// The oracle's own behaviour for signalling NaNs is what the exports rely on too.
TEST(ToExtended, NativeLoadQuietsSignallingNaNs) {
  EXPECT_EQ(Native(0x7FF0'0000'0000'0001), Pack(0xC000'0000'0000'0800, 0x7FFF));
}

void ExpectMatchesNative(std::uint64_t bits) {
  // ASSERT_EQ returns only from this helper, so the caller's loop continues after a mismatch. The
  // hex bits name the failing pattern.
  ASSERT_EQ(ToExtended(bits), Native(bits)) << "bits 0x" << std::hex << bits;
}

TEST(ToExtended, RandomBitPatterns) {
  // A fixed seed makes any failing pattern reproducible.
  std::mt19937_64 rng(31);
  for (int i = 0; i < 1'000'000; ++i) ExpectMatchesNative(rng());
}

TEST(ToExtended, RandomSubnormalsInfinitiesAndNaNs) {
  constexpr std::uint64_t kFraction = 0x000F'FFFF'FFFF'FFFF;
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  constexpr std::uint64_t kAllOnesExponent = 0x7FF0'0000'0000'0000;
  std::mt19937_64 rng(32);
  // Each iteration checks one pattern with exponent field zero (a zero or a subnormal) and one
  // with it all ones (an infinity or a NaN), each with a random sign.
  for (int i = 0; i < 200'000; ++i) {
    // Fractions of every width, so the normalising shift takes all its values.
    const std::uint64_t fraction = (rng() & kFraction) >> (rng() % 53);
    ExpectMatchesNative(fraction | (rng() & kSign));
    // A shift of 52 leaves the fraction zero, so plain zeros and infinities come up too. Patterns
    // with a nonzero fraction and bit 51 clear are signalling NaNs.
    ExpectMatchesNative(fraction | (rng() & kSign) | kAllOnesExponent);
  }
}

}  // namespace
}  // namespace zk
