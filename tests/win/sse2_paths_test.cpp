// Where the processor has SSE2 the exports take paths of their own: doubles joined from
// their halves, LargerOf's maxsd, the inline division of Quotient and PerHundredRatio,
// CharCodeAt's unaligned scans. zk_x87_only.dll is the same DLL told at load that the
// processor has no SSE2; on every operand class and control word both must answer alike,
// bit for bit, with the same flags left and nothing raised.
#include <gtest/gtest.h>
#include <windows.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "services/round_half_up.h"
#include "tests/win/test_support.h"

namespace zk::test {
namespace {

class Sse2Paths : public DllSuite {
 protected:
  static void SetUpTestSuite() {
    DllSuite::SetUpTestSuite();
    x87_only_ = std::make_unique<LoadedDll>(SiblingPath(L"zk_x87_only.dll"));
  }
  static void TearDownTestSuite() {
    x87_only_.reset();
    DllSuite::TearDownTestSuite();
  }

  static probe::Result CallX87Only(const ExportRow& row, std::vector<std::uint32_t> slots, std::uint16_t cw) {
    probe::Call call;
    call.fn = x87_only_->Bind(row);
    EXPECT_NE(call.fn, nullptr) << row.Name() << " in zk_x87_only.dll";
    if (call.fn == nullptr) return {};
    slots.resize(std::max<std::size_t>(slots.size(), static_cast<std::size_t>(row.slots)));
    call.slots = std::move(slots);
    call.control_word = cw;
    return probe::Run(call);
  }

  // Calls the row in both DLLs; true when they agree in everything a caller can see.
  static bool Agree(const ExportRow& row, const std::vector<std::uint32_t>& frame, std::uint16_t cw,
                    const std::string& what) {
    const probe::Result sse2 = Call(row, frame, cw);
    const probe::Result x87 = CallX87Only(row, frame, cw);
    ExpectBindingRules(row, sse2);
    const bool same = sse2.raised == x87.raised && sse2.bytes_removed == x87.bytes_removed &&
                      sse2.x87_depth == x87.x87_depth && sse2.control_word == x87.control_word &&
                      (sse2.status_word & 0xBF) == (x87.status_word & 0xBF) &&
                      (ResultChannel(row.family) == Channel::St0 ? sse2.st0 == x87.st0 : sse2.eax == x87.eax);
    if (!same) {
      ADD_FAILURE() << row.Name() << " " << what << std::hex << " cw 0x" << cw << ": SSE2 path status 0x"
                    << sse2.status_word << " eax 0x" << sse2.eax << " raised 0x" << sse2.raised
                    << ", x87 path status 0x" << x87.status_word << " eax 0x" << x87.eax << " raised 0x"
                    << x87.raised << (sse2.st0 == x87.st0 ? "" : ", ST(0) differs");
    }
    return same;
  }

  static int CompareOnOperands(const std::vector<std::uint16_t>& control_words);

