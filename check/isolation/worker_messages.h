// What a worker (check/isolation/worker.h) and the tool that started it (check/isolation/supervisor.h) tell
// each other: the worker's command line, the progress record it keeps in memory both
// share, and the events it reports, one JSON line each, on a pipe of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/engines/compare.h"
#include "check/engines/conformance.h"

namespace zk::check {

// The first argument of a worker's command line.
inline constexpr std::wstring_view kWorkerFlag = L"--worker";

struct WorkerJob {
  bool compare = false;
  std::vector<std::wstring> dlls;     // full paths: the one checked, or A and B
  int frames = 0;                     // compare only
  std::uint64_t seed = 0;             // compare only
  int from = 0;                       // catalogue index of the first export to call
  std::uint32_t report_pipe = 0;      // inherited handle: the write end of the event pipe
  std::uint32_t progress = 0;         // inherited handle: the mapping of the ProgressRecord
};

// The arguments after the program name, starting with kWorkerFlag; and back.
std::vector<std::wstring> WorkerArguments(const WorkerJob& job);
std::optional<WorkerJob> ParseWorkerArguments(const std::vector<std::wstring>& args);

// Written by the worker as it goes, read by the tool when the worker dies or stalls.
// Plain 32-bit fields, so both sides see the same layout.
struct ProgressRecord {
  enum Stage : std::int32_t { Starting, Loading, Calling };
  std::atomic<std::int32_t> stage{Starting};
  std::atomic<std::int32_t> calls{0};          // bumped before every call
  std::atomic<std::int32_t> export_index{-1};  // catalogue index of the export being called
  std::atomic<std::int32_t> item{0};           // its case (from 0) or frame (from 1)
  std::atomic<std::int32_t> side{0};           // 0: the DLL checked, 1: A, 2: B; while loading, which DLL
  std::atomic<std::uint32_t> load_exception{0};  // raised while loading (DllMain)
  std::atomic<std::int32_t> aborted{0};        // abort() was called
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// One line on the event pipe.
struct WorkerEvent {
  enum class Kind : std::uint8_t {
    Loaded,        // copies: private copies the DLLs were loaded from (empty for none)
    NotLoadable,   // dll: its index in the job; text: why
    Verdict,       // check: verdict
    Comparison,    // compare: comparison
    ThreadEnded,   // export_index, item, side, code: the export ended the thread calling it
    Done,          // every export from `from` on has its answer
  };
  Kind kind = Kind::Done;
  int export_index = 0;
  int dll = 0;
  int item = 0, side = 0;           // as in ProgressRecord
  std::uint32_t code = 0;
  std::string text;
  std::vector<std::string> copies;  // UTF-8
  ExportVerdict verdict;            // row set from export_index
  ExportComparison comparison;      // row set from export_index
};

// One line of JSON, ending in "\n".
std::string EncodeEvent(const WorkerEvent& event);
// Nullopt for a line that is not an event (a DLL may print to what it takes for a console).
std::optional<WorkerEvent> DecodeEvent(std::string_view line);

}  // namespace zk::check
