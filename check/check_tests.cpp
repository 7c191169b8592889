// zelvankor-check under Wine: the engines run in-process, the command line in-process too
// but with the real zelvankor-check.exe as its worker. The real DLL passes and answers
// like itself; copies with faults put in on purpose (zk_broken, zk_misbehaving, see
// CMakeLists.txt) are caught export by export in both modes, including exports that kill
// or hang the worker; files that are not loadable 32-bit DLLs are refused.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "check/cli.h"
#include "check/compare.h"
#include "check/conformance.h"
#include "check/dll_file.h"
#include "check/frames.h"
#include "check/values.h"
#include "check/version_resource.h"
#include "zelvankor/version.h"
#include "check/worker_messages.h"

namespace zk::check {
namespace {

// Takes the test program's own path and keeps everything up to and including its last backslash or
// slash, so the DLLs and the tool are looked up beside the test executable. Example:
// "C:\b\check_tests.exe" gives "C:\b\". With no separator, find_last_of returns npos, npos + 1
// wraps to 0, and the result is an empty string, so files are then named bare.
std::wstring BinDir() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring dir(exe, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}
// The good DLL and both faulty copies are expected in that same directory, next to
// zelvankor-check.exe.
std::wstring GoodDll() { return BinDir() + L"zelvankor.dll"; }
std::wstring BrokenDll() { return BinDir() + L"zk_broken.dll"; }
std::wstring MisbehavingDll() { return BinDir() + L"zk_misbehaving.dll"; }

// Dll::Load reports why it failed through `error`. EXPECT_NE rather than ASSERT_NE only records
// the failure and still returns the null pointer, so each test follows with its own ASSERT before
// using it. IfNeeded is the default; Always forces a copy even for a first load.
std::unique_ptr<Dll> MustLoad(const std::wstring& path, Dll::Copy copy = Dll::Copy::IfNeeded) {
  std::string error;
  auto dll = Dll::Load(path, error, copy);
  EXPECT_NE(dll, nullptr) << error;
  return dll;
}

// One run of the command line: its exit code and everything it wrote to its two streams, kept as
// strings so tests can match whole lines or parse the JSON.
struct ToolRun {
  int code;
  std::string out, err;
};

// Each run that gets as far as loading a DLL starts the real tool as its worker: under
// emulation that is a Wine process start (30-40 s), so runs are few and shared.
ToolRun Tool(const std::vector<std::wstring>& args) {
  // RunTool writes into these string streams instead of the console. ToolSettings names the real
  // executable that RunTool starts as its worker.
  std::ostringstream out, err;
  const int code = RunTool(args, out, err, ToolSettings{BinDir() + L"zelvankor-check.exe"});
  return {code, out.str(), err.str()};
}

// Puts the process id into the name so two test programs running at once never share a file.
// GetTempPathW returns the length without the NUL, and the temp path ends in a backslash, so the
// name is appended directly. Example: id 4120 and "x64.dll" give
// "<temp>\zk-check-test-4120-x64.dll".
std::wstring TempFile(const wchar_t* name) {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  return std::wstring(dir, n) + L"zk-check-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

void WriteFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  // CREATE_ALWAYS truncates a file left by an earlier run. Sharing mode 0 keeps others out while
  // it is written. ASSERT_NE in a void helper returns only from this helper, not from the calling
  // test.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // The handle is closed before returning so the tool, run next, can open the file.
  CloseHandle(file);
}

// The faults in zk_broken (one a row, see CMakeLists.txt), what the check must say of
// each (whole, or `detail` then `detail_end` around addresses that vary), and what
// --compare against the good DLL must see: every aspect that differs, in order, and what
// B did in the first, in every frame unless the fault depends on the arguments.
// Together with zk_misbehaving's they earn every verdict the tool gives.
struct Fault {
  // The catalogue row's ten-character tail; FaultOf matches ExportRow::tail against it.
  std::string_view tail;
  // The verdict the check must give this export.
  Verdict verdict;
  // With detail_end empty, detail is the whole expected text; otherwise the text must start with
  // detail and end with detail_end, and the middle, an address, may vary.
  std::string_view detail, detail_end;
  // What Compare must report for this export against the good DLL.
  Outcome outcome;
  // Every aspect Compare must list, in order. It is empty for the missing export and for the text
  // returned at a second address, which reads the same.
  std::vector<Aspect> aspects;
  // What the first difference must say B did.
  std::string_view b;
  // False for faults that show only for some arguments: RoundHalfUp at halves, PerHundredRatio at
  // 0 over 0. For these, Compare cannot be required to differ in every frame from frame 1.
  bool every_frame = true;
};
// 22 rows. The check summary expects 154 pass and 22 fail of 176; 176 - 22 = 154 exports with no
// row, which must pass.
const Fault kFaults[] = {
    // Stack removal, both ways, callee and caller cleaning.
    {"iiI1i1IIii", Verdict::Fail, "removed 32 bytes, expected 28", "", Outcome::Differs, {Aspect::Stack},
     "removed 32 bytes"},
    {"1ii1II1ii1", Verdict::Fail, "removed 16 bytes, expected 20", "", Outcome::Differs, {Aspect::Stack},
     "removed 16 bytes"},
    {"IiiIIIIi11", Verdict::Fail, "removed 16 bytes, expected none (the caller removes its arguments)", "",
     Outcome::Differs, {Aspect::Stack}, "removed 16 bytes"},
    {"Ii1IiI11i1", Verdict::Fail, "removed -4 bytes, expected none (the caller removes its arguments)", "",
     Outcome::Differs, {Aspect::Stack}, "removed -4 bytes"},
    // Texts: a unit off, one too many, one too few, none, the right one at a second address.
    {"i1IiI1ii11", Verdict::Fail,
     R"(returned "EA\u2192 ", expected "EA\u2192\u00A0" (first difference at code unit 4))", "", Outcome::Differs,
     {Aspect::Text}, R"(returned "EA\u2192 ")"},
    {"1IIiIiiiIi", Verdict::Fail, R"(returned "]hmtz ;N. ", expected "]hmtz ;N." (first difference at code unit 10))",
     "", Outcome::Differs, {Aspect::Text}, R"(returned "]hmtz ;N. ")"},
    {"Iiii11i1II", Verdict::Fail, R"(returned "]hmtz ;N", expected "]hmtz ;N." (first difference at code unit 9))",
     "", Outcome::Differs, {Aspect::Text}, R"(returned "]hmtz ;N")"},
    {"11iIiII11i", Verdict::Fail, R"(returned a null pointer, expected the text "]hmtz ;N.")", "", Outcome::Differs,
     {Aspect::Text}, "returned a null pointer"},
    // Its text reads the same, so only the check, which keeps each text's first address, sees it.
    {"1I1iI1Ii11", Verdict::Fail, "returned its text at 0x", ": a text has one address", Outcome::Same, {}, ""},
    // Values, and the x87 stack around them.
    {"I1iI1iiI1i", Verdict::Fail, "returned 21, expected 20", "", Outcome::Differs, {Aspect::Result}, "returned 21"},
    {"Iiii1iIiii", Verdict::Fail, "RoundHalfUp(x = 2.5) returned 0, expected 3", "", Outcome::Differs,
     {Aspect::Result}, "returned 0", false},
    {"iI1iiIi1ii", Verdict::Fail, "PerHundredRatio(a = 0, b = 0) returned 0, expected a NaN", "", Outcome::Differs,
     {Aspect::Result}, "returned 0", false},
    {"111III1iI1", Verdict::Fail, "left the x87 stack empty: a double result belongs in ST(0)", "", Outcome::Differs,
     {Aspect::X87Depth}, "left 0 values on the x87 stack"},
    {"I1IiIII1II", Verdict::Fail, "left 2 values on the x87 stack, expected only the result", "", Outcome::Differs,
     {Aspect::X87Depth}, "left 2 values on the x87 stack"},
    {"11IIIII1II", Verdict::Fail, "left 1 value on the x87 stack, expected it empty (the result is in EAX)", "",
     Outcome::Differs, {Aspect::X87Depth}, "left 1 value on the x87 stack"},
    {"1iII1iIiI1", Verdict::Fail, "changed the x87 control word from 0x027F to 0x037F", "", Outcome::Differs,
     {Aspect::ControlWord}, "left the control word 0x037F"},
    {"i1IiIII1ii", Verdict::Raised, "raised exception 0xE0000001 on LargerOf(a = 1, b = 2)", "", Outcome::Differs,
     {Aspect::Exception}, "raised 0xE0000001"},
    {"I1111I111I", Verdict::Missing, "no export named Dravmok_5748B89C_1_I1111I111I", "", Outcome::Missing, {}, ""},
    // Each callee-saved register.
    {"11111ii1i1", Verdict::Fail, "did not preserve EBX: 0x00000000 on return, 0xB0B1B2B3 before the call", "",
     Outcome::Differs, {Aspect::Registers}, "changed EBX to 0x00000000"},
    {"1IIiiIIIII", Verdict::Fail, "did not preserve ESI: 0x00000000 on return, 0x51525354 before the call", "",
     Outcome::Differs, {Aspect::Registers}, "changed ESI to 0x00000000"},
    {"I1II1Ii1iI", Verdict::Fail, "did not preserve EDI: 0x00000000 on return, 0xD1D2D3D4 before the call", "",
     Outcome::Differs, {Aspect::Registers}, "changed EDI to 0x00000000"},
    {"1I1III1I11", Verdict::Fail, "did not preserve EBP: 0x00000000 on return, 0xE0E1E2E3 before the call", "",
     Outcome::Differs, {Aspect::Registers}, "changed EBP to 0x00000000"},
};

