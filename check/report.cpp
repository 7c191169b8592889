/*
 * Turns a finished check or comparison into what the tool prints. As text, that is one line per
 * export led by its catalogue tail and family in fixed-width columns, then a summary line. As
 * JSON, it is one indented document whose header names the tool, its version, the format number
 * and the mode. The text and JSON printers of each kind read the same report and count with the
 * same Count, so their totals agree. PrintErrorJson writes the JSON for a run that checked
 * nothing.
 */
#include "check/report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "check/engines/values.h"
#include "zelvankor/version.h"

namespace zk::check {
namespace {

using Json = nlohmann::ordered_json;
// Stated in every JSON document, error documents included, as the number of this layout.
constexpr int kFormat = 2;

// "11Ii11i1ii  ConstText        "
std::string Lead(const ExportRow& row) {
  // A precision equal to each name's size prints it whole, padded to the column width; a longer
  // name pushes the next column right, and only a line past 63 characters is cut by snprintf.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%-10.*s  %-15.*s  ", static_cast<int>(row.tail.size()), row.tail.data(),
                static_cast<int>(FamilyName(row.family).size()), FamilyName(row.family).data());
  return buf;
}

Json Header(std::string_view mode) {
  return Json{{"tool", "zelvankor-check"}, {"tool_version", kVersion}, {"format", kFormat}, {"mode", mode}};
}

// A DLL's version for the header line, after its path; nothing when its file states none.
std::string VersionNote(const std::string& version) {
  return version.empty() ? std::string() : " (version " + version + ")";
}

// An empty version becomes JSON null rather than an empty string.
Json VersionJson(const std::string& version) { return version.empty() ? Json() : Json(version); }

Json Identity(const ExportRow& row) {
  return Json{{"name", row.Name()}, {"tail", row.tail}, {"family", FamilyName(row.family)}};
}

void Write(const Json& json, std::ostream& out) {
  out << json.dump(2, ' ', /*ensure_ascii=*/true) << "\n";
}

}  // namespace

void PrintConformance(const ConformanceReport& report, std::ostream& out) {
  out << "zelvankor-check " << kVersion << ": checking " << Utf8(report.dll) << VersionNote(report.dll_version)
      << "\n";
  for (const ExportVerdict& e : report.exports) {
    out << Lead(*e.row);
    switch (e.verdict) {
      case Verdict::Pass: out << "pass"; break;
      case Verdict::Fail: out << "fail: " << e.detail; break;
      case Verdict::Missing: out << "missing: " << e.detail; break;
      // A raised verdict prints its detail with no leading word, and a death prints under fail.
      case Verdict::Raised: out << e.detail; break;
      case Verdict::Died: out << "fail: " << e.detail; break;
      case Verdict::Hung: out << "hung: " << e.detail; break;
      case Verdict::NotChecked: out << "not checked: " << e.detail; break;
    }
    out << "\n";
  }
  out << report.exports.size() << " exports: " << report.Count(Verdict::Pass) << " pass, "
      << report.exports.size() - report.Count(Verdict::Pass) << " fail";
  std::string kinds;
  for (const Verdict verdict : {Verdict::Missing, Verdict::Raised, Verdict::Died, Verdict::Hung, Verdict::NotChecked}) {
    if (const int n = report.Count(verdict); n > 0) {
      std::string name(VerdictName(verdict));
      // Underscores in a verdict's name become spaces in the text; the JSON entries keep the names
      // as they are.
      std::replace(name.begin(), name.end(), '_', ' ');
      kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + name;
    }
  }
  if (!kinds.empty()) out << " (" << kinds << ")";
  out << "\n";
}

void PrintConformanceJson(const ConformanceReport& report, std::ostream& out) {
  Json json = Header("check");
  json["dll"] = Utf8(report.dll);
  json["dll_version"] = VersionJson(report.dll_version);
  Json exports = Json::array();
  for (const ExportVerdict& e : report.exports) {
    Json entry = Identity(*e.row);
    entry["verdict"] = VerdictName(e.verdict);
    entry["cases"] = e.cases;
    // Only verdicts other than pass carry a detail key.
    if (e.verdict != Verdict::Pass) entry["detail"] = e.detail;
    exports.push_back(std::move(entry));
  }
  json["exports"] = std::move(exports);
  const int passed = report.Count(Verdict::Pass);
  json["summary"] = {{"exports", report.exports.size()},
                     {"passed", passed},
                     {"failed", static_cast<int>(report.exports.size()) - passed},
                     {"missing", report.Count(Verdict::Missing)},
                     {"raised", report.Count(Verdict::Raised)},
                     {"died", report.Count(Verdict::Died)},
                     {"hung", report.Count(Verdict::Hung)},
                     {"not_checked", report.Count(Verdict::NotChecked)}};
  Write(json, out);
}

