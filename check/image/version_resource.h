// The version a 32-bit Windows module carries in its version resource, read from the
// file's bytes alone. Nothing of the file is loaded or run, and no system routine parses
// it, so a damaged file cannot bring the caller down: it just has no version.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace zk::check {

struct ModuleVersion {
  std::uint16_t major = 0, minor = 0, patch = 0, build = 0;

  // "1.0.0", or "1.0.0.7" when the fourth number is not zero.
  std::string Text() const;
  auto operator<=>(const ModuleVersion&) const = default;
};

// The file version (VS_FIXEDFILEINFO) of the first version resource of a PE32 image;
// nothing when the image has none, or anything on the way to it is out of bounds or
// not what it must be.
std::optional<ModuleVersion> ReadFileVersion(std::span<const std::uint8_t> image);

// The same for a file; nothing when it cannot be read.
std::optional<ModuleVersion> ReadFileVersion(const std::filesystem::path& file);

}  // namespace zk::check