// Linear search over the rows. Null means no fault was put into that export, so it must pass in
// the check and come out Same in Compare.
const Fault* FaultOf(std::string_view tail) {
  for (const Fault& f : kFaults) {
    if (f.tail == tail) return &f;
  }
  return nullptr;
}

// The whole text, or one that starts and ends as told.
void ExpectSays(const std::string& text, std::string_view start, std::string_view end, std::string_view tail) {
  // An empty end selects the exact comparison; `tail` in each message names the failing row.
  if (end.empty()) {
    EXPECT_EQ(text, start) << tail;
  } else {
    // Both ends are checked in one condition, so the whole text is printed when either end
    // differs.
    EXPECT_TRUE(text.starts_with(start) && text.ends_with(end)) << tail << ": " << text;
  }
}

// A field of the tool's JSON as text; the JSON itself when it is not a string, so a
// wrong report fails the row instead of throwing out of the test. The reports are read
// through non-const objects: a missing field reads as null.
std::string Text(const nlohmann::json& field) { return field.is_string() ? field.get<std::string>() : field.dump(); }

// Turns aspects into their names so that a mismatch in EXPECT_EQ prints readable names for both
// lists.
std::vector<std::string_view> AspectNames(const std::vector<Aspect>& aspects) {
  std::vector<std::string_view> names;
  for (Aspect aspect : aspects) names.push_back(AspectName(aspect));
  return names;
}

// ---- conformance ----------------------------------------------------------------------

TEST(Conformance, TheDllPassesEveryExport) {
  // The good DLL, loaded in this test process: no worker is started.
  const auto dll = MustLoad(GoodDll());
  ASSERT_NE(dll, nullptr);
  const ConformanceReport report = CheckConformance(*dll);
  // Every catalogue row gets a verdict, including rows whose export the DLL might lack.
  ASSERT_EQ(report.exports.size(), kCatalogueSize);
  for (const ExportVerdict& e : report.exports) {
    EXPECT_EQ(e.verdict, Verdict::Pass) << e.row->tail << ": " << e.detail;
    // Each export must have been called on at least three cases, so a pass is never earned by a
    // single call.
    EXPECT_GE(e.cases, 3) << e.row->tail;
  }
}

// The same in-process check on zk_broken: faulty rows must give their own verdict and detail.
TEST(Conformance, NamesExactlyTheBrokenExports) {
  const auto dll = MustLoad(BrokenDll());
  ASSERT_NE(dll, nullptr);
  const ConformanceReport report = CheckConformance(*dll);
  ASSERT_EQ(report.exports.size(), kCatalogueSize);
  for (const ExportVerdict& e : report.exports) {
    // Rows come back in the report with a pointer to their catalogue entry, so the tail on that
    // row selects the expected fault.
    if (const Fault* fault = FaultOf(e.row->tail)) {
      EXPECT_EQ(e.verdict, fault->verdict) << e.row->tail;
      ExpectSays(e.detail, fault->detail, fault->detail_end, e.row->tail);
    } else {
      // A raise or a lost register earlier in the run must not spill into later exports.
      EXPECT_EQ(e.verdict, Verdict::Pass) << e.row->tail << ": " << e.detail;
    }
  }
}

// ---- compare --------------------------------------------------------------------------

TEST(Compare, FindsEachFaultAgainstTheGoodDllAndNothingElse) {
  // Both DLLs loaded in this process; B has a different base name from A, so the default copy rule
  // applies.
  const auto good = MustLoad(GoodDll());
  const auto broken = MustLoad(BrokenDll());
  ASSERT_TRUE(good && broken);
  CompareOptions options;
  // 60 frames are enough for every_frame rows to differ in all of them.
  options.frames = 60;
  const ComparisonReport report = Compare(*good, *broken, options);
  ASSERT_EQ(report.exports.size(), kCatalogueSize);
  for (const ExportComparison& e : report.exports) {
    const Fault* fault = FaultOf(e.row->tail);
    if (fault == nullptr) {
      // On an unexpected difference, the message shows what B did in the first one.
      EXPECT_EQ(e.outcome, Outcome::Same) << e.row->tail << ": " << (e.differences.empty() ? "" : e.differences[0].b);
      continue;
    }
    EXPECT_EQ(e.outcome, fault->outcome) << e.row->tail;
    // A is the good DLL, so the missing export must be missing only in B.
    if (fault->outcome == Outcome::Missing) {
      EXPECT_FALSE(e.missing_in_a);
      EXPECT_TRUE(e.missing_in_b);
    }
    // The aspects Compare found, in the order it reports them, must equal the expected list
    // exactly: no extra aspect and no reordering.
    std::vector<Aspect> seen;
    for (const AspectDifference& d : e.differences) seen.push_back(d.aspect);
    EXPECT_EQ(AspectNames(seen), AspectNames(fault->aspects)) << e.row->tail;
    // Missing and Same rows have nothing further to check: no differing frames and no text for B.
    if (e.differences.empty() || fault->aspects.empty()) continue;
    if (fault->every_frame) {
      // Frames are numbered from 1; a fault that does not depend on the arguments differs in all
      // 60 and first shows in frame 1.
      EXPECT_EQ(e.differing_frames, 60) << e.row->tail << ": the fault shows whatever the arguments";
      EXPECT_EQ(e.differences.front().first_frame, 1) << e.row->tail;
    }
    // Only the first difference's description of B is compared; the later ones are covered by the
    // aspect list.
    EXPECT_EQ(e.differences.front().b, fault->b) << e.row->tail;
  }
}

