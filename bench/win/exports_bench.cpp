// The exports as a 32-bit caller meets them: zelvankor.dll loaded, each export bound by
// name and called through a pointer typed with its real frame, beside the peers a caller
// would otherwise use and the empty routines of the same frame (call_floors.S), all in
// one process and one run. Prints the medians and every ratio the library is held to.
//   zk_exports_bench [path\to\zelvankor.dll]      (default: the one beside the program)
// ZK_BENCH_REPETITIONS (default 9) and ZK_BENCH_MS (time per repetition, default 30);
// ZK_WINE_VIA ("native" or "qemu", set by scripts/wine-run.sh) says how 32-bit code runs.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/inputs.h"
#include "exports/catalogue.h"

// Named as written in call_floors.S: the compiler would decorate the __stdcall ones.
#define ZK_ASM(name) __asm__("_" #name)
extern "C" {
// Empty routines of call_floors.S, one per export frame. eax or st0 is the register the result
// comes back in, and the number is the bytes of arguments the __stdcall routine pops: ret24, for
// example, is an int32, a double and three int32s (4 + 8 + 12).
std::int32_t __stdcall zk_floor_eax_ret8(std::int32_t, std::int32_t) ZK_ASM(zk_floor_eax_ret8);
std::int32_t __stdcall zk_floor_eax_ret12(std::int32_t, std::int32_t, std::int32_t) ZK_ASM(zk_floor_eax_ret12);
std::int32_t __stdcall zk_floor_eax_ret16(const char16_t*, std::int32_t, std::int32_t, std::int32_t)
    ZK_ASM(zk_floor_eax_ret16);
double __stdcall zk_floor_st0_ret8(double) ZK_ASM(zk_floor_st0_ret8);
double __stdcall zk_floor_st0_ret16(double, double) ZK_ASM(zk_floor_st0_ret16);
double __stdcall zk_floor_st0_ret24(std::int32_t, double, std::int32_t, std::int32_t, std::int32_t)
    ZK_ASM(zk_floor_st0_ret24);
double __stdcall zk_floor_st0_ret32(double, std::int32_t, std::int32_t, double, std::int32_t, std::int32_t)
    ZK_ASM(zk_floor_st0_ret32);
// Under __cdecl the caller pops, so these two carry no byte count; they have the Quotient frame
// and the five-slot FormatFixed frame.
double __cdecl zk_floor_st0_ret(double, double) ZK_ASM(zk_floor_st0_ret);
const char16_t* __cdecl zk_floor_text_ret(std::int32_t, std::int32_t, std::int32_t, std::int32_t, double)
    ZK_ASM(zk_floor_text_ret);
// These have the same frames as PerHundredRatio and Quotient and do only the fld/fdiv(/fmul) their
// labels name, as the bare arithmetic the exports are set against.
double __stdcall zk_bare_per_hundred_ratio(double, std::int32_t, std::int32_t, double, std::int32_t, std::int32_t)
    ZK_ASM(zk_bare_per_hundred_ratio);
double __cdecl zk_bare_quotient(double, double) ZK_ASM(zk_bare_quotient);
std::int32_t __stdcall zk_floor_eax_ret20(const char16_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
    ZK_ASM(zk_floor_eax_ret20);
// The call loops of call_floors.S: (fn, values, calls, mask), per frame, store pattern and mode.
#define ZK_LOOP(name) double __cdecl name(void*, const double*, std::uint32_t, std::uint32_t) ZK_ASM(name);
// Declares six loops per frame. Each double is stored with one 64-bit store or two 32-bit stores,
// in the throughput (tp), result-dropped and chained modes; ZK_LOOPS_OF in main lists them in this
// same order.
#define ZK_LOOPS(frame)                 \
  ZK_LOOP(zk_loop_##frame##_64_tp)      \
  ZK_LOOP(zk_loop_##frame##_2x32_tp)    \
  ZK_LOOP(zk_loop_##frame##_64_drop)    \
  ZK_LOOP(zk_loop_##frame##_2x32_drop)  \
  ZK_LOOP(zk_loop_##frame##_64_chain)   \
  ZK_LOOP(zk_loop_##frame##_2x32_chain)
ZK_LOOPS(pass_real)
ZK_LOOPS(larger_of)
ZK_LOOPS(round_half_up)
ZK_LOOPS(quotient)
ZK_LOOPS(per_hundred_ratio)
ZK_LOOP(zk_loop_format_fixed_64_tp)
ZK_LOOP(zk_loop_format_fixed_2x32_tp)
}
namespace {

using zk::Family;
using zk::bench::kInputMask;

// The frames, slot by slot (a double takes two).
using CharCodeAtFn = std::int32_t(__stdcall*)(const char16_t* text, std::int32_t, std::int32_t, std::int32_t);
using CharCodeAtSlotFn = std::int32_t(__stdcall*)(const char16_t* text, std::int32_t index, std::int32_t,
                                                  std::int32_t, std::int32_t);
using RoundHalfUpFn = double(__stdcall*)(std::int32_t, double x, std::int32_t, std::int32_t, std::int32_t);
using LargerOfFn = double(__stdcall*)(double a, double b);
using QuotientFn = double(__cdecl*)(double a, double b);
using PerHundredRatioFn = double(__stdcall*)(double a, std::int32_t, std::int32_t, double b, std::int32_t,
                                             std::int32_t);
using FormatFixedX5Fn = const char16_t*(__cdecl*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                                   double x);
using FormatFixedX1Fn = const char16_t*(__cdecl*)(double x);
using PassRealFn = double(__stdcall*)(double x);
using ConstIntFn = std::int32_t(__stdcall*)(std::int32_t, std::int32_t);
using PassIntFn = std::int32_t(__stdcall*)(std::int32_t n, std::int32_t, std::int32_t);
using SnwprintfFn = int(__cdecl*)(wchar_t*, std::size_t, const wchar_t*, ...);

// The rows measured, and the layout the frames above assume for each.
struct Binding {
  // tail finds the row in zk::kCatalogue. family, slots, operand1, operand2 and value must equal
  // that row's, or Bind stops the program.
  std::string_view tail;
  Family family;
  int slots, operand1, operand2, value;
};
// slots counts 4-byte argument slots: the text plus three int32s make 4. operand1 is the 1-based
// slot of the text, and value 16 is the built-in index CheckAnswers expects 'G' from.
constexpr Binding kCharCodeAt{"I111iIi1i1", Family::CharCodeAt, 4, 1, 0, 16};
// Here the index is an argument, at slot 2, rather than a fixed value, so value is 0.
constexpr Binding kCharCodeAtSlot{"IIiI1IIIii", Family::CharCodeAt, 5, 1, 2, 0};
// An int32, a double and three int32s make 6 slots, with the double starting at slot 2.
constexpr Binding kRoundHalfUp{"Iiii1iIiii", Family::RoundHalfUp, 6, 2, 0, 0};
constexpr Binding kLargerOf{"i1IiIII1ii", Family::LargerOf, 4, 1, 3, 0};
constexpr Binding kQuotient{"IiiIIIIi11", Family::Quotient, 4, 1, 3, 0};
// Two doubles, each followed by two int32s, make 8 slots, with the doubles at slots 1 and 5.
constexpr Binding kPerHundredRatio{"iI1iiIi1ii", Family::PerHundredRatio, 8, 1, 5, 0};
// Four int32s and then the double make 6 slots, with x at slot 5; value is the 2 decimals the text
// is checked for.
constexpr Binding kFormatFixedD2{"Ii1IiI11i1", Family::FormatFixed, 6, 5, 0, 2};
constexpr Binding kFormatFixedD0{"i1II1Ii1I1", Family::FormatFixed, 2, 1, 0, 0};
constexpr Binding kPassReal{"111III1iI1", Family::PassReal, 2, 1, 0, 0};
// value -1 is the result CheckAnswers expects ConstInt to return.
constexpr Binding kConstInt{"I11II111I1", Family::ConstInt, 2, 0, 0, -1};
constexpr Binding kPassInt{"IIiIIi1iiI", Family::PassInt, 3, 1, 0, 0};

// Setup and check failures end here with exit status 2; after one, the table of figures is never
// printed.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "zk_exports_bench: %s\n", message.c_str());
  std::exit(2);
}

template <typename Fn>
Fn Bind(HMODULE dll, const Binding& b) {
  // This is a linear search of the catalogue by tail; a tail listed twice resolves to its first
  // row.
  const auto row = std::find_if(std::begin(zk::kCatalogue), std::end(zk::kCatalogue),
                                [&](const zk::ExportRow& r) { return r.tail == b.tail; });
  // Any differing field means the calls below would push a frame the export does not take, so the
  // program stops instead of timing it.
  if (row == std::end(zk::kCatalogue) || row->family != b.family || row->slots != b.slots ||
      row->operand1 != b.operand1 || row->operand2 != b.operand2 || row->value != b.value) {
    Fail("the catalogue row " + std::string(b.tail) + " no longer has the frame this program calls it with");
  }
  // The export is looked up by the name the row builds, not by its tail.
  const std::string name = row->Name();
  FARPROC address = GetProcAddress(dll, name.c_str());
  if (address == nullptr) Fail("zelvankor.dll does not export " + name);
  // FARPROC is cast through void* to the frame type Fn, and every later call through the pointer
  // assumes that frame.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

// Hides a routine's address from the optimiser, so a floor is called the way an export
// is: through a register.
template <typename T>
T Opaque(T p) {
  // The empty asm takes p in a register and declares it changed. The compiler then cannot see the
  // target and must emit an indirect call, not a direct or inlined one.
  asm("" : "+r"(p));
  return p;
}

std::uint16_t ControlWord() {
  std::uint16_t cw;
  // The no-wait form stores the x87 control word without first checking for pending exceptions.
  asm volatile("fnstcw %0" : "=m"(cw)::"memory");
  return cw;
}

std::uint16_t StatusWord() {
  std::uint16_t sw;
  // This is also no-wait, so reading the status word after a loop that left a flag does not itself
  // raise that exception.
  asm volatile("fnstsw %0" : "=m"(sw)::"memory");
  return sw;
}

// The bits a unit keeps as loaded: a real one reads reserved bit 6 back as 1.
bool SameControlWord(std::uint16_t a, std::uint16_t b) { return ((a ^ b) & 0x1F3F) == 0; }

// Flags left over must not meet an exception the new word unmasks.
void LoadControlWord(std::uint16_t cw) {
  // fnclex clears every exception flag, including the summary bit, before fldcw loads the new
  // word.
  asm volatile("fnclex\n\tfldcw %0" ::"m"(cw) : "memory");
  // A unit that ignored fldcw would still hold the old word. The comparison goes through
  // SameControlWord, so bits that read back differently do not count.
  if (!SameControlWord(ControlWord(), cw)) {
    char word[8];
    std::snprintf(word, sizeof word, "0x%04X", cw);
    Fail(std::string("the control word ") + word + " did not take");
  }
}

// CheckAnswers runs under this word, as does every case without its own; Seconds loads it around
// each run and then restores the caller's word.
constexpr std::uint16_t kMasked = 0x037F;
constexpr std::uint16_t kWindowsDefault = 0x027F;  // everything masked, 53-bit precision
constexpr std::uint16_t kUnmasked = 0x1332;  // invalid, zero-divide and overflow unmasked

using Loop = std::function<double(std::uint32_t calls)>;
using AsmLoop = double(__cdecl*)(void* fn, const double* values, std::uint32_t calls, std::uint32_t mask);

// Wraps an assembly loop as a Loop. It captures the function address and the vector's data
// pointer, so the vector must outlive the case. It also passes kInputMask, so the assembly wraps
// its index over the same inputs as the C++ loops.
Loop Asm(AsmLoop loop, const void* fn, const std::vector<double>& values) {
  return [loop, fn, x = values.data()](std::uint32_t calls) {
    // AsmLoop takes a non-const pointer, and the const is removed only to match that signature.
    return loop(const_cast<void*>(fn), x, calls, kInputMask);
  };
}
volatile double g_sink;  // every loop's sum ends here, so no call is optimised away

// One measured case. key names it in ZK_BENCH_ONLY and in the ratios, label is its printed row,
// and loop runs a given number of calls and returns a sum for g_sink.
struct Case {
  std::string key, label;
  Loop loop;
  // Seconds loads this word around each run of the loop; only the unmasked and cw027f cases differ
  // from kMasked.
  std::uint16_t control_word = kMasked;
  // This stays zero until main calibrates the case; the same count is then used in every
  // repetition.
  std::uint32_t calls = 0;
  // Nanoseconds per call, with one entry per repetition.
  std::vector<double> ns;

  // With n = 9 repetitions this is sorted[4]; with n = 4 it is the mean of sorted[1] and
  // sorted[2].
  double Median() const {
    std::vector<double> sorted = ns;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  // The fastest repetition, printed beside the median; the ratios use medians only.
  double Best() const { return *std::min_element(ns.begin(), ns.end()); }
};

// Seconds asks for this once, on its first call, and keeps it in a static.
double TicksPerSecond() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(f.QuadPart);
}

// Times one run of the given number of calls, in seconds. The timed span includes loading the
// case's control word and restoring the saved one, a fixed cost spread over all calls.
double Seconds(const Case& c, std::uint32_t calls) {
  static const double frequency = TicksPerSecond();
  // The harness's word is saved so that the case's word never reaches the harness or the next
  // case.
  const std::uint16_t saved = ControlWord();
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  LoadControlWord(c.control_word);
  const double sum = c.loop(calls);
  // These are read before the restore, so they describe the state the loop itself left.
  const std::uint16_t cw_after = ControlWord(), sw_after = StatusWord();
  LoadControlWord(saved);
  QueryPerformanceCounter(&t1);
  // Keeps the sum observable: because g_sink is volatile, both the read and the write must happen.
  g_sink = g_sink + sum;
  // Figures taken under another control word than the case's, or with an exception left
  // pending, would measure something else.
  if (!SameControlWord(cw_after, c.control_word) || (sw_after & 0x80) != 0) {
    char state[64];
    std::snprintf(state, sizeof state, "control word 0x%04X, status word 0x%04X", cw_after, sw_after);
    Fail(c.label + " ended its loop with " + state);
  }
  // Tick difference over ticks per second: for example, 300000 ticks at 10 MHz give 0.03 s.
  return static_cast<double>(t1.QuadPart - t0.QuadPart) / frequency;
}

// The number of calls that takes about `target` seconds.
std::uint32_t Calibrate(const Case& c, double target) {
  // Starts at 16 calls and grows until a run takes at least half the target. With a target of 0.03
  // s, 16 calls in 1e-6 s would allow 480000, but each step is capped at 16 times, so the next try
  // is 256.
  double calls = 16;
  for (;;) {
    const double s = Seconds(c, static_cast<std::uint32_t>(calls));
    // The loop also stops at 2^28 calls, so a case too fast for the timer cannot grow without
    // bound.
    if (s >= target / 2 || calls >= 1 << 28) {
      // Scales the last run to the target: 262144 calls in 0.016 s give 262144 * 0.03 / 0.016 =
      // 491520. A zero time counts as 1e-9 s, and the result is kept between 1 and 1e9 calls.
      return static_cast<std::uint32_t>(std::clamp(calls * target / std::max(s, 1e-9), 1.0, 1e9));
    }
    // Jumps straight to the estimate when it is under 16 times; a run too short to register a tick
    // grows by 16.
    calls = s > 0 ? std::min(calls * 16, calls * target / s) : calls * 16;
  }
}

// Loops over pre-generated inputs. Text results add their first code unit to the sum.
template <typename Call>
Loop TextLoop(const std::vector<double>& values, Call call) {
  // Holds a raw pointer into values, so the vector must outlive the case; main keeps its vectors
  // static.
  const double* x = values.data();
  return [x, call](std::uint32_t calls) {
    std::uint32_t sum = 0;
    // i & kInputMask cycles through the inputs. The first code unit is cut to 16 bits, and the
    // unsigned sum wraps on overflow.
    for (std::uint32_t i = 0; i < calls; ++i) sum += static_cast<std::uint16_t>(call(x[i & kInputMask]));
    return static_cast<double>(sum);
  };
}

template <typename Call>
Loop PairLoop(const std::vector<double>& values, Call call) {
  const double* x = values.data();
  return [x, call](std::uint32_t calls) {
    double sum = 0;
    for (std::uint32_t i = 0; i < calls; ++i) sum += call(x[i & kInputMask], x[(i + 1) & kInputMask]);
    return sum;
  };
}

template <typename Call>
Loop IndexLoop(Call call) {
  // The loop index itself is the input, and callers take i & 3 to cycle through four texts or four
  // starts.
  return [call](std::uint32_t calls) {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < calls; ++i) sum += static_cast<std::uint32_t>(call(i));
    return static_cast<double>(sum);
  };
}

// Symbol names and messages longer than 16 units, so index 16 is always inside.
const char16_t* const kTexts[] = {u"Take profit reached for the position", u"EURUSD.m order opened",
                                  u"Lable_Name1 moved to 1.08450", u"GBPJPY stop loss at 187.250"};

// numerator and denominator are Case keys; either may be missing when ZK_BENCH_ONLY has filtered
// it out.
struct Ratio {
  std::string label, numerator, denominator;
  double target = 0;  // at most; 0: reported without a target
};

// Used only to print and compare results: each code unit below 0x80 becomes its char, and any
// other becomes '?'.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// A wrong frame shows as a wrong answer long before it shows as a time.
void CheckAnswers(CharCodeAtFn char_code_at, CharCodeAtSlotFn char_code_at_slot, RoundHalfUpFn round_half_up, LargerOfFn larger_of,
                  QuotientFn quotient, PerHundredRatioFn per_hundred_ratio, FormatFixedX5Fn format_d2,
                  FormatFixedX1Fn format_d0, PassRealFn pass_real, ConstIntFn const_int, PassIntFn pass_int) {
  // Collects the name of every export that answers wrong, so one run reports all of them together.
  std::string wrong;
  // Index 16 is CharCodeAt's built-in index (value 16 in its binding), and position 16 of this
  // text is 'G'.
  if (char_code_at(u"0123456789abcdefGhij", 0, 0, 0) != u'G') wrong += " CharCodeAt";
  // The slot form takes the index as an argument: index 17 gives 'h'.
  if (char_code_at_slot(u"0123456789abcdefGhij", 17, 0, 0, 0) != u'h') wrong += " CharCodeAt(slot)";
  // 2.5 is an exact half and must go up to 3.
  if (round_half_up(0, 2.5, 0, 0, 0) != 3.0) wrong += " RoundHalfUp";
  if (larger_of(1.5, 2.5) != 2.5) wrong += " LargerOf";
  // 3.5, like the 75 below, is exact in binary, so comparing with != is exact.
  if (quotient(7.0, 2.0) != 3.5) wrong += " Quotient";
  if (per_hundred_ratio(4.0, 0, 0, 3.0, 0, 0) != 75.0) wrong += " PerHundredRatio";
  // Only the digits are checked; the unit at position 4 is the decimal separator and may be any
  // character.
  const std::string d2 = Narrow(format_d2(0, 0, 0, 0, 1234.5));
  if (d2.size() != 7 || d2.compare(0, 4, "1234") != 0 || d2.compare(5, 2, "50") != 0) wrong += " FormatFixed(2)=" + d2;
  const std::string d0 = Narrow(format_d0(1234.5));
  // 1234.5 is an exact half and must round up to 1235.
  if (d0 != "1235") wrong += " FormatFixed(0)=" + d0;
  if (pass_real(1.25) != 1.25) wrong += " PassReal";
  if (const_int(0, 0) != -1) wrong += " ConstInt";
  if (pass_int(42, 0, 0) != 42) wrong += " PassInt";
  if (!wrong.empty()) Fail("wrong answers from:" + wrong);
}

// Wine's ntdll exports wine_get_version and Windows' does not, so a null address means the program
// runs on Windows itself.
std::string HowThisRuns() {
  using WineVersionFn = const char*(__cdecl*)();
  const auto wine = reinterpret_cast<WineVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  // The buffer starts empty, so an unset ZK_WINE_VIA leaves v empty and reaches the last return.
  char via[32] = "";
  GetEnvironmentVariableA("ZK_WINE_VIA", via, sizeof via);
  const std::string v = via;
  if (wine == nullptr) return "32-bit process on Windows (native)";
  std::string how = std::string("32-bit process under Wine ") + wine() + ", ";
  if (v == "native") return how + "32-bit x86 code running natively (ZK_WINE_VIA=native)";
  if (v == "qemu") return how + "32-bit x86 code EMULATED by qemu-user (ZK_WINE_VIA=qemu)";
  return how + "how 32-bit code runs is not known (ZK_WINE_VIA unset)";
}

}  // namespace

// The steps run in a fixed order: load the DLL, bind and check every export, build the cases,
// calibrate, measure in turns, then print the cases and ratios.
int main(int argc, char** argv) {
  std::wstring path;
  if (argc > 1) {
    // Widens each byte to one wchar_t, with no code-page conversion.
    path.assign(argv[1], argv[1] + std::char_traits<char>::length(argv[1]));
  } else {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    path.assign(self, n);
    // Keeps the directory with its trailing separator. With no separator, find_last_of gives npos,
    // npos + 1 wraps to 0, and only the file name remains.
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"zelvankor.dll";
  }
  HMODULE dll = LoadLibraryW(path.c_str());
  if (dll == nullptr) Fail("cannot load zelvankor.dll (give its path as the argument)");
  // _snwprintf is taken from msvcrt.dll at run time, so its row uses msvcrt's wide formatting
  // however the program's own stdio was built.
  HMODULE crt = LoadLibraryW(L"msvcrt.dll");
  const auto snwprintf = reinterpret_cast<SnwprintfFn>(
      reinterpret_cast<void*>(crt ? GetProcAddress(crt, "_snwprintf") : nullptr));
  if (snwprintf == nullptr) Fail("msvcrt.dll has no _snwprintf");

  // Every export is bound and checked against its catalogue row before anything is timed.
  const auto char_code_at = Bind<CharCodeAtFn>(dll, kCharCodeAt);
  const auto char_code_at_slot = Bind<CharCodeAtSlotFn>(dll, kCharCodeAtSlot);
  const auto round_half_up = Bind<RoundHalfUpFn>(dll, kRoundHalfUp);
  const auto larger_of = Bind<LargerOfFn>(dll, kLargerOf);
  const auto quotient = Bind<QuotientFn>(dll, kQuotient);
  const auto per_hundred_ratio = Bind<PerHundredRatioFn>(dll, kPerHundredRatio);
  const auto format_d2 = Bind<FormatFixedX5Fn>(dll, kFormatFixedD2);
  const auto format_d0 = Bind<FormatFixedX1Fn>(dll, kFormatFixedD0);
  const auto pass_real = Bind<PassRealFn>(dll, kPassReal);
  const auto const_int = Bind<ConstIntFn>(dll, kConstInt);
  const auto pass_int = Bind<PassIntFn>(dll, kPassInt);
  // The answers are checked under the same control word that the default cases are timed under.
  LoadControlWord(kMasked);
  CheckAnswers(char_code_at, char_code_at_slot, round_half_up, larger_of, quotient, per_hundred_ratio, format_d2, format_d0,
               pass_real, const_int, pass_int);

  const char* env = std::getenv("ZK_BENCH_REPETITIONS");
  // Unset gives 9; a value that atoi reads as 0 or less gives 1.
  const int repetitions = std::max(1, env ? std::atoi(env) : 9);
  env = std::getenv("ZK_BENCH_MS");
  // Converts milliseconds to seconds: unset gives 30 ms, or 0.03 s, and the floor is 1 ms.
  const double target = std::max(1, env ? std::atoi(env) : 30) / 1000.0;

  // The loops keep raw pointers into these vectors, which must stay in place for as long as the
  // cases exist.
  static const std::vector<double> prices = zk::bench::Prices();
  static const std::vector<double> random_bits = zk::bench::RandomBits();
  static const std::vector<double> uniform = zk::bench::Uniform();

  std::vector<Case> cases;
  // Appends a case with no calls and no samples yet; cw defaults to kMasked.
  auto add = [&](std::string key, std::string label, Loop loop, std::uint16_t cw = kMasked) {
    cases.push_back(Case{std::move(key), std::move(label), std::move(loop), cw, 0, {}});
  };

  // FormatFixed and its peers, per input class.
  struct InputClass {
    const char* key;
    const char* label;
    const std::vector<double>* values;
    int decimals;
  };
  // The keys become price.d2.zk, price.d2.to_chars and so on, and the ratio table refers to these
  // exact keys.
  const InputClass classes[] = {{"price.d2", "prices, 2 decimals", &prices, 2},
                                {"random.d2", "random bits, 2 decimals", &random_bits, 2},
                                {"uniform.d2", "uniform 0-1e6, 2 decimals", &uniform, 2},
                                {"price.d0", "prices, 0 decimals", &prices, 0}};
  for (const InputClass& in : classes) {
    const std::string key = in.key, label = in.label;
    const int d = in.decimals;
    // Each decimal count has its own binding and call shape: two decimals take the five-slot
    // frame, and zero takes the double alone.
    if (d == 2) {
      add(key + ".zk", "FormatFixed          " + label,
          TextLoop(*in.values, [f = format_d2](double x) { return f(0, 0, 0, 0, x)[0]; }));
    } else {
      add(key + ".zk", "FormatFixed          " + label, TextLoop(*in.values, [f = format_d0](double x) {
            return f(x)[0];
          }));
    }
    add(key + ".to_chars", "std::to_chars fixed  " + label, TextLoop(*in.values, [d](double x) {
          // static: each lambda has one buffer, reused by every call.
          static char out[400];  // DBL_MAX takes 309 digits before the point
          *std::to_chars(out, out + sizeof out, x, std::chars_format::fixed, d).ptr = 0;
          return out[0];
        }));
    const char* format = d == 2 ? "%.2f" : "%.0f";
    const wchar_t* wide_format = d == 2 ? L"%.2f" : L"%.0f";
    add(key + ".snprintf", "snprintf             " + label, TextLoop(*in.values, [format](double x) {
          static char out[400];
          std::snprintf(out, sizeof out, format, x);
          return out[0];
        }));
    add(key + ".snwprintf", "_snwprintf (msvcrt)  " + label,
        TextLoop(*in.values, [wide_format, f = snwprintf](double x) {
          static wchar_t out[400];
          // 400 is a count of wchar_t, the size of out.
          f(out, 400, wide_format, x);
          return out[0];
        }));
  }
  // The empty routine with FormatFixed's five-slot frame, called through a register like the
  // export; it is the floor of price.d2.zk.
  add("floor.text", "floor: mov eax,text; ret", TextLoop(prices, [f = Opaque(&zk_floor_text_ret)](double x) {
        return f(0, 0, 0, 0, x)[0];
      }));

  // No index is passed: the built-in index 16 is read, and it always lies inside these texts.
  add("cca.zk", "CharCodeAt index 16", IndexLoop([f = char_code_at](std::uint32_t i) {
        return f(kTexts[i & 3], 0, 0, 0);
      }));
  add("cca.floor", "floor: xor eax,eax; ret 16", IndexLoop([f = Opaque(&zk_floor_eax_ret16)](std::uint32_t i) {
        return f(kTexts[i & 3], 0, 0, 0);
      }));
  // A 256-unit text at each of the four even starts in an 8-byte group.
  static char16_t long_text[4 + 256 + 1];
  // Cycles A to Z over 260 units; the last element stays zero from static initialisation and ends
  // the text.
  for (int i = 0; i < 4 + 256; ++i) long_text[i] = static_cast<char16_t>(u'A' + i % 26);
  for (const std::int32_t index : {0, 16, 200}) {
    const std::string n = std::to_string(index);
    add("cca.slot." + n, "CharCodeAt index " + n + " (slot), 256-unit text",
        IndexLoop([f = char_code_at_slot, index](std::uint32_t i) {
          // i & 3 moves the start by 0 to 3 code units, 2 bytes each.
          return f(long_text + (i & 3), index, 0, 0, 0);
        }));
  }
  // One floor serves all three index cases, because its frame does not depend on the index.
  add("cca.slot.floor", "floor: xor eax,eax; ret 20", IndexLoop([f = Opaque(&zk_floor_eax_ret20)](std::uint32_t i) {
        return f(long_text + (i & 3), 16, 0, 0, 0);
      }));

  // The double-taking exports from assembly loops that fix how each double is stored, beside
  // the empty call in the same loop: in throughput with the results summed as compiled code
  // sums them (the measure the targets are set in), with the results dropped (nothing but
  // the calls), and in a chain of dependent calls.
  struct DoubleExport {
    const char* key;
    const char* label;
    const void* fn;
    const void* floor;
    AsmLoop loops[6];  // per mode (tp, drop, chain) the two patterns (64, 2x32)
  };
#define ZK_LOOPS_OF(frame)                                                                                \
  {                                                                                                       \
    &zk_loop_##frame##_64_tp, &zk_loop_##frame##_2x32_tp, &zk_loop_##frame##_64_drop,                     \
        &zk_loop_##frame##_2x32_drop, &zk_loop_##frame##_64_chain, &zk_loop_##frame##_2x32_chain          \
  }
  // The order matters: later code takes Quotient as doubles[3] and PerHundredRatio as doubles[4].
  const DoubleExport doubles[] = {
      {"pr", "PassReal", reinterpret_cast<const void*>(pass_real), reinterpret_cast<const void*>(&zk_floor_st0_ret8),
       ZK_LOOPS_OF(pass_real)},
      {"lo", "LargerOf", reinterpret_cast<const void*>(larger_of), reinterpret_cast<const void*>(&zk_floor_st0_ret16),
       ZK_LOOPS_OF(larger_of)},
      {"rhu", "RoundHalfUp", reinterpret_cast<const void*>(round_half_up),
       reinterpret_cast<const void*>(&zk_floor_st0_ret24), ZK_LOOPS_OF(round_half_up)},
      {"q", "Quotient", reinterpret_cast<const void*>(quotient), reinterpret_cast<const void*>(&zk_floor_st0_ret),
       ZK_LOOPS_OF(quotient)},
      {"phr", "PerHundredRatio", reinterpret_cast<const void*>(per_hundred_ratio),
       reinterpret_cast<const void*>(&zk_floor_st0_ret32), ZK_LOOPS_OF(per_hundred_ratio)},
  };
  const char* const kPatterns[] = {"64", "2x32"};
  const char* const kPatternLabels[] = {"one 64-bit store", "two 32-bit stores"};
  const char* const kModes[] = {".tp", ".drop", ".chain"};
  const char* const kModeLabels[] = {"", ", result dropped", ", chained"};
  for (const DoubleExport& e : doubles) {
    for (int mode = 0; mode < 3; ++mode) {
      for (int p = 0; p < 2; ++p) {
        const std::string suffix = std::string(".") + kPatterns[p] + kModes[mode];
        const std::string how = std::string(", ") + kPatternLabels[p] + kModeLabels[mode];
        // loops holds tp, drop and chain as pairs of 64 and 2x32, hence index 2 * mode + p: mode 1
        // with p 1 gives loops[3], the 2x32 drop loop.
        add(std::string(e.key) + suffix, e.label + how, Asm(e.loops[2 * mode + p], e.fn, prices));
        // The floor runs in the very same assembly loop, so the ratio separates the export's own
        // work from the call.
        add(std::string(e.key) + ".floor" + suffix, std::string("  its empty call") + how,
            Asm(e.loops[2 * mode + p], e.floor, prices));
      }
    }
  }
  // Only tp and drop get a bare version; the chained mode has none.
  for (int mode = 0; mode < 2; ++mode) {
    for (int p = 0; p < 2; ++p) {
      const std::string suffix = std::string(".") + kPatterns[p] + kModes[mode];
      const std::string how = kPatternLabels[p] + std::string(kModeLabels[mode]);
      add(std::string("q.bare") + suffix, "  bare fld/fdiv, " + how,
          Asm(doubles[3].loops[2 * mode + p], reinterpret_cast<const void*>(&zk_bare_quotient), prices));
      add(std::string("phr.bare") + suffix, "  bare fld/fdiv/fmul, " + how,
          Asm(doubles[4].loops[2 * mode + p], reinterpret_cast<const void*>(&zk_bare_per_hundred_ratio), prices));
    }
  }
  // FormatFixed returns text, so it has throughput loops only.
  const AsmLoop format_loops[] = {&zk_loop_format_fixed_64_tp, &zk_loop_format_fixed_2x32_tp};
  for (int p = 0; p < 2; ++p) {
    const std::string suffix = std::string(".") + kPatterns[p] + ".tp";
    add("ff" + suffix, std::string("FormatFixed prices 2 dec., ") + kPatternLabels[p],
        Asm(format_loops[p], reinterpret_cast<const void*>(format_d2), prices));
    add("ff.floor" + suffix, std::string("  its empty call, ") + kPatternLabels[p],
        Asm(format_loops[p], reinterpret_cast<const void*>(&zk_floor_text_ret), prices));
  }
  // Under a control word that unmasks exceptions (the operands raise none).
  add("q.64.tp.unmasked", "Quotient, one 64-bit store (cw 0x1332)", Asm(doubles[3].loops[0], doubles[3].fn, prices),
      kUnmasked);
  add("phr.64.tp.unmasked", "PerHundredRatio, one 64-bit store (cw 0x1332)",
      Asm(doubles[4].loops[0], doubles[4].fn, prices), kUnmasked);
  // Under Windows' own default, 53-bit precision, where the divisions need no rounding step.
  for (int mode = 0; mode < 3; ++mode) {
    // loops[2 * mode] is the one-64-bit-store loop of each mode.
    const std::string how = std::string(", one 64-bit store") + kModeLabels[mode] + " (cw 0x027F)";
    add(std::string("q.64") + kModes[mode] + ".cw027f", "Quotient" + how,
        Asm(doubles[3].loops[2 * mode], doubles[3].fn, prices), kWindowsDefault);
    add(std::string("phr.64") + kModes[mode] + ".cw027f", "PerHundredRatio" + how,
        Asm(doubles[4].loops[2 * mode], doubles[4].fn, prices), kWindowsDefault);
  }
  // Uses the same loop as price.d2.zk and differs only in its control word, for the 0x1332 /
  // 0x037F ratio.
  add("price.d2.zk.unmasked", "FormatFixed          prices, 2 decimals (cw 0x1332)",
      TextLoop(prices, [f = format_d2](double x) { return f(0, 0, 0, 0, x)[0]; }), kUnmasked);

  // The index is passed as the first argument, and the floor below takes the same two int32s.
  add("ci.zk", "ConstInt", IndexLoop([f = const_int](std::uint32_t i) { return f(static_cast<std::int32_t>(i), 0); }));
  add("ci.floor", "floor: xor eax,eax; ret 8", IndexLoop([f = Opaque(&zk_floor_eax_ret8)](std::uint32_t i) {
        return f(static_cast<std::int32_t>(i), 0);
      }));
  add("pi.zk", "PassInt", IndexLoop([f = pass_int](std::uint32_t i) { return f(static_cast<std::int32_t>(i), 0, 0); }));
  add("pi.floor", "floor: xor eax,eax; ret 12", IndexLoop([f = Opaque(&zk_floor_eax_ret12)](std::uint32_t i) {
        return f(static_cast<std::int32_t>(i), 0, 0);
      }));

  std::setvbuf(stdout, nullptr, _IOLBF, 1024);  // under a pipe too: a slow emulated run shows its progress
  const std::string how = HowThisRuns();
  // Decided from the text HowThisRuns returned, so that text must keep the word EMULATED.
  const bool emulated = how.find("EMULATED") != std::string::npos;
  std::printf("zelvankor exports, i686 code: %s\n", how.c_str());
  if (emulated) {
    std::printf("*** Every figure below is qemu-user emulation, not hardware: the ratios say nothing\n"
                "*** about how the library performs on a real x86 processor.\n");
  }
#if defined(__USE_MINGW_ANSI_STDIO) && __USE_MINGW_ANSI_STDIO
  // Which snprintf the peer rows call depends on how the program was compiled, and this line
  // prints which one it is.
  const char* snprintf_is = "mingw-w64's own (__USE_MINGW_ANSI_STDIO)";
#else
  const char* snprintf_is = "msvcrt's";
#endif
  std::printf("snprintf: %s; _snwprintf: msvcrt.dll's; std::to_chars: libstdc++'s, i686\n", snprintf_is);
  std::printf("%d repetitions of about %.0f ms per case, taken in turns; ns per call\n\n", repetitions,
              target * 1000);

  // ZK_BENCH_ONLY=pr.,lo. keeps the cases whose key starts with one of the prefixes (and
  // the ratios between them): a quick look at a few exports while working on them.
  if (const char* only = std::getenv("ZK_BENCH_ONLY"); only != nullptr && *only != 0) {
    // For example, pr.,lo. gives the prefixes pr. and lo.; empty pieces, as in pr.,,lo., are
    // skipped.
    std::vector<std::string> prefixes;
    for (std::string_view rest = only; !rest.empty();) {
      // With no comma left, find gives npos, which is clamped to the size so the last piece is
      // taken whole.
      const std::size_t comma = std::min(rest.find(','), rest.size());
      if (comma > 0) prefixes.emplace_back(rest.substr(0, comma));
      // Skips the comma as well, but never past the end.
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    // A case survives if its key starts with any prefix; the ratios then skip pairs with a missing
    // side.
    std::erase_if(cases, [&](const Case& c) {
      return std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return c.key.starts_with(p); });
    });
    std::printf("only the cases whose key starts with %s\n", only);
  }

  const ULONGLONG started = GetTickCount64();
  // A calibration the scheduler interrupted would size its case far too small: take the
  // largest of three.
  for (Case& c : cases) c.calls = std::max({Calibrate(c, target), Calibrate(c, target), Calibrate(c, target)});
  // Repetitions are taken in turns, each case once per round, so a slow stretch of the machine is
  // spread over all cases instead of hitting one.
  for (int r = 0; r < repetitions; ++r) {
    // Converts the seconds for c.calls calls to nanoseconds per call.
    for (Case& c : cases) c.ns.push_back(Seconds(c, c.calls) * 1e9 / c.calls);
  }
  std::printf("(%zu cases measured in %.1f s)\n\n", cases.size(), (GetTickCount64() - started) / 1000.0);

  std::printf("%-72s %10s %10s %10s\n", "case", "median", "best", "calls/rep");
  for (const Case& c : cases) {
    std::printf("%-72s %10.2f %10.2f %10u\n", c.label.c_str(), c.Median(), c.Best(), c.calls);
  }

  // Each target is an upper bound on the numerator's median over the denominator's median; rows
  // without a fourth value report the value only.
  std::vector<Ratio> ratios = {
      {"FormatFixed / to_chars, prices 2 decimals", "price.d2.zk", "price.d2.to_chars", 0.12},
      {"FormatFixed / to_chars, prices 0 decimals", "price.d0.zk", "price.d0.to_chars", 0.09},
      {"FormatFixed / to_chars, uniform 2 decimals", "uniform.d2.zk", "uniform.d2.to_chars", 0.12},
      {"FormatFixed / to_chars, random bits 2 decimals", "random.d2.zk", "random.d2.to_chars", 0.12},
      {"FormatFixed / snprintf, prices 2 decimals", "price.d2.zk", "price.d2.snprintf"},
      {"FormatFixed / _snwprintf, prices 2 decimals", "price.d2.zk", "price.d2.snwprintf"},
      {"FormatFixed / its floor, prices 2 decimals", "price.d2.zk", "floor.text"},
      {"FormatFixed / its floor, one 64-bit store", "ff.64.tp", "ff.floor.64.tp"},
      {"FormatFixed / its floor, two 32-bit stores", "ff.2x32.tp", "ff.floor.2x32.tp"},
      {"CharCodeAt index 16 / floor", "cca.zk", "cca.floor", 1.5},
      {"CharCodeAt index 0 (slot), 256 units / floor", "cca.slot.0", "cca.slot.floor"},
      {"CharCodeAt index 16 (slot), 256 units / floor", "cca.slot.16", "cca.slot.floor"},
      {"CharCodeAt index 200 (slot), 256 units / floor", "cca.slot.200", "cca.slot.floor"},
  };
  for (const DoubleExport& e : doubles) {
    // PassReal and LargerOf are held to 1.2 times their floor and the others to 1.5, and only the
    // tp mode gets a target.
    const double target = e.key == std::string("pr") || e.key == std::string("lo") ? 1.2 : 1.5;
    for (int mode = 0; mode < 3; ++mode) {
      for (int p = 0; p < 2; ++p) {
        const std::string suffix = std::string(".") + kPatterns[p] + kModes[mode];
        ratios.push_back({std::string(e.label) + " / floor, " + kPatternLabels[p] + kModeLabels[mode],
                          std::string(e.key) + suffix, std::string(e.key) + ".floor" + suffix, mode ? 0 : target});
      }
    }
  }
  // Bare ratios exist for tp and drop only, as the bare cases do.
  for (int mode = 0; mode < 2; ++mode) {
    for (int p = 0; p < 2; ++p) {
      const std::string suffix = std::string(".") + kPatterns[p] + kModes[mode];
      const std::string how = kPatternLabels[p] + std::string(kModeLabels[mode]);
      ratios.push_back({"Quotient / bare fld,fdiv, " + how, "q" + suffix, "q.bare" + suffix});
      ratios.push_back({"PerHundredRatio / bare fld,fdiv,fmul, " + how, "phr" + suffix, "phr.bare" + suffix});
    }
  }
  for (int mode = 0; mode < 3; ++mode) {
    const std::string how = std::string(", one 64-bit store") + kModeLabels[mode] + " (cw 0x027F)";
    const std::string suffix = std::string(".64") + kModes[mode];
    // The numerator runs under 0x027F and the denominator is the floor under the default kMasked
    // word.
    ratios.push_back({"Quotient / floor" + how, "q" + suffix + ".cw027f", "q.floor" + suffix, mode ? 0 : 1.5});
    ratios.push_back({"PerHundredRatio / floor" + how, "phr" + suffix + ".cw027f", "phr.floor" + suffix, mode ? 0 : 1.5});
  }
  // The input, loop and export are the same, so only the control word differs between numerator
  // and denominator.
  ratios.push_back({"FormatFixed, cw 0x1332 / cw 0x037F", "price.d2.zk.unmasked", "price.d2.zk", 1.5});
  ratios.push_back({"Quotient, cw 0x1332 / cw 0x037F", "q.64.tp.unmasked", "q.64.tp", 1.5});
  ratios.push_back({"PerHundredRatio, cw 0x1332 / cw 0x037F", "phr.64.tp.unmasked", "phr.64.tp", 1.5});
  ratios.push_back({"ConstInt / floor", "ci.zk", "ci.floor"});
  ratios.push_back({"PassInt / floor", "pi.zk", "pi.floor"});
  // A linear search by key; it returns null for a key that was filtered out or never added.
  auto find = [&](const std::string& key) -> const Case* {
    for (const Case& c : cases) {
      if (c.key == key) return &c;
    }
    return nullptr;
  };
  std::printf("\n%-72s %8s %8s  %s\n", "ratio of medians", "value", "target", "");
  int missed = 0;
  for (const Ratio& r : ratios) {
    const Case* numerator = find(r.numerator);
    const Case* denominator = find(r.denominator);
    if (numerator == nullptr || denominator == nullptr) continue;  // left out by ZK_BENCH_ONLY
    // A ratio of medians: for example, 2.4 ns over 30 ns gives 0.08, which is under a 0.09 target.
    const double value = numerator->Median() / denominator->Median();
    if (r.target > 0) {
      const bool met = value <= r.target;
      missed += !met;
      // to_string prints six decimals, so 0.12 shows as <= 0.12 and 1.5 as <= 1.50.
      std::printf("%-72s %8.2f %8s  %s\n", r.label.c_str(), value, ("<= " + std::to_string(r.target).substr(0, 4)).c_str(),
                  met ? "met" : "NOT met");
    } else {
      std::printf("%-72s %8.2f %8s\n", r.label.c_str(), value, "-");
    }
  }
  std::printf("\n%d of the targets not met%s\n", missed,
              emulated ? " (under emulation: this says nothing about hardware)" : "");
  // Missed targets do not change the exit status; only Fail exits with another one.
  return 0;
}
