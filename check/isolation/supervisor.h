// The tool's side of isolation: the DLL under test runs in worker processes
// (check/isolation/worker.h), one per run plus one per export that kills or hangs a worker.
// Every export gets an answer: the worker's, or what happened to the worker while it
// called that export (it exited, crashed, aborted, ended the calling thread, or did not
// answer within the time limit). After a few such deaths in a row the rest of the
// exports are reported as not checked, so a DLL that kills every worker costs a few
// worker starts, not one per export.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "check/engines/compare.h"
#include "check/engines/conformance.h"

namespace zk::check {

struct Limits {
  // Without a call or an answer for this long, a worker that has loaded the DLL is hung.
  std::chrono::milliseconds call{std::chrono::seconds(10)};
  // A fresh worker's start and load of the DLL (a Wine process start under emulation
  // alone takes 30-40 s).
  std::chrono::milliseconds start{std::chrono::seconds(180)};
  // Deaths or hangs in a row after which the remaining exports are not called.
  int deaths_in_a_row = 3;
};

struct Supervision {
  std::wstring worker_exe;  // zelvankor-check.exe, run with kWorkerFlag
  Limits limits;
  std::function<void(std::size_t done, std::size_t total)> progress;  // after each export
};

// `not_loadable` says why Windows could not load the DLL (its DllMain failed or faulted,
// or loading it ended or hung the worker), and `cannot_run` why no worker process could
// be started; either way the report is then empty.
struct CheckRun {
  std::string not_loadable;
  std::string cannot_run;
  ConformanceReport report;
};
struct CompareRun {
  std::string not_loadable;
  std::string cannot_run;
  int which = 0;  // 0: A, 1: B could not be loaded
  ComparisonReport report;
};

// The paths must be full paths of files ExamineDllFile accepts.
CheckRun SuperviseCheck(const std::wstring& dll, const Supervision& supervision);
CompareRun SuperviseCompare(const std::wstring& a, const std::wstring& b, const CompareOptions& options,
                            const Supervision& supervision);

}  // namespace zk::check
