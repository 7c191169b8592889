// Exports that really fault, as on Windows: an access violation through a bad pointer, an
// unmasked x87 exception raised by the unit itself, and a stack overflow. The probe must
// report each as raised and the next call must answer as usual. Under qemu-user a hardware
// fault makes Wine spin instead of raising, so scripts/wine-run.sh leaves this suite out
// there; it runs where 32-bit code runs natively.
#include <gtest/gtest.h>

#include <functional>

#include "tests/win/test_support.h"

namespace zk::test {
namespace {

// zk_faulting.dll (check/CMakeLists.txt): zelvankor.dll with these rows made to fault.
struct Fault {
  std::string_view tail;
  std::uint32_t code;
  const char* what;
};
const Fault kFaults[] = {
    {"i1IiIII1ii", 0xC0000005, "access violation"},
    {"IiiIIIIi11", 0xC000008E, "x87 division by zero, unmasked"},
    {"iiI1i1IIii", 0xC00000FD, "stack overflow"},
};

DWORD WINAPI RunBody(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}

// On a thread of its own, so a stack overflow leaves the test thread's guard page in place.
void OnFreshThread(std::function<void()> body) {
  HANDLE thread = CreateThread(nullptr, 0, &RunBody, &body, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

TEST(RealFaults, TheProbeReportsEachFaultAndTheNextCallAnswers) {
  LoadedDll dll(SiblingPath(L"zk_faulting.dll"));
  ASSERT_NE(dll.module(), nullptr);
  const ExportRow& good = RowByTail("IiiiiII11i");  // ConstInt 123, one slot
  for (const Fault& fault : kFaults) {
    const ExportRow& row = RowByTail(fault.tail);
    OnFreshThread([&] {
      probe::Call call;
      call.fn = dll.Bind(row);
      ASSERT_NE(call.fn, nullptr) << fault.tail;
      call.slots = MarkedFrame(std::max(row.slots, 4));
      const probe::Result r = probe::Run(call);
      EXPECT_EQ(r.raised, fault.code) << fault.what << std::hex << ": raised 0x" << r.raised;

      const std::uint16_t before = ControlWord().bits;
      call.fn = dll.Bind(good);
      call.slots = MarkedFrame(good.slots);
      const probe::Result after = probe::Run(call);
      EXPECT_EQ(after.raised, 0u) << "after " << fault.what;
      EXPECT_EQ(after.eax, 123u) << "after " << fault.what;
      EXPECT_EQ(after.bytes_removed, good.BytesRemoved()) << "after " << fault.what;
      EXPECT_EQ(ControlWord(), before) << "the fault changed the thread's control word";
    });
  }
}

}  // namespace
}  // namespace zk::test
