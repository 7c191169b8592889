// zelvankor-check's command line, runnable in-process.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zk::check {

// Exit codes.
inline constexpr int kAllPass = 0;       // every export passes, or the two DLLs answer alike
inline constexpr int kSomeFail = 1;      // some export fails, or the two differ somewhere
inline constexpr int kCannotCheck = 2;   // a usage error, or a file that is not a loadable 32-bit DLL

struct ToolSettings {
  // The program run as the worker that loads the DLLs (check/isolation/worker.h); empty for this
  // process's own program, which is right unless the caller is not zelvankor-check.
  std::wstring worker_exe;
  // The console window is the tool's own (check/own_window.h): the report ends in plain
  // words and the run waits for Enter, unless it prints JSON. With nothing to check it
  // explains how to use it instead of the usage error, and two files without --compare
  // say that they are in the order Windows passed them.
  bool own_window = false;
  std::function<void()> wait_for_enter{};
};

// Runs the tool on its arguments (without the program name); reports go to `out`,
// errors and progress to `err`.
int RunTool(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err,
            const ToolSettings& settings = {});

}  // namespace zk::check
