// debugview.exe: receives the debug lines of setups and update agents.
//
// Senders look for a top-level window of class ".KDebug." and send it the
// registered message ".K_DebugMsg." with wParam 1 and a global atom holding
// up to 128 characters of text; the sender deletes the atom once the call
// returns. A long line comes as several pieces and only its last piece ends
// with CR LF, so pieces are joined until a line end arrives.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sys/kdebug.h"
#include "sys/kdebug_win.h"
#include "sys/tool_info_win.h"
#include "sys/win_handle.h"

namespace {

// The title is used both as the window caption prefix and as the message box caption.
const char kTitle[] = "KDebug Viewer";

const char kUsage[] =
    "KDebug Viewer - shows the debug lines of Tarsen Setup programs.\r\n"
    "\r\n"
    "Usage: debugview.exe [--out FILE [--append]] [--time] [--help] [--version]\r\n"
    "\r\n"
    "  --out FILE   also write every line to FILE (one line each, CR LF)\r\n"
    "  --append     add to FILE instead of starting it afresh\r\n"
    "  --time       show the time of arrival before each line in the window\r\n"
    "  --help       show this text\r\n"
    "  --version    show the name and version (\"debugview VERSION\")\r\n"
    "\r\n"
    "Setups and update agents send their debug lines to the running viewer\r\n"
    "(window class \".KDebug.\"); lines sent while no viewer runs are lost.\r\n"
    "Most lines start with the sender's process id. Close the window (or\r\n"
    "send it WM_CLOSE) to stop; the file is complete at every moment.\r\n";

// Window text kept in the edit control; older lines are dropped beyond it.
constexpr int kMaxWindowText = 4 * 1024 * 1024;

// These ids are given to the menu items and come back as LOWORD(wParam) of WM_COMMAND. They start
// at 100 and count up.
enum : UINT {
  kCmdExit = 100,
  kCmdCopyAll,
  kCmdClear,
  kCmdOnTop,
  kCmdTimes,
};

// A non-empty error means parsing stopped at that argument, and the fields after it were never
// set.
struct Options {
  std::string out_file;
  bool append = false;
  bool times = false;
  bool help = false;
  std::string error;
};

// All of the window's state lives here, in the single global g_viewer, because WindowProc has no
// other way to reach it. out is empty without --out. debug_message stays 0 until WinMain registers
// it.
struct Viewer {
  Options options;
  FileHandle out;
  kdebug::LineJoiner joiner;
  HWND window = nullptr;
  HWND edit = nullptr;
  GdiObject font;
  UINT debug_message = 0;
  unsigned long lines = 0;
  bool on_top = false;
};

Viewer g_viewer;

// Text for the user: the console when there is one, a message box otherwise.
void Tell(const char* text, bool error) {
  // In a process without a console the handle is missing or the write fails, so the text goes to a
  // message box instead.
  HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (out && out != INVALID_HANDLE_VALUE &&
      WriteFile(out, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr))
    return;
  MessageBoxA(nullptr, text, kTitle, MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

// Parsing stops at the first bad argument. --append without --out is accepted but changes nothing,
// because the file is only opened when out_file is non-empty.
Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" || a == "-o") {
      if (i + 1 >= argc) {
        o.error = "--out needs a file name";
        return o;
      }
      o.out_file = argv[++i];
    } else if (a == "--append") {
      o.append = true;
    } else if (a == "--time") {
      o.times = true;
    } else if (a == "--help" || a == "-h" || a == "/?" || a == "-?") {
      o.help = true;
    } else {
      o.error = "unknown option: " + a;
      return o;
    }
  }
  return o;
}

void UpdateTitle() {
  // The file name is clipped to MAX_PATH characters by %.*s. The remaining 96 bytes hold the
  // title, " - ", up to 10 digits and " lines - ".
  char title[MAX_PATH + 96];
  if (g_viewer.options.out_file.empty())
    std::snprintf(title, sizeof title, "%s - %lu lines", kTitle, g_viewer.lines);
  else
    std::snprintf(title, sizeof title, "%s - %lu lines - %.*s", kTitle, g_viewer.lines, MAX_PATH,
                  g_viewer.options.out_file.c_str());
  SetWindowTextA(g_viewer.window, title);
}

