// The command line in-process under Wine, with the real zelvankor-check.exe as its worker:
// exit codes, summaries, refusals and usage errors, in words and as JSON.
#include "check/cli.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "check/engines/values.h"
#include "check/image/version_resource.h"
#include "check/test_dlls/test_dlls.h"
#include "zelvankor/version.h"

namespace zk::check {
namespace {

// Both cases run check mode through RunTool; only the good DLL's header carries "(version ...)",
// because the broken one has no version resource and DllVersion then yields an empty string.
TEST(Tool, ExitCodeAndSummarySayWhetherEveryExportPasses) {
  // zk_broken is built without the version resource.
  struct Case { std::vector<std::wstring> args; int code; std::string header, summary; };
  const std::string tool = std::string("zelvankor-check ") + kVersion + ": checking ";
  const Case cases[] = {
      {{GoodDll()}, kAllPass, tool + Utf8(GoodDll()) + " (version " + kVersion + ")\n",
       "176 exports: 176 pass, 0 fail\n"},
      {{BrokenDll()}, kSomeFail, tool + Utf8(BrokenDll()) + "\n", "176 exports: 154 pass, 22 fail (1 missing, 1 raised)\n"},
  };
  // The broken run is kept past the loop so its report can be searched for individual export lines
  // after both cases have gone through the shared checks.
  ToolRun broken;
  for (const Case& c : cases) {
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    // On failure only the first line is printed, so a mismatched header does not dump the whole
    // report.
    EXPECT_TRUE(run.out.starts_with(c.header)) << run.out.substr(0, run.out.find('\n'));
    EXPECT_TRUE(run.out.ends_with(c.summary)) << run.out;
    // Nothing goes to err on a clean check: Progress is attached to the supervision only in
    // compare mode, and fail is never reached here.
    EXPECT_TRUE(run.err.empty()) << run.err;
    // A title, one line per export, the summary.
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')), kCatalogueSize + 2);
    // Of the two cases only the BrokenDll run has kSomeFail, so that is the run kept.
    if (c.code == kSomeFail) broken = run;
  }
  // The search string starts and ends with a newline so it matches a whole report line, not the
  // tail of a longer one.
  EXPECT_NE(broken.out.find("\niiI1i1IIii  Increment        fail: removed 32 bytes, expected 28\n"), std::string::npos);
  EXPECT_NE(broken.out.find("\nI1111I111I  CharCodeAt       missing: no export named Dravmok_5748B89C_1_I1111I111I\n"),
            std::string::npos);
}

// A header that says PE32+ for x86-64 and nothing more.
std::vector<std::uint8_t> Pe32PlusDll() {
  // 512 zero bytes reach past the highest field written below (the magic at 0x98), and every field
  // left unwritten stays zero.
  std::vector<std::uint8_t> file(512, 0);
  // memcpy writes at unaligned offsets in host byte order, which on x86 is the little-endian order
  // PE fields use.
  const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&file[at], &v, 2); };
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&file[at], &v, 4); };
  put16(0, IMAGE_DOS_SIGNATURE);
  put32(0x3C, 0x80);                     // e_lfanew
  // The signature sits where e_lfanew points, so the file header starts four bytes later, at 0x84.
  put32(0x80, IMAGE_NT_SIGNATURE);
  put16(0x84, IMAGE_FILE_MACHINE_AMD64);
  put16(0x86, 1);                        // sections
  put16(0x94, 0xF0);                     // size of the optional header
  put16(0x96, IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE | IMAGE_FILE_DLL);
  // 0x98 is 0x84 plus the 20-byte file header; of the optional header only its magic is set.
  put16(0x98, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  return file;
}

