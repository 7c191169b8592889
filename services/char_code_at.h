// The UTF-16 code unit at an index of a NUL-terminated text; 0 for a null text, a
// negative index or one at or past the end.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace zk {

inline std::int32_t CharCodeAt(const char16_t* text, std::int32_t index) noexcept {
  // A negative index must not touch the text at all.
  if (index < 0 || text == nullptr) return 0;
  // Scan no further than the index: past the terminator the memory may not be the
  // caller's, and measuring the whole text would give the same answer.
  for (std::int32_t i = 0; i < index; ++i) {
    if (text[i] == u'\0') return 0;
  }
  // A NUL at the index itself is also "past the end", and reads as 0 anyway.
  return static_cast<std::int32_t>(text[index]);  // char16_t zero-extends: no surrogate pairing
}

#if defined(__i386__) || defined(__x86_64__)
// The same answer, looking for the terminator eight units at a time in aligned 16-byte
// blocks. An aligned block never crosses a page, and the scan stops at the block that
// holds the terminator or the index, so it reads no page the text does not reach into.
// Needs SSE2 (every x86-64, and every x86 that runs a current Windows).
__attribute__((target("sse2"))) inline std::int32_t CharCodeAtBlocks(const char16_t* text,
                                                                     std::int32_t index) noexcept {
  if (index < 0 || text == nullptr) return 0;
  const auto address = reinterpret_cast<std::uintptr_t>(text);
  if ((address & 1) != 0) return CharCodeAt(text, index);  // units would straddle the lanes
  // Addresses as 64-bit numbers, so that a huge index cannot wrap around.
  const std::uint64_t target = address + std::uint64_t{2} * static_cast<std::uint32_t>(index);
  std::uintptr_t block = address & ~std::uintptr_t{15};
  unsigned wanted = 0xFFFFu << (address & 15);  // not the bytes before the text
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    const unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero))) & wanted;
    if (nul != 0) {
      const std::uint64_t terminator = block + static_cast<unsigned>(__builtin_ctz(nul));
      return terminator <= target ? 0 : static_cast<std::int32_t>(text[index]);
    }
    if (target < block + std::uint64_t{16}) return static_cast<std::int32_t>(text[index]);
    block += 16;
    wanted = 0xFFFFu;
  }
}
#endif

}  // namespace zk
