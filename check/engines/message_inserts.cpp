/*
 * Rewrites the inserts of a Windows message text in one pass from left to right, then closes up
 * doubled spaces and trims the start and the end.
 */
#include "check/engines/message_inserts.h"

namespace zk::check {

std::wstring FillInserts(std::wstring_view text, std::wstring_view name) {
  const auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % as the last character is copied as it is.
    if (text[i] != L'%' || i + 1 == text.size()) {
      out += text[i];
    } else if (digit(text[i + 1]) && text[i + 1] != L'0') {
      std::size_t end = i + 1;
      while (end < text.size() && digit(text[end])) ++end;
      const bool first = end == i + 2 && text[i + 1] == L'1';
      if (end < text.size() && text[end] == L'!') {  // a printf-style format: "%1!s!"
        // For "%1!s!" the scan skips past the closing '!'; with no closing one, only the digits
        // are consumed.
        if (const auto close = text.find(L'!', end + 1); close != std::wstring_view::npos) end = close + 1;
      }
      if (first) out += name;
      i = end - 1;
    } else {
      out += text[i + 1] == L'n' ? L' ' : text[i + 1];  // %n, %%, %. and the like
      ++i;
    }
  }
  // A dropped insert leaves two spaces, as in "Module %2 not found", which this closes to one.
  for (std::size_t at; (at = out.find(L"  ")) != std::wstring::npos;) out.erase(at, 1);
  while (!out.empty() && out.front() == L' ') out.erase(0, 1);
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ' || out.back() == L'.')) {
    out.pop_back();
  }
  return out;
}

}  // namespace zk::check
