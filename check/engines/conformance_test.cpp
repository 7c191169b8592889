// The check in-process under Wine: the real DLL passes, and zk_broken's faults are named
// export by export, and nothing else.
#include "check/engines/conformance.h"

#include <gtest/gtest.h>

#include "check/test_dlls/test_dlls.h"

namespace zk::check {
namespace {

TEST(Conformance, TheDllPassesEveryExport) {
  const auto dll = MustLoad(GoodDll());
  ASSERT_NE(dll, nullptr);
  const ConformanceReport report = CheckConformance(*dll);
  ASSERT_EQ(report.exports.size(), kCatalogueSize);
  for (const ExportVerdict& e : report.exports) {
    EXPECT_EQ(e.verdict, Verdict::Pass) << e.row->tail << ": " << e.detail;
    EXPECT_GE(e.cases, 3) << e.row->tail;
  }
}

TEST(Conformance, NamesExactlyTheBrokenExports) {
  const auto dll = MustLoad(BrokenDll());
  ASSERT_NE(dll, nullptr);
  const ConformanceReport report = CheckConformance(*dll);
  ASSERT_EQ(report.exports.size(), kCatalogueSize);
  for (const ExportVerdict& e : report.exports) {
    if (const Fault* fault = FaultOf(e.row->tail)) {
      EXPECT_EQ(e.verdict, fault->verdict) << e.row->tail;
      ExpectSays(e.detail, fault->detail, fault->detail_end, e.row->tail);
    } else {
      // A raise or a lost register earlier in the run must not spill into later exports.
      EXPECT_EQ(e.verdict, Verdict::Pass) << e.row->tail << ": " << e.detail;
    }
  }
}

}  // namespace
}  // namespace zk::check
