// CharCodeAt on texts that end right before a page the process may not read: the exports
// must read nothing past the aligned 16-byte block that holds the terminator, at every
// alignment of the text (odd addresses included) and on both of the routines the library
// chooses between at load (the SSE2 block scan and the unit-by-unit fallback).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <limits>

#include "tests/win/test_support.h"

namespace zk::test {
namespace {

constexpr std::int32_t kMaxIndex = std::numeric_limits<std::int32_t>::max();

// The CharCodeAt exports call their routine through one pointer, set by the load steps. Its
// address is read from the export's indirect call (or jump), and the fallback's address from
// the value the pointer holds in the DLL file, before the load steps chose.
class CharCodeAtEntry {
 public:
  CharCodeAtEntry(HMODULE module, const void* export_routine) : module_(module) {
    const auto* code = static_cast<const std::uint8_t*>(export_routine);
    for (int i = 0; i + 6 <= 24; ++i) {
      if (code[i] == 0xFF && (code[i + 1] == 0x15 || code[i + 1] == 0x25)) {  // call/jmp [abs32]
        std::memcpy(&slot_, code + i + 2, sizeof slot_);
        break;
      }
    }
    if (slot_ == nullptr || !InImage(reinterpret_cast<std::uintptr_t>(slot_))) {
      ADD_FAILURE() << "no indirect call through the module's data in the CharCodeAt export";
      slot_ = nullptr;
      return;
    }
    loaded_ = *slot_;
    fallback_ = FileValue(reinterpret_cast<std::uintptr_t>(slot_));
    if (!InImage(fallback_)) ADD_FAILURE() << std::hex << "the file's entry 0x" << fallback_ << " is not in the image";
  }

  bool ok() const { return slot_ != nullptr && InImage(fallback_); }
  std::uintptr_t loaded() const { return loaded_; }
  std::uintptr_t fallback() const { return fallback_; }
  void Set(std::uintptr_t routine) { *slot_ = routine; }
  void Restore() {
    if (slot_ != nullptr) *slot_ = loaded_;
  }

 private:
  bool InImage(std::uintptr_t address) const {
    const auto base = reinterpret_cast<std::uintptr_t>(module_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return address > base && address - base < nt->OptionalHeader.SizeOfImage;
  }

  // The 32-bit word at `address` of the loaded image as the DLL file holds it, relocated to
  // where the module was loaded.
  std::uintptr_t FileValue(std::uintptr_t address) const {
    const auto base = reinterpret_cast<std::uintptr_t>(module_);
    const std::uint32_t rva = address - base;
    HANDLE file = CreateFileW(DllPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::vector<std::uint8_t> bytes(GetFileSize(file, nullptr));
    DWORD read = 0;
    const bool ok = ReadFile(file, bytes.data(), bytes.size(), &read, nullptr) && read == bytes.size();
    CloseHandle(file);
    if (!ok) return 0;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
    const auto* section = IMAGE_FIRST_SECTION(nt);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
      if (rva < section->VirtualAddress || rva + 4 > section->VirtualAddress + section->SizeOfRawData) continue;
      std::uint32_t value;
      std::memcpy(&value, bytes.data() + section->PointerToRawData + (rva - section->VirtualAddress), 4);
      return value - nt->OptionalHeader.ImageBase + base;
    }
    return 0;
  }

  HMODULE module_;
  std::uintptr_t* slot_ = nullptr;
  std::uintptr_t loaded_ = 0, fallback_ = 0;
};

class CharCodeAtGuarded : public DllSuite {
 protected:
  void SetUp() override {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    area_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(area_, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(area_ + page_, page_, PAGE_NOACCESS, &old));
    MEMORY_BASIC_INFORMATION guard{};
    ASSERT_EQ(VirtualQuery(area_ + page_, &guard, sizeof guard), sizeof guard);
    ASSERT_EQ(guard.Protect, static_cast<DWORD>(PAGE_NOACCESS)) << "the page after the texts must be unreadable";
  }
  void TearDown() override {
    if (area_ != nullptr) VirtualFree(area_, 0, MEM_RELEASE);
  }

