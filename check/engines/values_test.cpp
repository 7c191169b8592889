// Reading texts and x87 registers under Wine.
#include "check/engines/values.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>

namespace zk::check {
namespace {

// Reserves two pages but commits only the first. It fills that page with 'A' and puts a NUL three
// units before its end, so a read can run into the reserved, uncommitted second page.
TEST(Values, ReadTextStopsAtMemoryItCannotRead) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  auto* base = static_cast<char16_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  ASSERT_NE(VirtualAlloc(base, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  const std::size_t units = page / 2;
  std::fill(base, base + units, u'A');
  // Starting at units-5 gives "AA". Starting at units-2 reads two 'A' units, finds no NUL and
  // reaches the reserved page.
  base[units - 3] = u'\0';
  const auto address = [](const char16_t* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); };

  EXPECT_EQ(ReadText(address(base + units - 5)), std::u16string(u"AA"));
  EXPECT_EQ(ReadText(address(base + units - 2)), std::nullopt) << "runs into the reserved page";
  EXPECT_EQ(ReadText(address(base + units - 5) + 1), std::nullopt) << "odd address";
  EXPECT_EQ(ReadText(0), std::nullopt);
  // The first 16 units are all 'A', so the limit ends the read before any NUL.
  EXPECT_EQ(ReadText(address(base), 16), std::nullopt) << "no NUL within the limit";
  DWORD old;
  // After the page is made no-access, and again after it is freed, the same start must fail
  // without faulting.
  VirtualProtect(base, page, PAGE_NOACCESS, &old);
  EXPECT_EQ(ReadText(address(base + units - 5)), std::nullopt);
  VirtualFree(base, 0, MEM_RELEASE);
  EXPECT_EQ(ReadText(address(base + units - 5)), std::nullopt);
}

TEST(Values, RegistersReadBackAsTheDoublesTheyHold) {
  const std::uint64_t doubles[] = {
      0x0000000000000000, 0x8000000000000000, 0x3FF8000000000000, 0x7FEFFFFFFFFFFFFF, 0x0010000000000000,
      0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000123,
  };
  for (std::uint64_t bits : doubles) {
    EXPECT_EQ(AsDoubleBits(LoadedAsX87(bits)), bits) << std::hex << bits;
  }
  // A signalling NaN, whose quiet bit is clear, comes back with that bit set because the load sets
  // it.
  EXPECT_EQ(AsDoubleBits(LoadedAsX87(std::uint64_t{0x7FF0000000000001})), 0x7FF8000000000001u) << "loading quiets a signalling NaN";
  // 1 + 2^-60 fits the x87's 64-bit significand but not a double's.
  X87Image wide = LoadedAsX87(1.0);
  // Byte 0 is the lowest byte of the significand. Setting it to 0x08 sets bit 3, worth 2^-60
  // relative to the integer bit, which is finer than a double's 52 fraction bits.
  wide[0] = 0x08;
  EXPECT_EQ(AsDoubleBits(wide), std::nullopt);
  EXPECT_EQ(DescribeX87(wide), "0x3FFF8000000000000008 (not a double)");
}

}  // namespace
}  // namespace zk::check
