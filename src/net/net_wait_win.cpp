#include "net/net_wait_win.h"

#include <windows.h>

void NetPumpMessages() {
  MSG msg;
  // Bounded: a flood of posted messages must not hold the transfer forever.
  for (int i = 0; i < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      // Leave the quit for the main loop that owns it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void NetWait(uint32_t ms) {
  const DWORD start = GetTickCount();
  NetPumpMessages();
  for (;;) {
    const DWORD passed = GetTickCount() - start;
    if (passed >= ms) break;
    const DWORD left = ms - passed;
    Sleep(left < 10 ? left : 10);
    NetPumpMessages();
  }
}
