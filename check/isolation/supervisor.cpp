/*
 * Calls every export of the catalogue in worker processes and turns what they report, or how they
 * end, into a conformance or comparison report. RunWorkers starts a worker at the first unanswered
 * export and reads its event lines. It also watches for exit or a passed deadline. When a worker
 * dies or hangs, that export is failed through the Sink and a new worker starts at the next
 * export. After limits.deaths_in_a_row failures in a row, the rest are marked not checked.
 * CheckSink and CompareSink write answers and fates into each report form, and SuperviseCheck and
 * SuperviseCompare build the job and clear the exports when no worker ran or the DLL did not load.
 */
#include "check/isolation/supervisor.h"

#include <windows.h>

#include <optional>

#include "check/engines/frames.h"
#include "check/engines/values.h"
#include "check/isolation/worker_messages.h"
#include "check/isolation/worker_process.h"

namespace zk::check {
namespace {

using Clock = std::chrono::steady_clock;

// What became of a worker, or of the thread it called an export on.
struct Fate {
  // Hung carries no exit code; its seconds field holds the limit that was passed.
  enum class Kind : std::uint8_t { Exited, Crashed, ThreadEnded, Aborted, Hung };
  Kind kind = Kind::Exited;
  std::uint32_t code = 0;  // exit code, or the exception that ended the process
  long long seconds = 0;   // Hung: the limit
};

// Where the worker was when it died: its export, case or frame, and DLL.
struct Whereabouts {
  // item is the case index in a check and the frame index in a comparison; side tells which DLL
  // was being called.
  bool calling = false;  // false: loading the DLL, or between exports
  int item = 0, side = 0;
};

std::string Happened(const Fate& fate) {
  switch (fate.kind) {
    case Fate::Kind::Exited: return "the worker process exited with code " + std::to_string(fate.code);
    case Fate::Kind::Crashed: return "the worker process ended with exception " + DescribeException(fate.code);
    case Fate::Kind::ThreadEnded: return "the thread calling it ended (exit code " + std::to_string(fate.code) + ")";
    case Fate::Kind::Aborted: return "the worker process aborted (abort() was called)";
    case Fate::Kind::Hung: return "no answer within " + std::to_string(fate.seconds) + " s";
  }
  return {};
}

// The same, as what one DLL of a comparison did.
std::string DidInComparison(const Fate& fate) {
  switch (fate.kind) {
    case Fate::Kind::Exited: return "made the worker process exit with code " + std::to_string(fate.code);
    case Fate::Kind::Crashed: return "ended the worker process with exception " + DescribeException(fate.code);
    case Fate::Kind::ThreadEnded: return "ended the thread calling it (exit code " + std::to_string(fate.code) + ")";
    case Fate::Kind::Aborted: return "aborted the worker process (abort() was called)";
    case Fate::Kind::Hung: return "hung: no answer within " + std::to_string(fate.seconds) + " s";
  }
  return {};
}

Fate FateOfExit(DWORD code, const ProgressRecord& record) {
  // The abort flag in the shared record wins over the exit code, since abort() also ends the
  // process with some code.
  if (record.aborted != 0) return {Fate::Kind::Aborted, code};
  // Windows ends a process whose exception nobody handled with the exception's code.
  if (code >= 0xC0000000 && code != 0xFFFFFFFF) return {Fate::Kind::Crashed, code};
  // 0xFFFFFFFF, as from exit(-1), and codes below 0xC0000000, for example 3, count as plain exits;
  // 0xC0000005 counts as a crash.
  return {Fate::Kind::Exited, code};
}

std::string NotCheckedReason(int deaths) {
  return "the worker died or hung on " + std::to_string(deaths) +
         " exports in a row, so the remaining exports were not called";
}

// Receives every export's answer, from the worker or from what happened to it.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Answer(const WorkerEvent& event) = 0;
  virtual void Failed(int index, const Fate& fate, const Whereabouts& at) = 0;
  virtual void NotChecked(int index, const std::string& reason) = 0;
};

struct Workers {
  // A non-empty cannot_run or not_loadable ends the whole run; which names the DLL that did not
  // load.
  std::string cannot_run;  // no worker could be started
  std::string not_loadable;
  int which = 0;
  std::vector<std::string> copies;  // of the first worker
};

void DeleteCopies(const std::vector<std::string>& copies) {
  for (const std::string& copy : copies) {
    if (!copy.empty()) DeleteFileW(Wide(copy).c_str());  // gone already when the worker ended normally
  }
}

// Runs workers until every export has its answer.
Workers RunWorkers(WorkerJob job, const Supervision& supervision, Sink& sink) {
  Workers result;
  const Limits& limits = supervision.limits;
  const int total = static_cast<int>(kCatalogueSize);
  // next is the export awaiting an answer; deaths counts failed exports since the last one that
  // was answered.
  int next = 0, deaths = 0;
  bool first = true;
  const auto answered = [&] {
    ++next;
    if (supervision.progress) supervision.progress(static_cast<std::size_t>(next), kCatalogueSize);
  };
  while (next < total) {
    // With a limit of 3, the third failure in a row marks every remaining export not checked.
    if (deaths >= limits.deaths_in_a_row) {
      for (int i = next; i < total; ++i) sink.NotChecked(i, NotCheckedReason(deaths));
      break;
    }
    // Each new worker starts at next, so the export that ended the last worker is not called
    // again.
    job.from = next;
    WorkerProcess worker;
    if (std::string why = worker.Start(supervision.worker_exe, job); !why.empty()) {
      result.cannot_run = std::move(why);
      return result;
    }
    std::vector<std::string> copies;
    bool loaded = false, done = false;
    std::optional<Fate> fate;
    // The deadline uses limits.start until the worker reports Loaded, and limits.call after that.
    auto deadline = Clock::now() + limits.start;
    int calls = 0;
    const auto handle = [&](const std::string& line) {
      const std::optional<WorkerEvent> event = DecodeEvent(line);
      if (!event) return;
      switch (event->kind) {
        case WorkerEvent::Kind::Loaded:
          loaded = true;
          copies = event->copies;
          if (first) result.copies = copies;
          break;
        case WorkerEvent::Kind::NotLoadable:
          result.not_loadable = event->text;
          result.which = event->dll;
          break;
        case WorkerEvent::Kind::Verdict: case WorkerEvent::Kind::Comparison:
          // Only an event for next counts; any other index is dropped, so next advances by exactly
          // one per accepted answer.
          if (event->export_index != next) break;
          sink.Answer(*event);
          answered();
          deaths = 0;
          break;
        case WorkerEvent::Kind::ThreadEnded:
          if (event->export_index != next) break;
          // The worker survives a thread that ended, so this is answered like a verdict; an item
          // below zero means it was not inside a call.
          sink.Failed(next, {Fate::Kind::ThreadEnded, event->code}, {event->item >= 0, event->item, event->side});
          answered();
          deaths = 0;
          break;
        case WorkerEvent::Kind::Done:
          done = true;
          break;
      }
    };
    for (;;) {
      bool active = false;
      for (const std::string& line : worker.Lines()) {
        handle(line);
        active = true;
      }
      // Done and NotLoadable stop reading; the worker is then left to end or is killed below.
      if (done || !result.not_loadable.empty()) break;
      // Waits at most 20 ms for an exit before polling again.
      const bool ended = worker.Ended(std::chrono::milliseconds(20));
      if (ended) {
        for (const std::string& line : worker.Lines()) handle(line);  // written before it ended
        // An exit that came with neither Done nor NotLoadable is a death, judged from the exit
        // code.
        if (!done && result.not_loadable.empty()) fate = FateOfExit(worker.ExitCode(), worker.record());
        break;
      }
      // A changing call count in the shared record counts as activity, so an export that keeps
      // making calls is not taken as hung; the deadline measures quiet time.
      if (const int now_calls = worker.record().calls; now_calls != calls) {
        calls = now_calls;
        active = true;
      }
      if (active) deadline = Clock::now() + (loaded ? limits.call : limits.start);
      if (Clock::now() > deadline) {
        worker.Kill();
        // Lines written before the kill still count; if one of them is Done, the worker is not
        // called hung.
        for (const std::string& line : worker.Lines()) handle(line);
        if (!done && result.not_loadable.empty()) {
          const auto limit = loaded ? limits.call : limits.start;
          // Whole seconds, truncated: a 1500 ms limit is reported as 1 s.
          fate = Fate{Fate::Kind::Hung, 0, std::chrono::duration_cast<std::chrono::seconds>(limit).count()};
        }
        break;
      }
    }
    if (done && !worker.Ended(limits.call)) worker.Kill();  // its DLL does not let it end
    const ProgressRecord& record = worker.record();
    // Only the first worker's failure to load makes the DLL not loadable; a later one is charged
    // to export next.
    if (fate && !loaded && first) {
      // The first worker could not load the DLL: DllMain faulted, ended the process or hung.
      result.which = record.side - (job.compare ? 1 : 0);
      const std::uint32_t exception = record.load_exception;
      // A load exception is named unless the worker hung; otherwise the fate itself is described.
      result.not_loadable = exception != 0 && fate->kind != Fate::Kind::Hung
                                ? "its DllMain raised exception " + DescribeException(exception)
                                : Happened(*fate) + " while it loaded";
    } else if (fate) {
      // The worker counts as inside a call only when it had loaded, its record is on this export
      // and a case or frame was set.
      const bool calling = loaded && record.export_index == next && record.item >= 0;
      sink.Failed(next, *fate, {calling, record.item, record.side});
      answered();
      ++deaths;
    }
    DeleteCopies(copies);
    first = false;
    if (!result.not_loadable.empty()) break;
    // Done with exports left over ends the run rather than starting another worker.
    if (done && next < total) {
      // A worker that says it is done has answered for every export.
      for (int i = next; i < total; ++i) sink.NotChecked(i, "the worker gave no answer for it");
      break;
    }
  }
  return result;
}

// "while calling Increment(n = 5)": the case is made again, as the worker made it.
std::string WhileCalling(const ExportRow& row, const Whereabouts& at) {
  // Rebuilds the cases with CasesFor, as the worker built them, to name the arguments of the case
  // that died; an item past them gives the plain wording.
  if (!at.calling) return "before its first call";
  TextArena texts;
  const std::vector<Case> cases = CasesFor(row, texts);
  if (at.item >= static_cast<int>(cases.size())) return "while calling it";
  return "while calling " + DescribeCall(row, cases[at.item].slots);
}

// The arguments of a frame of a comparison, made again as the worker made them.
std::string FrameArguments(const ExportRow& row, std::uint64_t seed, int frame) {
  // Replays FrameMaker from the seed up to the frame that died so the generator reaches the same
  // state; frame 0 gives no slots.
  TextArena texts;
  FrameMaker maker(seed, row);
  std::vector<std::uint32_t> slots;
  for (int f = 1; f <= frame; ++f) {
    texts.Clear();
    slots = maker.Next(texts);
  }
  return DescribeArguments(row, slots);
}

class CheckSink : public Sink {
 public:
  // One NotChecked row per catalogue entry, so an export_index is also the index into
  // report_.exports.
  explicit CheckSink(ConformanceReport& report) : report_(report) {
    for (const ExportRow& row : kCatalogue) report_.exports.push_back({&row, Verdict::NotChecked, 0, {}});
  }
  void Answer(const WorkerEvent& event) override { report_.exports[event.export_index] = event.verdict; }
  void Failed(int index, const Fate& fate, const Whereabouts& at) override {
    ExportVerdict& v = report_.exports[index];
    v.verdict = fate.kind == Fate::Kind::Hung ? Verdict::Hung : Verdict::Died;
    // The case that died counts as tried: item 4 gives 5 cases.
    v.cases = at.calling ? at.item + 1 : 0;
    std::string where = WhileCalling(*v.row, at);
    // A hang reads "on X" instead of "while calling X"; 14 is the length of "while calling ".
    if (fate.kind == Fate::Kind::Hung && where.starts_with("while calling ")) where = "on " + where.substr(14);
    v.detail = Happened(fate) + " " + where;
  }
  void NotChecked(int index, const std::string& reason) override {
    report_.exports[index].verdict = Verdict::NotChecked;
    report_.exports[index].detail = reason;
  }

