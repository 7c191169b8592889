/*
 * Tests ReadFileVersion against a PE32 image built byte by byte. The tests cover a successful
 * read, Text formatting, a single damaged field in each structure on the path to the version, and
 * every truncation of the file. One test reads through a file path, including a file that has been
 * removed. Another checks that the project's built modules carry the project version.
 */
#include "check/image/version_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zelvankor/version.h"

namespace zk::check {
namespace {

// The smallest PE32 image with a version resource, as windres and ld lay one out: one
// section holding the resource tree (an RCDATA type, then the version type; one name;
// one language) and VS_VERSIONINFO with the file version 1.2.3.4 at the very end, so
// that any cut of the file reaches into it.
struct Image {
  // Header offsets: e_lfanew, the PE header, SizeOfOptionalHeader, and the optional header's magic
  // at 0x58. NumberOfRvaAndSizes is at 0x58 + 92, and the resource directory is entry 2 of the
  // table at 0x58 + 96. The section header follows the 0xE0-byte optional header at 0x138; kRaw is
  // where the section's bytes start in the file.
  static constexpr std::size_t kLfanew = 0x3C, kPe = 0x40, kOptionalSize = 0x54, kMagic = 0x58,
                               kDirectoryCount = 0xB4, kResourceRva = 0xC8, kResourceSize = 0xCC,
                               kSection = 0x138, kRaw = 0x200;
  // Within the resource section.
  static constexpr std::size_t kRoot = 0, kNames = 0x20, kLanguages = 0x38, kData = 0x50, kInfo = 0x60,
                               kInfoSize = 92, kEnd = kInfo + kInfoSize;
  // The section's virtual address: an RVA r inside it lies at file offset kRaw + r - kRva, so kRva
  // + kInfo is file offset kRaw + kInfo.
  static constexpr std::uint32_t kRva = 0x1000;

  // Starts all zero, so every field left unwritten (named counts, padding, the key's NUL) is zero.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kRaw + kEnd, 0);

  void Put16(std::size_t at, std::uint16_t v) { std::memcpy(&bytes.at(at), &v, 2); }
  void Put32(std::size_t at, std::uint32_t v) { std::memcpy(&bytes.at(at), &v, 4); }
  // Writes only the id-entry count at offset 14, leaving the named count at offset 12 zero, then
  // 8-byte entries from offset 16.
  void Directory(std::size_t at, std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
    Put16(kRaw + at + 14, static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Put32(kRaw + at + 16 + 8 * i, entries[i].first);
      Put32(kRaw + at + 20 + 8 * i, entries[i].second);
    }
  }

