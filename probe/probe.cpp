/*
 * Runs one call of an export through the assembly routine ZkProbeRun and turns its raw snapshot
 * into a probe::Result: stack bytes removed, EAX, callee-saved registers before and after, the x87
 * environment, ST(0) and any exception code. Init must come before the first call, and Run calls
 * it itself. It allocates a TLS slot, stores that slot's TEB offset in zk_probe_tls_offset, and
 * installs a vectored handler; when the export raises, the handler reads the slot and resumes at
 * ZkProbeResume. The remaining functions build argument slots: marked frames, and doubles split
 * into 32-bit halves.
 */
#include "probe/probe.h"

#include <windows.h>

#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

struct RawCall {               // layout shared with probe.S
  const void* fn;
  std::uint32_t count;
  const std::uint32_t* slots;
  std::uint32_t control_word;
  std::uint32_t ebx, esi, edi, ebp;
};

struct RawResult {             // layout shared with probe.S
  std::uint32_t esp_after_push;
  std::uint32_t esp_after_return;
  std::uint32_t eax, ebx, esi, edi, ebp;
  std::uint8_t env[28];        // fnstenv: control, status, tag words first
  std::uint8_t st0[10];
  std::uint16_t padding;
  std::uint32_t raised;
  std::uint16_t start_control, start_status, start_tags;  // read back before the call
  std::uint16_t padding2;
};
// These offsets must match the fixed offsets the assembly writes at; env follows seven 32-bit
// fields, so it sits at 28.
static_assert(offsetof(RawResult, env) == 28 && offsetof(RawResult, st0) == 56 &&
              offsetof(RawResult, start_control) == 72);

}  // namespace

extern "C" {
extern std::uint32_t zk_probe_tls_offset;
void ZkProbeRun(const RawCall* call, RawResult* raw);
void ZkProbeResume();
}

namespace zk::probe {
namespace {

DWORD g_slot = TLS_OUT_OF_INDEXES;

// An export that raises: record the code and continue at the probe's resume point,
// whose frame the thread-local slot still names.
LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  if (g_slot == TLS_OUT_OF_INDEXES) return EXCEPTION_CONTINUE_SEARCH;
  auto* frame = static_cast<std::uint32_t*>(TlsGetValue(g_slot));
  if (frame == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  // The frame named by the slot holds the RawResult pointer in its seventh 32-bit word. Setting
  // esp_after_return to esp_after_push makes Run report 0 bytes removed for a raising call. The
  // new EBP, ESP and EIP then continue execution at ZkProbeResume on that frame.
  auto* raw = reinterpret_cast<RawResult*>(frame[6]);
  raw->raised = info->ExceptionRecord->ExceptionCode;
  raw->esp_after_return = raw->esp_after_push;
  info->ContextRecord->Ebp = reinterpret_cast<DWORD>(frame);
  info->ContextRecord->Esp = reinterpret_cast<DWORD>(frame) - 64;
  info->ContextRecord->Eip = reinterpret_cast<DWORD>(&ZkProbeResume);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The tag word holds two bits per register, 3 meaning empty: tags 0xFFFF count 0, and 0x3FFF
// counts 1.
int CountFull(std::uint16_t tags) {
  int depth = 0;
  for (int i = 0; i < 8; ++i) depth += ((tags >> (2 * i)) & 3) != 3;
  return depth;
}

}  // namespace

void Init() {
  if (g_slot != TLS_OUT_OF_INDEXES) return;
  g_slot = TlsAlloc();
  // The TEB holds 64 inline TLS slots, so a larger index would have no fixed offset. Passing 1 to
  // AddVectoredExceptionHandler puts this handler first in line.
  if (g_slot == TLS_OUT_OF_INDEXES || g_slot >= 64) throw std::runtime_error("no TLS slot for the probe");
  zk_probe_tls_offset = 0xE10 + 4 * g_slot;  // TEB TlsSlots
  AddVectoredExceptionHandler(1, OnException);
}

Result Run(const Call& call) {
  Init();
  RawCall in{call.fn, static_cast<std::uint32_t>(call.slots.size()), call.slots.data(),
             call.control_word, call.markers.ebx, call.markers.esi, call.markers.edi,
             call.markers.ebp};
  RawResult raw{};
  ZkProbeRun(&in, &raw);

  Result r;
  r.bytes_removed = static_cast<std::int32_t>(raw.esp_after_return - raw.esp_after_push);
  r.eax = raw.eax;
  r.before = call.markers;
  r.after = {raw.ebx, raw.esi, raw.edi, raw.ebp};
  std::uint16_t tags;
  std::memcpy(&r.control_word.bits, raw.env + 0, 2);
  std::memcpy(&r.status_word, raw.env + 4, 2);
  std::memcpy(&tags, raw.env + 8, 2);
  r.x87_depth = CountFull(tags);
  std::memcpy(r.st0.data(), raw.st0, 10);
  r.raised = raw.raised;
  r.start_control_word = raw.start_control;
  r.start_status_word = raw.start_status;
  r.start_depth = CountFull(raw.start_tags);
  // True only when the assembly saw the requested control word, a clear status word and an empty
  // x87 stack before the call.
  r.started_as_asked =
      r.start_control_word == probe::ControlWord(call.control_word) && r.start_status_word == 0 && r.start_depth == 0;
  if (r.raised != 0) r.after = r.before;  // not observable after an unwind
  return r;
}

std::vector<std::uint32_t> MarkedFrame(int slots) {
  std::vector<std::uint32_t> frame(slots);
  // Slot i gets 0x5A000000 with i + 1 in each of its low three bytes: 0x5A010101, 0x5A020202, and
  // so on.
  for (int i = 0; i < slots; ++i) frame[i] = 0x5A000000u | (i + 1) * 0x010101u;
  return frame;
}

std::uint32_t Low(double d) { return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d)); }
std::uint32_t High(double d) { return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d) >> 32); }

// first counts from 1 for the low half: first = 1 puts the low 32 bits in slots[0] and the high 32
// bits in slots[1], growing the vector to at least two slots.
void PutBits(std::vector<std::uint32_t>& slots, int first, std::uint64_t bits) {
  if (slots.size() < static_cast<std::size_t>(first + 1)) slots.resize(first + 1);
  slots[first - 1] = static_cast<std::uint32_t>(bits);
  slots[first] = static_cast<std::uint32_t>(bits >> 32);
}

void PutDouble(std::vector<std::uint32_t>& slots, int first, double d) {
  PutBits(slots, first, std::bit_cast<std::uint64_t>(d));
}

}  // namespace zk::probe
