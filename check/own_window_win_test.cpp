// zelvankor-check in a console window of its own (a double-click, or DLLs dropped onto it)
// and everywhere else. Part of zelvankor_check_tests: the command line runs in-process,
// with a stand-in for the wait; the program itself runs once, with its output and input
// redirected, to show it never waits there.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>

#include "check/cli.h"
#include "check/engines/values.h"
#include "check/own_window.h"
#include "zelvankor/version.h"

namespace zk::check {
namespace {

std::wstring Bin(const wchar_t* file) {
  wchar_t exe[MAX_PATH];
  const std::wstring path(exe, GetModuleFileNameW(nullptr, exe, MAX_PATH));
  return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

struct WindowRun {
  int code;
  std::string out, err;
  int waits;
};

// Each run that loads a DLL starts the real tool as its worker (a Wine process start).
WindowRun Tool(const std::vector<std::wstring>& args, bool own_window) {
  std::ostringstream out, err;
  ToolSettings settings;
  settings.worker_exe = Bin(L"zelvankor-check.exe");
  settings.own_window = own_window;
  int waits = 0;
  settings.wait_for_enter = [&] { ++waits; };
  const int code = RunTool(args, out, err, settings);
  return {code, out.str(), err.str(), waits};
}

const std::string kHeader = std::string("zelvankor-check ") + kVersion;

TEST(OwnWindowTool, NothingDroppedExplainsHowAndWaits) {
  const WindowRun run = Tool({}, true);
  EXPECT_EQ(run.code, kAllPass);
  EXPECT_EQ(run.out, DoubleClickHelp(kVersion) + "\n" + std::string(kPressEnter));
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_EQ(run.waits, 1);
}

TEST(OwnWindowTool, WhatCannotBeCheckedEndsInWordsAndWaits) {
  const std::wstring missing = Bin(L"no-such-file.dll");
  struct Case { std::vector<std::wstring> args; std::string closing, first_error; };
  const Case cases[] = {
      {{missing}, RefusalClosing(Refusal::File), "zelvankor-check: " + Utf8(missing) + ": no such file\n"},
      {{missing, Bin(L"zelvankor.dll")}, RefusalClosing(Refusal::File),
       "zelvankor-check: " + Utf8(missing) + ": no such file\n"},
      {{L"a.dll", L"b.dll", L"c.dll"}, RefusalClosing(Refusal::Usage),
       "zelvankor-check: name one DLL to check, or two to compare\n"},
  };
  for (const Case& c : cases) {
    const WindowRun run = Tool(c.args, true);
    EXPECT_EQ(run.code, kCannotCheck);
    EXPECT_EQ(run.out, c.closing + std::string(kPressEnter));
    EXPECT_TRUE(run.err.starts_with(c.first_error)) << run.err;
    EXPECT_EQ(run.waits, 1);
  }
  // JSON is for scripts: no words after it and no waiting, even in a window of its own.
  const WindowRun json = Tool({L"--json", missing}, true);
  EXPECT_EQ(json.code, kCannotCheck);
  EXPECT_TRUE(json.out.starts_with("{")) << json.out;
  EXPECT_EQ(json.out.find("Press Enter"), std::string::npos) << json.out;
  EXPECT_EQ(json.waits, 0);
}

// Explorer passes dropped files as bare paths: two of them compare, from a Command Prompt
// exactly as --compare does, in a window of its own with the order and a verdict in words.
TEST(OwnWindowTool, TwoBareDllsCompareInTheOrderGiven) {
  const std::wstring good = Bin(L"zelvankor.dll"), broken = Bin(L"zk_broken.dll");
  const WindowRun bare = Tool({broken, good, L"--frames", L"20"}, false);
  const WindowRun dropped = Tool({broken, good, L"--frames", L"20"}, true);
  EXPECT_EQ(bare.code, kSomeFail) << bare.err;
  EXPECT_EQ(bare.waits, 0);
  const std::string header = kHeader + ": comparing\n  A: " + Utf8(broken) + "\n  B: " + Utf8(good) +
                             " (version " + kVersion + ")\n  20 frames per export, seed 1\n";
  ASSERT_TRUE(bare.out.starts_with(header)) << bare.out.substr(0, 300);
  const std::string body = bare.out.substr(header.size());
  EXPECT_TRUE(body.ends_with("176 exports compared: 155 same, 20 differ, 1 missing\n")) << body;

  EXPECT_EQ(dropped.code, kSomeFail);
  EXPECT_EQ(dropped.out, header + std::string(kDropOrder) + body + CompareClosing(176, 155) + std::string(kPressEnter));
  EXPECT_EQ(dropped.waits, 1);
}

// The program itself with its output to pipes and its input at end of file, as a script
// or ctest runs it, must finish on its own and print the report alone; in a window of its
// own the same report ends with its verdict in words.
TEST(OwnWindowTool, RedirectedTheProgramNeverWaitsInItsOwnWindowACheckEndsInWords) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  ASSERT_TRUE(CreatePipe(&in_read, &in_write, &inherit, 0));
  ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  CloseHandle(in_write);  // at end of file from the start

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = startup.hStdError = out_write;
  const std::wstring dll = Bin(L"zelvankor.dll");
  std::wstring command = L"\"" + Bin(L"zelvankor-check.exe") + L"\" \"" + dll + L"\"";
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(in_read);
  CloseHandle(out_write);
  std::string output;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(out_read, chunk, sizeof chunk, &got, nullptr) && got > 0) output.append(chunk, got);
  CloseHandle(out_read);
  // The pipe ends when the program ends; a program waiting for Enter would hold it until
  // wine-run.sh's time limit.
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 60'000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  EXPECT_EQ(code, static_cast<DWORD>(kAllPass));

  std::string text;  // standard output is in text mode
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) text += output[i];
  }
  EXPECT_TRUE(text.starts_with(kHeader + ": checking " + Utf8(dll) + " (version " + kVersion + ")\n"))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with("\n176 exports: 176 pass, 0 fail\n")) << text.substr(text.size() - std::min<std::size_t>(text.size(), 300));

  const WindowRun own = Tool({dll}, true);
  EXPECT_EQ(own.code, kAllPass) << own.err;
  EXPECT_EQ(own.out, text + CheckClosing(176, 176) + std::string(kPressEnter));
  EXPECT_EQ(own.waits, 1);
}

}  // namespace
}  // namespace zk::check