  static inline std::unique_ptr<LoadedDll> x87_only_;
};

// The fully unmasked control words, which qemu's x87 cannot run (see fp_contract_test.cpp).
class RealUnitSse2Paths : public Sse2Paths {};

// Operands at the edges of every path: specials and subnormals (the guarded loads), the
// exponent window of the inline division (2^-255 <= |x| < 2^256) on both sides, the integer
// range of RoundHalfUp's inline floor, and ordinary prices.
std::vector<std::uint64_t> EdgeOperands() {
  std::vector<std::uint64_t> bits = {
      0x0000000000000000, 0x8000000000000000,  // zeros
      0x7FF0000000000000, 0xFFF0000000000000,  // infinities
      0x7FF8000000000000, 0xFFF8000000000000,  // quiet NaNs
      0x7FF0000000000001, 0xFFF4000000000000,  // signalling NaNs
      0x0000000000000001, 0x800FFFFFFFFFFFFF,  // subnormals
      0x0010000000000000, 0x7FEFFFFFFFFFFFFF,  // smallest and largest normals
      0x3000000000000000, 0x2FFFFFFFFFFFFFFF,  // 2^-255 and just below
      0x4FFFFFFFFFFFFFFF, 0x5000000000000000,  // just below 2^256, and 2^256
  };
  for (const double d : {0.5, 0.49999999999999994, 1.0, 2.5, 3.0, 100.0, 1.0 / 3, 1234.56789, 2097151.5,
                         2097152.0, 1048575.5, 0.0001, 1e-300, 1e300}) {
    bits.push_back(std::bit_cast<std::uint64_t>(d));
    bits.push_back(std::bit_cast<std::uint64_t>(-d));
  }
  return bits;
}

// Every double-taking export on the edge operands and on random bit patterns and prices,
// alone or in pairs. Every PassReal row is called on the edges; the first also on the rest.
int Sse2Paths::CompareOnOperands(const std::vector<std::uint16_t>& control_words) {
  const std::vector<std::uint64_t> edges = EdgeOperands();
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> prices(0.5, 250000.0);
  std::vector<std::uint64_t> singles = edges;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const std::uint64_t a : edges) {
    for (const std::uint64_t b : edges) pairs.emplace_back(a, b);
  }
  for (int i = 0; i < 300; ++i) {
    singles.push_back(random());
    singles.push_back(std::bit_cast<std::uint64_t>(prices(random)));
    pairs.emplace_back(random(), random());
    pairs.emplace_back(std::bit_cast<std::uint64_t>(prices(random)), std::bit_cast<std::uint64_t>(prices(random)));
  }
  int calls = 0, mismatches = 0;
  auto compare = [&](const ExportRow& row, std::uint64_t a, std::uint64_t b, std::uint16_t cw) {
    std::vector<std::uint32_t> frame = MarkedFrame(row.slots);
    probe::PutBits(frame, row.operand1, a);
    if (row.operand2 != 0) probe::PutBits(frame, row.operand2, b);
    char what[64];
    std::snprintf(what, sizeof what, "(0x%016llx, 0x%016llx)", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    mismatches += !Agree(row, frame, cw, what);
    ++calls;
  };
  for (const std::uint16_t cw : control_words) {
    bool first_pass_real = true;
    for (const ExportRow& row : kCatalogue) {
      if (mismatches >= 10) return calls;
      switch (row.family) {
        case Family::PassReal:
          for (const std::uint64_t a : first_pass_real ? singles : edges) compare(row, a, 0, cw);
          first_pass_real = false;
          break;
        case Family::RoundHalfUp:
          // Its inline floor takes no SSE2, so both DLLs run it: the primitive judges too.
          for (const std::uint64_t a : singles) {
            compare(row, a, 0, cw);
            std::vector<std::uint32_t> frame = MarkedFrame(row.slots);
            probe::PutBits(frame, row.operand1, a);
            if (Call(row, frame, cw).st0 != Extended(RoundHalfUpBits(a))) {
              ADD_FAILURE() << "RoundHalfUp(0x" << std::hex << a << ") cw 0x" << cw;
              ++mismatches;
            }
          }
          break;
        case Family::LargerOf: case Family::Quotient: case Family::PerHundredRatio:
          for (const auto& [a, b] : pairs) compare(row, a, b, cw);
          break;
        default:
          break;
      }
    }
  }
  return calls;
}

TEST_F(Sse2Paths, DoubleExportsAnswerAsWithoutSse2UnderEveryControlWord) {
  // Precisions (the reserved setting too) and roundings with every exception masked, and
  // words that unmask some (the precision exception masked or not).
  RecordProperty("calls", CompareOnOperands({0x027F, 0x037F, 0x017F, 0x067F, 0x0A7F, 0x0E7F, 0x1332, 0x0F40, 0x0640}));
}

// 24-bit precision too: qemu's x87 rounds loads to it, so x87 comparisons of distinct
// doubles can tie there.
TEST_F(RealUnitSse2Paths, DoubleExportsAnswerAsWithoutSse2WithEveryExceptionUnmasked) {
  RecordProperty("calls", CompareOnOperands({0x0000, 0x0300, 0x0A00, 0x0F00, 0x007F, 0x0C7F, 0x0060}));
}

// Texts that end at the last unit (or, at odd addresses, the last byte but one) before a
// page that cannot be read, and texts that start near the end of one readable page and run
// into the next: every CharCodeAt export and many indexes, compared with the units
// themselves and with zk_x87_only.dll. A read past the text's last page faults.
TEST_F(Sse2Paths, CharCodeAtReadsNoPageTheTextDoesNotReach) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  auto* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 3 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(base + 2 * page, page, PAGE_NOACCESS, &old));
  std::uint8_t* const end = base + 2 * page;  // first unreadable byte

