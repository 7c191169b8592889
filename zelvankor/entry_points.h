// Set-up of the entry points the export routines call (zelvankor/entry_points.cpp).
#pragma once

namespace zk {

// Process attach: whether the processor has SSE2. The paths that use it (CharCodeAt's
// scans, the joining of doubles written as two words) are chosen here; until then, and
// without SSE2, the exports take paths of plain x86 and x87 instructions.
void UseSse2(bool sse2) noexcept;

}  // namespace zk