void AppendToWindow(const std::string& text) {
  HWND edit = g_viewer.edit;
  int length = GetWindowTextLengthA(edit);
  // For example, with 4,194,000 characters shown and 500 more arriving, the total exceeds
  // 4,194,304, so the oldest text is cut first.
  if (length + static_cast<int>(text.size()) > kMaxWindowText) {
    // Drop the oldest quarter, cut at a line start.
    int cut_line = static_cast<int>(SendMessageA(edit, EM_LINEFROMCHAR, kMaxWindowText / 4, 0));
    int cut = static_cast<int>(SendMessageA(edit, EM_LINEINDEX, cut_line + 1, 0));
    if (cut <= 0) cut = kMaxWindowText / 4;
    SendMessageA(edit, EM_SETSEL, 0, cut);
    SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    length = GetWindowTextLengthA(edit);
  }
  // An empty selection at the end, replaced by the text, appends it. This works past the edit's
  // default limit only because WM_CREATE raised the limit.
  SendMessageA(edit, EM_SETSEL, length, length);
  SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void TakeLine(const std::string& line) {
  // Lines are counted whether or not a file is written, and the counter is not reset by Clear.
  ++g_viewer.lines;
  if (g_viewer.out) {
    std::string bytes = line + "\r\n";
    DWORD written = 0;
    // Each line is written as soon as it arrives, without a timestamp. Nothing is held back, which
    // is why the usage text can say the file is complete at every moment.
    WriteFile(g_viewer.out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
  }
  std::string shown;
  if (g_viewer.options.times) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    char stamp[24];
    // "HH:MM:SS.mmm  " is 14 characters plus the NUL, which fits in 24.
    std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u  ", st.wHour, st.wMinute, st.wSecond,
                  st.wMilliseconds);
    shown = stamp;
  }
  // The edit control wants CR LF and no NUL; the text came from an atom.
  shown += line;
  shown += "\r\n";
  AppendToWindow(shown);
}

void TakePiece(const std::string& piece) {
  std::vector<std::string> lines;
  // One piece can complete zero, one or several lines. Text without a line end stays in the joiner
  // until a later piece or WM_DESTROY takes it.
  g_viewer.joiner.Add(piece, &lines);
  for (const std::string& l : lines) TakeLine(l);
  // The title is redrawn only when at least one line was completed, not for every piece.
  if (!lines.empty()) UpdateTitle();
}

void CopyAll() {
  HWND edit = g_viewer.edit;
  int length = GetWindowTextLengthA(edit);
  SendMessageA(edit, EM_SETSEL, 0, length);
  SendMessageA(edit, WM_COPY, 0, 0);
  // Collapsing the selection back to the end leaves nothing highlighted after the copy.
  SendMessageA(edit, EM_SETSEL, length, length);
}

HMENU MakeMenu() {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, kCmdExit, "E&xit");
  HMENU edit = CreatePopupMenu();
  AppendMenuA(edit, MF_STRING, kCmdCopyAll, "&Copy all");
  AppendMenuA(edit, MF_STRING, kCmdClear, "C&lear window");
  HMENU view = CreatePopupMenu();
  AppendMenuA(view, MF_STRING, kCmdOnTop, "Always on &top");
  // The Times item starts checked according to --time. The On top item starts unchecked, matching
  // on_top's false.
  AppendMenuA(view, MF_STRING | (g_viewer.options.times ? MF_CHECKED : 0), kCmdTimes,
              "Show &arrival times");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), "&Edit");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
  return bar;
}