void PrintComparison(const ComparisonReport& report, std::ostream& out, std::string_view note) {
  const auto copied = [](const std::wstring& copy) {
    return copy.empty() ? std::string() : " (loaded from a copy, " + Utf8(copy) + ")";
  };
  // note goes out as given, between the header and the rows; it may be empty, and a run on dropped
  // files puts kDropOrder there.
  out << "zelvankor-check " << kVersion << ": comparing\n"
      << "  A: " << Utf8(report.a) << VersionNote(report.a_version) << copied(report.a_copy) << "\n"
      << "  B: " << Utf8(report.b) << VersionNote(report.b_version) << copied(report.b_copy) << "\n"
      << "  " << report.frames << " frames per export, seed " << report.seed << "\n"
      << note;
  for (const ExportComparison& e : report.exports) {
    out << Lead(*e.row);
    switch (e.outcome) {
      case Outcome::Same: out << "same\n"; break;
      case Outcome::Missing:
        // Both flags set print both; otherwise A when A lacks the export, else B.
        out << "missing in " << (e.missing_in_a && e.missing_in_b ? "both" : e.missing_in_a ? "A" : "B") << "\n";
        break;
      case Outcome::NotChecked:
        out << "not checked: " << e.not_checked << "\n";
        break;
      case Outcome::Differs:
        out << "differs in " << e.differing_frames << " of " << e.frames << " frames\n";
        for (const AspectDifference& d : e.differences) {
          std::string aspect(AspectName(d.aspect));
          std::replace(aspect.begin(), aspect.end(), '_', ' ');
          // Each aspect line gives both answers, how many frames differed in it and the first such
          // frame with its arguments, as in: A came back, B hung (in 1 frame; first in frame 9: x
          // = 1).
          out << "    " << aspect << ": A " << d.a << ", B " << d.b << " (in " << d.frames
              << (d.frames == 1 ? " frame" : " frames") << "; first in frame " << d.first_frame << ": "
              << d.arguments << ")\n";
        }
        break;
    }
  }
  out << report.exports.size() << " exports compared: " << report.Count(Outcome::Same) << " same, "
      << report.Count(Outcome::Differs) << " differ, " << report.Count(Outcome::Missing) << " missing";
  // The text summary names not checked only when some export has it; the JSON summary always
  // states it.
  if (const int n = report.Count(Outcome::NotChecked); n > 0) out << ", " << n << " not checked";
  out << "\n";
}

void PrintComparisonJson(const ComparisonReport& report, std::ostream& out) {
  Json json = Header("compare");
  json["a"] = Utf8(report.a);
  json["b"] = Utf8(report.b);
  json["a_version"] = VersionJson(report.a_version);
  json["b_version"] = VersionJson(report.b_version);
  json["frames"] = report.frames;
  json["seed"] = report.seed;
  Json exports = Json::array();
  for (const ExportComparison& e : report.exports) {
    Json entry = Identity(*e.row);
    entry["outcome"] = OutcomeName(e.outcome);
    entry["frames"] = e.frames;
    entry["differing_frames"] = e.differing_frames;
    // missing_in is always an array, empty when neither DLL lacks the export.
    Json missing_in = Json::array();
    if (e.missing_in_a) missing_in.push_back("a");
    if (e.missing_in_b) missing_in.push_back("b");
    entry["missing_in"] = std::move(missing_in);
    Json differences = Json::array();
    for (const AspectDifference& d : e.differences) {
      differences.push_back({{"aspect", AspectName(d.aspect)},
                             {"frames", d.frames},
                             {"first_frame", d.first_frame},
                             {"arguments", d.arguments},
                             {"a", d.a},
                             {"b", d.b}});
    }
    entry["differences"] = std::move(differences);
    // reason is present only for exports that were not checked.
    if (e.outcome == Outcome::NotChecked) entry["reason"] = e.not_checked;
    exports.push_back(std::move(entry));
  }
  json["exports"] = std::move(exports);
  json["summary"] = {{"exports", report.exports.size()},
                     {"same", report.Count(Outcome::Same)},
                     {"differ", report.Count(Outcome::Differs)},
                     {"missing", report.Count(Outcome::Missing)},
                     {"not_checked", report.Count(Outcome::NotChecked)}};
  Write(json, out);
}

void PrintErrorJson(int exit_code, std::string_view meaning, std::string_view message, std::ostream& out) {
  // An error document has no tool_version or mode, only the tool, the format number and the error
  // itself.
  Json json{{"tool", "zelvankor-check"}, {"format", kFormat}};
  json["error"] = {{"exit_code", exit_code}, {"meaning", meaning}, {"message", message}};
  Write(json, out);
}

}  // namespace zk::check