  // `length` units and a terminator, ending `slack` bytes before the unreadable page; every
  // other byte of the page is 0xA5, so no unit the text does not hold reads as a terminator,
  // whichever way the bytes are paired.
  const char16_t* Place(int length, int slack) {
    std::memset(area_, 0xA5, page_);
    std::uint8_t* start = area_ + page_ - slack - 2 * (length + 1);
    for (int i = 0; i <= length; ++i) {
      const char16_t unit = i < length ? static_cast<char16_t>(0x2190 + i) : 0;
      std::memcpy(start + 2 * i, &unit, 2);
    }
    return reinterpret_cast<const char16_t*>(start);
  }
  static std::int32_t Expected(int length, std::int32_t index) {
    return index >= 0 && index < length ? 0x2190 + index : 0;
  }

  // Every CharCodeAt row on texts of every start within a block, ending at every distance
  // (0 to 15 bytes) from the unreadable page; returns the number of calls.
  int Sweep(const char* way) {
    int calls = 0;
    const ExportRow& by_slot = RowByTail("IIiI1IIIii");  // text in slot 1, index in slot 2
    for (int slack = 0; slack < 16; ++slack) {
      for (int length = 0; length <= 40; ++length) {
        const char16_t* text = Place(length, slack);
        for (const ExportRow& row : kCatalogue) {
          if (row.family != Family::CharCodeAt) continue;
          const bool full = &row == &by_slot;
          if (!full && (slack > 1 || length > 20)) continue;
          std::vector<std::int32_t> indexes = {row.value};
          if (row.operand2 != 0) {
            indexes = {0, length - 1, length, length + 1, 7, 8, 16, 17};
            if (full) indexes.insert(indexes.end(), {-1, 15, 40, 1000, kMaxIndex});
          }
          for (const std::int32_t index : indexes) {
            std::vector<std::uint32_t> frame = MarkedFrame(row.slots);
            frame[row.operand1 - 1] = reinterpret_cast<std::uint32_t>(text);
            if (row.operand2 != 0) frame[row.operand2 - 1] = static_cast<std::uint32_t>(index);
            const probe::Result r = Call(row, frame);
            EXPECT_EQ(r.raised, 0u) << way << ": " << row.Name() << std::hex << " raised 0x" << r.raised << std::dec
                                    << " on a text of " << length << " units at offset "
                                    << (reinterpret_cast<std::uintptr_t>(text) & 15) << " of its block, ending "
                                    << slack << " bytes before an unreadable page, index " << index;
            if (r.raised == 0) {
              EXPECT_EQ(static_cast<std::int32_t>(r.eax), Expected(length, index))
                  << way << ": " << row.Name() << ", " << length << " units, slack " << slack << ", index " << index;
            }
            ++calls;
          }
        }
      }
    }
    return calls;
  }

  std::size_t page_ = 0;
  std::uint8_t* area_ = nullptr;
};

// The load steps pick the block scan on a processor with SSE2 and keep the unit-by-unit
// routine the file starts with otherwise.
TEST_F(CharCodeAtGuarded, LoadStepsPickTheBlockScanWithSse2) {
  CharCodeAtEntry entry(dll().module(), dll().Bind(RowByTail("IIiI1IIIii")));
  ASSERT_TRUE(entry.ok());
  const bool sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
  RecordProperty("sse2", sse2 ? "yes" : "no");
  if (sse2) {
    EXPECT_NE(entry.loaded(), entry.fallback()) << "the load steps kept the fallback on a processor with SSE2";
  } else {
    EXPECT_EQ(entry.loaded(), entry.fallback()) << "the load steps chose another routine without SSE2";
  }
}

TEST_F(CharCodeAtGuarded, BlockScanReadsNothingPastTheTerminatorsBlock) {
  RecordProperty("calls", Sweep("block scan"));
}

TEST_F(CharCodeAtGuarded, FallbackReadsNothingPastTheTerminator) {
  CharCodeAtEntry entry(dll().module(), dll().Bind(RowByTail("IIiI1IIIii")));
  ASSERT_TRUE(entry.ok());
  entry.Set(entry.fallback());
  const int calls = Sweep("fallback");
  entry.Restore();
  RecordProperty("calls", calls);
}

}  // namespace
}  // namespace zk::test
