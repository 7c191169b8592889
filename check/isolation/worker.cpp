#include "check/isolation/worker.h"

#include <windows.h>

#include <csignal>
#include <memory>

#include "check/engines/compare.h"
#include "check/engines/conformance.h"
#include "check/engines/dll_file.h"
#include "check/engines/values.h"
#include "check/isolation/worker_messages.h"

namespace zk::check {
namespace {

ProgressRecord* g_record = nullptr;

// msvcrt's abort() raises SIGABRT before it ends the process with code 3; the DLLs under
// test use the same msvcrt.dll, so this handler sees their aborts.
void OnAbort(int) {
  if (g_record != nullptr) g_record->aborted = 1;
}

// An exception raised while a DLL loads is DllMain's: the loader turns it into a failed
// load, and only this handler sees which exception it was.
LONG CALLBACK OnLoadException(EXCEPTION_POINTERS* info) {
  if (g_record != nullptr && g_record->stage == ProgressRecord::Loading && g_record->load_exception == 0) {
    g_record->load_exception = info->ExceptionRecord->ExceptionCode;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

class Reporter {
 public:
  explicit Reporter(HANDLE pipe) : pipe_(pipe) {}
  bool Send(const WorkerEvent& event) const {
    const std::string line = EncodeEvent(event);
    DWORD written = 0;
    return WriteFile(pipe_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
  }

 private:
  HANDLE pipe_;
};

// One export, on a thread of its own: an export that ends its thread is seen as such,
// and one that overflows its stack leaves no damaged stack behind.
struct ExportTask {
  const WorkerJob* job = nullptr;
  const ExportRow* row = nullptr;
  const std::vector<std::unique_ptr<Dll>>* dlls = nullptr;
  ConformanceMemory* memory = nullptr;
  int index = 0;
  bool answered = false;
  ExportVerdict verdict;
  ExportComparison comparison;
};

DWORD WINAPI RunTask(void* parameter) {
  auto& task = *static_cast<ExportTask*>(parameter);
  // Plain stores: this thread alone writes the record, and the tool reads the count last.
  const auto before_call = [&task](int item, int side) {
    constexpr auto relaxed = std::memory_order_relaxed;
    g_record->export_index.store(task.index, relaxed);
    g_record->item.store(item, relaxed);
    g_record->side.store(side, relaxed);
    g_record->calls.store(g_record->calls.load(relaxed) + 1, std::memory_order_release);
  };
  const auto& dlls = *task.dlls;
  if (task.job->compare) {
    CompareOptions options;
    options.frames = task.job->frames;
    options.seed = task.job->seed;
    task.comparison = CompareExport(*task.row, *dlls[0], *dlls[1], options, before_call);
  } else {
    task.verdict = CheckExport(*task.row, *dlls[0], *task.memory, before_call);
  }
  task.answered = true;
  return 0;
}

WorkerEvent Event(WorkerEvent::Kind kind) {
  WorkerEvent event;
  event.kind = kind;
  return event;
}

std::string LoadFailure(const std::string& error, const std::wstring& path, DWORD windows_error,
                        std::uint32_t exception) {
  if (exception != 0) return "its DllMain raised exception " + DescribeException(exception);
  if (windows_error == ERROR_DLL_INIT_FAILED) return "its DllMain returned FALSE (Windows error 1114)";
  const std::string prefix = Utf8(path) + ": ";
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

}  // namespace

int RunWorker(const std::vector<std::wstring>& args) {
  const std::optional<WorkerJob> job = ParseWorkerArguments(args);
  if (!job) return 2;
  const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(job->report_pipe));
  const auto mapping = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(job->progress));
  g_record = static_cast<ProgressRecord*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(ProgressRecord)));
  if (g_record == nullptr) return 2;
  const Reporter reporter(pipe);
  // A fault that kills the process must end it, not wait on a dialog box nobody sees.
  SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  std::signal(SIGABRT, OnAbort);
  AddVectoredExceptionHandler(1, OnLoadException);

  std::vector<std::unique_ptr<Dll>> dlls;
  WorkerEvent loaded = Event(WorkerEvent::Kind::Loaded);
  g_record->stage = ProgressRecord::Loading;
  for (std::size_t i = 0; i < job->dlls.size(); ++i) {
    g_record->side = static_cast<std::int32_t>(i + (job->compare ? 1 : 0));
    g_record->load_exception = 0;
    // Windows keeps one module per file name: B with A's name is loaded from a copy.
    const bool copy = i == 1 && SameBaseName(job->dlls[0], job->dlls[1]);
    std::unique_ptr<Dll> dll;
    DWORD windows_error = 0;
    if (const std::string error =
            Dll::Load(job->dlls[i], dll, copy ? Dll::Copy::Always : Dll::Copy::IfNeeded, &windows_error);
        !error.empty()) {
      WorkerEvent failed = Event(WorkerEvent::Kind::NotLoadable);
      failed.dll = static_cast<int>(i);
      failed.text = LoadFailure(error, job->dlls[i], windows_error, g_record->load_exception);
      reporter.Send(failed);
      return 2;
    }
    loaded.copies.push_back(Utf8(dll->copy_path()));
    dlls.push_back(std::move(dll));
  }
  g_record->stage = ProgressRecord::Calling;
  if (!reporter.Send(loaded)) return 2;

  probe::Init();
  ConformanceMemory memory;
  for (int index = job->from; index < static_cast<int>(kCatalogueSize); ++index) {
    ExportTask task;
    task.job = &*job;
    task.row = &kCatalogue[index];
    task.dlls = &dlls;
    task.memory = &memory;
    task.index = index;
    g_record->export_index = index;
    g_record->item = -1;  // no call yet
    HANDLE thread = CreateThread(nullptr, 0, RunTask, &task, 0, nullptr);
    if (thread == nullptr) return 2;
    // This thread only waits: under emulation two threads must not run at once.
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);

    WorkerEvent event;
    event.export_index = index;
    if (!task.answered) {
      event.kind = WorkerEvent::Kind::ThreadEnded;
      event.item = g_record->item;
      event.side = g_record->side;
      event.code = code;
    } else if (job->compare) {
      event.kind = WorkerEvent::Kind::Comparison;
      event.comparison = std::move(task.comparison);
    } else {
      event.kind = WorkerEvent::Kind::Verdict;
      event.verdict = std::move(task.verdict);
    }
    if (!reporter.Send(event)) return 2;
  }
  reporter.Send(Event(WorkerEvent::Kind::Done));
  return 0;
}

}  // namespace zk::check
