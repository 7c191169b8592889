/*
 * Compares two DLLs export by export: Compare walks kCatalogue in order and hands each row to
 * CompareExport, which binds the export in both DLLs and reports Missing if either lacks it.
 * Otherwise, for each frame, a FrameMaker seeded from options.seed builds one argument frame, and
 * both functions run on it through probe::Run under kHostControlWord. Contrast then checks the two
 * observations aspect by aspect. Each aspect's slot in a Found array, indexed by Aspect, counts
 * the frames that differ and keeps the words and arguments of the first one. At the end, the slots
 * that saw a difference are moved out in Aspect order.
 */
#include "check/engines/compare.h"

#include <array>
#include <optional>

#include "check/engines/frames.h"
#include "check/engines/values.h"
#include "probe/probe.h"

namespace zk::check {

// The enum value is the index, so this array's order must follow the Aspect enumerators.
std::string_view AspectName(Aspect aspect) {
  constexpr std::string_view names[] = {"exception", "stack",  "registers", "control_word", "x87_pending",
                                        "x87_depth", "result", "text",      "process"};
  return names[static_cast<int>(aspect)];
}

// Indexed by the enum value, like AspectName, so the order must follow Outcome.
std::string_view OutcomeName(Outcome outcome) {
  constexpr std::string_view names[] = {"same", "differs", "missing", "not_checked"};
  return names[static_cast<int>(outcome)];
}

int ComparisonReport::Count(Outcome outcome) const {
  int n = 0;
  // The comparison yields a bool, which adds 0 or 1.
  for (const ExportComparison& e : exports) n += e.outcome == outcome;
  return n;
}

namespace {

// These two families return in EAX the address of a text, so their result is judged by that text
// rather than by the raw word.
bool ReturnsText(Family f) { return f == Family::ConstText || f == Family::FormatFixed; }

struct Observation {
  probe::Result r;
  std::optional<std::u16string> text;  // read at once: a FormatFixed text lasts until the next call
};

Observation Observe(const void* fn, const ExportRow& row, const std::vector<std::uint32_t>& slots) {
  probe::Call call;
  call.fn = fn;
  call.slots = slots;
  call.control_word = kHostControlWord;
  Observation o{probe::Run(call), std::nullopt};
  // When the call raised, no text is read and text stays empty.
  if (o.r.raised == 0 && ReturnsText(row.family)) o.text = ReadText(o.r.eax);
  return o;
}

std::string Raised(const probe::Result& r) {
  return r.raised == 0 ? "returned normally" : "raised " + DescribeException(r.raised);
}

std::string Registers(const probe::Result& r) {
  std::string changed;
  for (const SavedRegister& reg : SavedRegisters(r)) {
    if (reg.before == reg.after) continue;
    // For example, if EBX and ESI changed, this builds "changed EBX to …, ESI to …".
    changed += (changed.empty() ? "changed " : ", ") + std::string(reg.name) + " to " + Hex32(reg.after);
  }
  return changed.empty() ? "preserved EBX, ESI, EDI and EBP" : changed;
}

std::string Depth(int depth) {
  // Depth 1 gives "left 1 value on the x87 stack"; any other depth uses "values".
  return "left " + std::to_string(depth) + (depth == 1 ? " value" : " values") + " on the x87 stack";
}

std::string Pending(const probe::Result& r) {
  return r.ExceptionPending() ? "left an unmasked x87 exception pending (status word " + Hex16(r.status_word) + ")"
                              : "left no x87 exception pending";
}

std::string TextResult(const Observation& o) {
  if (o.text) return "returned " + Quote(*o.text);
  // A zero EAX reads as a null pointer; a nonzero address that cannot be read also gets
  // WhyNoText's reason.
  return o.r.eax == 0 ? "returned a null pointer"
                      : "returned " + Hex32(o.r.eax) + ", not a readable text (" + WhyNoText(o.r.eax) + ")";
}

std::string EaxResult(const ExportRow& row, std::uint32_t eax) {
  return "returned " + DescribeInt(row, static_cast<std::int32_t>(eax));
}

using Found = std::array<AspectDifference, kAspectCount>;

// Records how two calls of one frame differ; true when they do.
bool Contrast(const ExportRow& row, const Observation& a, const Observation& b, int frame,
              const std::vector<std::uint32_t>& slots, Found& found) {
  bool differs = false;
  // Every call marks the frame as differing, but d.frames++ lets only the first differing frame of
  // an aspect store its frame number, arguments and descriptions; later frames only raise the
  // count.
  const auto note = [&](Aspect aspect, std::string in_a, std::string in_b) {
    differs = true;
    AspectDifference& d = found[static_cast<int>(aspect)];
    if (d.frames++ > 0) return;
    d.aspect = aspect;
    d.first_frame = frame;
    d.arguments = DescribeArguments(row, slots);
    d.a = std::move(in_a);
    d.b = std::move(in_b);
  };
  const probe::Result &ra = a.r, &rb = b.r;
  if (ra.raised != 0 || rb.raised != 0) {
    // Nothing else of a call that raised can be seen.
    if (ra.raised != rb.raised) note(Aspect::Exception, Raised(ra), Raised(rb));
    return differs;
  }
  if (ra.bytes_removed != rb.bytes_removed) {
    note(Aspect::Stack, DescribeStackChange(ra.bytes_removed), DescribeStackChange(rb.bytes_removed));
  }
  // Compares the whole set of registers after the call; Registers then names only those that
  // changed.
  if (ra.after != rb.after) note(Aspect::Registers, Registers(ra), Registers(rb));
  if (ra.control_word != rb.control_word) {
    note(Aspect::ControlWord, "left the control word " + Hex16(ra.control_word.bits),
         "left the control word " + Hex16(rb.control_word.bits));
  }
  if (ra.ExceptionPending() != rb.ExceptionPending()) note(Aspect::X87Pending, Pending(ra), Pending(rb));
  if (ra.x87_depth != rb.x87_depth) note(Aspect::X87Depth, Depth(ra.x87_depth), Depth(rb.x87_depth));

  if (ReturnsText(row.family)) {
    // When both texts were read, only their content counts, so the same text at two addresses
    // matches. EAX is compared only when A's text is missing and B's is too (both nullopt); if
    // only one text was read, they differ.
    if (a.text != b.text || (!a.text && ra.eax != rb.eax)) note(Aspect::Text, TextResult(a), TextResult(b));
  } else if (ResultChannel(row.family) == Channel::St0) {
    // ST(0) is compared only when both calls left a value; a depth mismatch is already recorded
    // under X87Depth.
    if (ra.x87_depth > 0 && rb.x87_depth > 0 && ra.st0 != rb.st0) {
      note(Aspect::Result, "returned " + DescribeX87(ra.st0), "returned " + DescribeX87(rb.st0));
    }
  } else if (ra.eax != rb.eax) {
    note(Aspect::Result, EaxResult(row, ra.eax), EaxResult(row, rb.eax));
  }
  return differs;
}

}  // namespace

ExportComparison CompareExport(const ExportRow& row, const Dll& a, const Dll& b, const CompareOptions& options,
                               const BeforeCall& before_call) {
  probe::Init();
  ExportComparison c{&row, Outcome::Same, false, false, 0, 0, {}, {}};
  const void* fa = a.Bind(row);
  const void* fb = b.Bind(row);
  if (fa == nullptr || fb == nullptr) {
    c.outcome = Outcome::Missing;
    // Both flags can be set when neither DLL has the export.
    c.missing_in_a = fa == nullptr;
    c.missing_in_b = fb == nullptr;
    return c;
  }
  // The same seed and row give the same sequence of frames, so a run can be repeated.
  FrameMaker frames(options.seed, row);
  TextArena texts;
  Found found{};
  for (int frame = 1; frame <= options.frames; ++frame) {
    // Texts built for the previous frame are dropped, so slots that point into the arena are valid
    // only for the frame they were made for.
    texts.Clear();
    const std::vector<std::uint32_t> slots = frames.Next(texts);
    // The second argument tells the callback which DLL is about to run: 1 for A, 2 for B.
    if (before_call) before_call(frame, 1);
    const Observation in_a = Observe(fa, row, slots);
    if (before_call) before_call(frame, 2);
    const Observation in_b = Observe(fb, row, slots);
    // Adds 1 for each frame where any aspect differs, however many aspects that is.
    c.differing_frames += Contrast(row, in_a, in_b, frame, slots, found);
    // Records the last frame that ran, so after the break below this stays under options.frames.
    c.frames = frame;
    // A stack overflow in either DLL ends this export's frames.
    if (in_a.r.raised == kStackOverflow || in_b.r.raised == kStackOverflow) break;
  }
  for (AspectDifference& d : found) {
    // Walking the array in index order keeps the differences in Aspect order.
    if (d.frames > 0) c.differences.push_back(std::move(d));
  }
  if (c.differing_frames > 0) c.outcome = Outcome::Differs;
  return c;
}

ComparisonReport Compare(const Dll& a, const Dll& b, const CompareOptions& options) {
  ComparisonReport report;
  report.a = a.path();
  report.b = b.path();
  report.a_copy = a.copy_path();
  report.b_copy = b.copy_path();
  report.frames = options.frames;
  report.seed = options.seed;
  for (const ExportRow& row : kCatalogue) {
    report.exports.push_back(CompareExport(row, a, b, options));
    // Reports the number of exports done so far and the catalogue size after each export.
    if (options.progress) options.progress(report.exports.size(), std::size(kCatalogue));
  }
  return report;
}

}  // namespace zk::check
