// Windows' texts for error codes carry inserts ("Bad EXE format for %1."), which
// FormatMessage leaves in place when it is told to ignore them.
#pragma once

#include <string>
#include <string_view>

namespace zk::check {

// `text` with %1 (also as %1!s!) replaced by `name`, every other insert dropped, %n as a
// blank and %% as %, spaces left by a drop closed up, and the trailing line break, blanks
// and full stop removed.
std::wstring FillInserts(std::wstring_view text, std::wstring_view name);

}  // namespace zk::check
