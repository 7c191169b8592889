// The frames --compare calls exports with, under Wine (their texts live in the tool's memory).
#include "check/engines/frames.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <stdexcept>

#include "check/engines/values.h"

namespace zk::check {
namespace {

// Throws when no row has the tail, so a missing row fails the test instead of lending another row.
const ExportRow& Row(std::string_view tail) {
  for (const ExportRow& row : kCatalogue) {
    if (row.tail == tail) return row;
  }
  throw std::logic_error("no row");
}

// Fails on a low surrogate that stands alone and on a high surrogate not followed by a low one;
// ++i steps over the pair.
bool ValidUtf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool high = text[i] >= 0xD800 && text[i] < 0xDC00, low = text[i] >= 0xDC00 && text[i] < 0xE000;
    if (low) return false;
    if (high && (++i == text.size() || text[i] < 0xDC00 || text[i] >= 0xE000)) return false;
  }
  return true;
}

TEST(Frames, TextSlotsHoldValidTextsTheToolOwns) {
  // ReadText can follow the slot only because the text lives in this process's arena.
  const ExportRow& row = Row("i1i1111I1i");  // text in slot 3, index in slot 2
  FrameMaker frames(1, row);
  TextArena texts;
  int null_texts = 0, in_range = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto slots = frames.Next(texts);
    ASSERT_EQ(slots.size(), 3u);
    if (slots[2] == 0) {
      ++null_texts;
      continue;
    }
    const auto text = ReadText(slots[2]);
    ASSERT_TRUE(text) << "frame " << i;
    // 25, not 24, since a surrogate pair can pass the drawn length by one unit.
    EXPECT_LE(text->size(), 25u);
    EXPECT_TRUE(ValidUtf16(*text)) << Quote(*text);
    const auto index = static_cast<std::int32_t>(slots[1]);
    in_range += index >= 0 && index < static_cast<std::int32_t>(text->size());
  }
  EXPECT_GT(null_texts, 0) << "null texts are part of the contract";
  // Over 400 of the 2000 frames must put the index inside a text it can address.
  EXPECT_GT(in_range, 400) << "most indexes should land inside the text";
}

TEST(Frames, DoublesMixTheValuesThatMatter) {
  std::mt19937_64 random(3);
  int nan = 0, signalling = 0, infinity = 0, zero = 0, subnormal = 0, half = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::uint64_t bits = RandomDoubleBits(random);
    const double d = std::bit_cast<double>(bits);
    nan += std::isnan(d);
    signalling += std::isnan(d) && (bits & (std::uint64_t{1} << 51)) == 0;
    infinity += std::isinf(d);
    zero += d == 0;
    subnormal += std::fpclassify(d) == FP_SUBNORMAL;
    // A finite value whose part above its floor is exactly 0.5 counts as a half.
    half += std::isfinite(d) && d - std::floor(d) == 0.5;
  }
  for (int count : {nan, signalling, infinity, zero, subnormal, half}) EXPECT_GT(count, 50);
}

TEST(Frames, TheSameSeedGivesTheSameFrames) {
  const ExportRow& row = Row("i1IiIII1ii");  // LargerOf
  FrameMaker first(99, row), second(99, row), other(100, row);
  TextArena texts;
  int differ = 0;
  for (int i = 0; i < 50; ++i) {
    const auto slots = first.Next(texts);
    EXPECT_EQ(slots, second.Next(texts));
    differ += slots != other.Next(texts);
  }
  // Seeds 99 and 100 must differ on most frames, not on just a few.
  EXPECT_GT(differ, 40);
}

}  // namespace
}  // namespace zk::check
