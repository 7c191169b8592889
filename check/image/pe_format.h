// Offsets and values of the PE32 format, as the loader reads them: one list for every
// reader of the DLL file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::check::pe {

constexpr std::uint16_t kMz = 0x5A4D;                 // "MZ", little-endian
constexpr std::uint32_t kPeSignature = 0x00004550;    // "PE\0\0"

namespace mz {
constexpr std::size_t kLfanew = 0x3C, kSize = 64;
}
namespace coff {
constexpr std::size_t kMachine = 4, kSections = 6, kOptionalSize = 20, kCharacteristics = 22;
constexpr std::size_t kEnd = 24;  // signature and file header, from the PE header
constexpr std::uint16_t kI386 = 0x014C, kAmd64 = 0x8664;
constexpr std::uint16_t kExecutableImage = 0x0002, kDll = 0x2000;
}  // namespace coff
namespace opt {  // from the start of the optional header
constexpr std::size_t kMagic = 0, kEntry = 16, kImageBase = 28, kSectionAlignment = 32, kFileAlignment = 36,
                      kSizeOfImage = 56, kSizeOfHeaders = 60, kRvaCount = 92, kDirectories = 96;
constexpr std::uint16_t kPe32 = 0x10B;
}  // namespace opt
namespace sec {
constexpr std::size_t kVirtualSize = 8, kAddress = 12, kRawSize = 16, kRawPointer = 20, kCharacteristics = 36,
                      kSize = 40;
constexpr std::uint32_t kExecute = 0x20000000, kWrite = 0x80000000;
}  // namespace sec
enum Directory { kExport = 0, kImport = 1, kResource = 2, kCertificates = 4, kRelocations = 5, kTls = 9,
                 kLoadConfig = 10, kBoundImport = 11, kIat = 12, kClr = 14, kDirectoryCount = 16 };

namespace res {  // resource directories
constexpr std::size_t kNamedEntries = 12, kIdEntries = 14, kEntries = 16, kEntrySize = 8;
constexpr std::uint32_t kSubdirectory = 0x80000000;  // in an entry's OffsetToData
constexpr std::uint32_t kVersion = 16;               // RT_VERSION
}  // namespace res

}  // namespace zk::check::pe
