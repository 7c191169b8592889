// The module as loader and host see it: its export table, imports, the crash reporter's
// option block and the version resource.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "tests/win/test_support.h"
#include "zelvankor/version.h"

namespace zk::test {
namespace {

class ModuleTest : public DllSuite {
 protected:
  // Reads the module as it lies in memory. A loaded module's header RVAs are offsets from its
  // handle, so base() plus any RVA found in the headers addresses that data.
  const std::uint8_t* base() const { return reinterpret_cast<const std::uint8_t*>(dll().module()); }
  // Follows e_lfanew from the DOS header to the 32-bit NT headers and returns one entry of the
  // optional header's data directory; index is an IMAGE_DIRECTORY_ENTRY_* constant.
  const IMAGE_DATA_DIRECTORY& Directory(int index) const {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base() + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[index];
  }
  const IMAGE_EXPORT_DIRECTORY& Exports() const {
    return *reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
        base() + Directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
  }
};

TEST_F(ModuleTest, IsA32BitDllNamedZelvankor) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base() + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
  EXPECT_EQ(nt->FileHeader.TimeDateStamp, 0u) << "a time stamp makes builds differ";
  // Exports().Name is the name the linker recorded inside the export directory, independent of the
  // file name on disk.
  EXPECT_STREQ(reinterpret_cast<const char*>(base() + Exports().Name), "zelvankor.dll");
}

TEST_F(ModuleTest, ExportTableHoldsTheCatalogueAndNothingElse) {
  const IMAGE_EXPORT_DIRECTORY& exports = Exports();
  const auto* names = reinterpret_cast<const DWORD*>(base() + exports.AddressOfNames);
  std::set<std::string> exported;
  // AddressOfNames holds NumberOfNames RVAs, each pointing to a NUL-terminated name. The set drops
  // any duplicate, so the count check below and the set comparison together catch a repeated name.
  for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
    exported.insert(reinterpret_cast<const char*>(base() + names[i]));
  }
  std::set<std::string> expected;
  for (const ExportRow& row : kCatalogue) expected.insert(row.Name());

  EXPECT_EQ(exports.NumberOfNames, kCatalogueSize);
  // NumberOfFunctions counts address-table slots, including ordinal-only ones, so equality with
  // the catalogue size leaves no room for them.
  EXPECT_EQ(exports.NumberOfFunctions, kCatalogueSize) << "no entries without a name";
  EXPECT_EQ(exported, expected);
}

TEST_F(ModuleTest, EveryCatalogueNameBindsToItsOwnRoutine) {
  std::set<const void*> addresses;
  for (const ExportRow& row : kCatalogue) {
    const void* fn = dll().Bind(row);
    ASSERT_NE(fn, nullptr) << row.Name();
    addresses.insert(fn);
  }
  // Each distinct routine adds one address, so a size equal to the catalogue means no two names
  // resolve to the same code.
  EXPECT_EQ(addresses.size(), kCatalogueSize);
}

TEST_F(ModuleTest, ImportsOnlyDllsThatShipWithWindows) {
  const IMAGE_DATA_DIRECTORY& dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  ASSERT_NE(dir.VirtualAddress, 0u);
  wchar_t system_dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  const std::wstring system(system_dir, n);

  std::vector<std::string> imported;
  // The descriptor array ends with an all-zero entry, so the walk stops at the first Name of zero.
  for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base() + dir.VirtualAddress);
       d->Name != 0; ++d) {
    std::string name = reinterpret_cast<const char*>(base() + d->Name);
    // Import names keep whatever case the linker wrote, and the substring checks and the path
    // below compare them in lower case.
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    imported.push_back(name);
    // These substrings match the GCC and MinGW runtime DLLs, which a host machine would not have
    // beside the terminal.
    EXPECT_EQ(name.find("libgcc"), std::string::npos) << name;
    EXPECT_EQ(name.find("libstdc++"), std::string::npos) << name;
    EXPECT_EQ(name.find("winpthread"), std::string::npos) << name;
    // Widening char by char is exact only for ASCII names. For a 32-bit process under WOW64, file
    // system redirection makes this path resolve in the 32-bit system directory.
    const std::wstring file = system + L"\\" + std::wstring(name.begin(), name.end());
    EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << name << " is not a system DLL";
  }
  std::string list;
  for (const auto& name : imported) list += name + " ";
  RecordProperty("imports", list);
  std::printf("imports: %s\n", list.c_str());
}

