/*
 * Runs FillInserts on a table of messages with the name bad.dll, covering %1 alone and with a
 * format, other inserts dropped, %10, %% and %n, line breaks and full stops trimmed, a lone % at
 * the end and an empty text.
 */
#include "check/engines/message_inserts.h"

#include <gtest/gtest.h>

namespace zk::check {
namespace {

TEST(FillInserts, NoPlaceholderIsLeft) {
  struct Case {
    std::wstring_view text, expected;
  };
  const Case cases[] = {
      {L"Bad EXE format for %1.\r\n", L"Bad EXE format for bad.dll"},
      {L"%1 is not a valid Win32 application.\r\n", L"bad.dll is not a valid Win32 application"},
      {L"The file %1!s! is in use.", L"The file bad.dll is in use"},
      {L"Module %2 not found in %1.", L"Module not found in bad.dll"},
      {L"%10 and %1", L"and bad.dll"},
      {L"100%% done%n", L"100% done"},
      {L"Access denied.\r\n", L"Access denied"},
      {L"ends in %", L"ends in %"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillInserts(c.text, L"bad.dll"), c.expected);
  }
}

}  // namespace
}  // namespace zk::check