void OnCommand(HWND hwnd, UINT id) {
  switch (id) {
    case kCmdExit:
      PostMessageA(hwnd, WM_CLOSE, 0, 0);
      break;
    case kCmdCopyAll:
      CopyAll();
      break;
    case kCmdClear:
      // Clear empties only the window; the line counter and the output file are untouched.
      SetWindowTextA(g_viewer.edit, "");
      break;
    case kCmdOnTop:
      g_viewer.on_top = !g_viewer.on_top;
      SetWindowPos(hwnd, g_viewer.on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE);
      CheckMenuItem(GetMenu(hwnd), kCmdOnTop, g_viewer.on_top ? MF_CHECKED : MF_UNCHECKED);
      break;
    case kCmdTimes:
      // The toggle affects only lines arriving afterwards; lines already shown keep or lack their
      // stamps.
      g_viewer.options.times = !g_viewer.options.times;
      CheckMenuItem(GetMenu(hwnd), kCmdTimes,
                    g_viewer.options.times ? MF_CHECKED : MF_UNCHECKED);
      break;
  }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The msg != 0 test keeps WM_NULL (0) from being taken for the debug message while debug_message
  // is still 0.
  if (msg == g_viewer.debug_message && msg != 0) {
    if (wp == kdebug::kDebugMessageWParam) {
      // The atom belongs to the sender, which deletes it after this call.
      char text[256];
      UINT n = GlobalGetAtomNameA(static_cast<ATOM>(lp), text, sizeof text);
      if (n > 0) TakePiece(std::string(text, n));
    }
    // The debug message is always answered with 0, whatever wParam holds.
    return 0;
  }
  switch (msg) {
    case WM_CREATE: {
      g_viewer.edit = CreateWindowExA(
          WS_EX_CLIENTEDGE, "EDIT", "",
          WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
              ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL,
          0, 0, 0, 0, hwnd, nullptr, GetModuleHandleA(nullptr), nullptr);
      // Returning -1 makes CreateWindowExA in WinMain fail, which ends in "Cannot create the
      // viewer window".
      if (!g_viewer.edit) return -1;
      // A limit of 0 raises the edit control's text limit to its maximum, so kMaxWindowText is
      // what bounds the text.
      SendMessageA(g_viewer.edit, EM_SETLIMITTEXT, 0, 0);
      HDC dc = GetDC(hwnd);
      // A negative height asks for a 10-point character height; at 96 dpi, MulDiv(10, 96, 72) =
      // 13, so the height is -13.
      int height = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
      ReleaseDC(hwnd, dc);
      g_viewer.font.reset(CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                      DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New"));
      // If CreateFontA failed, the stock fixed font is used instead.
      HGDIOBJ font = g_viewer.font ? g_viewer.font.get() : GetStockObject(ANSI_FIXED_FONT);
      SendMessageA(g_viewer.edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      return 0;
    }
    case WM_SIZE:
      // The edit is created with zero size and only takes the whole client area here.
      MoveWindow(g_viewer.edit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 0;
    case WM_CTLCOLORSTATIC:
      // A read-only edit would be grey; lines read better on the window colour.
      if (reinterpret_cast<HWND>(lp) == g_viewer.edit) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        // The brush from GetSysColorBrush belongs to the system and is not deleted.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_SETFOCUS:
      SetFocus(g_viewer.edit);
      return 0;
    case WM_COMMAND:
      // Menu commands carry lParam 0, while notifications from the edit carry its handle, so only
      // menu picks reach OnCommand.
      if (lp == 0) OnCommand(hwnd, LOWORD(wp));
      return 0;
    case WM_DESTROY: {
      // A line whose end never came is still kept.
      std::string rest = g_viewer.joiner.TakePending();
      if (!rest.empty()) TakeLine(rest);
      g_viewer.out.reset();
      PostQuitMessage(0);
      return 0;
    }
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  if (toolinfo::AnswerToolSwitch(__argc, __argv, "debugview", kUsage)) return 0;
  g_viewer.options = ParseOptions(__argc, __argv);
  if (!g_viewer.options.error.empty()) {
    std::string text = g_viewer.options.error + "\r\n\r\n" + kUsage;
    Tell(text.c_str(), true);
    return 2;
  }
  if (g_viewer.options.help) {
    Tell(kUsage, false);
    return 0;
  }
  // Senders talk to the first viewer they find; a second one would only
  // see nothing.
  if (kdebug::FindViewer()) {
    Tell("A debug viewer is already running.\r\n", true);
    return 1;
  }
  if (!g_viewer.options.out_file.empty()) {
    // Shared read and write access lets other programs read the file while the viewer runs. With
    // --append, OPEN_ALWAYS keeps the old content and the seek below writes after it. After
    // CREATE_ALWAYS the file is empty, so the seek changes nothing.
    g_viewer.out.reset(CreateFileA(g_viewer.options.out_file.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   g_viewer.options.append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!g_viewer.out) {
      std::string text = "Cannot write " + g_viewer.options.out_file + "\r\n";
      Tell(text.c_str(), true);
      return 2;
    }
    SetFilePointer(g_viewer.out.get(), 0, nullptr, FILE_END);
  }
  // The id is known before the window exists, so WindowProc recognises the debug message from the
  // first message on.
  g_viewer.debug_message = kdebug::DebugMessageId();

  WNDCLASSA wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_INFORMATION));
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  // This class name is the one senders search for to find the viewer.
  wc.lpszClassName = kdebug::kViewerClass;
  if (!RegisterClassA(&wc)) {
    Tell("Cannot register the viewer window class.\r\n", true);
    return 2;
  }
  g_viewer.window = CreateWindowExA(0, kdebug::kViewerClass, kTitle, WS_OVERLAPPEDWINDOW,
                                    CW_USEDEFAULT, CW_USEDEFAULT, 900, 500, nullptr, MakeMenu(),
                                    instance, nullptr);
  if (!g_viewer.window) {
    Tell("Cannot create the viewer window.\r\n", true);
    return 2;
  }
  // Senders of a lower integrity level may still reach us.
  using AllowFn = BOOL(WINAPI*)(UINT, DWORD);
  HMODULE user32 = GetModuleHandleA("user32.dll");
  // The function is looked up at run time, so the viewer still starts where user32 lacks it, just
  // without the filter change.
  AllowFn allow = user32 ? reinterpret_cast<AllowFn>(reinterpret_cast<void*>(
                               GetProcAddress(user32, "ChangeWindowMessageFilter")))
                         : nullptr;
  if (allow) allow(g_viewer.debug_message, 1 /* MSGFLT_ADD */);
  UpdateTitle();
  ShowWindow(g_viewer.window, show);
  UpdateWindow(g_viewer.window);

  MSG msg;
  // GetMessageA returns -1 on error, so the > 0 test ends the loop on both -1 and WM_QUIT.
  // PostQuitMessage(0) makes wParam 0.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return static_cast<int>(msg.wParam);
}
