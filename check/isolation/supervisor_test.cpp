// Exports that kill or hang the worker, or fault, each get their own verdict in both
// modes; DLLs whose DllMain fails or faults are refused.
#include "check/isolation/supervisor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "check/cli.h"
#include "check/engines/values.h"
#include "check/test_dlls/test_dlls.h"

namespace zk::check {
namespace {

// Runs check mode on the misbehaving DLL with a five-second limit, then reads the printed lines
// after the title in catalogue order, pairing each with kCatalogue[index]. A row with no listed
// misbehaviour must say "pass". Any other row must start with the prefix of its expected verdict
// and then say the expected detail.
TEST(Isolation, CheckGivesEachMisbehavingExportItsOwnVerdict) {
  const ToolRun run = Tool({MisbehavingDll(), L"--time-limit", L"5"});
  EXPECT_EQ(run.code, kSomeFail) << run.err;
  // The summary must end the output exactly, so any change in a count or in its wording fails
  // here: 165 pass and 11 fail make the 176 exports.
  EXPECT_TRUE(run.out.ends_with("176 exports: 165 pass, 11 fail (1 raised, 4 died, 1 hung, 1 not checked)\n"))
      << run.out;
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);  // the title
  std::size_t index = 0;
  // Raised verdicts print no prefix, so their text is matched from its first character, and Died
  // prints the same "fail: " as Fail. A verdict missing from this map makes prefix.at throw.
  const std::map<Verdict, std::string_view> prefix = {{Verdict::Fail, "fail: "}, {Verdict::Raised, ""},
                                                      {Verdict::Died, "fail: "}, {Verdict::Hung, "hung: "},
                                                      {Verdict::NotChecked, "not checked: "}};
  // Stops at whichever runs out first, lines or rows, so output that is too short leaves index
  // below kCatalogueSize for the check after the loop.
  for (; index < kCatalogueSize && std::getline(lines, line); ++index) {
    const ExportRow& row = kCatalogue[index];
    EXPECT_TRUE(line.starts_with(row.tail)) << line;
    const std::string verdict = line.size() > 29 ? line.substr(29) : "";  // after the tail and the family
    const Misbehaviour* m = MisbehaviourOf(row.tail);
    if (m == nullptr) {
      EXPECT_EQ(verdict, "pass") << line;
      continue;
    }
    // Only the text after the prefix goes on to ExpectSays, so the expected details never include
    // the prefix.
    const std::string_view start = prefix.at(m->verdict);
    if (!verdict.starts_with(start)) {
      ADD_FAILURE() << row.tail << ": " << line;
      continue;
    }
    ExpectSays(verdict.substr(start.size()), m->detail, m->detail_end, m->tail);
  }
  // Catches output that ran out before the catalogue did.
  EXPECT_EQ(index, kCatalogueSize) << "every export has its line";
}

// Compares the good DLL as A with the misbehaving one as B over 20 frames, in JSON. Each
// misbehaving export must differ in exactly the listed aspects, except the one not checked, which
// must carry the expected reason.
TEST(Isolation, CompareSeesTheSameMisbehavioursInB) {
  const ToolRun run =
      Tool({L"--compare", L"--json", GoodDll(), MisbehavingDll(), L"--frames", L"20", L"--time-limit", L"5"});
  EXPECT_EQ(run.code, kSomeFail) << run.err;
  auto json = nlohmann::json::parse(run.out);
  // 165 same, 10 differ and 1 not checked give the 176 exports, the same 11 exports that fail in
  // check mode.
  EXPECT_EQ(json["summary"],
            nlohmann::json::parse(R"({"exports":176,"same":165,"differ":10,"missing":0,"not_checked":1})"));
  // ASSERT rather than EXPECT, because the loop below expects one entry per catalogue row.
  ASSERT_EQ(json["exports"].size(), kCatalogueSize);
  for (auto& e : json["exports"]) {
    const std::string tail = e["tail"];
    const Misbehaviour* m = MisbehaviourOf(tail);
    if (m == nullptr) {
      EXPECT_EQ(e["outcome"], "same") << tail;
    } else if (m->verdict == Verdict::NotChecked) {
      EXPECT_EQ(e["outcome"], "not_checked") << tail;
      EXPECT_EQ(e["reason"], m->detail) << tail;
    } else {
      EXPECT_EQ(e["outcome"], "differs") << tail;
      auto& differences = e["differences"];
      EXPECT_EQ(differences.size(), m->compared.size()) << tail << ": " << differences;
      // Runs to the shorter list, so a count mismatch, already reported above, never indexes past
      // either end.
      for (std::size_t i = 0; i < std::min(differences.size(), m->compared.size()); ++i) {
        auto& d = differences[i];
        const Seen& seen = m->compared[i];
        EXPECT_EQ(d["aspect"], seen.aspect) << tail;
        EXPECT_EQ(d["first_frame"], 1) << tail;
        ExpectSays(Text(d["b"]), seen.b, seen.b_end, tail);
        // For a "process" difference, A's side must read "came back" while B's says what happened
        // to the worker.
        if (seen.aspect == "process") {
          EXPECT_EQ(d["a"], "came back") << tail;
        }
      }
    }
  }
}

// When DllMain returns FALSE, both modes must exit with kCannotCheck and write the same stderr
// line. Check mode with --json also writes the error as a JSON object, while compare mode, run
// here without --json, must write nothing to stdout.
TEST(Isolation, ADllWhoseDllMainFailsIsNotLoadableInBothModes) {
  const std::wstring dll = BinDir() + L"zk_dllmain_false.dll";
  // This is the text that LoadFailure in the worker gives for ERROR_DLL_INIT_FAILED, with the DLL
  // path in front.
  const std::string error = Utf8(dll) + ": not loadable: its DllMain returned FALSE (Windows error 1114)";
  const ToolRun check = Tool({L"--json", dll});
  EXPECT_EQ(check.code, kCannotCheck);
  EXPECT_EQ(check.err, "zelvankor-check: " + error + "\n");
  const nlohmann::json expected = {{"exit_code", kCannotCheck}, {"meaning", "cannot check this file"}, {"message", error}};
  EXPECT_EQ(nlohmann::json::parse(check.out)["error"], expected) << check.out;
  const ToolRun compare = Tool({L"--compare", GoodDll(), dll});
  EXPECT_EQ(compare.code, kCannotCheck);
  EXPECT_EQ(compare.err, "zelvankor-check: " + error + "\n");
  EXPECT_TRUE(compare.out.empty()) << compare.out;
}

// Faults only a processor raises; under qemu-user they make Wine spin, so these run only
// where 32-bit code runs natively (wine-run.sh leaves them out otherwise).
TEST(RealFaultsCheck, HardwareFaultsAreRaisedExceptionsInBothModes) {
  const std::wstring dll = BinDir() + L"zk_faulting.dll";
  struct Fault { std::string_view tail, detail, b; };
  // Each entry pairs an export tail with the detail that check mode must give and the B text that
  // compare mode must give for the same fault.
  const Fault faults[] = {
      {"i1IiIII1ii", "raised exception 0xC0000005 (access violation) on LargerOf(a = 1, b = 2)",
       "raised 0xC0000005 (access violation)"},
      {"IiiIIIIi11", "raised exception 0xC000008E (x87 division by zero) on Quotient(a = 1, b = 0)",
       "raised 0xC000008E (x87 division by zero)"},
      {"iiI1i1IIii", "raised exception 0xC00000FD (stack overflow) on Increment(n = 0)",
       "raised 0xC00000FD (stack overflow)"},
  };
  const ToolRun check = Tool({L"--json", dll});
  EXPECT_EQ(check.code, kSomeFail) << check.err;
  const ToolRun compare = Tool({L"--compare", L"--json", GoodDll(), dll, L"--frames", L"20"});
  EXPECT_EQ(compare.code, kSomeFail) << compare.err;
  auto checked = nlohmann::json::parse(check.out), compared = nlohmann::json::parse(compare.out);
  // 173 of the 176 exports must pass or stay the same, which leaves only the three faulting ones.
  EXPECT_EQ(checked["summary"]["passed"], 173);
  EXPECT_EQ(compared["summary"]["same"], 173);
  for (const Fault& f : faults) {
    // The catalogue position of the tail is used as the index into both JSON reports, so both must
    // list exports in catalogue order.
    for (std::size_t i = 0; i < kCatalogueSize; ++i) {
      if (kCatalogue[i].tail != f.tail) continue;
      EXPECT_EQ(checked["exports"][i]["verdict"], "raised") << f.tail;
      EXPECT_EQ(checked["exports"][i]["detail"], f.detail) << f.tail;
      auto& differences = compared["exports"][i]["differences"];
      EXPECT_EQ(differences.size(), 1u) << f.tail << ": " << differences;
      // Skips the indexing when the size check above has already failed on an empty array.
      if (differences.empty()) continue;
      EXPECT_EQ(differences[0]["aspect"], "exception") << f.tail;
      EXPECT_EQ(differences[0]["b"], f.b) << f.tail;
    }
  }
}

TEST(RealFaultsCheck, ADllWhoseDllMainFaultsIsNotLoadableInBothModes) {
  const std::wstring dll = BinDir() + L"zk_dllmain_faults.dll";
  const std::string line =
      "zelvankor-check: " + Utf8(dll) + ": not loadable: its DllMain raised exception 0xC0000005 (access violation)\n";
  // The first element names std::vector<std::wstring>, so the second braced list converts to that
  // type, giving the two argument lists to run.
  for (const auto& args : {std::vector<std::wstring>{dll}, {L"--compare", GoodDll(), dll}}) {
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.code, kCannotCheck);
    EXPECT_EQ(run.err, line);
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
}  // namespace zk::check
