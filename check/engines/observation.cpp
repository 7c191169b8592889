/*
 * Turns what a probed call left behind into words for reports. Exception codes become hex plus a
 * known name, and integers returned in EAX are shown according to the export's family. A
 * stack-pointer change becomes a phrase, and the four registers a callee must preserve are paired
 * as before and after values. Each function reads only its arguments.
 */
#include "check/engines/observation.h"

#include "check/engines/values.h"

namespace zk::check {
namespace {

// Maps the Windows exception codes the engines are likely to meet to a short name. Any other code
// gives an empty string, which DescribeException reads as "no name".
std::string ExceptionName(std::uint32_t code) {
  switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000094: return "integer division by zero";
    case 0xC0000095: return "integer overflow";
    case 0xC000008E: return "x87 division by zero";
    case 0xC000008F: return "x87 inexact result";
    case 0xC0000090: return "x87 invalid operation";
    case 0xC0000091: return "x87 overflow";
    case 0xC0000092: return "x87 stack check";
    case 0xC0000093: return "x87 underflow";
    case 0xC00000FD: return "stack overflow";
    case 0xC0000409: return "stack buffer overrun";
    case 0x80000003: return "breakpoint";
    case 0xE06D7363: return "C++ exception";
    case 0x0EEDFADE: return "Delphi exception";
    default: return "";
  }
}

}  // namespace

std::string DescribeException(std::uint32_t code) {
  const std::string name = ExceptionName(code);
  // An unknown code keeps only its hex form: 0xE0000001 gives just "0xE0000001", with no
  // parentheses.
  return Hex32(code) + (name.empty() ? "" : " (" + name + ")");
}

std::string DescribeInt(const ExportRow& row, std::int32_t value) {
  // PassInt shows the raw word, so -1 appears as 0xFFFFFFFF. Every other family shows it signed,
  // as -1.
  return row.family == Family::PassInt ? Hex32(static_cast<std::uint32_t>(value)) : std::to_string(value);
}

std::string DescribeStackChange(int bytes_removed) {
  // The sign picks the phrase and the magnitude is printed: -4 becomes "left 4 bytes more on the
  // stack", and 1 becomes "removed 1 byte".
  const int n = bytes_removed < 0 ? -bytes_removed : bytes_removed;
  const std::string bytes = std::to_string(n) + (n == 1 ? " byte" : " bytes");
  return bytes_removed < 0 ? "left " + bytes + " more on the stack" : "removed " + bytes;
}

std::array<SavedRegister, 4> SavedRegisters(const probe::Result& r) {
  // The order is fixed as EBX, ESI, EDI, EBP. The names point at string literals, so they outlive
  // the returned array.
  return {{{"EBX", r.before.ebx, r.after.ebx},
           {"ESI", r.before.esi, r.after.esi},
           {"EDI", r.before.edi, r.after.edi},
           {"EBP", r.before.ebp, r.after.ebp}}};
}

}  // namespace zk::check
