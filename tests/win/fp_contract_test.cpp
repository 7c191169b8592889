// Every export under control words that unmask exceptions: nothing is raised or left
// pending, the control word comes back unchanged, and the answer is the one the same
// precision and rounding give with every exception masked.
#include <gtest/gtest.h>

#include <functional>

#include "tests/win/sample_frames.h"
#include "tests/win/test_support.h"

namespace zk::test {
namespace {

class FloatingPointContract : public DllSuite {};
// Control words that unmask every exception, the precision exception included. Precision
// control rounds arithmetic results, never loads, so on a real unit loading a double at
// 24 bits is exact; qemu's x87 rounds loads too and raises there, so this suite runs only
// where 32-bit code runs natively (scripts/wine-run.sh).
class RealUnitFloatingPointContract : public DllSuite {};

struct ControlWords {
  std::uint16_t unmasked, masked;
  const char* what;
};

const ControlWords kControlWords[] = {
    {0x1332, 0x133F, "64-bit precision, invalid, zero-divide and overflow unmasked"},
    {0x0060, 0x007F, "24-bit precision, everything but precision unmasked"},
    {0x0F40, 0x0F7F, "64-bit precision, chopping, everything unmasked"},
    {0x0640, 0x067F, "53-bit precision, rounding down, everything unmasked"},
};

const ControlWords kEverythingUnmasked[] = {
    {0x0000, 0x003F, "24-bit precision, nearest, every exception unmasked"},
    {0x0300, 0x033F, "64-bit precision, nearest, every exception unmasked"},
    {0x0A00, 0x0A3F, "53-bit precision, rounding up, every exception unmasked"},
};

bool SameAnswer(const ExportRow& row, const probe::Result& a, const probe::Result& b) {
  if (ResultChannel(row.family) == Channel::St0) return a.st0 == b.st0;
  if (row.family == Family::FormatFixed) return TextAt(a.eax) == TextAt(b.eax);
  return a.eax == b.eax;
}

// Every export on its sample frames under each pair: the unmasked word must give what the
// masked one gives, raise nothing, leave nothing pending and come back unchanged.
using Caller = std::function<probe::Result(const ExportRow&, const std::vector<std::uint32_t>&, std::uint16_t)>;

template <std::size_t N>
int ExpectNoExportRaises(const ControlWords (&words)[N], const Caller& call) {
  int calls = 0;
  for (const ExportRow& row : kCatalogue) {
    for (const auto& frame : SampleFrames(row)) {
      for (const ControlWords& cw : words) {
        const probe::Result unmasked = call(row, frame, cw.unmasked);
        const probe::Result masked = call(row, frame, cw.masked);
        ExpectBindingRules(row, unmasked);
        ExpectBindingRules(row, masked);
        EXPECT_EQ(unmasked.control_word, cw.unmasked) << row.Name() << " changed the control word";
        EXPECT_EQ(masked.control_word, cw.masked) << row.Name() << " changed the control word";
        EXPECT_EQ(unmasked.Flags() & ~cw.unmasked & 0x3F, 0)
            << row.Name() << " left an unmasked flag set: " << std::hex << unmasked.status_word;
        EXPECT_TRUE(SameAnswer(row, unmasked, masked)) << row.Name() << " under " << cw.what;
        calls += 2;
      }
    }
  }
  return calls;
}

TEST_F(FloatingPointContract, NoExportRaisesUnderAnyControlWord) {
  RecordProperty("calls", ExpectNoExportRaises(kControlWords, &Call));
}

TEST_F(RealUnitFloatingPointContract, NoExportRaisesWithEveryExceptionUnmasked) {
  RecordProperty("calls", ExpectNoExportRaises(kEverythingUnmasked, &Call));
}

TEST_F(FloatingPointContract, EveryExportKeepsTheStandardControlWords) {
  for (const std::uint16_t cw : {0x027F, 0x037F}) {
    for (const ExportRow& row : kCatalogue) {
      const probe::Result r = Call(row, SampleFrames(row).front(), cw);
      ExpectBindingRules(row, r);
      EXPECT_EQ(r.control_word, cw) << row.Name();
    }
  }
}

}  // namespace
}  // namespace zk::test
