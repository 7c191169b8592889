// One worker process as Windows sees it: started with its arguments, an event pipe and a
// shared progress record, read, waited for and killed. When to start one, and what its
// end means, is the supervisor's (check/isolation/supervisor.h).
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "check/isolation/worker_messages.h"

namespace zk::check {

class WorkerProcess {
 public:
  WorkerProcess() = default;
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts the worker `exe` on `job`, once. Why it could not, in words; empty when it runs.
  std::string Start(const std::wstring& exe, WorkerJob job);

  const ProgressRecord& record() const { return *record_; }

  // Complete lines the worker has written so far.
  std::vector<std::string> Lines();

  // True once the process has ended; waits up to `wait` for that.
  bool Ended(std::chrono::milliseconds wait) const;
  DWORD ExitCode() const;
  void Kill() const;

 private:
  HANDLE process_ = nullptr;
  HANDLE read_ = nullptr;
  HANDLE mapping_ = nullptr;
  ProgressRecord* record_ = nullptr;
  std::string pending_;
};

}  // namespace zk::check
