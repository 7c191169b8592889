/*
 * Tests the own-window rule against the ways the tool can be started, and pins the exact closing
 * sentences and the double-click help. Each case carries a description printed when it fails, so a
 * failing row names the situation it stands for. The closing-line cases compare whole strings, or
 * a prefix where only the grammar is in question.
 */
#include "check/own_window.h"

#include <gtest/gtest.h>

namespace zk::check {
namespace {

TEST(OwnWindow, OnlyAConsoleOfOurOwnThatSomeoneCanReadAndTypeInto) {
  struct Case { ConsoleFacts facts; bool own; const char* how; };
  // Each row gives the attached process count, whether input and output are the console, the
  // expected answer and the situation it models.
  const Case cases[] = {
      {{1, true, true}, true, "double-click or drop: Windows made the console for us"},
      {{2, true, true}, false, "a Command Prompt (or PowerShell) shares its console"},
      {{3, true, true}, false, "a script run from a Command Prompt"},
      {{1, true, false}, false, "output redirected to a file or pipe"},
      {{1, false, true}, false, "input from a file or pipe"},
      {{1, false, false}, false, "both redirected"},
      {{2, true, false}, false, "> report.txt from a Command Prompt"},
      {{0, false, false}, false, "no console at all (a service, or detached)"},
      {{0, true, true}, false, "the process list could not be read"},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOwnWindow(c.facts), c.own) << c.how;
}

TEST(OwnWindow, ClosingLinesSayTheOutcomeInWords) {
  struct Case { std::string text, expected; };
  // The prefix cases pin the singular verb for one difference, and that zero passes still counts
  // every export as failed.
  const Case cases[] = {
      {CheckClosing(176, 176), "\nAll 176 exports answer as the expert expects: this DLL is good.\n"},
      {CheckClosing(176, 169),
       "\n7 of 176 exports do not answer as the expert expects (see the lines above):\n"
       "do not use this DLL. Install zelvankor.dll again from its package, or go back to\n"
       "the previous version: GUIDE.txt, section 4, says how and what to report.\n"},
      {CheckClosing(176, 175).substr(0, 60), "\n1 of 176 exports does not answer as the expert expects (see"},
      {CheckClosing(176, 0).substr(0, 16), "\n176 of 176 expo"},
      {CompareClosing(176, 176), "\nThe two DLLs answer alike: all 176 exports gave the same answers.\n"},
      {CompareClosing(176, 169),
       "\nThe two DLLs do not answer alike: 7 of 176 exports differ (see the lines above).\n"
       "To see whether one answers as the expert expects, drop it alone onto\n"
       "zelvankor-check.exe (GUIDE.txt, section 3).\n"},
      {CompareClosing(176, 175).substr(0, 59), "\nThe two DLLs do not answer alike: 1 of 176 exports differs"},
      {RefusalClosing(Refusal::File),
       "\nNothing was checked: the line above says why. Drop the zelvankor.dll from the\n"
       "terminal's libraries folder onto zelvankor-check.exe (GUIDE.txt, section 3).\n"},
      {RefusalClosing(Refusal::Usage),
       "\nNothing was checked. Drop one zelvankor.dll onto zelvankor-check.exe to check it,\n"
       "or two to compare them (GUIDE.txt, section 3).\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// What a double-click shows: what the program is for and the two ways to use it, and
// nothing that asks for typing beyond the Enter that closes the window.
TEST(OwnWindow, DoubleClickHelpExplainsDropAndCommandPrompt) {
  // Any version string works here; it must show up in the first line as given.
  const std::string help = DoubleClickHelp("9.8.7");
  EXPECT_TRUE(help.starts_with("zelvankor-check 9.8.7 checks that a zelvankor.dll answers as the expert expects.\n"))
      << help;
  EXPECT_NE(help.find("drop its zelvankor.dll onto zelvankor-check.exe"), std::string::npos);
  EXPECT_NE(help.find("Drop two DLLs"), std::string::npos);
  EXPECT_NE(help.find("Command Prompt"), std::string::npos);
  // A double-click must not look like a mistake, so the word usage must not appear.
  EXPECT_EQ(help.find("usage"), std::string::npos);
  // The help stays short enough to read at a glance, at most eight lines.
  EXPECT_LE(std::count(help.begin(), help.end(), '\n'), 8);
  EXPECT_TRUE(help.ends_with("\n"));
}

}  // namespace
}  // namespace zk::check
