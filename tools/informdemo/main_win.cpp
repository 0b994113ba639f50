// informdemo: calls ShowInform once with the real shell as opener.
// Its command line: kUsage below (what --help prints).
#include <windows.h>

#include <cstring>
#include <string>

#include "agent/inform_dlg_win.h"
#include "sys/tool_info_win.h"

// What --help prints.
const char kUsage[] =
    "informdemo: calls ShowInform once with the real shell as opener.\n"
    "\n"
    "  informdemo.exe [--press] [--body TEXT] ADDRESS\n"
    "\n"
    "Without --body the page is empty (ShowInform opens the address at once or\n"
    "does nothing). With a body the page is shown and the demo answers it\n"
    "itself once it is up: --press clicks its button (the window closes\n"
    "without one), otherwise it closes the window. A page still up after 20 s\n"
    "is closed and \"timeout=1\" printed.\n"
    "Prints \"button=0|1\" when a page was up (whether it had a button) and\n"
    "\"result=0|1\" (ShowInform's result), and exits with the result.\n";

namespace {

// A WinMain program has a standard output handle only when its caller supplies one, for example by
// redirecting it; without one the line is silently dropped.
void Out(const std::string& line) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  const std::string s = line + "\n";
  DWORD written = 0;
  WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
}

// Set by --press; Answer reads it to choose between clicking the page's button and closing the
// page.
bool g_press = false;
// Makes Answer act at most once; later timer ticks return at once until main kills the timer.
bool g_answered = false;
// Stays -1 until Answer sees a visible page, so main prints "button=" only when a page was really
// up.
int g_button = -1;
// Tick count taken just before the timer starts; the deadline is measured from it.
DWORD g_started = 0;
constexpr DWORD kDeadlineMs = 20000;

// Stops the enumeration by returning FALSE at the first window whose class equals
// au::kInformWindowClass, and stores that window through the LPARAM.
BOOL CALLBACK FindInform(HWND h, LPARAM found) {
  char cls[32] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (lstrcmpA(cls, au::kInformWindowClass) != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = h;
  return FALSE;
}

// Finds the first child whose class is "Button", compared without regard to case; other children
// are skipped.
BOOL CALLBACK FindButton(HWND h, LPARAM found) {
  char cls[16] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (lstrcmpiA(cls, "Button") != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = h;
  return FALSE;
}

// Runs inside the page's own loop.
void CALLBACK Answer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_answered) return;
  HWND page = nullptr;
  // Only this thread's windows are searched, because ShowInform runs its page on this thread.
  EnumThreadWindows(GetCurrentThreadId(), FindInform, reinterpret_cast<LPARAM>(&page));
  if (!page) return;
  // The unsigned subtraction stays correct when GetTickCount wraps. The deadline is checked before
  // visibility, so a page that is never shown is still closed.
  if (GetTickCount() - g_started > kDeadlineMs) {
    Out("timeout=1");
    g_answered = true;
    PostMessageA(page, WM_CLOSE, 0, 0);
    return;
  }
  // The button search waits until the page is visible, so g_button describes the page as it is
  // shown.
  if (!IsWindowVisible(page)) return;
  HWND button = nullptr;
  EnumChildWindows(page, FindButton, reinterpret_cast<LPARAM>(&button));
  g_button = button ? 1 : 0;
  g_answered = true;
  // BM_CLICK is sent, not posted, so the button's own handling runs before this callback returns.
  if (g_press && button)
    SendMessageA(button, BM_CLICK, 0, 0);
  else
    PostMessageA(page, WM_CLOSE, 0, 0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // When AnswerToolSwitch reports that it handled the command line (such as --help printing
  // kUsage), the demo exits 0 without showing anything.
  if (toolinfo::AnswerToolSwitch(__argc, __argv, "informdemo", kUsage)) return 0;
  std::string body, address;
  // Any argument that is not a known option replaces the address, so the last one wins; a trailing
  // "--body" with no value becomes the address.
  for (int i = 1; i < __argc; ++i) {
    const char* a = __argv[i];
    if (std::strcmp(a, "--press") == 0)
      g_press = true;
    else if (std::strcmp(a, "--body") == 0 && i + 1 < __argc)
      body = __argv[++i];
    else
      address = a;
  }
  g_started = GetTickCount();
  // A thread timer with no window: its callback runs from any loop on this thread that dispatches
  // WM_TIMER, including ShowInform's, every 50 ms.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, Answer);
  const bool result = au::ShowInform(nullptr, "New Version", "Download", DEFAULT_CHARSET, 8,
                                     "Tahoma", false, 300, 400, address, body);
  KillTimer(nullptr, timer);
  if (g_button >= 0) Out("button=" + std::to_string(g_button));
  Out("result=" + std::to_string(result ? 1 : 0));
  // The exit code repeats the printed result: 1 when ShowInform returned true, 0 otherwise.
  return result ? 1 : 0;
}
