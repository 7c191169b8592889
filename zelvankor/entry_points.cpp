// Entry points the export routines call. Doubles arrive as the address of their two
// slots and are read as bits, so no value passes through the x87 unit on the way in.
#include <cstdint>
#include <cstring>

#include "zelvankor/entry_points.h"
#include "services/char_code_at.h"
#include "services/format_fixed.h"
#include "services/larger_of.h"
#include "services/round_half_up.h"
#include "services/x87_extended.h"
#include "zelvankor/format_buffer.h"
#include "zelvankor/number_format.h"

#define ZK_FASTCALL __attribute__((fastcall))

namespace {

std::uint64_t BitsAt(const void* slots) {
  std::uint64_t bits;
  std::memcpy(&bits, slots, sizeof bits);
  return bits;
}

}  // namespace

extern "C" {

ZK_FASTCALL std::int32_t ZkCharCodeAtUnits(const char16_t* text, std::int32_t index) {
  return zk::CharCodeAt(text, index);
}

ZK_FASTCALL __attribute__((target("sse2"))) std::int32_t ZkCharCodeAtBlocks(const char16_t* text,
                                                                             std::int32_t index) {
  return zk::CharCodeAtBlocks(text, index);
}

// The CharCodeAt exports call through this, chosen at load.
ZK_FASTCALL std::int32_t (*ZkCharCodeAtEntry)(const char16_t*, std::int32_t) = &ZkCharCodeAtUnits;

// The SSE2 paths of exports.S and what selects them (its .data).
ZK_FASTCALL std::int32_t zk_char_code_at_sse2(const char16_t*, std::int32_t) __asm__("_zk_char_code_at_sse2");
extern std::uint32_t zk_sse2_normal, zk_sse2_page_end, zk_sse2_window;
extern const void* zk_quotient_kernel;
extern const void* zk_per_hundred_ratio_kernel;
void zk_quotient_x87();
void zk_quotient_sse2();
void zk_per_hundred_ratio_x87();
void zk_per_hundred_ratio_sse2();

ZK_FASTCALL std::int32_t ZkRoundHalfUp(const void* x) {
  return zk::RoundHalfUpBits(BitsAt(x));
}

ZK_FASTCALL const void* ZkLargerOf(const void* a, const void* b) {
  return zk::LargerOfTakesB(BitsAt(a), BitsAt(b)) ? b : a;
}

ZK_FASTCALL void ZkToExtended(const void* x, void* out) {
  const auto extended = zk::ToExtended(BitsAt(x));
  std::memcpy(out, extended.data(), extended.size());
}

ZK_FASTCALL const char16_t* ZkFormatFixed(const void* x, std::int32_t decimals) {
  char16_t* buffer = zk::ThreadFormatBuffer();
  if (buffer == nullptr) return u"";  // out of memory on this thread's first call
  zk::FormatFixedBits(BitsAt(x), decimals, zk::CurrentNumberFormat().decimal_separator, buffer);
  return buffer;
}

}  // extern "C"

void zk::UseSse2(bool sse2) noexcept {
  ZkCharCodeAtEntry = sse2 ? &zk_char_code_at_sse2 : &ZkCharCodeAtUnits;
  zk_sse2_normal = sse2 ? 0x7FE00000u : 0;
  zk_sse2_page_end = sse2 ? 4096u : 0;
  zk_sse2_window = sse2 ? 512u << 21 : 0;
  zk_quotient_kernel = sse2 ? reinterpret_cast<const void*>(&zk_quotient_sse2)
                            : reinterpret_cast<const void*>(&zk_quotient_x87);
  zk_per_hundred_ratio_kernel = sse2 ? reinterpret_cast<const void*>(&zk_per_hundred_ratio_sse2)
                                     : reinterpret_cast<const void*>(&zk_per_hundred_ratio_x87);
}
