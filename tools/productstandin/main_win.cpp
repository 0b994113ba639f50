// productstandin: plays "the running product" for tests. It owns one
// visible, titled main window and two hidden windows owned by it, logs
// every WM_CLOSE and WM_QUIT it receives, and ends with a code that says
// how it ended.
// Its command line: kUsage below (what --help prints).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "sys/tool_info_win.h"
#include "sys/win_handle.h"

// What --help prints.
const char kUsage[] =
    "productstandin: plays \"the running product\" for tests. It owns one\n"
    "visible, titled main window and two hidden windows owned by it, logs\n"
    "every WM_CLOSE and WM_QUIT it receives, and ends with a code that says\n"
    "how it ended.\n"
    "\n"
    "  productstandin.exe [/log=FILE] [/ignoreclose] [/closetime=MS] [/nowindow] [/title=TEXT]\n"
    "                     [/life=MS]\n"
    "\n"
    "  /log=FILE      append one line per message: \"WM_CLOSE wParam=15 lParam=255\",\n"
    "                 \"WM_QUIT wParam=15 lParam=255\", \"MSG N wParam=W lParam=L\" for\n"
    "                 application messages (WM_APP and up: a notification target),\n"
    "                 plus \"ready pid=N window=H\" (main window handle, decimal;\n"
    "                 0 without one) at start and \"exit code=N\" at the end\n"
    "  /ignoreclose   refuse WM_CLOSE (the window stays)\n"
    "  /closetime=MS  on WM_CLOSE, go on for MS milliseconds (as a program that\n"
    "                 saves its state first) before destroying the window; the\n"
    "                 window keeps answering meanwhile\n"
    "  /nowindow      make no window at all; only the lifetime ends it\n"
    "  /title=TEXT    caption of the main window (default \"Product Stand-In\"),\n"
    "                 up to the next \" /\"\n"
    "  /class=NAME    class of the main window (default \"ProductStandInMain\"), so\n"
    "                 tests running side by side can tell their stand-ins apart\n"
    "  /life=MS       end by itself after MS milliseconds (default 120000), so a\n"
    "                 failed test leaves nothing running for long\n"
    "\n"
    "Started without arguments (as an updater restarts a product: the bare\n"
    "path), it takes its arguments from the file beside it named like the\n"
    "program with the extension \".args\", when there is one.\n"
    "\n"
    "Exit codes: 11 closed by WM_CLOSE, 12 ended by WM_QUIT, 13 lifetime over,\n"
    "2 bad start. A terminated process ends with whatever its killer chose.\n";

