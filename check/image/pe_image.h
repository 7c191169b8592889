// The DLL file's headers and the tables the Windows loader and GetProcAddress read, checked
// from the file's bytes alone. Portable: it builds and is tested and fuzzed natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zk::check {

// No more of a file is read than this: a zelvankor DLL is about 55 KB.
inline constexpr std::size_t kMostDllBytes = std::size_t{64} << 20;

// Why `file` is not a sound 32-bit x86 DLL, in one line for a person; empty when it is one.
// Everything the loader trusts is checked: the headers and section table, and the export,
// import, TLS, relocation and load-configuration directories down to every name, thunk and
// relocation, so a file that passes cannot lead LoadLibrary or GetProcAddress outside the
// image. Relocations are checked whether or not the DLL would be moved. `file` is the whole
// file or, for a larger one, its first kMostDllBytes + 1 bytes.
std::string ExaminePeImage(std::span<const std::uint8_t> file);

// Where a PE32 image, DLL or EXE, keeps its data directories and what file bytes lie behind
// an address: what a reader of one directory needs, and all ExaminePeImage reads its
// directories through. Lenient by design (the version is read from files no one examined):
// it trusts nothing it has not bounded, and answers nothing where the file does not say.
class PeLayout {
 public:
  struct Range {
    std::uint32_t rva = 0, size = 0;
  };

  // Nothing unless `file` starts with the MZ and PE headers of a PE32 image.
  static std::optional<PeLayout> Read(std::span<const std::uint8_t> file);

  // Data directory `index` (pe::Directory); nothing when the optional header holds no such entry.
  std::optional<Range> Directory(int index) const;

  // The file bytes behind `length` bytes at `rva`; nothing unless all of them lie in one
  // section's data in the file (the zeros past it are not in the file).
  std::optional<std::span<const std::uint8_t>> FileBytes(std::uint32_t rva, std::uint32_t length) const;

 private:
  PeLayout(std::span<const std::uint8_t> file, std::uint64_t optional, std::uint32_t optional_size,
           std::uint32_t sections)
      : file_(file), optional_(optional), optional_size_(optional_size), sections_(sections) {}

  std::span<const std::uint8_t> file_;
  std::uint64_t optional_;
  std::uint32_t optional_size_, sections_;
};

}  // namespace zk::check