TEST(Compare, DescribesADifferenceWithItsFirstFrame) {
  // A fixed seed makes the five frames, and so the text, the same on every run.
  const ToolRun run = Tool({L"--compare", GoodDll(), BrokenDll(), L"--frames", L"5", L"--seed", L"7"});
  // At least one export differs or is missing, so the tool exits with kSomeFail.
  EXPECT_EQ(run.code, kSomeFail);
  std::istringstream lines(run.out);
  // Lines starting with four spaces are detail lines and go under the last export line seen. Any
  // other line is keyed by its first ten characters, the width of a tail; the title and summary
  // lines also become keys, and nothing looks them up.
  std::map<std::string, std::vector<std::string>> by_tail;  // the export's line and its detail lines
  std::string line, tail;
  while (std::getline(lines, line)) {
    if (line.starts_with("    ")) by_tail[tail].push_back(line);
    else by_tail[tail = line.substr(0, 10)].push_back(line);
  }
  const auto& increment = by_tail["iiI1i1IIii"];
  ASSERT_EQ(increment.size(), 2u) << run.out;
  // Column layout: the tail, two spaces, the family padded to its column, then the outcome with
  // the frame count.
  EXPECT_EQ(increment[0], "iiI1i1IIii  Increment        differs in 5 of 5 frames");
  // Only the start is fixed: the first frame's arguments follow and depend on the seed.
  EXPECT_TRUE(increment[1].starts_with("    stack: A removed 28 bytes, B removed 32 bytes (in 5 frames; first in frame 1: n = "))
      << increment[1];
  // A missing export gets a single line, with no detail lines.
  EXPECT_EQ(by_tail["I1111I111I"], std::vector<std::string>{"I1111I111I  CharCodeAt       missing in B"});
  // Zero for a NaN shows only in frames whose result is a NaN: none of these five.
  EXPECT_EQ(by_tail["iI1iiIi1ii"].size(), 1u) << run.out;
  // 154 clean exports, plus the second-address row, which reads the same, plus PerHundredRatio,
  // which shows nothing here, give 156 same. The 22 faults, minus those two and the missing
  // export, give 19 differ.
  EXPECT_NE(run.out.find("176 exports compared: 156 same, 19 differ, 1 missing\n"), std::string::npos) << run.out;
}

TEST(Compare, TheDllAgainstItselfFindsNoDifference) {
  // The same file twice: B must be a second module, loaded from a copy.
  const ToolRun run = Tool({L"--compare", GoodDll(), GoodDll(), L"--frames", L"200"});
  // No export may differ when a DLL is compared with itself, so the exit code is kAllPass.
  EXPECT_EQ(run.code, kAllPass) << run.out << run.err;
  // The output must state that B was loaded from a copy.
  EXPECT_NE(run.out.find("(loaded from a copy, "), std::string::npos) << run.out;
  // The A line gives the path and the version read from the DLL.
  EXPECT_NE(run.out.find("  A: " + Utf8(GoodDll()) + " (version " + kVersion + ")\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("176 exports compared: 176 same, 0 differ, 0 missing\n"), std::string::npos) << run.out;
}

TEST(Compare, SameBaseNameLoadsASecondModule) {
  // A is loaded from the file itself.
  const auto a = MustLoad(GoodDll());
  // Always forces the copy, which is what lets the same file be loaded as two modules.
  auto b = MustLoad(GoodDll(), Dll::Copy::Always);
  ASSERT_TRUE(a && b);
  // Different module handles show that Windows did not hand back the module already loaded for A.
  EXPECT_NE(a->module(), b->module());
  EXPECT_FALSE(b->copy_path().empty());
  const std::wstring copy = b->copy_path();
  // While B lives, its copy exists on disk.
  EXPECT_NE(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
  // Destroying B must also delete its copy.
  b.reset();
  // INVALID_FILE_ATTRIBUTES here means the file is gone.
  EXPECT_EQ(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES) << "the copy outlives the run";
}

// ---- the command line -------------------------------------------------------------------

TEST(Tool, ExitCodeAndSummarySayWhetherEveryExportPasses) {
  // zk_broken is built without the version resource.
  struct Case { std::vector<std::wstring> args; int code; std::string header, summary; };
  // The first line starts with the tool's own version and then the DLL being checked.
  const std::string tool = std::string("zelvankor-check ") + kVersion + ": checking ";
  // The good DLL has a version resource, so its header ends with "(version ...)"; zk_broken's
  // header ends at the path.
  const Case cases[] = {
      {{GoodDll()}, kAllPass, tool + Utf8(GoodDll()) + " (version " + kVersion + ")\n",
       "176 exports: 176 pass, 0 fail\n"},
      {{BrokenDll()}, kSomeFail, tool + Utf8(BrokenDll()) + "\n", "176 exports: 154 pass, 22 fail (1 missing, 1 raised)\n"},
  };
  // Keeps the failing run so the line checks after the loop need no third start of the tool.
  ToolRun broken;
  for (const Case& c : cases) {
    // Each case starts the real tool, which runs the check in its worker.
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    EXPECT_TRUE(run.out.starts_with(c.header)) << run.out.substr(0, run.out.find('\n'));
    EXPECT_TRUE(run.out.ends_with(c.summary)) << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;
    // A title, one line per export, the summary.
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')), kCatalogueSize + 2);
    // Only the zk_broken case exits with kSomeFail.
    if (c.code == kSomeFail) broken = run;
  }
  // A failing line is the tail, the padded family, then "fail: " and the detail.
  EXPECT_NE(broken.out.find("\niiI1i1IIii  Increment        fail: removed 32 bytes, expected 28\n"), std::string::npos);
  // A missing export gets "missing: " and the name that was looked for.
  EXPECT_NE(broken.out.find("\nI1111I111I  CharCodeAt       missing: no export named Dravmok_5748B89C_1_I1111I111I\n"),
            std::string::npos);
}

// A header that says PE32+ for x86-64 and nothing more.
std::vector<std::uint8_t> Pe32PlusDll() {
  // 512 zero bytes, of which only the fields below are set; all the rest stays zero.
  std::vector<std::uint8_t> file(512, 0);
  // memcpy avoids unaligned stores; on x86 it writes little-endian, the byte order PE uses.
  const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&file[at], &v, 2); };
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&file[at], &v, 4); };
  // "MZ" at offset 0.
  put16(0, IMAGE_DOS_SIGNATURE);
  put32(0x3C, 0x80);                     // e_lfanew
  // The NT signature at e_lfanew; the file header follows at 0x84.
  put32(0x80, IMAGE_NT_SIGNATURE);
  // Machine is the first field of the file header; the rest follow at their fixed offsets from
  // 0x84.
  put16(0x84, IMAGE_FILE_MACHINE_AMD64);
  put16(0x86, 1);                        // sections
  // 0xF0 is 240 bytes, the size of a 64-bit optional header.
  put16(0x94, 0xF0);                     // size of the optional header
  put16(0x96, IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE | IMAGE_FILE_DLL);
  // The optional header's magic at 0x98 marks the image as PE32+.
  put16(0x98, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  return file;
}

