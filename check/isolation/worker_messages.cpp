/*
 * Carries the worker's job and its reports across the process boundary. WorkerArguments turns a
 * WorkerJob into the worker's command line, and ParseWorkerArguments reads it back. EncodeEvent
 * writes each WorkerEvent as one line of JSON, and DecodeEvent turns such a line back into an
 * event. Exports travel as catalogue indexes and enums as plain integers, so both ends must share
 * kCatalogue and the order of each enum.
 */
#include "check/isolation/worker_messages.h"

#include <nlohmann/json.hpp>

#include "check/engines/values.h"

namespace zk::check {
namespace {

using Json = nlohmann::json;

// Gives nullptr outside [0, kCatalogueSize), so DecodeEvent can reject export events that name no
// catalogue row.
const ExportRow* RowAt(int index) {
  return index >= 0 && index < static_cast<int>(kCatalogueSize) ? &kCatalogue[index] : nullptr;
}

}  // namespace

// Order is flag, mode, option pairs, then "--" and the paths. A check job from 5 gives {flag,
// "check", "--from", "5", "--report", R, "--progress", P, "--", dll}, and compare adds frames and
// seed before "--".
std::vector<std::wstring> WorkerArguments(const WorkerJob& job) {
  std::vector<std::wstring> args = {std::wstring(kWorkerFlag),
                                    job.compare ? L"compare" : L"check",
                                    L"--from", std::to_wstring(job.from),
                                    L"--report", std::to_wstring(job.report_pipe),
                                    L"--progress", std::to_wstring(job.progress)};
  if (job.compare) {
    args.insert(args.end(), {L"--frames", std::to_wstring(job.frames), L"--seed", std::to_wstring(job.seed)});
  }
  // The parser requires "--" to end the options, so a DLL path is never read as an option name.
  args.push_back(L"--");
  args.insert(args.end(), job.dlls.begin(), job.dlls.end());
  return args;
}

std::optional<WorkerJob> ParseWorkerArguments(const std::vector<std::wstring>& args) {
  if (args.size() < 2 || args[0] != kWorkerFlag || (args[1] != L"check" && args[1] != L"compare")) {
    return std::nullopt;
  }
  WorkerJob job;
  job.compare = args[1] == L"compare";
  std::size_t i = 2;
  // Takes name and value pairs up to "--". An option left without a value ends the loop away from
  // "--", and the check after the loop rejects that.
  for (; i + 1 < args.size() && args[i] != L"--"; i += 2) {
    const std::wstring& name = args[i];
    const std::wstring& value = args[i + 1];
    bool ok = false;
    // Parses the value as the field's own type. ok stays false for a value that does not parse and
    // for an unknown name, and either rejects the whole list. A repeated name keeps its last
    // value.
    const auto take = [&](auto& field) {
      const auto n = Number<std::remove_reference_t<decltype(field)>>(value);
      if (n) field = *n;
      ok = n.has_value();
    };
    if (name == L"--from") take(job.from);
    else if (name == L"--report") take(job.report_pipe);
    else if (name == L"--progress") take(job.progress);
    else if (name == L"--frames") take(job.frames);
    else if (name == L"--seed") take(job.seed);
    if (!ok) return std::nullopt;
  }
  if (i >= args.size() || args[i] != L"--") return std::nullopt;
  job.dlls.assign(args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
  // Check needs exactly one path and compare exactly two, and a negative starting index is
  // refused.
  if (job.dlls.size() != (job.compare ? 2u : 1u) || job.from < 0) return std::nullopt;
  return job;
}

std::string EncodeEvent(const WorkerEvent& e) {
  Json json;
  switch (e.kind) {
    case WorkerEvent::Kind::Loaded:
      json = {{"event", "loaded"}, {"copies", e.copies}};
      break;
    case WorkerEvent::Kind::NotLoadable:
      json = {{"event", "not_loadable"}, {"dll", e.dll}, {"reason", e.text}};
      break;
    case WorkerEvent::Kind::Verdict: {
      const ExportVerdict& v = e.verdict;
      // The verdict enum is written as its integer value, and DecodeEvent casts it back.
      json = {{"event", "verdict"}, {"export", e.export_index}, {"verdict", static_cast<int>(v.verdict)},
              {"cases", v.cases}, {"detail", v.detail}};
      break;
    }
    case WorkerEvent::Kind::Comparison: {
      const ExportComparison& c = e.comparison;
      Json differences = Json::array();
      for (const AspectDifference& d : c.differences) {
        differences.push_back({{"aspect", static_cast<int>(d.aspect)}, {"frames", d.frames},
                               {"first_frame", d.first_frame}, {"arguments", d.arguments},
                               {"a", d.a}, {"b", d.b}});
      }
      json = {{"event", "comparison"}, {"export", e.export_index}, {"outcome", static_cast<int>(c.outcome)},
              {"missing_in_a", c.missing_in_a}, {"missing_in_b", c.missing_in_b}, {"frames", c.frames},
              {"differing_frames", c.differing_frames}, {"differences", std::move(differences)}};
      break;
    }
    case WorkerEvent::Kind::ThreadEnded:
      json = {{"event", "thread_ended"}, {"export", e.export_index}, {"item", e.item}, {"side", e.side},
              {"code", e.code}};
      break;
    case WorkerEvent::Kind::Done:
      json = {{"event", "done"}};
      break;
  }
  // The dump is compact and escapes any newline inside a string, so each event fills exactly one
  // line, ended by the added "\n". ensure_ascii keeps the line pure ASCII.
  return json.dump(-1, ' ', /*ensure_ascii=*/true) + "\n";
}

std::optional<WorkerEvent> DecodeEvent(std::string_view line) {
  // With exceptions off, bad input gives a discarded value rather than a throw, and is_object then
  // rejects it.
  const Json json = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("event")) return std::nullopt;
  try {
    WorkerEvent e;
    const std::string kind = json.at("event");
    // export_index is read only when present, and RowAt then decides whether verdict, comparison
    // and thread_ended events may be accepted.
    if (json.contains("export")) e.export_index = json.at("export");
    const ExportRow* row = RowAt(e.export_index);
    if (kind == "loaded") {
      e.kind = WorkerEvent::Kind::Loaded;
      e.copies = json.at("copies").get<std::vector<std::string>>();
    } else if (kind == "not_loadable") {
      e.kind = WorkerEvent::Kind::NotLoadable;
      e.dll = json.at("dll");
      e.text = json.at("reason");
    } else if (kind == "verdict" && row != nullptr) {
      e.kind = WorkerEvent::Kind::Verdict;
      e.verdict = {row, static_cast<Verdict>(json.at("verdict").get<int>()), json.at("cases"), json.at("detail")};
    } else if (kind == "comparison" && row != nullptr) {
      e.kind = WorkerEvent::Kind::Comparison;
      ExportComparison& c = e.comparison;
      c.row = row;
      c.outcome = static_cast<Outcome>(json.at("outcome").get<int>());
      c.missing_in_a = json.at("missing_in_a");
      c.missing_in_b = json.at("missing_in_b");
      c.frames = json.at("frames");
      c.differing_frames = json.at("differing_frames");
      for (const Json& d : json.at("differences")) {
        c.differences.push_back({static_cast<Aspect>(d.at("aspect").get<int>()), d.at("frames"),
                                 d.at("first_frame"), d.at("arguments"), d.at("a"), d.at("b")});
      }
    } else if (kind == "thread_ended" && row != nullptr) {
      e.kind = WorkerEvent::Kind::ThreadEnded;
      e.item = json.at("item");
      e.side = json.at("side");
      e.code = json.at("code");
    } else if (kind == "done") {
      e.kind = WorkerEvent::Kind::Done;
    } else {
      // Unknown kinds, and export events without a valid row, end up here.
      return std::nullopt;
    }
    return e;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace zk::check