 private:
  ConformanceReport& report_;
};

class CompareSink : public Sink {
 public:
  CompareSink(ComparisonReport& report) : report_(report) {
    for (const ExportRow& row : kCatalogue) {
      report_.exports.push_back({&row, Outcome::NotChecked, false, false, 0, 0, {}, {}});
    }
  }
  void Answer(const WorkerEvent& event) override { report_.exports[event.export_index] = event.comparison; }
  void Failed(int index, const Fate& fate, const Whereabouts& at) override {
    ExportComparison& c = report_.exports[index];
    const ExportRow& row = *c.row;
    // A death in a comparison is a Differs with one differing frame in the Process aspect.
    c.outcome = Outcome::Differs;
    c.frames = at.calling ? at.item : 0;
    c.differing_frames = 1;
    AspectDifference d{Aspect::Process, 1, c.frames, {}, {}, {}};
    d.arguments = at.calling ? FrameArguments(row, report_.seed, at.item) : "before the first call";
    const std::string did = DidInComparison(fate);
    // Side 2 means the first DLL had already come back from this frame; otherwise the first DLL is
    // charged and the second was not called.
    if (at.calling && at.side == 2) {
      d.a = "came back";
      d.b = did;
    } else {
      d.a = did;
      d.b = "was not called";
    }
    c.differences = {std::move(d)};
  }
  void NotChecked(int index, const std::string& reason) override {
    report_.exports[index].outcome = Outcome::NotChecked;
    report_.exports[index].not_checked = reason;
  }

