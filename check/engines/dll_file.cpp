/*
 * Examines a DLL file on disk and then loads it, using a private copy in the temporary folder when
 * Windows hands back a module from another file of the same name. ExamineDllFile rejects missing
 * files, folders and handles that are not disk files, reads at most kMostDllBytes + 1 bytes with
 * ReadWhole and gives them to ExaminePeImage. Dll::Load runs that examination before any
 * LoadLibraryExW, so a file that fails it is never loaded. Windows errors become text through
 * SystemMessage, which fills the %1 insert with the file name. A Dll owns its module and any copy,
 * and releases both when destroyed.
 */
#include "check/engines/dll_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "check/engines/message_inserts.h"
#include "check/engines/values.h"
#include "check/image/pe_image.h"

namespace zk::check {
namespace {

// Windows' text for an error code, %1 in it naming the file.
std::string SystemMessage(DWORD code, const std::wstring& file = {}) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes Windows allocate the text, so the address of the pointer
  // is passed, cast, as the buffer, and the text must be released with LocalFree.
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When FormatMessageW fails, n is 0 and text stays null, so raw is empty and the result is only
  // "error N".
  const std::wstring raw(text != nullptr ? text : L"", n);
  if (text != nullptr) LocalFree(text);
  // Inserts are ignored at format time, so %1 is filled here; with no file given it reads "the
  // file".
  const std::wstring message = FillInserts(raw, file.empty() ? L"the file" : file);
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  return message.empty() ? number : Utf8(message) + " (" + number + ")";
}

// The file's bytes, at most kMostDllBytes + 1 of them: enough to tell that it is larger.
bool ReadWhole(HANDLE file, std::vector<std::uint8_t>& bytes, DWORD& error) {
  constexpr DWORD kChunk = 1 << 20;
  for (;;) {
    // want counts down the room left up to kMostDllBytes + 1; once bytes holds that many, want is
    // 0 and reading stops, so a larger file shows as one byte over the limit instead of being read
    // whole.
    const std::size_t want = std::min<std::size_t>(kChunk, kMostDllBytes + 1 - bytes.size());
    if (want == 0) return true;
    const std::size_t have = bytes.size();
    // The buffer grows before each read and is cut back to what arrived.
    bytes.resize(have + want);
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + have, static_cast<DWORD>(want), &got, nullptr)) {
      error = GetLastError();
      return false;
    }
    bytes.resize(have + got);
    // A successful read of zero bytes is the end of the file.
    if (got == 0) return true;
  }
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  // An ordinal comparison with case ignored; -1 lengths mean both texts end at their NUL.
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring BaseName(const std::wstring& path) {
  // The colon counts as a separator, so "C:a.dll" gives "a.dll".
  const auto slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring TempCopyName(const std::wstring& path) {
  // copies counts across the whole process, so with the process id every copy made in one run gets
  // its own name, such as "zelvankor-check-<pid>-2-a.dll".
  static int copies = 0;
  wchar_t dir[MAX_PATH + 1];
  // The returned length excludes the NUL, and the folder ends in a backslash, so the name is
  // appended directly.
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  return std::wstring(dir, n) + L"zelvankor-check-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++copies) + L"-" + BaseName(path);
}

// No dialog box for a DLL whose own dependencies are missing: LoadLibrary fails instead.
class QuietErrors {
 public:
  // The previous mode is saved so the destructor can restore it; the change affects only this
  // thread.
  QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &saved_); }
  ~QuietErrors() { SetThreadErrorMode(saved_, nullptr); }

 private:
  DWORD saved_ = 0;
};

}  // namespace

std::wstring ModuleFileName(HMODULE module) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    // GetModuleFileNameW returns the buffer size when it truncates, so only n below the size means
    // the whole name fit; a 300-character name in 260 units returns 260, and the buffer doubles to
    // 520 for another try.
    if (n < name.size()) return name.substr(0, n);
    name.resize(name.size() * 2);
  }
}

std::wstring FullPath(const std::wstring& path) {
  // With no buffer, the call returns the size needed including the NUL; the second call returns
  // the length without it, which resize then trims. On failure the path comes back unchanged.
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(m);
  return full;
}

bool SameBaseName(const std::wstring& a, const std::wstring& b) {
  // Only the last components are compared, after each path is made full, so "x\a.dll" and "A.DLL"
  // match.
  return SamePath(BaseName(FullPath(a)), BaseName(FullPath(b)));
}

std::string ExamineDllFile(const std::wstring& path, std::vector<std::uint8_t>* kept) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A missing file and an unreadable one are told apart here, before any open is tried.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) {
      return "no such file";
    }
    return "cannot be read: " + SystemMessage(code);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a folder, not a DLL";

  // The share modes let others read or delete the file while it is open, but not write to it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot be read: " + SystemMessage(GetLastError(), path);
  // A device or a pipe could hand out bytes for ever, or none while it waits.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return "is a device or a pipe, not a DLL file";
  }
  std::vector<std::uint8_t> bytes;
  DWORD error = 0;
  const bool read = ReadWhole(file, bytes, error);
  CloseHandle(file);
  if (!read) return "cannot be read: " + SystemMessage(error, path);
  std::string why = ExaminePeImage(bytes);
  // The bytes are kept even when ExaminePeImage found a fault.
  if (kept != nullptr) *kept = std::move(bytes);
  return why;
}

std::string Dll::Load(const std::wstring& given, std::unique_ptr<Dll>& dll, Copy copy, DWORD* windows_error) {
  // Reset first, so every early return leaves dll null.
  dll.reset();
  // refused reads GetLastError when it is called, so it must run straight after the failed
  // LoadLibraryExW; this is why DeleteFileW comes after it at the second load.
  const auto refused = [&] {
    const DWORD code = GetLastError();
    if (windows_error != nullptr) *windows_error = code;
    return Utf8(given) + ": Windows could not load it: " + SystemMessage(code, given);
  };
  const std::wstring path = FullPath(given);
  // The full path is examined and loaded, but messages name the file as it was given.
  if (const std::string why = ExamineDllFile(path); !why.empty()) return Utf8(given) + ": " + why;
  QuietErrors quiet;
  if (copy == Copy::IfNeeded) {
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return refused();
    // When a module of the same base name is already loaded, Windows returns that one; it is kept
    // only if it came from this path.
    if (SamePath(ModuleFileName(module), path)) {
      dll.reset(new Dll(module, path, {}));
      return {};
    }
    FreeLibrary(module);  // another file of the same name was already loaded
  }
  const std::wstring copy_path = TempCopyName(path);
  // FALSE lets the copy replace a file of that name.
  if (!CopyFileW(path.c_str(), copy_path.c_str(), FALSE)) {
    return Utf8(given) + ": could not copy it to " + Utf8(copy_path) + ": " + SystemMessage(GetLastError(), copy_path);
  }
  HMODULE module = LoadLibraryExW(copy_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    std::string why = refused();
    DeleteFileW(copy_path.c_str());
    return why;
  }
  // path_ keeps the file that was named; copy_ is what the destructor deletes.
  dll.reset(new Dll(module, path, copy_path));
  return {};
}

Dll::~Dll() {
  FreeLibrary(module_);
  // A DLL that holds a reference on itself stays loaded; its copy goes at the next restart.
  if (!copy_.empty() && !DeleteFileW(copy_.c_str())) {
    MoveFileExW(copy_.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

const void* Dll::Bind(const ExportRow& row) const {
  // GetProcAddress returns null for a name the module does not export, and Bind passes that null
  // on.
  return reinterpret_cast<const void*>(GetProcAddress(module_, row.Name().c_str()));
}

}  // namespace zk::check
