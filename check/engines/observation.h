// What both engines, the check and the comparison, call exports under and how they tell
// what a call did.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "exports/catalogue.h"
#include "probe/probe.h"

namespace zk::check {

// Calls under the control word a host thread has: 53-bit precision, nearest, all masked.
inline constexpr std::uint16_t kHostControlWord = 0x027F;

// Told before each call: the case (from 0) or frame (from 1), and the DLL called (0 for
// the one checked, 1 for A, 2 for B), so that whoever watches can say what a call that
// never came back was doing.
using BeforeCall = std::function<void(int item, int side)>;

// A thread whose stack overflowed has no guard page left: nothing more runs on it.
inline constexpr std::uint32_t kStackOverflow = 0xC00000FD;

std::string DescribeException(std::uint32_t code);  // "0xC0000005 (access violation)", "0xE0000001"
// An integer an export returned in EAX: PassInt's raw word in hex, other integers signed.
std::string DescribeInt(const ExportRow& row, std::int32_t value);
// EBX, ESI, EDI and EBP before the call and on return, by name.
struct SavedRegister {
  const char* name;
  std::uint32_t before, after;
};
std::array<SavedRegister, 4> SavedRegisters(const probe::Result& r);
// What a return did to the caller's stack: "removed 8 bytes", or for a routine that
// returns with more on it than it found, "left 4 bytes more on the stack".
std::string DescribeStackChange(int bytes_removed);

}  // namespace zk::check
