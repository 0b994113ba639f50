// msgboxdemo: shows one markup message box and exits with its result.
// Its command line: kUsage below (what --help prints).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/tool_info_win.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"

// What --help prints.
const char kUsage[] =
    "msgboxdemo: shows one markup message box and exits with its result.\n"
    "\n"
    "  msgboxdemo.exe [options] TEXT [TITLE]\n"
    "    --call box|error|attention|confirm|okcancel   (default box = MsgBoxX)\n"
    "    --mode 0|1|2        mode of MsgBoxX and the wrappers (default 0)\n"
    "    --style HEX         style word for --call box (default 0)\n"
    "    --charset N         character set handed to the call (default 0)\n"
    "    --buttons LIST      button texts ('|'-list; default: the built-in list)\n"
    "    --font FACE,SIZE,CHARSET   SetMsgBoxFont before the box\n"
    "    --owner CLASS       open a window of that class and pass it as owner\n"
    "    --active CLASS      open a window of that class, active at the call\n"
    "    --report-menu       print the box's Close menu state once it is up\n"
    "Prints \"result=N\" (box: the button result; confirm/okcancel: 1 or 0;\n"
    "error/attention: 0), \"owner_enabled=0|1\" when a window was opened, and\n"
    "exits with N.\n";

namespace {

// A WinMain program has no standard output unless its caller provides one; without a handle the
// line is dropped.
void Out(const std::string& line) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  std::string s = line + "\n";
  DWORD written = 0;
  WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
}

// Read by a hook on the box's loop: the first message the loop takes once
// the box is up comes before any key is handled, whatever a driver sends and
// however slow the machine, so the report never misses an open box.
HHOOK g_menu_hook = nullptr;

// This thread's box: other programs may show boxes on the same desktop.
BOOL CALLBACK FindOwnBox(HWND h, LPARAM found) {
  // The 32-byte buffer holds "KMsgBox" in full. The first window with exactly that class ends the
  // search.
  char cls[32] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (lstrcmpA(cls, "KMsgBox") != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = h;
  return FALSE;
}

// WH_GETMESSAGE hook procedure: it runs for each message this thread's loops take. On each call it
// searches this thread's windows for the box, and it reports once the box is visible.
LRESULT CALLBACK ReportMenu(int code, WPARAM w, LPARAM l) {
  // The handle is copied before g_menu_hook is cleared; the cleared global then keeps any later
  // call from reporting a second time.
  HHOOK self = g_menu_hook;
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindOwnBox, reinterpret_cast<LPARAM>(&box));
  // A negative code must be passed on without any processing, as the hook rules require.
  if (code >= 0 && self && box && IsWindowVisible(box)) {
    g_menu_hook = nullptr;
    UnhookWindowsHookEx(self);  // once is enough; the hook ends with its report
    // GetMenuState returns -1 when the system menu has no SC_CLOSE item, printed as "missing".
    // Otherwise the MF_GRAYED bit chooses between "grayed" and "enabled".
    const UINT state = GetMenuState(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND);
    Out(std::string("close_menu=") + (state == static_cast<UINT>(-1) ? "missing"
                                      : (state & MF_GRAYED)         ? "grayed"
                                                                     : "enabled"));
  }
  return CallNextHookEx(nullptr, code, w, l);
}

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Registers a class under the given name and creates a visible, captioned window with a system
// menu at (20,20), 492 by 110 pixels. It returns null when creation fails.
HWND OpenWindow(const std::string& cls) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = OwnerProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = cls.c_str();
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, cls.c_str(), "msgboxdemo owner",
                           WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 20, 20, 492, 110,
                           nullptr, nullptr, wc.hInstance, nullptr);
  if (h) {
    // The window is brought to the foreground and made active, so it is the active window when the
    // box is called.
    SetForegroundWindow(h);
    SetActiveWindow(h);
    YieldX(0);
  }
  return h;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (toolinfo::AnswerToolSwitch(__argc, __argv, "msgboxdemo", kUsage)) return 0;
  std::string call = "box", text, title, buttons, owner_class, active_class;
  int mode = 0, charset = 0;
  uint32_t style = 0;
  bool report_menu = false;
  int positional = 0;
  for (int i = 1; i < __argc; ++i) {
    std::string a = __argv[i];
    // An option given last with no value falls through to the positional branches; for example, a
    // trailing "--mode" becomes TEXT or TITLE. A third positional argument is ignored.
    const bool has_value = i + 1 < __argc;
    if (a == "--call" && has_value) call = __argv[++i];
    else if (a == "--mode" && has_value) mode = atoi(__argv[++i]);
    else if (a == "--style" && has_value) style = static_cast<uint32_t>(strtoul(__argv[++i], nullptr, 16));
    else if (a == "--charset" && has_value) charset = atoi(__argv[++i]);
    else if (a == "--buttons" && has_value) buttons = __argv[++i];
    else if (a == "--owner" && has_value) owner_class = __argv[++i];
    else if (a == "--active" && has_value) active_class = __argv[++i];
    else if (a == "--report-menu") report_menu = true;
    else if (a == "--font" && has_value) {
      std::string f = __argv[++i];
      // "Tahoma,9,0" gives face Tahoma, size 9 and character set 0. "Tahoma,9" leaves c2 at npos,
      // so the set is DEFAULT_CHARSET. "Tahoma" alone gives size 0. The font is set during
      // parsing, before any box.
      size_t c1 = f.find(','), c2 = c1 == std::string::npos ? c1 : f.find(',', c1 + 1);
      std::string face = f.substr(0, c1);
      int size = c1 == std::string::npos ? 0 : atoi(f.c_str() + c1 + 1);
      int cs = c2 == std::string::npos ? DEFAULT_CHARSET : atoi(f.c_str() + c2 + 1);
      SetMsgBoxFont(face, size, cs);
    } else if (positional == 0) {
      text = a;
      ++positional;
    } else if (positional == 1) {
      title = a;
      ++positional;
    }
  }

  // Windows opened here live until the end of the program.
  WindowHandle window;
  // --owner takes precedence over --active when both are given, so only one window is ever opened.
  if (!owner_class.empty()) window.reset(OpenWindow(owner_class));
  else if (!active_class.empty()) window.reset(OpenWindow(active_class));
  // Only with --owner is the window passed as owner. With --active, or with neither option,
  // MsgOwner is built from the mode number, and the opened window is merely the active one at the
  // call.
  MsgOwner who = owner_class.empty() ? MsgOwner(mode) : MsgOwner(window.get());
  // The hook covers only this thread, which is where the box runs its loop.
  if (report_menu) g_menu_hook = SetWindowsHookExA(WH_GETMESSAGE, ReportMenu, nullptr, GetCurrentThreadId());

  int result = 0;
  // The results of error and attention are not used, so result stays 0 for them.
  if (call == "error") MsgError(who, text, title, charset, buttons);
  else if (call == "attention") MsgAttention(who, text, title, charset, buttons);
  else if (call == "confirm") result = MsgConfirm(who, text, title, charset, buttons) ? 1 : 0;
  else if (call == "okcancel") result = MsgOkCancel(who, text, title, charset, buttons) ? 1 : 0;
  else result = MsgBoxX(who, text, title, style, charset,
                        buttons.empty() ? std::string(DefaultButtonTexts) : buttons);

  Out("result=" + std::to_string(result));
  // The owner's state is checked after the box has closed: a window the box left disabled prints
  // 0.
  if (window) Out(std::string("owner_enabled=") + (IsWindowEnabled(window.get()) ? "1" : "0"));
  return result;
}
