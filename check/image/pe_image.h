// The DLL file's headers and the tables the Windows loader and GetProcAddress read, checked
// from the file's bytes alone. Portable: it builds and is tested and fuzzed natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zk::check {

// No more of a file is read than this: a zelvankor DLL is about 46 KB.
inline constexpr std::size_t kMostDllBytes = std::size_t{64} << 20;

// Why `file` is not a sound 32-bit x86 DLL, in one line for a person; empty when it is one.
// Everything the loader trusts is checked: the headers and section table, and the export,
// import, TLS, relocation and load-configuration directories down to every name, thunk and
// relocation, so a file that passes cannot lead LoadLibrary or GetProcAddress outside the
// image. Relocations are checked whether or not the DLL would be moved. `file` is the whole
// file or, for a larger one, its first kMostDllBytes + 1 bytes.
std::string ExaminePeImage(std::span<const std::uint8_t> file);

}  // namespace zk::check
