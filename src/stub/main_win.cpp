// stub.exe entry point: the program body, ended with the exit code that the
// setup run stored (the engine's), 0 otherwise.
#include <windows.h>

#include "stub/stub_start_win.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return static_cast<int>(StubProgramBody());
}