 private:
  ComparisonReport& report_;
};

}  // namespace

CheckRun SuperviseCheck(const std::wstring& dll, const Supervision& supervision) {
  CheckRun run;
  run.report.dll = dll;
  CheckSink sink(run.report);
  WorkerJob job;
  job.dlls = {dll};
  const Workers workers = RunWorkers(job, supervision, sink);
  if (!workers.cannot_run.empty()) {
    run.cannot_run = workers.cannot_run;
    // No verdicts are kept when no worker could run.
    run.report.exports.clear();
    return run;
  }
  run.not_loadable = workers.not_loadable;
  if (!run.not_loadable.empty()) run.report.exports.clear();
  return run;
}

CompareRun SuperviseCompare(const std::wstring& a, const std::wstring& b, const CompareOptions& options,
                            const Supervision& supervision) {
  CompareRun run;
  ComparisonReport& report = run.report;
  report.a = a;
  report.b = b;
  report.frames = options.frames;
  report.seed = options.seed;
  CompareSink sink(report);
  WorkerJob job;
  job.compare = true;
  job.dlls = {a, b};
  job.frames = options.frames;
  job.seed = options.seed;
  const Workers workers = RunWorkers(job, supervision, sink);
  if (!workers.cannot_run.empty()) {
    run.cannot_run = workers.cannot_run;
    report.exports.clear();
    return run;
  }
  run.not_loadable = workers.not_loadable;
  run.which = workers.which;
  if (!run.not_loadable.empty()) report.exports.clear();
  // The copies' paths are reported only when the first worker named two of them.
  if (workers.copies.size() == 2) {
    report.a_copy = Wide(workers.copies[0]);
    report.b_copy = Wide(workers.copies[1]);
  }
  return run;
}

}  // namespace zk::check
