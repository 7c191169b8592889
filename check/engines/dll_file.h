// The DLL under check: its file examined before Windows is asked to load it, then
// loaded and bound by name.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "exports/catalogue.h"

namespace zk::check {

std::wstring FullPath(const std::wstring& path);

// The file `module` was loaded from; null for this process's program.
std::wstring ModuleFileName(HMODULE module);

// Why this file is not a sound 32-bit x86 DLL, in words for a person; empty when it is one.
// Reads the file (no more than kMostDllBytes + 1 bytes) and examines it with
// ExaminePeImage: nothing of it runs. `bytes`, if given, keeps what was read, so the
// caller need not read the file again.
std::string ExamineDllFile(const std::wstring& path, std::vector<std::uint8_t>* bytes = nullptr);

class Dll {
 public:
  enum class Copy { IfNeeded, Always };

  // Examines and loads the DLL into `dll`. Windows keeps one module per name, so when it
  // hands back a module from another file (or `copy` says so) the DLL is loaded from a
  // private copy in the temporary folder instead. Why it could not, as "<path>: <reason>",
  // with `dll` left null and `windows_error` (if given) set to LoadLibrary's error code
  // when Windows refused it; empty when it is loaded.
  static std::string Load(const std::wstring& path, std::unique_ptr<Dll>& dll, Copy copy = Copy::IfNeeded,
                          DWORD* windows_error = nullptr);
  ~Dll();
  Dll(const Dll&) = delete;
  Dll& operator=(const Dll&) = delete;

  const void* Bind(const ExportRow& row) const;
  HMODULE module() const { return module_; }
  const std::wstring& path() const { return path_; }        // the file named, as a full path
  const std::wstring& copy_path() const { return copy_; }   // the private copy, if one was made

 private:
  Dll(HMODULE module, std::wstring path, std::wstring copy)
      : module_(module), path_(std::move(path)), copy_(std::move(copy)) {}
  HMODULE module_;
  std::wstring path_;
  std::wstring copy_;
};

bool SameBaseName(const std::wstring& a, const std::wstring& b);

}  // namespace zk::check
