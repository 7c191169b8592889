#include "check/cli.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "check/engines/compare.h"
#include "check/engines/conformance.h"
#include "check/engines/dll_file.h"
#include "check/engines/values.h"
#include "check/image/version_resource.h"
#include "check/isolation/supervisor.h"
#include "check/own_window.h"
#include "check/report.h"
#include "zelvankor/version.h"

namespace zk::check {
namespace {

constexpr int kMostFrames = 1'000'000;

constexpr const char* kUsage =
    "usage: zelvankor-check [--json] DLL\n"
    "       zelvankor-check [--compare] [--frames N] [--seed S] [--json] A.dll B.dll\n"
    "       zelvankor-check --version\n"
    "\n"
    "  DLL         check every export against its contract and a fixed table of cases;\n"
    "              exit 0 when all pass, 1 when any fails\n"
    "  --compare   call every export of A and B with the same pseudo-random frames and\n"
    "              report every difference; exit 0 when they answer alike, 1 otherwise\n"
    "              (two DLLs are compared without it too)\n"
    "  --frames N  frames per export for --compare (default 10000)\n"
    "  --seed S    seed of the frames, decimal or 0x-hex (default 1)\n"
    "  --json      print the report as one JSON object\n"
    "  --version   print the tool's version\n"
    "Exit code 2: a usage error, or a file that is not a loadable 32-bit DLL.\n";

struct Options {
  bool compare = false;
  bool compare_implied = false;  // two files without --compare: dropped together
  bool json = false;
  bool help = false;
  bool version = false;
  std::optional<int> frames;
  std::optional<std::uint64_t> seed;
  std::optional<int> time_limit;  // seconds; hidden, for tests
  std::vector<std::wstring> files;
};

// Empty on success, else what is wrong.
std::string Parse(const std::vector<std::wstring>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    const auto value = [&]() -> const std::wstring* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
      options.help = true;
    } else if (arg == L"--version") {
      options.version = true;
    } else if (arg == L"--json") {
      options.json = true;
    } else if (arg == L"--compare") {
      options.compare = true;
    } else if (arg == L"--frames") {
      const std::wstring* text = value();
      if (text == nullptr) return "--frames needs a number";
      options.frames = Number<int>(*text, 10);
      if (!options.frames || *options.frames < 1 || *options.frames > kMostFrames) {
        return "--frames takes a whole number from 1 to " + std::to_string(kMostFrames) + ", not " + Utf8(*text);
      }
    } else if (arg == L"--seed") {
      const std::wstring* text = value();
      if (text == nullptr) return "--seed needs a number";
      const bool hex = text->starts_with(L"0x") || text->starts_with(L"0X");
      options.seed = Number<std::uint64_t>(hex ? text->substr(2) : *text, hex ? 16 : 10);
      if (!options.seed) return "--seed takes a whole number (decimal or 0x-hex), not " + Utf8(*text);
    } else if (arg == L"--time-limit") {
      const std::wstring* text = value();
      options.time_limit = text == nullptr ? std::nullopt : Number<int>(*text, 10);
      if (!options.time_limit || *options.time_limit < 1) return "--time-limit takes a number of seconds";
    } else if (arg.size() > 1 && arg[0] == L'-') {
      return "unknown option " + Utf8(arg);
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.help || options.version) return {};
  // Explorer passes the files dropped onto the program as bare paths.
  if (!options.compare && options.files.size() == 2) options.compare = options.compare_implied = true;
  if (options.compare) {
    if (options.files.size() != 2) return "--compare takes two DLLs, A and B";
  } else {
    if (options.frames || options.seed) return "--frames and --seed go with --compare";
    if (options.files.size() != 1) {
      return options.files.empty() ? "name the DLL to check" : "name one DLL to check, or two to compare";
    }
  }
  return {};
}

// A progress line at most once a second, once the run has lasted a second.
class Progress {
 public:
  explicit Progress(std::ostream& err) : err_(err), last_(std::chrono::steady_clock::now()) {}
  void operator()(std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(1) || done == total) return;
    last_ = now;
    err_ << "zelvankor-check: compared " << done << " of " << total << " exports..." << std::endl;
  }

 private:
  std::ostream& err_;
  std::chrono::steady_clock::time_point last_;
};

// The version the DLL's file states; empty when it states none.
std::string DllVersion(const std::vector<std::uint8_t>& file) {
  const auto version = ReadFileVersion(file);
  return version ? version->Text() : std::string();
}

}  // namespace

