#include "check/own_window.h"

namespace zk::check {
namespace {

std::string Exports(int n) { return std::to_string(n) + (n == 1 ? " export" : " exports"); }

}  // namespace

bool IsOwnWindow(const ConsoleFacts& facts) {
  return facts.attached_processes == 1 && facts.input_is_console && facts.output_is_console;
}

std::string DoubleClickHelp(std::string_view version) {
  return "zelvankor-check " + std::string(version) +
         " checks that a zelvankor.dll answers as the expert expects.\n"
         "\n"
         "To check the DLL the terminal uses: close this window, open the terminal's\n"
         "libraries folder in Explorer and drop its zelvankor.dll onto zelvankor-check.exe.\n"
         "Drop two DLLs onto it together to see whether they answer alike.\n"
         "Or run it from a Command Prompt: zelvankor-check \"C:\\...\\zelvankor.dll\"\n"
         "GUIDE.txt, section 3, says more.\n";
}

std::string CheckClosing(int exports, int passed) {
  std::string words = "\n";
  if (passed == exports) return words + "All " + Exports(exports) + " answer as the expert expects: this DLL is good.\n";
  const int failed = exports - passed;
  words += std::to_string(failed);
  words += " of " + Exports(exports) + (failed == 1 ? " does" : " do");
  words += " not answer as the expert expects (see the lines above):\n"
           "do not use this DLL. Install zelvankor.dll again from its package, or go back to\n"
           "the previous version: GUIDE.txt, section 4, says how and what to report.\n";
  return words;
}

std::string CompareClosing(int exports, int same) {
  std::string words = "\n";
  if (same == exports) return words + "The two DLLs answer alike: all " + Exports(exports) + " gave the same answers.\n";
  const int differ = exports - same;
  words += "The two DLLs do not answer alike: " + std::to_string(differ);
  words += " of " + Exports(exports) + (differ == 1 ? " differs" : " differ");
  words += " (see the lines above).\n"
           "To see whether one answers as the expert expects, drop it alone onto\n"
           "zelvankor-check.exe (GUIDE.txt, section 3).\n";
  return words;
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
