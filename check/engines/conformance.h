// The conformance check: every catalogue export of a DLL, called through the probe on a
// fixed table of cases for its family. What each must leave behind comes from the
// catalogue row, the constant pool and the tables written here, never from running this
// library's own code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/engines/dll_file.h"
#include "check/engines/frames.h"
#include "check/engines/observation.h"
#include "exports/catalogue.h"
#include "probe/probe.h"

namespace zk::check {

// Died, Hung and NotChecked come from the worker that calls the exports (check/isolation/supervisor.h):
// the call ended the worker process or its thread, or never answered, or the run stopped
// before the export was called.
enum class Verdict : std::uint8_t { Pass, Fail, Missing, Raised, Died, Hung, NotChecked };
// "pass", "fail", "missing", "raised", "died", "hung", "not_checked"
std::string_view VerdictName(Verdict verdict);

struct ExportVerdict {
  const ExportRow* row = nullptr;
  Verdict verdict = Verdict::Pass;
  int cases = 0;        // cases run, the failing one included
  std::string detail;   // the first difference in words; empty on a pass
};

struct ConformanceReport {
  std::wstring dll;
  std::vector<ExportVerdict> exports;  // catalogue order
  std::string dll_version = {};        // from the file's version resource; empty when it has none
  int Count(Verdict verdict) const;
  bool AllPass() const { return Count(Verdict::Pass) == static_cast<int>(exports.size()); }
};

struct Expected {
  enum class Kind : std::uint8_t {
    Int,     // EAX
    Double,  // ST(0) as the x87 loads this double
    AnyNaN,  // ST(0) holds some NaN
    Text,    // EAX addresses this text
  };
  Kind kind = Kind::Int;
  std::int32_t value = 0;
  std::uint64_t bits = 0;
  std::u16string text;
};

struct Case {
  std::vector<std::uint32_t> slots;
  Expected expected;
};

// The fixed cases of one export; text operands are stored in `texts`.
std::vector<Case> CasesFor(const ExportRow& row, TextArena& texts);

// How one call breaks the export's contract or misses the expected value: Pass with an
// empty text when it does neither.
std::pair<Verdict, std::string> Judge(const ExportRow& row, const std::vector<std::uint32_t>& slots,
                                      const probe::Result& result, const Expected& expected);

// What the check carries from one export to the next: where each pool text was first seen.
struct ConformanceMemory {
  std::map<PoolText, std::pair<std::uint32_t, std::string_view>> text_addresses;
};

// One export, case by case, stopping at the first that does not pass.
ExportVerdict CheckExport(const ExportRow& row, const Dll& dll, ConformanceMemory& memory,
                          const BeforeCall& before_call = {});
// Every export in turn, in this process.
ConformanceReport CheckConformance(const Dll& dll);

}  // namespace zk::check