TEST(Tool, RefusesWhatIsNotALoadable32BitDll) {
  // Temporary files the tool must refuse, each named .dll so no file type is judged by its
  // extension.
  const std::wstring text = TempFile(L"notes.dll");
  const std::wstring pe64 = TempFile(L"x64.dll");
  const std::wstring dos = TempFile(L"dos.dll");
  WriteFile(text, {'p', 'r', 'i', 'c', 'e', 's', '\r', '\n'});
  WriteFile(pe64, Pe32PlusDll());
  // 128 bytes with only "MZ" set: e_lfanew at 0x3C stays 0, so no PE signature follows.
  std::vector<std::uint8_t> mz(128, 0);
  mz[0] = 'M', mz[1] = 'Z';
  WriteFile(dos, mz);
  const std::wstring short_mz = TempFile(L"short.dll");
  // Ten bytes: shorter than the 64-byte MZ header it starts.
  WriteFile(short_mz, {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0});
  wchar_t exe[MAX_PATH];
  // The test program itself: a real 32-bit PE image, but an EXE.
  const std::wstring program(exe, GetModuleFileNameW(nullptr, exe, MAX_PATH));
  // Never written, so the tool finds no such file.
  const std::wstring missing = TempFile(L"missing.dll");

  struct Case { std::wstring file; std::string_view reason; };
  // The reason the tool must give for each file, after "zelvankor-check: <path>: ".
  const Case cases[] = {
      {missing, "no such file"},
      {text, "not a DLL: it does not start with an executable header (MZ)"},
      {dos, "not a DLL: no PE header after the MZ header (an MS-DOS program or a damaged file)"},
      {short_mz, "damaged file: cut short at 10 bytes, inside its MZ header (64 bytes)"},
      {pe64, "is a 64-bit (x86-64) module; only 32-bit x86 DLLs can be checked, as the terminal loads only those"},
      {program, "is a program (EXE), not a DLL"},
  };
  for (const Case& c : cases) {
    // Exactly one line on stderr, whatever the mode.
    const std::string expected = "zelvankor-check: " + Utf8(c.file) + ": " + std::string(c.reason) + "\n";
    // Each file alone, as B and as A: the refusal must be the same in all three positions, and
    // nothing may reach stdout.
    for (const auto& args : {std::vector<std::wstring>{c.file}, {L"--compare", GoodDll(), c.file},
                             {L"--compare", c.file, GoodDll()}}) {
      const ToolRun run = Tool(args);
      // Each of these runs must end with kCannotCheck.
      EXPECT_EQ(run.code, kCannotCheck) << Utf8(c.file);
      EXPECT_EQ(run.err, expected);
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
  // Removes only the files this test wrote; the missing file was never created and the program is
  // not deleted.
  for (const auto& file : {text, pe64, dos, short_mz}) DeleteFileW(file.c_str());
}

// The version the tool prints is the one its own file states.
TEST(Tool, VersionIsTheOneInTheProgramsResource) {
  // --version needs no DLL and exits with kAllPass.
  const ToolRun run = Tool({L"--version"});
  EXPECT_EQ(run.code, kAllPass);
  // Exactly one line on stdout, naming the tool and its version.
  EXPECT_EQ(run.out, std::string("zelvankor-check ") + kVersion + "\n");
  EXPECT_TRUE(run.err.empty()) << run.err;
  // Reads the version resource straight from the executable's file, so the printed text is tied to
  // what the file states.
  const auto resource = ReadFileVersion(std::filesystem::path(BinDir() + L"zelvankor-check.exe"));
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(resource->Text(), kVersion);
}

// Usage errors: each exits with kCannotCheck; the first line of stderr names the problem and usage
// text follows.
TEST(Tool, UsageErrorsExitWithTwo) {
  struct Case { std::vector<std::wstring> args; std::string_view first_line; };
  // The DLL names need not exist: these runs end before any file is opened.
  const Case cases[] = {
      {{}, "name the DLL to check"},
      {{L"a.dll", L"b.dll", L"c.dll"}, "name one DLL to check, or two to compare"},
      {{L"--compare", L"a.dll"}, "--compare takes two DLLs, A and B"},
      {{L"--compare", L"a.dll", L"b.dll", L"c.dll"}, "--compare takes two DLLs, A and B"},
      {{L"a.dll", L"--frames", L"10"}, "--frames and --seed go with --compare"},
      {{L"--compare", L"a.dll", L"b.dll", L"--frames", L"0"}, "--frames takes a whole number from 1 to 1000000, not 0"},
      {{L"--compare", L"a.dll", L"b.dll", L"--frames", L"ten"}, "--frames takes a whole number from 1 to 1000000, not ten"},
      {{L"--compare", L"a.dll", L"b.dll", L"--frames"}, "--frames needs a number"},
      {{L"--compare", L"a.dll", L"b.dll", L"--seed", L"-1"}, "--seed takes a whole number (decimal or 0x-hex), not -1"},
      {{L"--verbose", L"a.dll"}, "unknown option --verbose"},
      {{L"-x", L"a.dll"}, "unknown option -x"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.code, kCannotCheck) << c.first_line;
    // Only the first line of stderr is compared; the usage text after it is checked by a search.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "zelvankor-check: " + std::string(c.first_line));
    EXPECT_NE(run.err.find("usage: zelvankor-check"), std::string::npos);
  }
  // --help is not an error.
  EXPECT_EQ(Tool({L"--help"}).code, kAllPass);
}

// Returns an empty vector when the file cannot be opened.
std::vector<std::uint8_t> ReadBytes(const std::wstring& path) {
  std::vector<std::uint8_t> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  // Sized to the file, then cut to what ReadFile actually delivered.
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

// The real DLL with its export directory's AddressOfNames sent outside the image: Windows
// loads it, and GetProcAddress would read the names from wherever that points. The file
// reader's own tests (pe_image_test.cpp) cover every damaged field; this shows the tool
// refuses such a file the same way in both modes.
TEST(Tool, RefusesADamagedDllAlikeInBothModes) {
  // The good DLL's bytes; only the copy written below is damaged.
  std::vector<std::uint8_t> bytes = ReadBytes(GoodDll());
  // More than 4096 bytes, so the headers read next lie inside the buffer.
  ASSERT_GT(bytes.size(), 4096u);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  // The DLL is 32-bit, so the NT headers are the 32-bit layout.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
  // An RVA, an address in the loaded image, not a file offset.
  const DWORD exports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
  // Section headers start right after the optional header; the loop walks them to the one whose
  // virtual range holds the export directory.
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  while (exports < section->VirtualAddress || exports >= section->VirtualAddress + section->Misc.VirtualSize) ++section;
  // File offset = the section's raw offset + (RVA - the section's RVA). Example: RVA 0x5000 in a
  // section at RVA 0x4000 with raw data at 0x3000 gives file offset 0x4000.
  auto* directory = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(
      bytes.data() + section->PointerToRawData + (exports - section->VirtualAddress));
  // The names table holds one 4-byte RVA per name, so 10 names give "40"; the tool's message names
  // that size.
  const std::string names = std::to_string(4 * directory->NumberOfNames);
  // Points the names table past the end of the image; the rest of the file stays valid.
  directory->AddressOfNames = 0x00F00000;
  const std::wstring damaged = TempFile(L"damaged.dll");
  // Written under the temp directory, so the good DLL itself stays whole.
  WriteFile(damaged, bytes);

  // The message without the tool's prefix, shared by stderr and the JSON error.
  const std::string message = Utf8(damaged) +
                              ": damaged file: the export directory's AddressOfNames (0x00F00000, " + names +
                              " bytes) lies outside the image";
  // Alone, as B and as A: the refusal must read the same in each position.
  for (const auto& args : {std::vector<std::wstring>{damaged}, {L"--compare", GoodDll(), damaged},
                           {L"--compare", damaged, GoodDll()}}) {
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.code, kCannotCheck);
    EXPECT_EQ(run.err, "zelvankor-check: " + message + "\n");
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // With --json the error also comes as a JSON object on stdout.
  const ToolRun json = Tool({L"--json", L"--compare", GoodDll(), damaged});
  EXPECT_EQ(json.code, kCannotCheck);
  // The whole object is compared, so a field added or missing fails the test.
  EXPECT_EQ(nlohmann::json::parse(json.out),
            nlohmann::json({{"tool", "zelvankor-check"},
                            {"format", 2},
                            {"error", {{"exit_code", 2}, {"meaning", "cannot check this file"}, {"message", message}}}}));
  // The damaged copy is removed once every run is done.
  DeleteFileW(damaged.c_str());
}

TEST(Json, UsageErrorsComeAsJsonToo) {
  // --json given after the bad option still takes effect.
  const ToolRun run = Tool({L"-x", L"--json", L"a.dll"});
  EXPECT_EQ(run.code, kCannotCheck);
  // Stderr keeps the plain message and the usage text.
  EXPECT_TRUE(run.err.starts_with("zelvankor-check: unknown option -x\nusage: ")) << run.err;
  // Usage errors share exit code 2 with files that cannot be checked; "meaning" tells the two
  // apart.
  EXPECT_EQ(nlohmann::json::parse(run.out),
            nlohmann::json({{"tool", "zelvankor-check"},
                            {"format", 2},
                            {"error", {{"exit_code", 2}, {"meaning", "usage error"}, {"message", "unknown option -x"}}}}));
}

// ---- JSON -------------------------------------------------------------------------------

TEST(Json, CheckReportListsEveryExportWithItsVerdict) {
  // A check, not a comparison, on the faulty DLL, as JSON.
  const ToolRun run = Tool({L"--json", BrokenDll()});
  EXPECT_EQ(run.code, kSomeFail);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["tool"], "zelvankor-check");
  EXPECT_EQ(json["tool_version"], kVersion);
  // The report format is numbered 2.
  EXPECT_EQ(json["format"], 2);
  EXPECT_EQ(json["mode"], "check");
  // A DLL without a version resource gives null, not an empty string.
  EXPECT_TRUE(json["dll_version"].is_null()) << "zk_broken has no version resource";
  // The same counts as the text summary, each as its own field, with the kinds that did not occur
  // given as 0.
  EXPECT_EQ(json["summary"], nlohmann::json::parse(R"({"exports":176,"passed":154,"failed":22,"missing":1,"raised":1,
                                                       "died":0,"hung":0,"not_checked":0})"));
  ASSERT_EQ(json["exports"].size(), kCatalogueSize);
  // Exports come in catalogue order, so index i of the JSON is kCatalogue[i].
  for (std::size_t i = 0; i < kCatalogueSize; ++i) {
    auto& e = json["exports"][i];
    EXPECT_EQ(e["name"], kCatalogue[i].Name());
    const Fault* fault = FaultOf(kCatalogue[i].tail);
    // VerdictName gives the string the JSON uses for each verdict.
    EXPECT_EQ(e["verdict"], VerdictName(fault ? fault->verdict : Verdict::Pass));
    if (fault) {
      ExpectSays(Text(e["detail"]), fault->detail, fault->detail_end, fault->tail);
    } else {
      // A passing export carries no "detail" field at all.
      EXPECT_FALSE(e.contains("detail"));
    }
  }
}

TEST(Json, CompareReportNamesAspectsAndMissingSide) {
  // The seed is given in hex; 0x2A must be reported as 42.
  const ToolRun run = Tool({L"--compare", L"--json", GoodDll(), BrokenDll(), L"--frames", L"10", L"--seed", L"0x2A"});
  EXPECT_EQ(run.code, kSomeFail);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["mode"], "compare");
  EXPECT_EQ(json["a_version"], kVersion);
  EXPECT_TRUE(json["b_version"].is_null());
  EXPECT_EQ(json["frames"], 10);
  // The seed is reported as a number.
  EXPECT_EQ(json["seed"], 42);
  // With 10 frames both argument-dependent faults show, so of the 22 rows only the second-address
  // row stays same: 154 + 1 = 155 same, 22 - 1 - 1 = 20 differ.
  EXPECT_EQ(json["summary"],
            nlohmann::json::parse(R"({"exports":176,"same":155,"differ":20,"missing":1,"not_checked":0})"));
  std::map<std::string, nlohmann::json> by_tail;
  // Keyed by tail, so rows are found without relying on their order.
  for (auto& e : json["exports"]) by_tail[e["tail"]] = e;
  EXPECT_EQ(by_tail["I1111I111I"]["outcome"], "missing");
  // The side that lacks the export, as a list.
  EXPECT_EQ(by_tail["I1111I111I"]["missing_in"], nlohmann::json::array({"b"}));
  const auto& text = by_tail["i1IiI1ii11"];
  EXPECT_EQ(text["outcome"], "differs");
  ASSERT_EQ(text["differences"].size(), 1u);
  EXPECT_EQ(text["differences"][0]["aspect"], "text");
  // The text fault shows in all 10 frames.
  EXPECT_EQ(text["differences"][0]["frames"], 10);
  EXPECT_EQ(text["differences"][0]["a"], R"(returned "EA\u2192\u00A0")");
  EXPECT_EQ(text["differences"][0]["b"], R"(returned "EA\u2192 ")");
  // A row that is the same still carries an empty "differences" array.
  EXPECT_EQ(by_tail["11Ii11i1ii"]["differences"], nlohmann::json::array());
}

// ---- isolation ------------------------------------------------------------------------

// What each export of zk_misbehaving does, and what must be said of it: in the check (the
// verdict and its detail: whole, or `detail` then `detail_end` around a varying middle)
// and in --compare against the good DLL (every aspect that differs, in order, with what B
// did, told the same way).
struct Seen {
  // One difference Compare must report: the aspect's JSON name, and what B did, whole or as a
  // start and an end around a varying address, as in ExpectSays.
  std::string_view aspect, b, b_end = {};
};
// Like Fault, but Compare is described by aspect names in `compared`, since some aspects here are
// read back from JSON.
struct Misbehaviour {
  std::string_view tail;
  Verdict verdict;
  std::string_view detail, detail_end;
  std::vector<Seen> compared;
};
// 11 rows: four fails, one raise, four deaths, one hang and one export never called. That gives
// the 11 fail of the check summary, and 10 differ plus 1 not_checked in Compare.
const Misbehaviour kMisbehaviours[] = {
    {"1iI1iiiI1I", Verdict::Fail,
     "returned 0x00000010, which does not address a readable text (unreadable memory at 0x00000010)", "",
     {{"text", "returned 0x00000010, not a readable text (unreadable memory at 0x00000010)"}}},
    {"1II11IIiii", Verdict::Fail, "returned 0x",
     ", which does not address a readable text (no NUL within 4096 code units)",
     {{"text", "returned 0x", ", not a readable text (no NUL within 4096 code units)"}}},
    {"IiII11iIIi", Verdict::Died, "the worker process ended with exception 0xC0000409 (stack buffer overrun) while "
     "calling ConstInt(slots 0x00000000 0x00000000 0x00000000 0x00000000)", "",
     {{"process", "ended the worker process with exception 0xC0000409 (stack buffer overrun)"}}},
    {"I1I1III1II", Verdict::Fail, "removed 24 bytes, expected 20", "",
     {{"stack", "removed 24 bytes"}, {"result", "returned 0"}}},
    {"IIiIIi1iiI", Verdict::Raised, "raised exception 0xE0000001 on PassInt(value = 0x00000000)", "",
     {{"exception", "raised 0xE0000001"}}},
    // Pending on a real unit and under emulation alike: the export unmasked what it left
    // flagged (0xE0000F17 raised instead says it could not build that state).
    {"i1IiiIIII1", Verdict::Fail,
     "left an unmasked x87 exception pending (status word 0xB884) and changed the x87 control word from 0x027F to "
     "0x027B", "",
     {{"control_word", "left the control word 0x027B"},
      {"x87_pending", "left an unmasked x87 exception pending (status word 0xB884)"}}},
    {"11IIII1IIi", Verdict::Died, "the thread calling it ended (exit code 0) while calling WidenInt(n = 0)", "",
     {{"process", "ended the thread calling it (exit code 0)"}}},
    // The last three kill or hang a worker each, one after another: the export after them
    // is not called.
    {"iI1iiIi1ii", Verdict::Hung, "no answer within 5 s on PerHundredRatio(a = 50, b = 3)", "",
     {{"process", "hung: no answer within 5 s"}}},
    {"Ii1IiI11i1", Verdict::Died, "the worker process exited with code 0 while calling FormatFixed(x = 0.5, 2 decimals)",
     "", {{"process", "made the worker process exit with code 0"}}},
    {"II111I1I1i", Verdict::Died,
     "the worker process aborted (abort() was called) while calling FormatFixed(x = 0.5, 2 decimals)", "",
     {{"process", "aborted the worker process (abort() was called)"}}},
    {"i1II1Ii1I1", Verdict::NotChecked,
     "the worker died or hung on 3 exports in a row, so the remaining exports were not called", "", {}},
};

// Null means the export behaves and must pass, or come out same.
const Misbehaviour* MisbehaviourOf(std::string_view tail) {
  for (const Misbehaviour& m : kMisbehaviours) {
    if (m.tail == tail) return &m;
  }
  return nullptr;
}

TEST(Isolation, CheckGivesEachMisbehavingExportItsOwnVerdict) {
  // --time-limit 5 gives the "within 5 s" in the hung row.
  const ToolRun run = Tool({MisbehavingDll(), L"--time-limit", L"5"});
  EXPECT_EQ(run.code, kSomeFail) << run.err;
  // Raised, died, hung and not-checked rows all count as failures in the total.
  EXPECT_TRUE(run.out.ends_with("176 exports: 165 pass, 11 fail (1 raised, 4 died, 1 hung, 1 not checked)\n"))
      << run.out;
  std::istringstream lines(run.out);
  std::string line;
  // The first line is the title, not an export.
  std::getline(lines, line);  // the title
  std::size_t index = 0;
  // How the verdict column starts for each verdict. A raise has no prefix because its detail
  // already starts with "raised"; a death is reported as "fail: ".
  const std::map<Verdict, std::string_view> prefix = {{Verdict::Fail, "fail: "}, {Verdict::Raised, ""},
                                                      {Verdict::Died, "fail: "}, {Verdict::Hung, "hung: "},
                                                      {Verdict::NotChecked, "not checked: "}};
  // Stops at the catalogue size or at the end of the output, so a short output leaves index below
  // the size.
  for (; index < kCatalogueSize && std::getline(lines, line); ++index) {
    const ExportRow& row = kCatalogue[index];
    EXPECT_TRUE(line.starts_with(row.tail)) << line;
    // The tail takes 10 characters, two spaces follow, and the family is padded to 17, so the
    // verdict starts at column 29. A shorter line gives an empty verdict, which fails the check
    // rather than throwing.
    const std::string verdict = line.size() > 29 ? line.substr(29) : "";  // after the tail and the family
    const Misbehaviour* m = MisbehaviourOf(row.tail);
    if (m == nullptr) {
      EXPECT_EQ(verdict, "pass") << line;
      continue;
    }
    // at() throws for a verdict missing from the map, which fails this test.
    const std::string_view start = prefix.at(m->verdict);
    if (!verdict.starts_with(start)) {
      ADD_FAILURE() << row.tail << ": " << line;
      continue;
    }
    // The detail after the prefix must match the row, whole or by its two ends.
    ExpectSays(verdict.substr(start.size()), m->detail, m->detail_end, m->tail);
  }
  // Equal only if every catalogue row had its line.
  EXPECT_EQ(index, kCatalogueSize) << "every export has its line";
}

TEST(Isolation, CompareSeesTheSameMisbehavioursInB) {
  // 20 frames and the same time limit, read back through JSON.
  const ToolRun run =
      Tool({L"--compare", L"--json", GoodDll(), MisbehavingDll(), L"--frames", L"20", L"--time-limit", L"5"});
  EXPECT_EQ(run.code, kSomeFail) << run.err;
  auto json = nlohmann::json::parse(run.out);
  // 176 - 11 rows = 165 same; 10 differ and 1 not checked.
  EXPECT_EQ(json["summary"],
            nlohmann::json::parse(R"({"exports":176,"same":165,"differ":10,"missing":0,"not_checked":1})"));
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
      // Compared by count first, so extra or missing differences fail with the list printed.
      EXPECT_EQ(differences.size(), m->compared.size()) << tail << ": " << differences;
      // min keeps the loop inside both lists when the counts differ.
      for (std::size_t i = 0; i < std::min(differences.size(), m->compared.size()); ++i) {
        auto& d = differences[i];
        const Seen& seen = m->compared[i];
        EXPECT_EQ(d["aspect"], seen.aspect) << tail;
        // Every misbehaviour shows at the first frame.
        EXPECT_EQ(d["first_frame"], 1) << tail;
        ExpectSays(Text(d["b"]), seen.b, seen.b_end, tail);
        // For a process difference, A's side is the good DLL's call, which came back normally.
        if (seen.aspect == "process") {
          EXPECT_EQ(d["a"], "came back") << tail;
        }
      }
    }
  }
}

