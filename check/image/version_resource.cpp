/*
 * Reads the fixed file version from the version resource of a PE32 image without loading it. Every
 * read goes through LeBytes, so any out-of-range offset yields nothing. The span overload gets the
 * resource directory through PeLayout and walks type, then name, then language with Entry and
 * Subdirectory. It maps the leaf's data RVA back to file bytes and parses them with
 * FixedFileVersion. The path overload reads the whole file, up to kMostDllBytes, and hands the
 * bytes to the span overload.
 */
#include "check/image/version_resource.h"

#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "check/image/le_bytes.h"
#include "check/image/pe_format.h"
#include "check/image/pe_image.h"

namespace zk::check {
namespace {

using namespace pe;

// The VS_FIXEDFILEINFO signature and byte size (thirteen 32-bit words); the size is the least
// wValueLength accepted.
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedInfoSize = 52;
constexpr std::u16string_view kVersionKey = u"VS_VERSION_INFO";

// The first entry of a resource directory at `at` whose id is `id` (any entry when
// `id` is empty): its OffsetToData word.
std::optional<std::uint32_t> Entry(const LeBytes& resources, std::uint32_t at, std::optional<std::uint32_t> id) {
  const auto named = resources.U16(std::uint64_t{at} + res::kNamedEntries),
             ids = resources.U16(std::uint64_t{at} + res::kIdEntries);
  if (!named || !ids) return std::nullopt;
  // Searching by id skips the named entries, which come first: with 2 named and 3 id entries,
  // indices 2 to 4 are searched.
  const std::uint32_t first = id ? *named : 0;  // named entries come first and have no id
  // Offsets are computed in 64 bits, so even 0xFFFF + 0xFFFF entries cannot wrap; a read past the
  // bytes ends the search with nothing.
  for (std::uint32_t i = first; i < std::uint32_t{*named} + *ids; ++i) {
    const std::uint64_t entry = std::uint64_t{at} + res::kEntries + res::kEntrySize * i;
    const auto name = resources.U32(entry), data = resources.U32(entry + 4);
    if (!name || !data) return std::nullopt;
    // With no id, the first entry is taken, named or not.
    if (!id || *name == *id) return data;
  }
  return std::nullopt;
}

// The high bit marks an entry that leads to another directory; the remaining bits are its offset
// from the start of the resource bytes. A data entry or a missing word gives nothing.
std::optional<std::uint32_t> Subdirectory(std::optional<std::uint32_t> data) {
  if (!data || (*data & res::kSubdirectory) == 0) return std::nullopt;
  return *data & ~res::kSubdirectory;
}

std::optional<ModuleVersion> FixedFileVersion(const LeBytes& info) {
  // VS_VERSIONINFO: wLength, wValueLength, wType, the key, padding to 32 bits, the value.
  const auto length = info.U16(0), value_length = info.U16(2);
  if (!length || !value_length || *length > info.size() || *value_length < kFixedInfoSize) return std::nullopt;
  // Compares 16 UTF-16 units at offset 6: the 15 key characters and the terminating NUL. A failed
  // read compares unequal and ends the parse.
  for (std::size_t i = 0; i <= kVersionKey.size(); ++i) {
    const char16_t expected = i < kVersionKey.size() ? kVersionKey[i] : u'\0';
    if (info.U16(6 + 2 * i) != expected) return std::nullopt;
  }
  // The value starts after the 6-byte header and 32-byte key, rounded up to 4: 38 becomes 40.
  const std::uint64_t value = (6 + 2 * (kVersionKey.size() + 1) + 3) / 4 * 4;
  if (value + kFixedInfoSize > *length || info.U32(value) != kFixedInfoSignature) return std::nullopt;
  // dwFileVersionMS and dwFileVersionLS follow the signature and structure version; 0x00010002 and
  // 0x00030004 give 1.2.3.4.
  const auto high = info.U32(value + 8), low = info.U32(value + 12);
  if (!high || !low) return std::nullopt;
  return ModuleVersion{static_cast<std::uint16_t>(*high >> 16), static_cast<std::uint16_t>(*high),
                       static_cast<std::uint16_t>(*low >> 16), static_cast<std::uint16_t>(*low)};
}

}  // namespace

std::string ModuleVersion::Text() const {
  char text[32];
  // 32 bytes hold the longest text, "65535.65535.65535.65535" (23 characters and a NUL). The build
  // number is appended after the first n characters.
  const int n = std::snprintf(text, sizeof text, "%u.%u.%u", unsigned{major}, unsigned{minor}, unsigned{patch});
  if (build != 0) std::snprintf(text + n, sizeof text - n, ".%u", unsigned{build});
  return text;
}

std::optional<ModuleVersion> ReadFileVersion(std::span<const std::uint8_t> image) {
  const auto layout = PeLayout::Read(image);
  const auto directory = layout ? layout->Directory(kResource) : std::nullopt;
  // An RVA of zero means the image has no resource directory.
  if (!directory || directory->rva == 0) return std::nullopt;
  const auto bytes = layout->FileBytes(directory->rva, directory->size);
  if (!bytes) return std::nullopt;
  const LeBytes resources(*bytes);

  // Type, then name, then language; the first name and language will do.
  const auto names = Subdirectory(Entry(resources, 0, res::kVersion));
  // At the name and language levels the first entry is taken, whatever its id.
  const auto languages = names ? Subdirectory(Entry(resources, *names, std::nullopt)) : std::nullopt;
  const auto leaf = languages ? Entry(resources, *languages, std::nullopt) : std::nullopt;
  // The leaf must be a data entry (high bit clear); it holds the data's RVA and then its size.
  if (!leaf || (*leaf & res::kSubdirectory) != 0) return std::nullopt;
  const auto data_rva = resources.U32(*leaf), data_size = resources.U32(*leaf + 4ull);
  if (!data_rva || !data_size) return std::nullopt;
  // The data RVA is relative to the image, not to the resource bytes, so it is mapped through the
  // layout again.
  const auto info = layout->FileBytes(*data_rva, *data_size);
  return info ? FixedFileVersion(LeBytes(*info)) : std::nullopt;
}

std::optional<ModuleVersion> ReadFileVersion(const std::filesystem::path& file) {
  // No more than the DLL file's reader reads.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // The size is checked before the buffer is allocated; a missing file fails in file_size.
  if (error || size > kMostDllBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
  return ReadFileVersion(bytes);
}

}  // namespace zk::check