// Each bad file is tried alone and as either side of a comparison; RunTool examines every named
// file before any worker starts, so all three runs must give the same error, exit code 2 and no
// output on out.
TEST(Tool, RefusesWhatIsNotALoadable32BitDll) {
  const std::wstring text = TempFile(L"notes.dll");
  const std::wstring pe64 = TempFile(L"x64.dll");
  const std::wstring dos = TempFile(L"dos.dll");
  WriteFile(text, {'p', 'r', 'i', 'c', 'e', 's', '\r', '\n'});
  WriteFile(pe64, Pe32PlusDll());
  // With e_lfanew left zero the PE header offset points back at the MZ bytes, so no PE signature
  // is found.
  std::vector<std::uint8_t> mz(128, 0);
  mz[0] = 'M', mz[1] = 'Z';
  WriteFile(dos, mz);
  const std::wstring short_mz = TempFile(L"short.dll");
  // Ten bytes, shorter than the 64-byte MZ header, which is what the expected "cut short" message
  // names.
  WriteFile(short_mz, {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0});
  wchar_t exe[MAX_PATH];
  // The test program's own path gives a well-formed PE file that is an EXE rather than a DLL; the
  // string takes the length GetModuleFileNameW returns.
  const std::wstring program(exe, GetModuleFileNameW(nullptr, exe, MAX_PATH));
  // This path is never written, so its case expects "no such file".
  const std::wstring missing = TempFile(L"missing.dll");

  struct Case { std::wstring file; std::string_view reason; };
  const Case cases[] = {
      {missing, "no such file"},
      {text, "not a DLL: it does not start with an executable header (MZ)"},
      {dos, "not a DLL: no PE header after the MZ header (an MS-DOS program or a damaged file)"},
      {short_mz, "damaged file: cut short at 10 bytes, inside its MZ header (64 bytes)"},
      {pe64, "is a 64-bit (x86-64) module; only 32-bit x86 DLLs can be checked, as the terminal loads only those"},
      {program, "is a program (EXE), not a DLL"},
  };
  for (const Case& c : cases) {
    const std::string expected = "zelvankor-check: " + Utf8(c.file) + ": " + std::string(c.reason) + "\n";
    for (const auto& args : {std::vector<std::wstring>{c.file}, {L"--compare", GoodDll(), c.file},
                             {L"--compare", c.file, GoodDll()}}) {
      const ToolRun run = Tool(args);
      EXPECT_EQ(run.code, kCannotCheck) << Utf8(c.file);
      EXPECT_EQ(run.err, expected);
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
  // Only the four files written above are deleted; missing was never created and program is the
  // running test.
  for (const auto& file : {text, pe64, dos, short_mz}) DeleteFileW(file.c_str());
}

// The version the tool prints is the one its own file states.
TEST(Tool, VersionIsTheOneInTheProgramsResource) {
  // The version text comes from kVersion as compiled into the tool.
  const ToolRun run = Tool({L"--version"});
  EXPECT_EQ(run.code, kAllPass);
  EXPECT_EQ(run.out, std::string("zelvankor-check ") + kVersion + "\n");
  EXPECT_TRUE(run.err.empty()) << run.err;
  // Reading the built program's version resource ties the compiled kVersion to the file's stated
  // version, so the two cannot drift apart unnoticed.
  const auto resource = ReadFileVersion(std::filesystem::path(BinDir() + L"zelvankor-check.exe"));
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(resource->Text(), kVersion);
}

// For usage errors fail prints the message as err's first line and then kUsage, which the second
// check looks for.
TEST(Tool, UsageErrorsExitWithTwo) {
  struct Case { std::vector<std::wstring> args; std::string_view first_line; };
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
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "zelvankor-check: " + std::string(c.first_line));
    EXPECT_NE(run.err.find("usage: zelvankor-check"), std::string::npos);
  }
  // --help succeeds with no file named, because Parse returns before its file count checks when
  // help is set.
  EXPECT_EQ(Tool({L"--help"}).code, kAllPass);
}

