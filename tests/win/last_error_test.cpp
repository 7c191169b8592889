// The thread's last-error value (GetLastError) is the host's: no export may change it, a
// thread's first FormatFixed call (which sets up the thread's text buffer through kernel32)
// included.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

#include "tests/win/sample_frames.h"
#include "tests/win/test_support.h"

namespace zk::test {
namespace {

class LastError : public DllSuite {};

DWORD WINAPI RunBody(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}

// On a thread of its own, so that the first call it makes is that thread's first.
void OnFreshThread(std::function<void()> body) {
  HANDLE thread = CreateThread(nullptr, 0, &RunBody, &body, 0, nullptr);
  ASSERT_NE(thread, nullptr) << "CreateThread failed: " << GetLastError();
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// Values no kernel32 call that succeeds would leave behind.
const DWORD kMarkers[] = {0xE0A5A5A5, ERROR_INVALID_PARAMETER};

TEST_F(LastError, NoExportChangesItFromItsFirstCallOnAThread) {
  int calls = 0;
  for (const ExportRow& row : kCatalogue) {
    const void* fn = dll().Bind(row);
    ASSERT_NE(fn, nullptr) << row.Name();
    OnFreshThread([&] {
      int k = 0;
      for (const auto& frame : SampleFrames(row)) {
        const DWORD marker = kMarkers[k++ % std::size(kMarkers)];
        probe::Call call;
        call.fn = fn;
        call.slots = frame;
        SetLastError(marker);
        const probe::Result r = probe::Run(call);
        const DWORD after = GetLastError();
        EXPECT_EQ(r.raised, 0u) << row.Name();
        EXPECT_EQ(after, marker) << row.Name() << (k == 1 ? ", the thread's first call" : "") << std::hex
                                 << ": last error 0x" << after << ", 0x" << marker << " before";
        ++calls;
      }
    });
  }
  RecordProperty("calls", calls);
}

}  // namespace
}  // namespace zk::test