// The option block, line by line, as the crash reporter expects it.
const char* const kOptionLines[] = {
    "Activate=1",
    "atFixSafeCallException=1",
    "atWin32=1",
    "cfoReduceFileSize=0",
    "CompatibilityMode=0",
    "csoDoNotStoreProcNames=1",
    "DeleteMapAfterCompile=1",
    "dpDLLExports=0",
    "Encrypt Password=\"\"",
    "EurekaLog Version=7007",
    "idEurekaLog=1",
    "idEurekaLogDetailed=1",
    "idMSClassic=1",
    "idStepsToReproduce=1",
    "InjectCode=1",
    "InjectInfo=1",
    "InjectOptions=1",
    "loCatchLeaks=0",
    "loEmptyFreedMemory=0",
    "loEnableMMDebugMode=1",
    "loShareMM=1",
    "ProjectID=\"{6B0E7A3C-52D4-4F1B-9C8E-2A7D19E4F053}\"",
    "Save Log File=0",
    "TextsCollection=\"\"",
};

TEST_F(ModuleTest, CarriesTheCrashReporterOptionsCompressed) {
  HRSRC info = FindResourceW(dll().module(), L"ELDATA", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  ASSERT_NE(info, nullptr);
  const DWORD size = SizeofResource(dll().module(), info);
  const auto* data = static_cast<const Bytef*>(LockResource(LoadResource(dll().module(), info)));
  ASSERT_NE(data, nullptr);

  // The output buffer is 64 KiB. length goes in as that capacity and comes back as the bytes
  // written; a larger block makes uncompress fail instead of returning Z_OK.
  std::vector<Bytef> block(64 * 1024);
  uLongf length = block.size();
  ASSERT_EQ(uncompress(block.data(), &length, data, size), Z_OK) << "not a zlib stream";
  std::string text(reinterpret_cast<const char*>(block.data()), length);

  ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF") << "UTF-8 byte-order mark";
  text.erase(0, 3);
  std::vector<std::string> lines;
  // Every line, the last included, must end in CRLF, so trailing text without one fails the
  // assertion. Text holding only the byte-order mark yields zero lines.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "every line ends in CRLF";
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), std::size(kOptionLines));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], kOptionLines[i]) << "line " << i + 1;
    // Lines are split on CRLF only, so a lone LF would survive inside a line; this names that case
    // on its own.
    EXPECT_EQ(lines[i].find('\n'), std::string::npos);
  }
}

// What Explorer's Details tab shows, read back through the system's own reader.
TEST_F(ModuleTest, CarriesTheProjectVersion) {
  const std::wstring path = DllPath();
  DWORD unused = 0;
  // Reads the file on disk rather than the mapped image; a size of zero means the file has no
  // version resource or could not be read.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &unused);
  ASSERT_NE(size, 0u) << "no version resource";
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  const auto numbers = [](DWORD high, DWORD low) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
    return std::string(text);
  };
  const std::string four_numbers = std::string(kVersion) + ".0";
  EXPECT_EQ(numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS), four_numbers);
  EXPECT_EQ(numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS), four_numbers);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  // Only bits inside dwFileFlagsMask are meaningful, so the flags are masked before the test.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug, pre-release or private-build flag";

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // Each translation is two WORDs, language then code page, so four bytes hold the first one.
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);  // U.S. English
  EXPECT_EQ(translation[1], 1200);    // UTF-16

  // Empty where the texts are the project's to choose: they must be there, whatever they say.
  const std::pair<const wchar_t*, std::string> strings[] = {
      {L"FileVersion", kVersion},
      {L"ProductVersion", kVersion},
      {L"ProductName", "zelvankor"},
      {L"OriginalFilename", "zelvankor.dll"},
      {L"InternalName", "zelvankor"},
      {L"FileDescription", ""},
      {L"CompanyName", ""},
      {L"LegalCopyright", ""},
  };
  std::string shown;
  for (const auto& [key, expected] : strings) {
    const std::string name(key, key + std::wcslen(key));
    // 040904B0 is language 0x0409 and code page 1200 (0x04B0) in hex, the translation checked
    // above, so the strings must sit under that key.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << "no " << name;
    // wcsnlen bounds the read by the length the query reported, so a value without a terminating
    // NUL stays within it.
    const std::wstring wide(value, wcsnlen(value, length));
    const std::string text(wide.begin(), wide.end());  // the project's texts are ASCII
    // Allows only printable ASCII, 0x20 to 0x7E, the range in which the narrowing copy above keeps
    // every character.
    ASSERT_TRUE(std::all_of(wide.begin(), wide.end(), [](wchar_t c) { return c >= 0x20 && c < 0x7F; })) << text;
    // An empty expectation accepts any text, but the text must not be empty.
    if (expected.empty()) {
      EXPECT_FALSE(text.empty()) << name;
    } else {
      EXPECT_EQ(text, expected);
    }
    shown += name + "=" + text + "; ";
  }
  RecordProperty("version_resource", shown);
  std::printf("version resource: %s\n", shown.c_str());
}

}  // namespace
}  // namespace zk::test