// Returns an empty vector when the file cannot be opened, and trims to the bytes one ReadFile call
// actually delivered.
std::vector<std::uint8_t> ReadBytes(const std::wstring& path) {
  std::vector<std::uint8_t> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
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
  // The good DLL is read and altered in memory, leaving the original file untouched.
  std::vector<std::uint8_t> bytes = ReadBytes(GoodDll());
  ASSERT_GT(bytes.size(), 4096u);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
  const DWORD exports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  while (exports < section->VirtualAddress || exports >= section->VirtualAddress + section->Misc.VirtualSize) ++section;
  auto* directory = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(
      bytes.data() + section->PointerToRawData + (exports - section->VirtualAddress));
  // Each name entry is a 4-byte RVA; the byte count is taken before the field is overwritten and
  // appears in the expected message.
  const std::string names = std::to_string(4 * directory->NumberOfNames);
  // The comment above gives this address as lying outside the image; only AddressOfNames changes.
  directory->AddressOfNames = 0x00F00000;
  const std::wstring damaged = TempFile(L"damaged.dll");
  WriteFile(damaged, bytes);

  const std::string message = Utf8(damaged) +
                              ": damaged file: the export directory's AddressOfNames (0x00F00000, " + names +
                              " bytes) lies outside the image";
  for (const auto& args : {std::vector<std::wstring>{damaged}, {L"--compare", GoodDll(), damaged},
                           {L"--compare", damaged, GoodDll()}}) {
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.code, kCannotCheck);
    EXPECT_EQ(run.err, "zelvankor-check: " + message + "\n");
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // The same refusal as JSON: fail writes the error object to out with the meaning for
  // kCannotCheckFile and exit code 2.
  const ToolRun json = Tool({L"--json", L"--compare", GoodDll(), damaged});
  EXPECT_EQ(json.code, kCannotCheck);
  EXPECT_EQ(nlohmann::json::parse(json.out),
            nlohmann::json({{"tool", "zelvankor-check"},
                            {"format", 2},
                            {"error", {{"exit_code", 2}, {"meaning", "cannot check this file"}, {"message", message}}}}));
  DeleteFileW(damaged.c_str());
}

TEST(Json, UsageErrorsComeAsJsonToo) {
  // Parse stops at -x before it reaches --json, yet the error comes as JSON because RunTool scans
  // the raw arguments for --json first.
  const ToolRun run = Tool({L"-x", L"--json", L"a.dll"});
  EXPECT_EQ(run.code, kCannotCheck);
  EXPECT_TRUE(run.err.starts_with("zelvankor-check: unknown option -x\nusage: ")) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out),
            nlohmann::json({{"tool", "zelvankor-check"},
                            {"format", 2},
                            {"error", {{"exit_code", 2}, {"meaning", "usage error"}, {"message", "unknown option -x"}}}}));
}