TEST(Isolation, ADllWhoseDllMainFailsIsNotLoadableInBothModes) {
  // A DLL whose DllMain returns FALSE, so Windows refuses to load it.
  const std::wstring dll = BinDir() + L"zk_dllmain_false.dll";
  const std::string error = Utf8(dll) + ": not loadable: its DllMain returned FALSE (Windows error 1114)";
  // With --json the message still goes to stderr, and the error object also appears on stdout.
  const ToolRun check = Tool({L"--json", dll});
  EXPECT_EQ(check.code, kCannotCheck);
  EXPECT_EQ(check.err, "zelvankor-check: " + error + "\n");
  // The same exit code, meaning and message as for other files that cannot be checked.
  const nlohmann::json expected = {{"exit_code", kCannotCheck}, {"meaning", "cannot check this file"}, {"message", error}};
  EXPECT_EQ(nlohmann::json::parse(check.out)["error"], expected) << check.out;
  // Without --json, stdout stays empty.
  const ToolRun compare = Tool({L"--compare", GoodDll(), dll});
  EXPECT_EQ(compare.code, kCannotCheck);
  EXPECT_EQ(compare.err, "zelvankor-check: " + error + "\n");
  EXPECT_TRUE(compare.out.empty()) << compare.out;
}

TEST(WorkerMessages, EveryFieldSurvivesTheTrip) {
  WorkerJob job;
  job.compare = true;
  // A path with a space and one with a non-ASCII character, so quoting and encoding must both
  // survive the argument list.
  job.dlls = {L"C:\\zk\\a b.dll", L"C:\\zk\\\u00E9.dll"};
  job.frames = 20;
  // All 64 bits set, so the seed must survive at full width.
  job.seed = 0xFFFFFFFFFFFFFFFF;
  job.from = 175;
  job.report_pipe = 0x1C;
  job.progress = 0x20;
  // WorkerArguments builds the worker's argument list; parsing it back must give an equal job.
  const auto parsed = ParseWorkerArguments(WorkerArguments(job));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dlls, job.dlls);
  EXPECT_EQ(std::tie(parsed->compare, parsed->frames, parsed->seed, parsed->from, parsed->report_pipe, parsed->progress),
            std::tie(job.compare, job.frames, job.seed, job.from, job.report_pipe, job.progress));
  // A --from that is not a number is rejected.
  EXPECT_FALSE(ParseWorkerArguments({L"--worker", L"check", L"--from", L"x", L"--", L"a.dll"}));
  // A check job with two DLLs is rejected.
  EXPECT_FALSE(ParseWorkerArguments({L"--worker", L"check", L"--", L"a.dll", L"b.dll"}));

  WorkerEvent verdict;
  verdict.kind = WorkerEvent::Kind::Verdict;
  verdict.export_index = 3;
  // The detail holds a quote and a non-ASCII character, so escaping and encoding must both
  // survive.
  verdict.verdict = {&kCatalogue[3], Verdict::Raised, 2, "raised \"\u2192\""};
  const auto v = DecodeEvent(EncodeEvent(verdict));
  ASSERT_TRUE(v);
  // The row comes back as the same address in kCatalogue, found through the export index.
  EXPECT_EQ(v->verdict.row, &kCatalogue[3]);
  EXPECT_EQ(std::tie(v->verdict.verdict, v->verdict.cases, v->verdict.detail),
            std::tie(verdict.verdict.verdict, verdict.verdict.cases, verdict.verdict.detail));

  WorkerEvent comparison;
  comparison.kind = WorkerEvent::Kind::Comparison;
  comparison.export_index = 175;
  // Values chosen away from their defaults, so a field the encoder drops shows up as a mismatch.
  comparison.comparison = {&kCatalogue[175], Outcome::Differs, false, true, 9, 4,
                           {{Aspect::Process, 1, 9, "x = 1", "came back", "hung"}}, {}};
  const auto c = DecodeEvent(EncodeEvent(comparison));
  ASSERT_TRUE(c);
  const ExportComparison &in = comparison.comparison, &out = c->comparison;
  EXPECT_EQ(out.row, in.row);
  EXPECT_EQ(std::tie(out.outcome, out.missing_in_a, out.missing_in_b, out.frames, out.differing_frames),
            std::tie(in.outcome, in.missing_in_a, in.missing_in_b, in.frames, in.differing_frames));
  ASSERT_EQ(out.differences.size(), 1u);
  const AspectDifference &di = in.differences[0], &dout = out.differences[0];
  EXPECT_EQ(std::tie(dout.aspect, dout.frames, dout.first_frame, dout.arguments, dout.a, dout.b),
            std::tie(di.aspect, di.frames, di.first_frame, di.arguments, di.a, di.b));

  // Text that is not an event, such as a runtime's abort message, decodes to nothing instead of
  // throwing.
  EXPECT_FALSE(DecodeEvent("abnormal program termination"));
  // Index 176 is one past the last catalogue row, so the event is rejected.
  EXPECT_FALSE(DecodeEvent(R"({"event":"verdict","export":176,"verdict":0,"cases":1,"detail":""})"))
      << "no such export";
}

