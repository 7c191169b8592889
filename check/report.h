// Reports for people (one line per export and a summary) and for scripts (JSON).
//
// JSON, format 2. Both modes print one object:
//   "tool": "zelvankor-check", "tool_version" (e.g. "1.0.0"), "format": 2,
//   "mode": "check" or "compare",
//   "exports": one object per catalogue export, in catalogue order, each with
//       "name", "tail", "family" and the fields of its mode,
//   "summary": counts.
// check mode adds "dll" (full path) and "dll_version" (the file version its version
//   resource states, e.g. "1.0.0"; null when it has none); per export "verdict"
//   ("pass", "fail", "missing", "raised", "died", "hung" or "not_checked"), "cases"
//   (cases run, the failing one included) and, unless it passed, "detail" (the first
//   difference in words, or what became of the worker); summary "exports", "passed",
//   "failed" (every export that did not pass, all the others below included), "missing",
//   "raised", "died", "hung", "not_checked".
// compare mode adds "a", "b" (full paths), "a_version", "b_version" (as "dll_version"),
//   "frames" (per export) and "seed"; per export
//   "outcome" ("same", "differs", "missing" or "not_checked"), "frames" run,
//   "differing_frames", "missing_in" (a list of "a" and/or "b"; empty unless missing),
//   "reason" (only when not checked) and "differences": one object per aspect that
//   differs ("exception", "stack", "registers", "control_word", "x87_pending",
//   "x87_depth", "result", "text", "process") with "frames" (how many show it),
//   "first_frame" (from 1), "arguments" (of that frame) and "a", "b" (what each did, in
//   words); summary "exports", "same", "differ", "missing", "not_checked".
//
// Errors (exit code 2): with --json, a usage error, a refused file, one Windows cannot
// load, or a worker process that cannot be started also prints one object, besides the
// line on standard error:
//   "tool": "zelvankor-check", "format": 2, "error": {"exit_code": 2, "meaning": "usage
//   error", "cannot check this file" or "cannot run the check", "message": the line,
//   without "zelvankor-check: "}.
// Format 2 adds the versions and these error objects to format 1.
#pragma once

#include <string_view>

#include <ostream>
#include <string>
#include <string_view>

#include "check/engines/compare.h"
#include "check/engines/conformance.h"

namespace zk::check {

void PrintConformance(const ConformanceReport& report, std::ostream& out);
void PrintConformanceJson(const ConformanceReport& report, std::ostream& out);

// `note` (whole lines) ends the header.
void PrintComparison(const ComparisonReport& report, std::ostream& out, std::string_view note = {});
void PrintComparisonJson(const ComparisonReport& report, std::ostream& out);

// The "meaning" of an error object.
inline constexpr std::string_view kUsageError = "usage error";
inline constexpr std::string_view kCannotCheckFile = "cannot check this file";
inline constexpr std::string_view kCannotRun = "cannot run the check";  // no worker process starts
void PrintErrorJson(int exit_code, std::string_view meaning, std::string_view message, std::ostream& out);

}  // namespace zk::check