// No worker process can be started: an error like any other, as JSON too, in both modes.
TEST(Json, AWorkerThatCannotStartIsAnErrorToo) {
  // The worker path names a file that is never created, so starting the worker fails in both
  // modes.
  const std::wstring missing = TempFile(L"no-such-worker.exe");
  const std::string start = "could not start the worker " + Utf8(missing) + ": CreateProcess failed (error ";
  for (const auto& args : {std::vector<std::wstring>{L"--json", GoodDll()}, {L"--json", L"--compare", GoodDll(), GoodDll()}}) {
    std::ostringstream out, err;
    // ToolSettings' first member is worker_exe, so this replaces the default of the program's own
    // path.
    const int code = RunTool(args, out, err, ToolSettings{missing});
    EXPECT_EQ(code, kCannotCheck);
    EXPECT_TRUE(err.str().starts_with("zelvankor-check: " + start)) << err.str();
    auto json = nlohmann::json::parse(out.str(), nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << out.str();
    EXPECT_EQ(json["tool"], "zelvankor-check");
    EXPECT_EQ(json["format"], 2);
    EXPECT_EQ(json["error"]["exit_code"], 2);
    EXPECT_EQ(json["error"]["meaning"], "cannot run the check");
    EXPECT_TRUE(Text(json["error"]["message"]).starts_with(start)) << json;
    // fail returns before any report is printed, so the JSON holds only the error.
    EXPECT_FALSE(json.contains("exports")) << "no report beside the error";
  }
}

// ---- JSON -------------------------------------------------------------------------------

TEST(Json, CheckReportListsEveryExportWithItsVerdict) {
  // Check mode on the broken DLL, whose failures should match the test catalogue's faults export
  // by export.
  const ToolRun run = Tool({L"--json", BrokenDll()});
  EXPECT_EQ(run.code, kSomeFail);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["tool"], "zelvankor-check");
  EXPECT_EQ(json["tool_version"], kVersion);
  EXPECT_EQ(json["format"], 2);
  EXPECT_EQ(json["mode"], "check");
  EXPECT_TRUE(json["dll_version"].is_null()) << "zk_broken has no version resource";
  EXPECT_EQ(json["summary"], nlohmann::json::parse(R"({"exports":176,"passed":154,"failed":22,"missing":1,"raised":1,
                                                       "died":0,"hung":0,"not_checked":0})"));
  ASSERT_EQ(json["exports"].size(), kCatalogueSize);
  for (std::size_t i = 0; i < kCatalogueSize; ++i) {
    auto& e = json["exports"][i];
    EXPECT_EQ(e["name"], kCatalogue[i].Name());
    // Exports without a fault must pass and carry no detail field.
    const Fault* fault = FaultOf(kCatalogue[i].tail);
    EXPECT_EQ(e["verdict"], VerdictName(fault ? fault->verdict : Verdict::Pass));
    if (fault) {
      ExpectSays(Text(e["detail"]), fault->detail, fault->detail_end, fault->tail);
    } else {
      EXPECT_FALSE(e.contains("detail"));
    }
  }
}

TEST(Json, CompareReportNamesAspectsAndMissingSide) {
  // Options after the file names are accepted, since Parse does not care about order; 0x2A is
  // parsed as hex and reported as 42.
  const ToolRun run = Tool({L"--compare", L"--json", GoodDll(), BrokenDll(), L"--frames", L"10", L"--seed", L"0x2A"});
  EXPECT_EQ(run.code, kSomeFail);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["mode"], "compare");
  EXPECT_EQ(json["a_version"], kVersion);
  // b_version is null because the broken DLL states no version.
  EXPECT_TRUE(json["b_version"].is_null());
  EXPECT_EQ(json["frames"], 10);
  EXPECT_EQ(json["seed"], 42);
  // 155 same, 20 differ and 1 missing add up to the 176 exports.
  EXPECT_EQ(json["summary"],
            nlohmann::json::parse(R"({"exports":176,"same":155,"differ":20,"missing":1,"not_checked":0})"));
  std::map<std::string, nlohmann::json> by_tail;
  // Exports are indexed by tail so single entries can be looked up regardless of report order.
  for (auto& e : json["exports"]) by_tail[e["tail"]] = e;
  EXPECT_EQ(by_tail["I1111I111I"]["outcome"], "missing");
  EXPECT_EQ(by_tail["I1111I111I"]["missing_in"], nlohmann::json::array({"b"}));
  const auto& text = by_tail["i1IiI1ii11"];
  EXPECT_EQ(text["outcome"], "differs");
  ASSERT_EQ(text["differences"].size(), 1u);
  EXPECT_EQ(text["differences"][0]["aspect"], "text");
  EXPECT_EQ(text["differences"][0]["frames"], 10);
  EXPECT_EQ(text["differences"][0]["a"], R"(returned "EA\u2192\u00A0")");
  EXPECT_EQ(text["differences"][0]["b"], R"(returned "EA\u2192 ")");
  // An export that answers alike still has a differences field, as an empty array.
  EXPECT_EQ(by_tail["11Ii11i1ii"]["differences"], nlohmann::json::array());
}

}  // namespace
}  // namespace zk::check
