// When zelvankor-check has a console window of its own (Explorer started it: a
// double-click, or DLLs dropped onto it), the window closes the moment the tool exits.
// Then the report ends in plain words and the window waits for Enter. Started from a
// Command Prompt, a script, a pipe or a redirect, the tool never waits.
#pragma once

#include <string>
#include <string_view>

namespace zk::check {

// What a process can see of its console (GetConsoleProcessList, GetConsoleMode).
struct ConsoleFacts {
  unsigned long attached_processes = 0;  // processes sharing the console, this one included
  bool input_is_console = false;         // standard input is the console, not a file or pipe
  bool output_is_console = false;        // likewise standard output
};

// A Command Prompt or script shares its console with the programs it starts, so only a
// console that holds this process alone was made for it; and someone must be able to
// read the window and type into it.
bool IsOwnWindow(const ConsoleFacts& facts);

// In place of the usage error when nothing was dropped onto the program.
std::string DoubleClickHelp(std::string_view version);

// The closing lines, after a blank line, each ending in a newline; then kPressEnter.
std::string CheckClosing(int exports, int passed);
std::string CompareClosing(int exports, int same);
enum class Refusal { Usage, File };
std::string RefusalClosing(Refusal refusal);
// Said in the header of a comparison of dropped files.
inline constexpr std::string_view kDropOrder =
    "  A and B in the order Windows passed the dropped files\n";
inline constexpr std::string_view kPressEnter = "Press Enter to close this window.\n";

}  // namespace zk::check
