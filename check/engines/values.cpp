/*
 * Converts between doubles and the 80-bit x87 register images that exported routines leave on the
 * FPU stack, and formats doubles, images, integers and UTF-16 texts for reports. LoadedAsX87 lets
 * the processor produce the reference image. AsDoubleBits maps an image back to a double only when
 * no bit of it would be lost. ReadText and WhyNoText share one walk over raw 32-bit addresses that
 * reads memory only after VirtualQuery reports it committed and readable; one keeps the text, the
 * other the reason it failed. Wide and Utf8 convert through the Win32 UTF-8 code page.
 */
#include "check/engines/values.h"

#include <windows.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zk::check {

// fldl loads the 64-bit double into ST(0), and fstpt stores and pops it in the 10-byte extended
// form. fnclex then clears any exception flag the load raised, such as invalid for a signalling
// NaN, so it does not stay set for later FPU work.
X87Image LoadedAsX87(std::uint64_t double_bits) {
  X87Image image{};
  // The processor is the reference here, not any conversion of this project's own.
  asm volatile("fldl %1\n\tfstpt %0\n\tfnclex" : "=m"(image) : "m"(double_bits));
  return image;
}

X87Image LoadedAsX87(double d) { return LoadedAsX87(Bits(d)); }

std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

namespace {

// Fields of an 80-bit extended value. Unlike a double, its significand stores the integer bit
// explicitly, in bit 63.
struct Extended {
  bool negative;
  int exponent;              // biased, 15 bits
  std::uint64_t significand; // explicit integer bit
};

// Bytes 0 to 7 hold the significand little-endian, and bytes 8 and 9 hold the sign bit and the
// 15-bit exponent. The memcpy relies on the host being little-endian, as x86 is.
Extended Split(const X87Image& image) {
  Extended e;
  std::memcpy(&e.significand, image.data(), 8);
  const unsigned top = image[8] | (image[9] << 8);
  e.negative = (top & 0x8000) != 0;
  e.exponent = static_cast<int>(top & 0x7FFF);
  return e;
}

// The 52 fraction bits of a double.
constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;

}  // namespace

bool IsNaN(const X87Image& image) {
  const Extended e = Split(image);
  // A NaN has an all-ones exponent and some significand bit below the integer bit set. Shifting
  // left drops bit 63, so infinity, which has only bit 63 set, is not counted as a NaN.
  return e.exponent == 0x7FFF && (e.significand << 1) != 0;
}

std::optional<std::uint64_t> AsDoubleBits(const X87Image& image) {
  const Extended e = Split(image);
  const std::uint64_t sign = e.negative ? std::uint64_t{1} << 63 : 0;
  if (e.exponent == 0x7FFF) {
    if ((e.significand << 1) == 0) return sign | 0x7FF0'0000'0000'0000;  // infinity
    // A NaN fits a double only if the 11 lowest significand bits are zero, since a double keeps
    // just the 52 bits from bit 62 down to bit 11.
    if ((e.significand & 0x7FF) != 0) return std::nullopt;             // payload too long
    return sign | 0x7FF0'0000'0000'0000 | ((e.significand >> 11) & kFraction);
  }
  // A zero significand is a signed zero only with exponent 0. With any other exponent it is a form
  // that no double represents.
  if (e.significand == 0) return e.exponent == 0 ? std::optional(sign) : std::nullopt;
  if (e.exponent != 0 && (e.significand >> 63) == 0) return std::nullopt;  // unnormal
  // Normalising shifts until bit 63 is set, and for a normal extended value the shift is 0. For
  // example, 1.5 has exponent 0x3FFF and significand 0xC000000000000000, so power is 0 and the
  // result is 0x3FF8000000000000.
  const int shift = std::countl_zero(e.significand);
  const std::uint64_t m = e.significand << shift;
  const int power = (e.exponent == 0 ? -16382 : e.exponent - 16383) - shift;  // m / 2^63 * 2^power
  if (power > 1023) return std::nullopt;
  if (power >= -1022) {
    // In the normal double range, the 11 bits below the 52-bit fraction must be zero; otherwise
    // the value is not exactly a double.
    if ((m & 0x7FF) != 0) return std::nullopt;
    return sign | (static_cast<std::uint64_t>(power + 1023) << 52) | ((m >> 11) & kFraction);
  }
  // Subnormal double: the lowest subnormal bit is worth 2^-1074 and bit 0 of m is worth
  // 2^(power-63), so the shift is -(power+1011). The smallest subnormal comes back with power
  // -1074 and m = 2^63, so drop is 63 and the result is 1.
  const int drop = -(power + 1011);  // bits below 2^-1074
  // More than 63 bits to drop means the value lies below 2^-1074, and a nonzero dropped bit means
  // it is not a multiple of it. In either case no double holds it exactly, and the short-circuit
  // avoids a shift of 64 or more.
  if (drop > 63 || (m & ((std::uint64_t{1} << drop) - 1)) != 0) return std::nullopt;
  return sign | (m >> drop);
}