// Faults only a processor raises; under qemu-user they make Wine spin, so these run only
// where 32-bit code runs natively (wine-run.sh leaves them out otherwise).
TEST(RealFaultsCheck, HardwareFaultsAreRaisedExceptionsInBothModes) {
  // A DLL with faults that only the processor itself raises.
  const std::wstring dll = BinDir() + L"zk_faulting.dll";
  // A local Fault, shadowing the one above: the tail, the check's detail, and what Compare must
  // say B did.
  struct Fault { std::string_view tail, detail, b; };
  const Fault faults[] = {
      {"i1IiIII1ii", "raised exception 0xC0000005 (access violation) on LargerOf(a = 1, b = 2)",
       "raised 0xC0000005 (access violation)"},
      {"IiiIIIIi11", "raised exception 0xC000008E (x87 division by zero) on Quotient(a = 1, b = 0)",
       "raised 0xC000008E (x87 division by zero)"},
      {"iiI1i1IIii", "raised exception 0xC00000FD (stack overflow) on Increment(n = 0)",
       "raised 0xC00000FD (stack overflow)"},
  };
  // The check and the comparison are each run once.
  const ToolRun check = Tool({L"--json", dll});
  EXPECT_EQ(check.code, kSomeFail) << check.err;
  const ToolRun compare = Tool({L"--compare", L"--json", GoodDll(), dll, L"--frames", L"20"});
  EXPECT_EQ(compare.code, kSomeFail) << compare.err;
  auto checked = nlohmann::json::parse(check.out), compared = nlohmann::json::parse(compare.out);
  // 176 exports minus these three faulting ones = 173.
  EXPECT_EQ(checked["summary"]["passed"], 173);
  EXPECT_EQ(compared["summary"]["same"], 173);
  for (const Fault& f : faults) {
    // Finds the catalogue index of the tail; both JSON reports list exports in catalogue order.
    for (std::size_t i = 0; i < kCatalogueSize; ++i) {
      if (kCatalogue[i].tail != f.tail) continue;
      EXPECT_EQ(checked["exports"][i]["verdict"], "raised") << f.tail;
      EXPECT_EQ(checked["exports"][i]["detail"], f.detail) << f.tail;
      auto& differences = compared["exports"][i]["differences"];
      // The exception must be the only aspect that differs.
      EXPECT_EQ(differences.size(), 1u) << f.tail << ": " << differences;
      // Skipped when there is no difference, so indexing the empty array never happens.
      if (differences.empty()) continue;
      EXPECT_EQ(differences[0]["aspect"], "exception") << f.tail;
      EXPECT_EQ(differences[0]["b"], f.b) << f.tail;
    }
  }
}

