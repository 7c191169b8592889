// Little-endian reads from a file's bytes that fail, as nothing, instead of leaving the
// bytes they were given: every reader of the DLL file reads through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zk::check {

class LeBytes {
 public:
  explicit LeBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> span() const { return bytes_; }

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
  std::optional<LeBytes> Sub(std::uint64_t at, std::uint64_t length) const {
    if (!Has(at, length)) return std::nullopt;
    return LeBytes(bytes_.subspan(at, length));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace zk::check