std::string DescribeDouble(std::uint64_t bits) {
  const double d = std::bit_cast<double>(bits);
  char buf[64];
  // A NaN is printed with its bit pattern so its payload and sign stay visible; to_chars alone
  // would print only "nan".
  if (std::isnan(d)) {
    std::snprintf(buf, sizeof buf, "NaN (0x%016llX)", static_cast<unsigned long long>(bits));
    return buf;
  }
  // to_chars with no format gives the shortest text that reads back as the same double, such as
  // "2.5" or "-0".
  const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
  return std::string(buf, end);
}

std::string DescribeX87(const X87Image& image) {
  // An image that is not exactly a double is shown as all ten bytes, starting with the
  // sign-and-exponent byte.
  if (const auto bits = AsDoubleBits(image)) return DescribeDouble(*bits);
  std::string out = "0x";
  char buf[4];
  for (int i = 9; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", image[i]);
    out += buf;
  }
  return out + " (not a double)";
}

std::string Hex32(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(value));
  return buf;
}

std::string Hex16(std::uint16_t value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(value));
  return buf;
}

std::string Quote(std::u16string_view text, std::size_t max_units) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < max_units; ++i) {
    const char16_t c = text[i];
    // Quotes and backslashes are escaped so the closing quote stays unambiguous.
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out += '"';
  // The ellipsis marks only a real cut: a text of exactly max_units units is shown whole, with no
  // "...".
  if (text.size() > max_units) out += "...";
  return out;
}

namespace {

// The walk behind both ReadText and WhyNoText. When `why` is given it receives the failure reason,
// and it is left untouched on success, so WhyNoText returns empty.
std::optional<std::u16string> ReadTextOr(std::uint32_t address, std::size_t max_units, std::string* why) {
  const auto fail = [&](std::string reason) -> std::optional<std::u16string> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  if (address == 0) return fail("a null pointer");
  // UTF-16 code units are 2 bytes wide, so an odd start would read them misaligned.
  if (address % 2 != 0) return fail("an odd address");
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  std::u16string text;
  auto at = static_cast<std::uintptr_t>(address);
  // Each pass queries the region that holds `at` and reads up to that region's end. A text that
  // spans regions with different protections is therefore checked region by region.
  while (text.size() < max_units) {
    MEMORY_BASIC_INFORMATION region;
    // Guard and no-access pages are refused even inside a committed region, because touching a
    // guard page raises its one-time exception.
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0 ||
        region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 ||
        (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
      return fail("unreadable memory at " + Hex32(static_cast<std::uint32_t>(at)));
    }
    // Regions are page-aligned, so an even address never straddles two of them.
    const auto end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    for (; at < end && text.size() < max_units; at += 2) {
      const char16_t c = *reinterpret_cast<const char16_t*>(at);
      if (c == u'\0') return text;
      text.push_back(c);
    }
  }
  // Reached only after max_units units were read without finding a NUL.
  return fail("no NUL within " + std::to_string(max_units) + " code units");
}

}  // namespace

std::optional<std::u16string> ReadText(std::uint32_t address, std::size_t max_units) {
  return ReadTextOr(address, max_units, nullptr);
}

// The text itself is thrown away; only the reason is kept.
std::string WhyNoText(std::uint32_t address, std::size_t max_units) {
  std::string why;
  ReadTextOr(address, max_units, &why);
  return why;
}

std::wstring Wide(std::string_view utf8) {
  // An empty input returns early, so the API is never called with a zero length.
  if (utf8.empty()) return {};
  // The first call measures the output in wide characters and the second fills a buffer of that
  // size. With flags 0, invalid input is not reported as an error.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The same two-call pattern: measure the output in bytes, then fill it.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace zk::check
