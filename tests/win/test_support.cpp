/*
 * Locates, loads and binds the library under test, runs its exports through probe, and checks the
 * results. DllSuite keeps one LoadedDll in a file-scope pointer that exists from SetUpTestSuite to
 * TearDownTestSuite, so dll() and Call work only between those two calls. Other helpers read and
 * set the thread's x87 control word with inline assembly, turn doubles into their bit patterns and
 * 80-bit images, and measure heap bytes and open handles for leak tests.
 */
#include <gtest/gtest.h>

#include "tests/win/test_support.h"

#include <bit>
#include <cstdlib>
#include <memory>
#include <vector>

#include "services/x87_extended.h"

namespace zk::test {

std::wstring SiblingPath(const wchar_t* name) {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring dir(exe, n);
  // If the path has no separator, npos + 1 wraps to 0, so dir becomes empty and the result is just
  // the name.
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return dir + name;
}

std::wstring DllPath() {
  // An empty ZK_DLL counts as unset.
  if (const wchar_t* path = _wgetenv(L"ZK_DLL"); path != nullptr && *path != 0) return path;
  return SiblingPath(L"zelvankor.dll");
}

LoadedDll::LoadedDll() : LoadedDll(DllPath()) {}

LoadedDll::LoadedDll(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {
  // A load failure is recorded rather than thrown, and afterwards Bind answers null for every row.
  if (module_ == nullptr) ADD_FAILURE() << "LoadLibrary failed: " << GetLastError();
}

LoadedDll::~LoadedDll() {
  if (module_ != nullptr) FreeLibrary(module_);
}

const void* LoadedDll::Bind(const ExportRow& row) const {
  if (module_ == nullptr) return nullptr;
  return reinterpret_cast<const void*>(GetProcAddress(module_, row.Name().c_str()));
}

namespace {
// This is null outside a running suite, and dll() dereferences it without a check.
std::unique_ptr<LoadedDll> g_suite_dll;
}

void DllSuite::SetUpTestSuite() { g_suite_dll = std::make_unique<LoadedDll>(); }
void DllSuite::TearDownTestSuite() { g_suite_dll.reset(); }
const LoadedDll& DllSuite::dll() { return *g_suite_dll; }

probe::Result DllSuite::Call(const ExportRow& row, std::vector<std::uint32_t> slots,
                             std::uint16_t control_word) {
  probe::Call call;
  call.fn = dll().Bind(row);
  EXPECT_NE(call.fn, nullptr) << row.Name();
  if (call.fn == nullptr) return {};
  // A frame shorter than the row's slot count is padded with zeros, and a longer one is kept
  // whole: two slots given for a four-slot row become {a, b, 0, 0}.
  slots.resize(std::max<std::size_t>(slots.size(), static_cast<std::size_t>(row.slots)));
  call.slots = std::move(slots);
  call.control_word = control_word;
  return probe::Run(call);
}

const ExportRow& RowByTail(std::string_view tail) {
  for (const ExportRow& row : kCatalogue) {
    if (row.tail == tail) return row;
  }
  ADD_FAILURE() << "no catalogue row " << tail;
  // The first row is returned only so the caller still gets a reference; the test has already
  // failed.
  return kCatalogue[0];
}

probe::ControlWord ControlWord() {
  std::uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void SetControlWord(std::uint16_t cw) {
  // fnclex runs first so that flags already pending cannot raise at the next waiting instruction
  // once fldcw unmasks them.
  asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
  EXPECT_EQ(ControlWord(), cw) << "the thread's control word did not take";
}

std::array<std::uint8_t, 10> Extended(double d) { return ToExtended(Bits(d)); }
std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

void ExpectBindingRules(const ExportRow& row, const probe::Result& r) {
  EXPECT_TRUE(r.started_as_asked) << row.Name() << " started with control word " << r.start_control_word
                                  << std::hex << ", status word 0x" << r.start_status_word << std::dec << ", "
                                  << r.start_depth << " values on the x87 stack";
  EXPECT_EQ(r.raised, 0u) << row.Name() << std::hex << ": raised 0x" << r.raised;
  if (r.raised != 0) return;  // the state after an exception is not observable
  EXPECT_EQ(r.bytes_removed, row.BytesRemoved()) << row.Name();
  EXPECT_TRUE(r.RegistersPreserved()) << row.Name();
  // Only families whose result comes back in ST0 may leave a value on the x87 stack, and they must
  // leave exactly one.
  EXPECT_EQ(r.x87_depth, ResultChannel(row.family) == Channel::St0 ? 1 : 0) << row.Name();
  EXPECT_FALSE(r.ExceptionPending()) << row.Name() << " status " << std::hex << r.status_word;
  // On a real unit a set flag whose exception is unmasked always comes with ES and raises at the
  // next waiting instruction; an emulator may keep ES as it was loaded, so both are checked.
  EXPECT_EQ(r.Flags() & ~r.control_word.bits & 0x3F, 0)
      << row.Name() << " left an unmasked flag set: status " << std::hex << r.status_word << ", control "
      << r.control_word;
}

std::size_t HeapBytesInUse() {
  std::vector<HANDLE> heaps(256);
  const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  std::size_t total = 0;
  // GetProcessHeaps reports the full heap count even when it exceeds 256, so the loop also stops
  // at the vector's size.
  for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      // Only busy entries count, so free blocks and region headers add nothing.
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

int HandleCount() {
  // Handle values are multiples of 4 and handed out from the lowest free one, so every
  // open handle lies below a few times the value of a new one.
  HANDLE marker = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // For example, a marker at 0x100 gives a limit of 0x400 + 4096 = 5120, so 1280 values are
  // probed.
  const auto highest = reinterpret_cast<std::uintptr_t>(marker) * 4 + 4096;
  int open = 0;
  for (std::uintptr_t value = 4; value <= highest; value += 4) {
    DWORD flags;
    open += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
  }
  CloseHandle(marker);
  return open - 1;  // not the marker
}

std::u16string TextAt(std::uint32_t address) {
  if (address == 0) return u"<null>";
  // The string is read up to its terminating zero, treating the 32-bit value as a pointer in this
  // process.
  return reinterpret_cast<const char16_t*>(address);
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

}  // namespace zk::test
