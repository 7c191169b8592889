// Set-up of the entry points the export routines call (exports/glue.cpp).
#pragma once

namespace zk {

// Process attach: whether the processor has SSE2, for CharCodeAt's block scan.
void SetBlockScan(bool sse2) noexcept;

}  // namespace zk
