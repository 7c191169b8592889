/*
 * Starts one worker process and talks to it through two inherited handles: an event pipe whose
 * write end goes to the worker while the read end stays here, and an unnamed shared mapping
 * holding the ProgressRecord. Start passes both handle values in the worker's arguments. Lines
 * then drains the pipe without blocking, while Ended, ExitCode and Kill act on the process handle
 * that Start stored, so they need a successful Start first. The destructor ends a worker that is
 * still running and releases the handles it holds.
 */
#include "check/isolation/worker_process.h"

#include <algorithm>
#include <new>

#include "check/engines/values.h"

namespace zk::check {
namespace {

// Windows' rules for one argument of a command line (the C runtime's parsing).
std::wstring QuoteArgument(const std::wstring& arg) {
  // An argument with no space, tab, newline or quote passes unchanged; an empty one is quoted,
  // since bare it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') ++it, ++backslashes;
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Before a literal quote each backslash is doubled and one more escapes the quote itself:
      // say "hi" becomes "say \"hi\"".
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  return out + L"\"";
}

std::string LastError(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::string WorkerProcess::Start(const std::wstring& exe, WorkerJob job) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE write = nullptr;
  if (!CreatePipe(&read_, &write, &inherit, 1 << 16)) {
    read_ = nullptr;
    return LastError("CreatePipe");
  }
  // Only the write end may reach the worker; an inherited read end would leave the worker holding
  // both ends of its own pipe.
  SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(ProgressRecord), nullptr);
  void* view = mapping_ ? MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(ProgressRecord)) : nullptr;
  if (view == nullptr) {
    const std::string why = LastError("CreateFileMapping");
    CloseHandle(write);
    return why;
  }
  record_ = new (view) ProgressRecord;
  // Inherited handles keep their values in the child, so they travel as plain numbers in the
  // worker's arguments.
  job.report_pipe = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(write));
  job.progress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mapping_));
  std::wstring command = QuoteArgument(exe);
  for (const std::wstring& arg : WorkerArguments(job)) command += L" " + QuoteArgument(arg);
  // The worker speaks only through its pipe; what a DLL prints (abort's message) goes nowhere.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (nul != INVALID_HANDLE_VALUE) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  }
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  // Saved before the CloseHandle calls below, which may change the last error, so the message
  // reports CreateProcess's own code.
  const DWORD error = GetLastError();
  CloseHandle(write);  // the worker holds the only write end now
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    SetLastError(error);
    return "could not start the worker " + Utf8(exe) + ": " + LastError("CreateProcess");
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  return {};
}

WorkerProcess::~WorkerProcess() {
  if (process_ != nullptr) {
    // A zero wait only asks whether the worker has ended; a live one is terminated and given up to
    // ten seconds to go.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
  }
  if (record_ != nullptr) UnmapViewOfFile(record_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  if (read_ != nullptr) CloseHandle(read_);
}

std::vector<std::string> WorkerProcess::Lines() {
  for (;;) {
    DWORD available = 0;
    // PeekNamedPipe reports how much can be read without blocking; with nothing waiting, or the
    // pipe broken after the worker is gone, the loop stops instead of waiting.
    if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
    char buffer[1 << 14];
    DWORD got = 0;
    if (!ReadFile(read_, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) break;
    pending_.append(buffer, got);
  }
  std::vector<std::string> lines;
  // A line still missing its newline stays in pending_ until a later call brings the rest, so each
  // returned line is whole and has no newline.
  for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    lines.push_back(pending_.substr(0, end));
    pending_.erase(0, end + 1);
  }
  return lines;
}

bool WorkerProcess::Ended(std::chrono::milliseconds wait) const {
  return WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
}

DWORD WorkerProcess::ExitCode() const {
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void WorkerProcess::Kill() const {
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, 10000);
}

}  // namespace zk::check
