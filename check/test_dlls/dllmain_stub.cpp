// The DllMain of the test DLLs that cannot be loaded: zk_dllmain_false.dll refuses,
// zk_dllmain_faults.dll (ZK_DLLMAIN_FAULTS) writes where nothing is mapped first.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
#ifdef ZK_DLLMAIN_FAULTS
  asm volatile("movl $1, 0x10" ::: "memory");
#endif
  return FALSE;
}