TEST(RealFaultsCheck, ADllWhoseDllMainFaultsIsNotLoadableInBothModes) {
  // A DLL whose DllMain itself raises an access violation.
  const std::wstring dll = BinDir() + L"zk_dllmain_faults.dll";
  const std::string line =
      "zelvankor-check: " + Utf8(dll) + ": not loadable: its DllMain raised exception 0xC0000005 (access violation)\n";
  // Alone and as B, the refusal is the same single line on stderr.
  for (const auto& args : {std::vector<std::wstring>{dll}, {L"--compare", GoodDll(), dll}}) {
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.code, kCannotCheck);
    EXPECT_EQ(run.err, line);
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// ---- frames and values -------------------------------------------------------------------

const ExportRow& Row(std::string_view tail) {
  // Throws when no row has the tail, so a mistyped tail fails the test instead of testing nothing.
  for (const ExportRow& row : kCatalogue) {
    if (row.tail == tail) return row;
  }
  throw std::logic_error("no row");
}

// Rejects a lone low surrogate and a high surrogate not followed by a low one. Example: D83D DE00
// passes; D83D 0041 fails; DE00 alone fails.
bool ValidUtf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool high = text[i] >= 0xD800 && text[i] < 0xDC00, low = text[i] >= 0xDC00 && text[i] < 0xE000;
    if (low) return false;
    // ++i consumes the low half, so the loop resumes after the pair.
    if (high && (++i == text.size() || text[i] < 0xDC00 || text[i] >= 0xE000)) return false;
  }
  return true;
}

