#include "check/image/version_resource.h"

#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

namespace zk::check {
namespace {

// Little-endian reads that fail instead of leaving the bytes they were given.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }

  bool Has(std::uint64_t at, std::uint64_t length) const {
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }
  std::optional<std::uint16_t> U16(std::uint64_t at) const {
    if (!Has(at, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
  }
  std::optional<std::uint32_t> U32(std::uint64_t at) const {
    if (!Has(at, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(bytes_[at] | bytes_[at + 1] << 8 | bytes_[at + 2] << 16) |
           static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
  }
  std::optional<Bytes> Sub(std::uint64_t at, std::uint64_t length) const {
    if (!Has(at, length)) return std::nullopt;
    return Bytes(bytes_.subspan(at, length));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

constexpr std::uint16_t kMz = 0x5A4D;
constexpr std::uint32_t kPeSignature = 0x00004550;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint32_t kResourceDirectory = 2;  // index in the data directories
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kHighBit = 0x80000000;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedInfoSize = 52;
constexpr std::u16string_view kVersionKey = u"VS_VERSION_INFO";

// The file bytes behind `length` bytes at `rva`, which must lie in one section's raw data.
std::optional<Bytes> AtRva(const Bytes& file, std::uint64_t sections, std::uint32_t count, std::uint32_t rva,
                           std::uint32_t length) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t header = sections + 40ull * i;
    const auto address = file.U32(header + 12), raw_size = file.U32(header + 16), raw = file.U32(header + 20);
    if (!address || !raw_size || !raw) return std::nullopt;
    if (rva < *address || rva - *address >= *raw_size) continue;
    const std::uint64_t offset = rva - *address;
    if (length > *raw_size - offset) return std::nullopt;
    return file.Sub(*raw + offset, length);
  }
  return std::nullopt;
}

// The first entry of a resource directory at `at` whose id is `id` (any entry when
// `id` is empty): its OffsetToData word.
std::optional<std::uint32_t> Entry(const Bytes& resources, std::uint32_t at, std::optional<std::uint32_t> id) {
  const auto named = resources.U16(at + 12ull), ids = resources.U16(at + 14ull);
  if (!named || !ids) return std::nullopt;
  const std::uint32_t first = id ? *named : 0;  // named entries come first and have no id
  for (std::uint32_t i = first; i < std::uint32_t{*named} + *ids; ++i) {
    const std::uint64_t entry = at + 16ull + 8ull * i;
    const auto name = resources.U32(entry), data = resources.U32(entry + 4);
    if (!name || !data) return std::nullopt;
    if (!id || *name == *id) return data;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Subdirectory(std::optional<std::uint32_t> data) {
  if (!data || (*data & kHighBit) == 0) return std::nullopt;
  return *data & ~kHighBit;
}

std::optional<ModuleVersion> FixedFileVersion(const Bytes& info) {
  // VS_VERSIONINFO: wLength, wValueLength, wType, the key, padding to 32 bits, the value.
  const auto length = info.U16(0), value_length = info.U16(2);
  if (!length || !value_length || *length > info.size() || *value_length < kFixedInfoSize) return std::nullopt;
  for (std::size_t i = 0; i <= kVersionKey.size(); ++i) {
    const char16_t expected = i < kVersionKey.size() ? kVersionKey[i] : u'\0';
    if (info.U16(6 + 2 * i) != expected) return std::nullopt;
  }
  const std::uint64_t value = (6 + 2 * (kVersionKey.size() + 1) + 3) / 4 * 4;
  if (value + kFixedInfoSize > *length || info.U32(value) != kFixedInfoSignature) return std::nullopt;
  const auto high = info.U32(value + 8), low = info.U32(value + 12);
  if (!high || !low) return std::nullopt;
  return ModuleVersion{static_cast<std::uint16_t>(*high >> 16), static_cast<std::uint16_t>(*high),
                       static_cast<std::uint16_t>(*low >> 16), static_cast<std::uint16_t>(*low)};
}

}  // namespace

std::string ModuleVersion::Text() const {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%u.%u.%u", unsigned{major}, unsigned{minor}, unsigned{patch});
  if (build != 0) std::snprintf(text + n, sizeof text - n, ".%u", unsigned{build});
  return text;
}

std::optional<ModuleVersion> ReadFileVersion(std::span<const std::uint8_t> image) {
  const Bytes file(image);
  if (file.U16(0) != kMz) return std::nullopt;
  const auto pe = file.U32(0x3C);
  if (!pe || file.U32(*pe) != kPeSignature) return std::nullopt;

  const std::uint64_t header = *pe + 4ull, optional = header + 20;
  const auto sections = file.U16(header + 2), optional_size = file.U16(header + 16);
  if (!sections || !optional_size || file.U16(optional) != kPe32Magic) return std::nullopt;
  const auto directories = file.U32(optional + 92);
  const std::uint64_t directory = optional + 96 + 8ull * kResourceDirectory;
  if (!directories || *directories <= kResourceDirectory || directory + 8 > optional + *optional_size) {
    return std::nullopt;
  }
  const auto rva = file.U32(directory), size = file.U32(directory + 4);
  if (!rva || !size || *rva == 0) return std::nullopt;

  const std::uint64_t section_table = optional + *optional_size;
  const auto resources = AtRva(file, section_table, *sections, *rva, *size);
  if (!resources) return std::nullopt;

  // Type, then name, then language; the first name and language will do.
  const auto names = Subdirectory(Entry(*resources, 0, kRtVersion));
  const auto languages = names ? Subdirectory(Entry(*resources, *names, std::nullopt)) : std::nullopt;
  const auto leaf = languages ? Entry(*resources, *languages, std::nullopt) : std::nullopt;
  if (!leaf || (*leaf & kHighBit) != 0) return std::nullopt;
  const auto data_rva = resources->U32(*leaf), data_size = resources->U32(*leaf + 4ull);
  if (!data_rva || !data_size) return std::nullopt;
  const auto info = AtRva(file, section_table, *sections, *data_rva, *data_size);
  return info ? FixedFileVersion(*info) : std::nullopt;
}

std::optional<ModuleVersion> ReadFileVersion(const std::filesystem::path& file) {
  // Modules the terminal loads are far smaller; anything larger is not worth reading.
  constexpr std::uintmax_t kLargest = 256u << 20;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > kLargest) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
  return ReadFileVersion(bytes);
}

}  // namespace zk::check
