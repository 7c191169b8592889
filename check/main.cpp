// zelvankor-check: proof that a zelvankor.dll answers as the expert expects, and that two
// builds answer alike. See check/cli.h and the README.
#include <windows.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "check/cli.h"
#include "check/isolation/worker.h"
#include "check/isolation/worker_messages.h"
#include "check/own_window.h"

namespace {

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

zk::check::ConsoleFacts Facts() {
  DWORD ids[4];
  return {GetConsoleProcessList(ids, 4), IsConsole(STD_INPUT_HANDLE), IsConsole(STD_OUTPUT_HANDLE)};
}

// Keys pressed while the check ran must not close the window before the report is read.
void WaitForEnter() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  wchar_t line[256];
  DWORD read = 0;
  while (ReadConsoleW(input, line, 256, &read, nullptr) && read > 0) {
    if (std::wstring_view(line, read).find_first_of(L"\r\n") != std::wstring_view::npos) break;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);  // paths are printed as UTF-8
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == zk::check::kWorkerFlag) return zk::check::RunWorker(args);
  zk::check::ToolSettings settings;
  settings.own_window = zk::check::IsOwnWindow(Facts());
  settings.wait_for_enter = WaitForEnter;
  try {
    return zk::check::RunTool(args, std::cout, std::cerr, settings);
  } catch (const std::exception& e) {
    std::cerr << "zelvankor-check: " << e.what() << "\n";
    if (settings.own_window) {
      std::cout << zk::check::RefusalClosing(zk::check::Refusal::File) << zk::check::kPressEnter << std::flush;
      WaitForEnter();
    }
    return zk::check::kCannotCheck;
  }
}