TEST(Frames, TextSlotsHoldValidTextsTheToolOwns) {
  // The row's slots in order: slot 3 is the text and slot 2 the index, so index 2 and index 1 in
  // the vector.
  const ExportRow& row = Row("i1i1111I1i");  // text in slot 3, index in slot 2
  FrameMaker frames(1, row);
  // The arena keeps the generated texts alive while their addresses are read.
  TextArena texts;
  int null_texts = 0, in_range = 0;
  // 2000 frames from seed 1.
  for (int i = 0; i < 2000; ++i) {
    const auto slots = frames.Next(texts);
    ASSERT_EQ(slots.size(), 3u);
    // A null pointer is a valid text argument and is only counted.
    if (slots[2] == 0) {
      ++null_texts;
      continue;
    }
    // Each address must name a readable NUL-terminated text.
    const auto text = ReadText(slots[2]);
    ASSERT_TRUE(text) << "frame " << i;
    // Texts are at most 25 code units.
    EXPECT_LE(text->size(), 25u);
    EXPECT_TRUE(ValidUtf16(*text)) << Quote(*text);
    // Read as signed, so negative indexes count as outside.
    const auto index = static_cast<std::int32_t>(slots[1]);
    in_range += index >= 0 && index < static_cast<std::int32_t>(text->size());
  }
  EXPECT_GT(null_texts, 0) << "null texts are part of the contract";
  // More than 400 of up to 2000 frames, so a fifth or more of the indexes must land inside the
  // text.
  EXPECT_GT(in_range, 400) << "most indexes should land inside the text";
}

TEST(Frames, DoublesMixTheValuesThatMatter) {
  // A fixed seed, so the counts are the same on every run.
  std::mt19937_64 random(3);
  int nan = 0, signalling = 0, infinity = 0, zero = 0, subnormal = 0, half = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::uint64_t bits = RandomDoubleBits(random);
    const double d = std::bit_cast<double>(bits);
    nan += std::isnan(d);
    // A NaN with bit 51, the quiet bit, clear is a signalling NaN.
    signalling += std::isnan(d) && (bits & (std::uint64_t{1} << 51)) == 0;
    infinity += std::isinf(d);
    zero += d == 0;
    subnormal += std::fpclassify(d) == FP_SUBNORMAL;
    // Values with a fractional part of exactly one half, the case RoundHalfUp depends on.
    half += std::isfinite(d) && d - std::floor(d) == 0.5;
  }
  // Each kind must turn up more than 50 times in 5000 draws, above 1%.
  for (int count : {nan, signalling, infinity, zero, subnormal, half}) EXPECT_GT(count, 50);
}

TEST(Frames, TheSameSeedGivesTheSameFrames) {
  const ExportRow& row = Row("i1IiIII1ii");  // LargerOf
  // Two generators with seed 99, and a third with seed 100.
  FrameMaker first(99, row), second(99, row), other(100, row);
  TextArena texts;
  int differ = 0;
  for (int i = 0; i < 50; ++i) {
    const auto slots = first.Next(texts);
    // The same seed and the same row must give the same slots, frame by frame.
    EXPECT_EQ(slots, second.Next(texts));
    differ += slots != other.Next(texts);
  }
  // A different seed must differ in more than 40 of 50 frames.
  EXPECT_GT(differ, 40);
}

TEST(Values, ReadTextStopsAtMemoryItCannotRead) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  // Two pages reserved without access; only the first is committed below, so the second stays
  // unreadable.
  auto* base = static_cast<char16_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  ASSERT_NE(VirtualAlloc(base, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  // Code units per page: 2048 for a 4096-byte page.
  const std::size_t units = page / 2;
  std::fill(base, base + units, u'A');
  // The NUL sits three units before the end of the page.
  base[units - 3] = u'\0';
  const auto address = [](const char16_t* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); };

  // Starting five units before the end reads "AA" and stops at the NUL.
  EXPECT_EQ(ReadText(address(base + units - 5)), std::u16string(u"AA"));
  // Two units before the end has no NUL before the reserved page, which cannot be read.
  EXPECT_EQ(ReadText(address(base + units - 2)), std::nullopt) << "runs into the reserved page";
  // Half a code unit in, one byte past an aligned address.
  EXPECT_EQ(ReadText(address(base + units - 5) + 1), std::nullopt) << "odd address";
  EXPECT_EQ(ReadText(0), std::nullopt);
  // With a limit of 16 units and no NUL among the first 16, no text is returned.
  EXPECT_EQ(ReadText(address(base), 16), std::nullopt) << "no NUL within the limit";
  DWORD old;
  // Once the page is made unreadable, the same text that read "AA" is refused.
  VirtualProtect(base, page, PAGE_NOACCESS, &old);
  EXPECT_EQ(ReadText(address(base + units - 5)), std::nullopt);
  // After the release the address is no longer valid, and reading it must still fail without
  // crashing.
  VirtualFree(base, 0, MEM_RELEASE);
  EXPECT_EQ(ReadText(address(base + units - 5)), std::nullopt);
}

TEST(Values, RegistersReadBackAsTheDoublesTheyHold) {
  // IEEE double bit patterns: zeros of both signs, normal and subnormal values at both ends, both
  // infinities and a quiet NaN with a payload.
  const std::uint64_t doubles[] = {
      0x0000000000000000, 0x8000000000000000, 0x3FF8000000000000, 0x7FEFFFFFFFFFFFFF, 0x0010000000000000,
      0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000123,
  };
  for (std::uint64_t bits : doubles) {
    // Each must come back with the same bits after a load onto the x87 and a read back as a
    // double.
    EXPECT_EQ(AsDoubleBits(LoadedAsX87(bits)), bits) << std::hex << bits;
  }
  // The load sets bit 51, so a signalling NaN reads back quieted with its payload kept.
  EXPECT_EQ(AsDoubleBits(LoadedAsX87(std::uint64_t{0x7FF0000000000001})), 0x7FF8000000000001u) << "loading quiets a signalling NaN";
  // 1 + 2^-60 fits the x87's 64-bit significand but not a double's.
  X87Image wide = LoadedAsX87(1.0);
  // Sets bit 3 of the 64-bit significand, whose integer bit is bit 63: 2^(3-63) = 2^-60.
  wide[0] = 0x08;
  // A double keeps only 52 bits after the point, so the value has no exact double and no bits are
  // returned.
  EXPECT_EQ(AsDoubleBits(wide), std::nullopt);
  // The description gives sign and exponent (0x3FFF), then the whole significand, as hex.
  EXPECT_EQ(DescribeX87(wide), "0x3FFF8000000000000008 (not a double)");
}

}  // namespace
}  // namespace zk::check
