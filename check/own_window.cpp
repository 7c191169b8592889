/*
 * Words for a console window the tool has to itself: the test that decides whether the window is
 * its own, the help shown when nothing was dropped, and the closing lines for a check, a
 * comparison or a refusal. Counts are put into sentences with the right singular or plural verb,
 * through one bounded formatting helper.
 */
#include "check/own_window.h"

#include <algorithm>
#include <cstdio>

namespace zk::check {
namespace {

// printf into a string: a few calls, where string concatenation inlines kilobytes.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[512];
  // snprintf returns the length it wanted, not what fit, so the string is cut to the 511
  // characters written; a negative result, an encoding error, gives an empty string.
  const int n = std::snprintf(text, sizeof text, format, args...);
  return std::string(text, n < 0 ? 0 : std::min<std::size_t>(n, sizeof text - 1));
}

const char* Exports(int n) { return n == 1 ? "export" : "exports"; }

}  // namespace

bool IsOwnWindow(const ConsoleFacts& facts) {
  // A console shared with any other process, or one whose input or output is redirected, is not
  // the tool's own; a count of zero means the list could not be read.
  return facts.attached_processes == 1 && facts.input_is_console && facts.output_is_console;
}

std::string DoubleClickHelp(std::string_view version) {
  // %.*s with an explicit length prints the string_view without needing a terminating null.
  return Format("zelvankor-check %.*s checks that a zelvankor.dll answers as the expert expects.\n"
                "\n"
                "To check the DLL the terminal uses: close this window, open the terminal's\n"
                "libraries folder in Explorer and drop its zelvankor.dll onto zelvankor-check.exe.\n"
                "Drop two DLLs onto it together to see whether they answer alike.\n"
                "Or run it from a Command Prompt: zelvankor-check \"C:\\...\\zelvankor.dll\"\n"
                "GUIDE.txt, section 3, says more.\n",
                static_cast<int>(version.size()), version.data());
}

std::string CheckClosing(int exports, int passed) {
  if (passed == exports) {
    return Format("\nAll %d %s answer as the expert expects: this DLL is good.\n", exports, Exports(exports));
  }
  // The verb follows the failures, not the exports: CheckClosing(176, 175) gives 1 failed and
  // "does", CheckClosing(176, 169) gives 7 and "do".
  const int failed = exports - passed;
  return Format("\n%d of %d %s %s not answer as the expert expects (see the lines above):\n"
                "do not use this DLL. Install zelvankor.dll again from its package, or go back to\n"
                "the previous version: GUIDE.txt, section 4, says how and what to report.\n",
                failed, exports, Exports(exports), failed == 1 ? "does" : "do");
}

std::string CompareClosing(int exports, int same) {
  if (same == exports) {
    return Format("\nThe two DLLs answer alike: all %d %s gave the same answers.\n", exports, Exports(exports));
  }
  const int differ = exports - same;
  return Format("\nThe two DLLs do not answer alike: %d of %d %s %s (see the lines above).\n"
                "To see whether one answers as the expert expects, drop it alone onto\n"
                "zelvankor-check.exe (GUIDE.txt, section 3).\n",
                differ, exports, Exports(exports), differ == 1 ? "differs" : "differ");
}

std::string RefusalClosing(Refusal refusal) {
  if (refusal == Refusal::File) {
    return "\nNothing was checked: the line above says why. Drop the zelvankor.dll from the\n"
           "terminal's libraries folder onto zelvankor-check.exe (GUIDE.txt, section 3).\n";
  }
  return "\nNothing was checked. Drop one zelvankor.dll onto zelvankor-check.exe to check it,\n"
         "or two to compare them (GUIDE.txt, section 3).\n";
}

}  // namespace zk::check
