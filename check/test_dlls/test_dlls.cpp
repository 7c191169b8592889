/*
 * Helpers for the zelvankor-check tests: paths of the tool and its test DLLs beside the test
 * executable, loading a DLL under a non-fatal expectation, running the tool's command line
 * in-process with its output captured, and scratch files. It also holds two tables of expected
 * findings, one per faulty DLL. Tests look rows up by export tail through FaultOf and
 * MisbehaviourOf. They match each row's texts against the tool's output with ExpectSays, and read
 * JSON fields as text through Text.
 */
#include "check/test_dlls/test_dlls.h"

#include <gtest/gtest.h>

#include <sstream>

#include "check/cli.h"

namespace zk::check {

// GetModuleFileNameW with a null module gives the path of the running executable, and n counts the
// characters written, at most MAX_PATH. The result keeps the trailing separator so callers can
// append a file name: C:\t\x.exe gives C:\t\. With no separator at all, find_last_of returns npos,
// npos + 1 wraps to 0, and the result is empty.
std::wstring BinDir() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring dir(exe, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}
// Each name is joined straight onto BinDir(), which already ends in a separator.
std::wstring GoodDll() { return BinDir() + L"zelvankor.dll"; }
std::wstring BrokenDll() { return BinDir() + L"zk_broken.dll"; }
std::wstring MisbehavingDll() { return BinDir() + L"zk_misbehaving.dll"; }

// Dll::Load reports failure both by its returned text and by leaving dll null. EXPECT_NE records
// the failure with that text but does not end the test, so a null pointer can still reach the
// caller.
std::unique_ptr<Dll> MustLoad(const std::wstring& path, Dll::Copy copy) {
  std::unique_ptr<Dll> dll;
  const std::string error = Dll::Load(path, dll, copy);
  EXPECT_NE(dll, nullptr) << error;
  return dll;
}

// RunTool writes into the two string streams instead of the console, so a test can inspect the
// exit code, standard output and standard error together. ToolSettings names the built
// zelvankor-check.exe beside the tests as the executable the tool starts as its worker.
ToolRun Tool(const std::vector<std::wstring>& args) {
  std::ostringstream out, err;
  const int code = RunTool(args, out, err, ToolSettings{BinDir() + L"zelvankor-check.exe"});
  return {code, out.str(), err.str()};
}

// GetTempPathW returns the length without the terminating NUL, and its path ends in a backslash,
// so the prefix is appended directly. The process id keeps apart the files of test processes
// running at once: process 1234 with name a.dll gives <temp>zk-check-test-1234-a.dll.
std::wstring TempFile(const wchar_t* name) {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  return std::wstring(dir, n) + L"zk-check-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

// The file is opened with no sharing and CREATE_ALWAYS, so an existing file is truncated and
// replaced. If opening fails, ASSERT_NE marks the test failed and returns from this void function
// without writing.
void WriteFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The Win32 WriteFile on the next line needs the :: qualifier because this function's own name
  // hides it inside the namespace; all the bytes go in a single call.
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Each row follows the field order of Fault: tail, check verdict, detail and detail_end, compare
// outcome, differing aspects, what B did, and every_frame. A non-empty detail_end means the
// detail's middle varies, so only its start and end are matched. The two rows with every_frame
// false have result faults that depend on the arguments, so not every compared frame shows them.
const Fault kFaults[] = {
    // Stack removal, both ways, callee and caller cleaning.
    {"iiI1i1IIii", Verdict::Fail, "removed 32 bytes, expected 28", "", Outcome::Differs, {Aspect::Stack},
     "removed 32 bytes"},
    {"1ii1II1ii1", Verdict::Fail, "removed 16 bytes, expected 20", "", Outcome::Differs, {Aspect::Stack},
     "removed 16 bytes"},
    {"IiiIIIIi11", Verdict::Fail, "removed 16 bytes, expected none (the caller removes its arguments)", "",
     Outcome::Differs, {Aspect::Stack}, "removed 16 bytes"},
    {"Ii1IiI11i1", Verdict::Fail, "left 4 bytes more on the stack, expected none (the caller removes its arguments)",
     "", Outcome::Differs, {Aspect::Stack}, "left 4 bytes more on the stack"},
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


// Linear scan of kFaults by exact tail; the first matching row wins, and null means zk_broken
// leaves that export whole.
const Fault* FaultOf(std::string_view tail) {
  for (const Fault& f : kFaults) {
    if (f.tail == tail) return &f;
  }
  return nullptr;
}

// Each row gives a tail, the verdict, detail and detail_end, then the aspects compare must report,
// each with what B did and, where that varies, b_end. Only the last row has verdict NotChecked,
// and it alone has no compared aspects.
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

// Same lookup as FaultOf, over kMisbehaviours; null for an export that behaves.
const Misbehaviour* MisbehaviourOf(std::string_view tail) {
  for (const Misbehaviour& m : kMisbehaviours) {
    if (m.tail == tail) return &m;
  }
  return nullptr;
}

// An empty end means the whole text must equal start. Otherwise only the prefix and suffix are
// checked and anything between them passes, so start "returned 0x" with end ", not a readable text
// (no NUL within 4096 code units)" accepts any address. The tail goes into the failure message so
// a failing row names its export.
void ExpectSays(const std::string& text, std::string_view start, std::string_view end, std::string_view tail) {
  if (end.empty()) {
    EXPECT_EQ(text, start) << tail;
  } else {
    EXPECT_TRUE(text.starts_with(start) && text.ends_with(end)) << tail << ": " << text;
  }
}

// A JSON string yields its contents without quotes; any other value yields its serialised form, so
// null reads as "null" and 3 as "3". Comparing that with an expected detail then fails the row,
// where get<std::string>() would have thrown.
std::string Text(const nlohmann::json& field) { return field.is_string() ? field.get<std::string>() : field.dump(); }

// The order of the aspects is kept, so comparing the result with the tool's list of names checks
// their order as well.
std::vector<std::string_view> AspectNames(const std::vector<Aspect>& aspects) {
  std::vector<std::string_view> names;
  for (Aspect aspect : aspects) names.push_back(AspectName(aspect));
  return names;
}

}  // namespace zk::check