  Image() {
    Put16(0, 0x5A4D);
    Put32(kLfanew, kPe);
    Put32(kPe, 0x4550);
    Put16(kPe + 4, 0x14C);              // i386
    Put16(kPe + 6, 1);                  // sections
    Put16(kOptionalSize, 0xE0);
    Put16(kMagic, 0x10B);
    Put32(kDirectoryCount, 16);
    Put32(kResourceRva, kRva);
    Put32(kResourceSize, kEnd);
    std::memcpy(&bytes[kSection], ".rsrc", 5);
    Put32(kSection + 8, kEnd);          // virtual size
    Put32(kSection + 12, kRva);
    Put32(kSection + 16, kEnd);         // raw size
    Put32(kSection + 20, kRaw);

    // Type 10 comes before the version type, so the reader must search past one entry; both
    // entries lead to the same name directory.
    Directory(kRoot, {{10, 0x80000000 | kNames}, {16, 0x80000000 | kNames}});
    Directory(kNames, {{1, 0x80000000 | kLanguages}});
    // The language entry has no high bit, so it is the leaf; its data entry at kData holds the
    // info's RVA and its size.
    Directory(kLanguages, {{0x409, kData}});
    Put32(kRaw + kData, kRva + kInfo);
    Put32(kRaw + kData + 4, kInfoSize);

    const std::size_t info = kRaw + kInfo;
    // wLength 92 = 40 bytes of header and key plus the 52-byte value; wValueLength is exactly the
    // fixed-info size.
    Put16(info, kInfoSize);
    Put16(info + 2, 52);
    const std::u16string key = u"VS_VERSION_INFO";
    // Only the 15 characters are written; the zeroed buffer supplies the NUL and the padding up to
    // offset 40.
    for (std::size_t i = 0; i < key.size(); ++i) Put16(info + 6 + 2 * i, key[i]);
    Put32(info + 40, 0xFEEF04BD);
    Put32(info + 44, 0x00010000);       // structure version
    Put32(info + 48, 0x00010002);       // file version 1.2
    Put32(info + 52, 0x00030004);       //              .3.4
    Put32(info + 56, 0x00050006);       // product version, not the one read
  }
};

TEST(VersionResource, ReadsTheFixedFileVersion) {
  EXPECT_EQ(ReadFileVersion(Image().bytes), (ModuleVersion{1, 2, 3, 4}));
}

// The largest value shows that the text fits its buffer.
TEST(VersionResource, TextLeavesOutAZeroFourthNumber) {
  const std::pair<ModuleVersion, std::string_view> cases[] = {
      {{1, 0, 0, 0}, "1.0.0"},
      {{1, 2, 3, 4}, "1.2.3.4"},
      {{0, 0, 0, 0}, "0.0.0"},
      {{65535, 65535, 65535, 65535}, "65535.65535.65535.65535"},
  };
  for (const auto& [version, text] : cases) EXPECT_EQ(version.Text(), text);
}

// Every way to the fixed file information that can be broken yields no version.
TEST(VersionResource, DamagedOrAbsentYieldsNothing) {
  using I = Image;
  struct Case {
    std::string_view what;
    std::function<void(Image&)> damage;
  };
  // Each case breaks one field of an otherwise good image, in the order the reader meets them.
  const Case cases[] = {
      {"no MZ", [](I& i) { i.Put16(0, 0x4D5A); }},
      {"PE header offset past the end", [](I& i) { i.Put32(I::kLfanew, 0xFFFFFFFC); }},
      {"no PE signature", [](I& i) { i.Put32(I::kPe, 0x4551); }},
      {"PE32+", [](I& i) { i.Put16(I::kMagic, 0x20B); }},
      {"two data directories", [](I& i) { i.Put32(I::kDirectoryCount, 2); }},
      {"optional header too short for them", [](I& i) { i.Put16(I::kOptionalSize, 112); }},
      {"no resources", [](I& i) { i.Put32(I::kResourceRva, 0); }},
      {"resources outside every section", [](I& i) { i.Put32(I::kResourceRva, 0x5000); }},
      // With bytes after the section, so that only the section's own size can stop the read.
      {"resources longer than the section", [](I& i) {
         // Resource size kEnd + 1 passes the section's size by one byte.
         i.bytes.resize(i.bytes.size() + 16);
         i.Put32(I::kResourceSize, I::kEnd + 1);
       }},
      {"section data past the end of the file", [](I& i) { i.Put32(I::kSection + 20, 0x300); }},
      {"no version type", [](I& i) { i.Put32(I::kRaw + I::kRoot + 24, 6); }},
      {"version type not a directory", [](I& i) { i.Put32(I::kRaw + I::kRoot + 28, I::kNames); }},
      {"name directory past the end", [](I& i) { i.Put32(I::kRaw + I::kRoot + 28, 0x80001000); }},
      {"type search runs past the end", [](I& i) {
         // Entry 1's type becomes 6, so nothing matches, and the id count 0xFFFF sends the search
         // past the resource bytes.
         i.Put32(I::kRaw + I::kRoot + 24, 6);
         i.Put16(I::kRaw + I::kRoot + 14, 0xFFFF);
       }},
      {"language leads back to the root", [](I& i) { i.Put32(I::kRaw + I::kLanguages + 20, 0x80000000); }},
      {"data outside every section", [](I& i) { i.Put32(I::kRaw + I::kData, 0x9000); }},
      {"data longer than the section", [](I& i) {
         // Data size 96 from kInfo passes the section's end at kEnd by 4 bytes.
         i.bytes.resize(i.bytes.size() + 16);
         i.Put32(I::kRaw + I::kData + 4, I::kInfoSize + 4);
       }},
      {"length longer than the data", [](I& i) { i.Put16(I::kRaw + I::kInfo, I::kInfoSize + 2); }},
      {"value too short", [](I& i) { i.Put16(I::kRaw + I::kInfo + 2, 48); }},
      {"another key", [](I& i) { i.Put16(I::kRaw + I::kInfo + 6 + 2 * 14, u'Q'); }},
      {"key without its NUL", [](I& i) { i.Put16(I::kRaw + I::kInfo + 6 + 2 * 15, u'X'); }},
      {"wrong signature", [](I& i) { i.Put32(I::kRaw + I::kInfo + 40, 0xFEEF04BE); }},
  };
  // A fresh image per case, so damages never combine.
  for (const Case& c : cases) {
    Image image;
    c.damage(image);
    EXPECT_EQ(ReadFileVersion(image.bytes), std::nullopt) << c.what;
  }
}

// Because the info ends the file, every shorter prefix, from empty to one byte short, must fail;
// ASSERT stops at the first size that does not.
TEST(VersionResource, ACutFileYieldsNothing) {
  const std::vector<std::uint8_t> whole = Image().bytes;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + size);
    ASSERT_EQ(ReadFileVersion(cut), std::nullopt) << "cut at " << size;
  }
}

// After removal the second read fails in file_size.
TEST(VersionResource, ReadsAFile) {
  const auto path = std::filesystem::temp_directory_path() / "zk-version-resource-test.dll";
  const std::vector<std::uint8_t> bytes = Image().bytes;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(ReadFileVersion(path), (ModuleVersion{1, 2, 3, 4}));
  std::filesystem::remove(path);
  EXPECT_EQ(ReadFileVersion(path), std::nullopt) << "a file that is gone";
}

// What windres and ld made of the project's version, in the modules a user receives.
TEST(VersionResource, TheBuiltModulesCarryTheProjectVersion) {
  // Text() is compared with kVersion while build is expected to be zero, so kVersion must be the
  // three-number form.
  for (const char* file : {"zelvankor.dll", "zelvankor-check.exe"}) {
    const auto version = ReadFileVersion(std::filesystem::path(ZK_WINDOWS_BIN) / file);
    ASSERT_TRUE(version.has_value()) << file << " in " << ZK_WINDOWS_BIN;
    EXPECT_EQ(version->Text(), kVersion) << file;
    EXPECT_EQ(version->build, 0) << file;
  }
}

}  // namespace
}  // namespace zk::check
