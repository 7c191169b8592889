#include "services/char_code_at.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace zk {
namespace {

constexpr std::int32_t kMaxIndex = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinIndex = std::numeric_limits<std::int32_t>::min();

struct CharCodeCase {
  const char16_t* text;
  std::int32_t index;
  std::int32_t expected;
  const char* why;
};

const CharCodeCase kCharCodeCases[] = {
    {nullptr, 0, 0, "null counts as empty"},
    {nullptr, 5, 0, ""},
    {u"", 0, 0, ""},
    {u"abc", -1, 0, ""},
    {u"abc", kMinIndex, 0, ""},
    {u"abc", 0, 97, ""},
    {u"abc", 2, 99, ""},
    {u"abc", 3, 0, "the terminator's position"},
    {u"abc", 4, 0, "past the terminator"},
    {u"abc", kMaxIndex, 0, ""},
    {u"ab\0cd", 3, 0, "the text ends at its first NUL"},
    {u"\u2192", 0, 8594, ""},
    {u"\uFFFF", 0, 65535, "zero-extended, never negative"},
    {u"\U0001F600", 0, 0xD83D, "surrogate halves come back one at a time"},
    {u"\U0001F600", 1, 0xDE00, ""},
    {u"0123456789abcdefg", 16, 'g', "17 units"},
    {u"0123456789abcdefg", 17, 0, ""},
    {u"0123456789abcdefgh", 17, 'h', "18 units"},
};

// Both ways of answering: unit by unit, and eight units at a time in aligned blocks.
using CharCodeAtFn = std::int32_t (*)(const char16_t*, std::int32_t);
struct Way {
  const char* name;
  CharCodeAtFn fn;
};
const Way kWays[] = {{"units", &CharCodeAt}, {"blocks", &CharCodeAtBlocks}};

TEST(CharCodeAt, Table) {
  for (const Way& way : kWays) {
    for (const auto& c : kCharCodeCases) {
      SCOPED_TRACE(testing::Message() << way.name << ", index " << c.index << " (" << c.why << ")");
      EXPECT_EQ(way.fn(c.text, c.index), c.expected);
    }
  }
}

// Every start within a block, every text length and index around the block edges: the
// blocks agree with the units.
TEST(CharCodeAt, BlocksAgreeWithUnitsAtEveryAlignment) {
  alignas(16) char16_t buffer[96];
  for (int start = 0; start < 16; ++start) {
    for (int length = 0; length < 40; ++length) {
      char16_t* text = buffer + start;
      for (int i = 0; i < 96 - start; ++i) text[i] = static_cast<char16_t>(0x2190 + i);
      text[length] = 0;
      for (std::int32_t index : {0, 1, 7, 8, 15, 16, 17, 31, 38, 39, 40, 41, 1000, kMaxIndex, -1, kMinIndex}) {
        ASSERT_EQ(CharCodeAtBlocks(text, index), CharCodeAt(text, index))
            << "start " << start << ", length " << length << ", index " << index;
      }
    }
  }
}

// Texts placed at the very end of a readable page, followed by an inaccessible one:
// reading a unit beyond what the answer needs faults.
class CharCodeAtGuarded : public testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* area = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    area_ = static_cast<char*>(area);
    ASSERT_EQ(mprotect(area_ + page_, page_, PROT_NONE), 0);
  }
  void TearDown() override {
    if (area_ != nullptr) munmap(area_, 2 * page_);
  }

  const char16_t* Guard() const { return reinterpret_cast<const char16_t*>(area_ + page_); }

  // Copies the units (no terminator added) so that the last one ends the page.
  const char16_t* PlaceAtPageEnd(std::u16string_view units) {
    char* start = area_ + page_ - units.size() * sizeof(char16_t);
    std::memcpy(start, units.data(), units.size() * sizeof(char16_t));
    return reinterpret_cast<const char16_t*>(start);
  }

  std::size_t page_ = 0;
  char* area_ = nullptr;
};

TEST_F(CharCodeAtGuarded, ReadsNoFurtherThanTheIndex) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const char16_t* text = PlaceAtPageEnd(u"xyz");  // no terminator in reach
    EXPECT_EQ(way.fn(text, 0), 'x');
    EXPECT_EQ(way.fn(text, 2), 'z');
    const char16_t* long_text = PlaceAtPageEnd(u"0123456789abcdefg");  // 17 units, none a NUL
    EXPECT_EQ(way.fn(long_text, 16), 'g');
  }
}

TEST_F(CharCodeAtGuarded, StopsAtTheTerminator) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const char16_t* text = PlaceAtPageEnd(std::u16string_view(u"ab\0", 3));
    EXPECT_EQ(way.fn(text, 2), 0);
    EXPECT_EQ(way.fn(text, 1000), 0);
    EXPECT_EQ(way.fn(text, kMaxIndex), 0);
  }
}

// Texts at every start within a block, odd addresses included, ending 0 to 15 bytes before
// the inaccessible page. The other bytes of the page are 0xA5, so no pairing of bytes
// across a unit boundary reads as a terminator.
TEST_F(CharCodeAtGuarded, ReadsNothingPastTheTerminatorsBlockAtAnyAlignment) {
  for (const Way& way : kWays) {
    for (int slack = 0; slack < 16; ++slack) {
      for (int length = 0; length <= 40; ++length) {
        std::memset(area_, 0xA5, page_);
        char* start = area_ + page_ - slack - 2 * (length + 1);
        for (int i = 0; i <= length; ++i) {
          const char16_t unit = i < length ? static_cast<char16_t>(0x2190 + i) : 0;
          std::memcpy(start + 2 * i, &unit, 2);
        }
        const auto* text = reinterpret_cast<const char16_t*>(start);
        for (std::int32_t index : {0, length - 1, length, length + 1, 7, 8, 15, 16, 17, 40, 1000, kMaxIndex}) {
          const std::int32_t expected = index >= 0 && index < length ? 0x2190 + index : 0;
          EXPECT_EQ(way.fn(text, index), expected)
              << way.name << ", " << length << " units ending " << slack << " bytes before the page, index " << index;
        }
      }
    }
  }
}

TEST_F(CharCodeAtGuarded, NegativeIndexNeverTouchesTheText) {
  for (const Way& way : kWays) {
    EXPECT_EQ(way.fn(Guard(), -1), 0) << way.name;
    EXPECT_EQ(way.fn(Guard(), kMinIndex), 0) << way.name;
  }
}

}  // namespace
}  // namespace zk