namespace {

const char kOwnedClass[] = "ProductStandInOwned";

std::string g_log;
bool g_ignore_close = false;
UINT g_close_ms = 0;
constexpr UINT_PTR kClosingTimer = 7;

void Log(const std::string& line) {
  if (g_log.empty()) return;
  FileHandle f(CreateFileA(g_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return;
  const std::string s = line + "\r\n";
  DWORD written = 0;
  WriteFile(f.get(), s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
}

std::string Params(WPARAM w, LPARAM l) {
  return "wParam=" + std::to_string(static_cast<unsigned long>(w)) +
         " lParam=" + std::to_string(static_cast<long>(l));
}

// Value of "/name=" up to the next " /" or the end; empty when absent.
std::string Switch(const std::string& args, const std::string& name, bool* present) {
  const std::string key = "/" + name + "=";
  size_t at = args.find(key);
  *present = at != std::string::npos;
  if (!*present) return "";
  at += key.size();
  size_t end = args.find(" /", at);
  return args.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool Flag(const std::string& args, const std::string& name) {
  return (args + " ").find("/" + name + " ") != std::string::npos;
}

int g_exit_code = 0;

LRESULT CALLBACK MainProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_CLOSE:
      Log("WM_CLOSE " + Params(w, l));
      if (g_ignore_close) return 0;
      g_exit_code = 11;
      // Closes as ordinary programs do: the window is destroyed and the
      // loop ends on the quit that follows (under Wine the process then
      // lives on for a second or two); with /closetime only after its state
      // is "saved".
      if (g_close_ms > 0 && SetTimer(h, kClosingTimer, g_close_ms, nullptr)) {
        Log("closing");
        return 0;
      }
      DestroyWindow(h);
      return 0;
    case WM_TIMER:
      if (w != kClosingTimer) return DefWindowProcA(h, msg, w, l);
      KillTimer(h, kClosingTimer);
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(g_exit_code);
      return 0;
    default:
      if (msg >= WM_APP && msg <= 0xBFFF) {
        Log("MSG " + std::to_string(msg) + " " + Params(w, l));
        return 0;
      }
      return DefWindowProcA(h, msg, w, l);
  }
}

// The command line after the program's own name, without quotes.
std::string Arguments() {
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ') ++p;
  }
  // Quotes only keep blanks together (as for the stub's own switches).
  std::string args;
  for (; *p; ++p)
    if (*p != '"') args += *p;
  return args;
}

// The arguments kept in "<program>.args" (first line), empty without one.
std::string ArgumentsFromFile() {
  char exe[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  std::string path(exe, n);
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && dot > path.find_last_of('\\')) path.erase(dot);
  FileHandle f(CreateFileA((path + ".args").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return "";
  char buf[2048];
  DWORD got = 0;
  if (!ReadFile(f.get(), buf, sizeof buf - 1, &got, nullptr)) return "";
  std::string text(buf, got);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.erase(end);
  std::string args;
  for (char c : text)
    if (c != '"') args += c;
  return args;
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  if (toolinfo::AnswerToolSwitch(__argc, __argv, "productstandin", kUsage)) return 0;
  std::string args = Arguments();
  if (args.find_first_not_of(' ') == std::string::npos) args = " " + ArgumentsFromFile();
  bool present = false;
  g_log = Switch(args, "log", &present);
  g_ignore_close = Flag(args, "ignoreclose");
  const std::string close_text = Switch(args, "closetime", &present);
  if (present) g_close_ms = static_cast<UINT>(std::strtoul(close_text.c_str(), nullptr, 10));
  const bool no_window = Flag(args, "nowindow");
  std::string title = Switch(args, "title", &present);
  if (!present) title = "Product Stand-In";
  std::string main_class = Switch(args, "class", &present);
  if (!present || main_class.empty()) main_class = "ProductStandInMain";
  const std::string life_text = Switch(args, "life", &present);
  const long life = present ? std::strtol(life_text.c_str(), nullptr, 10) : 120000;

  // A thread timer: also ends the windowless run.
  const UINT_PTR life_timer =
      SetTimer(nullptr, 0, life > 0 ? static_cast<UINT>(life) : 120000, nullptr);

  HWND main = nullptr;
  if (!no_window) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = MainProc;
    wc.hInstance = inst;
    wc.lpszClassName = main_class.c_str();
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    WNDCLASSA owned = wc;
    owned.lpfnWndProc = DefWindowProcA;
    owned.lpszClassName = kOwnedClass;
    if (!RegisterClassA(&wc) || !RegisterClassA(&owned)) return 2;
    // The owned windows are made last, so they come first in the window
    // order: enumeration order alone would not pick the main window.
    main = CreateWindowExA(0, main_class.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40, 320, 200,
                           nullptr, nullptr, inst, nullptr);
    if (!main) return 2;
    CreateWindowExA(0, kOwnedClass, "", WS_POPUP, 0, 0, 10, 10, main, nullptr, inst, nullptr);
    CreateWindowExA(WS_EX_TOOLWINDOW, kOwnedClass, "", WS_POPUP, 0, 0, 10, 10, main, nullptr, inst,
                    nullptr);
    ShowWindow(main, SW_SHOWNOACTIVATE);
    UpdateWindow(main);
  }

  Log("ready pid=" + std::to_string(GetCurrentProcessId()) +
      " window=" + std::to_string(reinterpret_cast<uintptr_t>(main)));

  MSG m;
  int code = 13;
  for (;;) {
    const BOOL r = GetMessageA(&m, nullptr, 0, 0);
    if (r == 0) {
      // A posted WM_QUIT carries the sender's parameters; our own (after
      // WM_CLOSE) carries the exit code.
      if (g_exit_code == 11) {
        code = 11;
      } else {
        Log("WM_QUIT " + Params(m.wParam, m.lParam));
        code = 12;
      }
      break;
    }
    if (r == -1) break;
    if (m.message == WM_TIMER && m.hwnd == nullptr && m.wParam == life_timer) {
      code = 13;
      break;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  Log("exit code=" + std::to_string(code));
  return code;
}
