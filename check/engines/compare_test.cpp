// --compare under Wine: in-process against zk_broken, and through the command line.
#include "check/engines/compare.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "check/cli.h"
#include "check/engines/values.h"
#include "check/test_dlls/test_dlls.h"
#include "zelvankor/version.h"

namespace zk::check {
namespace {

// Rows with no entry in the fault table must compare Same. For a faulty row, the outcome must
// match, the aspects must be exactly those listed, and the first difference's B wording must
// match.
TEST(Compare, FindsEachFaultAgainstTheGoodDllAndNothingElse) {
  const auto good = MustLoad(GoodDll());
  const auto broken = MustLoad(BrokenDll());
  ASSERT_TRUE(good && broken);
  CompareOptions options;
  options.frames = 60;
  const ComparisonReport report = Compare(*good, *broken, options);
  ASSERT_EQ(report.exports.size(), kCatalogueSize);
  for (const ExportComparison& e : report.exports) {
    const Fault* fault = FaultOf(e.row->tail);
    if (fault == nullptr) {
      // On failure, the first difference's B wording is shown to say what B did.
      EXPECT_EQ(e.outcome, Outcome::Same) << e.row->tail << ": " << (e.differences.empty() ? "" : e.differences[0].b);
      continue;
    }
    EXPECT_EQ(e.outcome, fault->outcome) << e.row->tail;
    if (fault->outcome == Outcome::Missing) {
      // Faults that make an export Missing are absent only from the broken DLL, which is B.
      EXPECT_FALSE(e.missing_in_a);
      EXPECT_TRUE(e.missing_in_b);
    }
    std::vector<Aspect> seen;
    for (const AspectDifference& d : e.differences) seen.push_back(d.aspect);
    EXPECT_EQ(AspectNames(seen), AspectNames(fault->aspects)) << e.row->tail;
    if (e.differences.empty() || fault->aspects.empty()) continue;
    // A fault marked every_frame must differ in all 60 frames, starting with frame 1.
    if (fault->every_frame) {
      EXPECT_EQ(e.differing_frames, 60) << e.row->tail << ": the fault shows whatever the arguments";
      EXPECT_EQ(e.differences.front().first_frame, 1) << e.row->tail;
    }
    EXPECT_EQ(e.differences.front().b, fault->b) << e.row->tail;
  }
}

TEST(Compare, DescribesADifferenceWithItsFirstFrame) {
  // Five frames with seed 7, so the detail lines can be predicted; a difference gives the
  // kSomeFail exit code.
  const ToolRun run = Tool({L"--compare", GoodDll(), BrokenDll(), L"--frames", L"5", L"--seed", L"7"});
  EXPECT_EQ(run.code, kSomeFail);
  std::istringstream lines(run.out);
  std::map<std::string, std::vector<std::string>> by_tail;  // the export's line and its detail lines
  std::string line, tail;
  while (std::getline(lines, line)) {
    // A line indented by four spaces is a detail of the last export line. Any other line starts a
    // new group, keyed by its first ten characters, which are the export's tail.
    if (line.starts_with("    ")) by_tail[tail].push_back(line);
    else by_tail[tail = line.substr(0, 10)].push_back(line);
  }
  const auto& increment = by_tail["iiI1i1IIii"];
  ASSERT_EQ(increment.size(), 2u) << run.out;
  EXPECT_EQ(increment[0], "iiI1i1IIii  Increment        differs in 5 of 5 frames");
  // The broken Increment removes 32 bytes where the good one removes 28, in all five frames.
  EXPECT_TRUE(increment[1].starts_with("    stack: A removed 28 bytes, B removed 32 bytes (in 5 frames; first in frame 1: n = "))
      << increment[1];
  EXPECT_EQ(by_tail["I1111I111I"], std::vector<std::string>{"I1111I111I  CharCodeAt       missing in B"});
  // Zero for a NaN shows only in frames whose result is a NaN: none of these five.
  EXPECT_EQ(by_tail["iI1iiIi1ii"].size(), 1u) << run.out;
  // 156 same, 19 differ and 1 missing add up to the 176 exports in the catalogue.
  EXPECT_NE(run.out.find("176 exports compared: 156 same, 19 differ, 1 missing\n"), std::string::npos) << run.out;
}

TEST(Compare, TheDllAgainstItselfFindsNoDifference) {
  // The same file twice: B must be a second module, loaded from a copy.
  const ToolRun run = Tool({L"--compare", GoodDll(), GoodDll(), L"--frames", L"200"});
  EXPECT_EQ(run.code, kAllPass) << run.out << run.err;
  // Loading the same file twice must be reported as B loaded from a copy.
  EXPECT_NE(run.out.find("(loaded from a copy, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  A: " + Utf8(GoodDll()) + " (version " + kVersion + ")\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("176 exports compared: 176 same, 0 differ, 0 missing\n"), std::string::npos) << run.out;
}

TEST(Compare, SameBaseNameLoadsASecondModule) {
  const auto a = MustLoad(GoodDll());
  // Dll::Copy::Always makes B load from a private copy, so the two modules must differ.
  auto b = MustLoad(GoodDll(), Dll::Copy::Always);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->module(), b->module());
  EXPECT_FALSE(b->copy_path().empty());
  const std::wstring copy = b->copy_path();
  EXPECT_NE(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
  // Destroying the Dll must delete its copy, which the last check confirms.
  b.reset();
  EXPECT_EQ(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES) << "the copy outlives the run";
}

}  // namespace
}  // namespace zk::check