  auto expected = [](const std::uint8_t* text, std::int32_t index) -> std::int32_t {
    if (text == nullptr || index < 0) return 0;
    for (std::int32_t i = 0;; ++i) {
      std::uint16_t unit;
      std::memcpy(&unit, text + 2 * static_cast<std::size_t>(i), 2);
      if (unit == 0) return 0;
      if (i == index) return unit;
    }
  };
  // Fills both readable pages with bytes 0x41 (no NUL) and ends the text of `length` units at `start`.
  auto place = [&](std::uint8_t* start, int length) {
    for (std::uint8_t* p = base; p < end; ++p) *p = 0x41;
    std::memset(start + 2 * static_cast<std::size_t>(length), 0, 2);
  };

  struct Text { std::uint8_t* start; int length; const char* where; };
  std::vector<Text> texts;
  for (int length = 0; length <= 40; ++length) {
    for (int odd = 0; odd <= 1; ++odd) {
      // Ends at the last unit before the unreadable page.
      texts.push_back({end - 2 * (length + 1) - odd, length, "ending at the unreadable page"});
      // Starts just before the second page and runs into it.
      texts.push_back({base + page - 2 * length - odd + 6, length, "crossing into the second page"});
    }
  }
  for (const int length : {100, 250, 1000, static_cast<int>(page / 2 - 1)}) {
    texts.push_back({end - 2 * (length + 1), length, "long, ending at the unreadable page"});
    texts.push_back({end - 2 * (length + 1) - 1, length, "long, odd, ending at the unreadable page"});
  }

  int calls = 0, mismatches = 0;
  for (const Text& t : texts) {
    place(t.start, t.length);
    for (const ExportRow& row : kCatalogue) {
      if (row.family != Family::CharCodeAt) continue;
      std::vector<std::int32_t> indexes = {row.value};
      if (row.operand2 != 0) {
        indexes = {-1, 0, 1, 7, 8, 15, 16, 17, 24, 2047, 2048, std::numeric_limits<std::int32_t>::max()};
        for (int d = -2; d <= 2; ++d) indexes.push_back(t.length + d);
      }
      for (const std::int32_t index : indexes) {
        std::vector<std::uint32_t> frame = MarkedFrame(row.slots);
        frame[row.operand1 - 1] = reinterpret_cast<std::uint32_t>(t.start);
        if (row.operand2 != 0) frame[row.operand2 - 1] = static_cast<std::uint32_t>(index);
        const std::string what = std::string("text of ") + std::to_string(t.length) + " units " + t.where +
                                 " at page offset " + std::to_string(reinterpret_cast<std::uintptr_t>(t.start) % page) +
                                 ", index " + std::to_string(index);
        const probe::Result r = Call(row, frame, 0x027F);
        if (r.raised != 0 || static_cast<std::int32_t>(r.eax) != expected(t.start, index)) {
          ADD_FAILURE() << row.Name() << " " << what << ": raised 0x" << std::hex << r.raised << std::dec
                        << ", answered " << static_cast<std::int32_t>(r.eax) << ", expected "
                        << expected(t.start, index);
          ++mismatches;
        }
        mismatches += !Agree(row, frame, 0x027F, what);
        ++calls;
        if (mismatches >= 10) break;
      }
    }
  }
  VirtualFree(base, 0, MEM_RELEASE);
  RecordProperty("calls", calls);
}

}  // namespace
}  // namespace zk::test