int RunTool(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err,
            const ToolSettings& settings) {
  Options options;
  // A script that asked for JSON gets its errors as JSON too, whatever else is wrong.
  const bool json = std::find(args.begin(), args.end(), L"--json") != args.end();
  // In a window of its own, the last lines say in words what the run found, and the
  // window stays until Enter; JSON is for scripts and stays as it is.
  const auto finish = [&](int code, const std::string& words) {
    if (settings.own_window && !json) {
      out << words << kPressEnter;
      out.flush();
      err.flush();
      if (settings.wait_for_enter) settings.wait_for_enter();
    }
    return code;
  };
  // Errors reach the user here and nowhere else. Below, whatever can fail says why in words
  // for a person, as a string that is empty when nothing failed (Parse, ExamineDllFile,
  // Dll::Load, WorkerProcess::Start, a run's cannot_run and not_loadable), and `fail`
  // prints it, as JSON too when asked. A std::optional only says something is absent (a
  // file without a version); the PE examiner's exceptions stay inside ExaminePeImage.
  const auto fail = [&](std::string_view meaning, const std::string& message) {
    err << "zelvankor-check: " << message << "\n";
    if (meaning == kUsageError) err << kUsage;
    if (json) PrintErrorJson(kCannotCheck, meaning, message, out);
    return finish(kCannotCheck, RefusalClosing(meaning == kUsageError ? Refusal::Usage : Refusal::File));
  };
  // Anything unforeseen (out of memory, say) ends the same way, as JSON too when asked.
  try {
    if (args.empty() && settings.own_window) {  // double-clicked
      out << DoubleClickHelp(kVersion);
      return finish(kAllPass, "\n");
    }
    if (const std::string problem = Parse(args, options); !problem.empty()) return fail(kUsageError, problem);
    if (options.help) {
      out << kUsage;
      return finish(kAllPass, "\n");
    }
    if (options.version) {
      out << "zelvankor-check " << kVersion << "\n";
      return finish(kAllPass, "\n");
    }
    // Every file gets the same examination, in both modes, before Windows sees any of them;
    // the report's versions come from the same bytes. (The worker examines each file again
    // before it loads it.)
    std::vector<std::vector<std::uint8_t>> bytes(options.files.size());
    for (std::size_t i = 0; i < options.files.size(); ++i) {
      if (const std::string why = ExamineDllFile(FullPath(options.files[i]), &bytes[i]); !why.empty()) {
        return fail(kCannotCheckFile, Utf8(options.files[i]) + ": " + why);
      }
    }

    Supervision supervision;
    supervision.worker_exe = settings.worker_exe.empty() ? ModuleFileName(nullptr) : settings.worker_exe;
    if (options.time_limit) supervision.limits.call = std::chrono::seconds(*options.time_limit);
    const auto not_loadable = [&](const std::wstring& file, const std::string& reason) {
      return fail(kCannotCheckFile, Utf8(file) + ": not loadable: " + reason);
    };

    if (!options.compare) {
      CheckRun run = SuperviseCheck(FullPath(options.files[0]), supervision);
      if (!run.cannot_run.empty()) return fail(kCannotRun, run.cannot_run);
      if (!run.not_loadable.empty()) return not_loadable(options.files[0], run.not_loadable);
      run.report.dll_version = DllVersion(bytes[0]);
      options.json ? PrintConformanceJson(run.report, out) : PrintConformance(run.report, out);
      const int exports = static_cast<int>(run.report.exports.size());
      return finish(run.report.AllPass() ? kAllPass : kSomeFail, CheckClosing(exports, run.report.Count(Verdict::Pass)));
    }

    CompareOptions compare;  // its defaults are the tool's
    if (options.frames) compare.frames = *options.frames;
    if (options.seed) compare.seed = *options.seed;
    supervision.progress = Progress(err);
    CompareRun run = SuperviseCompare(FullPath(options.files[0]), FullPath(options.files[1]), compare, supervision);
    if (!run.cannot_run.empty()) return fail(kCannotRun, run.cannot_run);
    if (!run.not_loadable.empty()) return not_loadable(options.files[run.which], run.not_loadable);
    run.report.a_version = DllVersion(bytes[0]);
    run.report.b_version = DllVersion(bytes[1]);
    if (options.json) {
      PrintComparisonJson(run.report, out);
    } else {
      PrintComparison(run.report, out, settings.own_window && options.compare_implied ? kDropOrder : "");
    }
    return finish(run.report.AllSame() ? kAllPass : kSomeFail,
                  CompareClosing(static_cast<int>(run.report.exports.size()), run.report.Count(Outcome::Same)));
  } catch (const std::exception& e) {
    return fail(kCannotRun, std::string("stopped by an unexpected error: ") + e.what());
  }
}

}  // namespace zk::check
