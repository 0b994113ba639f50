// uidriver: drives the program's windows from outside, like a user, and
// prints what it sees as key=value lines (one per line, values escaped:
// \r \n \t \\ and \xNN for other control bytes; texts in UTF-8).
// Its command line: kUsage below (what --help prints).
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sys/tool_info_win.h"
#include "sys/win_handle.h"

// What --help prints.
const char kUsage[] =
    "uidriver: drives the program's windows from outside, like a user, and\n"
    "prints what it sees as key=value lines (one per line, values escaped:\n"
    "\\r \\n \\t \\\\ and \\xNN for other control bytes; texts in UTF-8).\n"
    "\n"
    "  uidriver.exe [--timeout SECS] [--title CAPTION] [--contains TEXT] [--desktop NAME]\n"
    "               COMMAND [ARGS] [COMMAND ...]\n"
    "  uidriver.exe --help | --version\n"
    "\n"
    "Commands run in order; the first failure prints \"error=...\" and ends the\n"
    "run with exit code 2. --desktop joins that desktop (e.g. a Wine virtual\n"
    "desktop started as \"explorer /desktop=NAME,WxH PROGRAM\"), so that the\n"
    "commands see its windows while the driver keeps its own output and exit\n"
    "code.\n"
    "  Message box (window class \"KMsgBox\"; --title and --contains pick the one with\n"
    "  that caption and a text containing TEXT; a box counts once it has focused\n"
    "  its first button, so boxes without buttons are not found; default timeout 20 s):\n"
    "    wait-box            wait until a box is up: box=found\n"
    "    read                caption=, text=, lines=, bold= (one line per bold run), buttons=A|B,\n"
    "                        focus=, default=, close=enabled|grayed|unknown (Wine cannot read\n"
    "                        another process's menu), client=W,H, rtl=0|1, right=0|1,\n"
    "                        textctl=X,Y,W,H (client coordinates), box_rect=X,Y,W,H\n"
    "    key NAME            press a key: a letter or digit, ESC, ENTER, TAB, LEFT,\n"
    "                        RIGHT, UP, DOWN, SPACE, F1..F12, NUM0..NUM9, or 0xNN\n"
    "    alt C               press Alt+C\n"
    "    click N|CAPTION     click a button (0-based index or caption without '&')\n"
    "    close               the title bar's close command\n"
    "    focus default|N|CAPTION   give that button the keyboard focus (default:\n"
    "                        the box's default button, the one it focused); focus=\n"
    "    wait-default CAPTION   wait until the box's default button (the one its\n"
    "                        keys focused last) is that one: default=\n"
    "    answer KEY          focus the default button, press KEY and wait for the\n"
    "                        box to go; again while it stays (another program's\n"
    "                        window may take the focus and swallow the key): box=gone\n"
    "    wait-gone           wait until the box found last is gone: box=gone\n"
    "    wait-painted        wait until the box found last has painted (as\n"
    "                        wait-painted-window): painted=1\n"
    "  Main window (by class name, e.g. the setup's full path or \".AutoUpdate.\"+name):\n"
    "    wait-window CLASS   wait until it exists: window=0x...\n"
    "    window CLASS        caption=, visible=, enabled=, rect=, and per child\n"
    "                        child=CLASS|TEXT|VISIBLE|X,Y,W,H, progress=POS/MIN..MAX\n"
    "    wait-gone-window CLASS\n"
    "    wait-progress CLASS PERCENT   wait until the window's progress bar has\n"
    "                        reached PERCENT of its range: progress=POS/MIN..MAX\n"
    "    wait-text CLASS TEXT   wait until the window or one of its children shows\n"
    "                        a text containing TEXT: text=found\n"
    "    wait-painted-window CLASS   wait until the window has painted: its\n"
    "                        thread has answered and neither it nor a shown child\n"
    "                        waits for painting: painted=1\n"
    "    windows             every visible top-level window (what a user sees):\n"
    "                        top=CLASS|CAPTION|X,Y,W,H\n"
    "    suspend CLASS       stop every thread of the process that owns the window\n"
    "                        (a still picture of a running window): suspended=N\n"
    "    resume CLASS        let them run again: resumed=N\n"
    "    click-child CLASS CAPTION   click the child button with that caption\n"
    "                        (without '&') of the window of that class\n"
    "    shutdown CLASS N    post WM_USER+99 (quit after N ticks)\n"
    "    request CLASS CODE VALUE   send WM_USER+101: result=N\n"
    "    register CLASS      send WM_USER+100 with the driver's own window\n"
    "    listen MS           pump MS milliseconds: notify=CODE,VALUE per notification\n"
    "    wait-notify CODE    pump until that notification arrives: notify=CODE,VALUE\n"
    "    post CLASS MSG W L  post any message (numbers; \"user+N\" for WM_USER+N)\n"
    "    send CLASS MSG W L  send any message: result=N\n"
    "    count-windows CLASS   top-level windows of that class: count=N\n"
    "    kill-window CLASS   end the process that owns it at once, as a crash or\n"
    "                        a log-off would (TerminateProcess, exit code 99)\n"
    "    sleep MS\n";

namespace {

// "register" passes this number to the watched window, and SinkProc records every message with it.
const UINT kNotifyMessage = WM_APP + 7;
// This bounds each cross-process send. With SMTO_ABORTIFHUNG, a hung target makes the send fail
// instead of blocking.
const UINT kSendTimeoutMs = 5000;

// Limit for every WaitFor and for JoinDesktop; --timeout sets it as seconds times 1000.
int g_timeout_ms = 20000;
std::string g_title;
// Kept apart from g_title so that --title "" still requires an empty caption.
bool g_title_set = false;
std::string g_contains;
// Commands reuse this box while IsWindow holds; wait-box sets it, and answer and wait-gone clear
// it.
HWND g_box = nullptr;
HWND g_sink = nullptr;
// Notifications as (wParam, lParam) in arrival order; listen and wait-notify print and remove
// them.
std::vector<std::pair<WPARAM, LPARAM>> g_notes;

// Writes raw bytes with no code page conversion; nothing is written when there is no standard
// output handle.
void Out(const std::string& line) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  std::string s = line + "\n";
  DWORD written = 0;
  if (h && h != INVALID_HANDLE_VALUE)
    WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
}

// Bytes from 0x80 up pass unchanged, so UTF-8 stays intact. Example: "a\r\nb" plus byte 1 becomes
// a\r\nb\x01 written out as plain characters.
std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      wsprintfA(buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Hex(const void* p) {
  char buf[32];
  // unsigned long is 32 bits on Windows, so the value prints as eight hex digits, for example
  // 0x000A01B2.
  wsprintfA(buf, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

// Gives left,top,width,height: {10,20,110,70} becomes "10,20,100,50".
std::string Rect(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top);
}

bool Send(HWND h, UINT msg, WPARAM w, LPARAM l, DWORD_PTR* result = nullptr) {
  DWORD_PTR r = 0;
  // A timeout or a hung target returns false and leaves *result untouched.
  if (!SendMessageTimeoutA(h, msg, w, l, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r)) return false;
  if (result) *result = r;
  return true;
}

// Window texts are read as Unicode, so the output does not depend on the
// code page of either process.
std::wstring WideTextOf(HWND h) {
  // Zero length, a failed send or more than 1<<20 characters all give an empty text.
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &len) ||
      len == 0 || len > (1u << 20))
    return L"";
  // One extra element holds the terminator that WM_GETTEXT writes.
  std::vector<wchar_t> buf(len + 1);
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()),
                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &got))
    return L"";
  // The copy is cut to the smaller of the two counts, in case the text changed between the two
  // sends.
  return std::wstring(buf.data(), std::min<size_t>(got, len));
}

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return "";
  // The first call measures the output and the second converts. A failed measure gives an empty
  // string.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// UTF-8 text of a window.
std::string TextOf(HWND h) { return Utf8(WideTextOf(h)); }

std::string ClassOf(HWND h) {
  // Names longer than the buffer are cut, and a failed call leaves "".
  char buf[256] = {};
  GetClassNameA(h, buf, sizeof buf);
  return buf;
}

// Only ASCII letters change. This is what makes class, caption and key-name comparisons
// case-insensitive for ASCII only.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A caption as a user reads it: '&' marks go, "&&" stays one '&'.
std::string Plain(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    // "&Yes" gives "Yes", "A&&B" gives "A&B", and a trailing '&' is dropped.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    else if (caption[i] == '&') continue;
    out += caption[i];
  }
  return out;
}

// Pumps the driver's own queue (notifications) while waiting.
void Pump(DWORD ms) {
  // Each pass dispatches every waiting message, so the sink window can record notifications, then
  // sleeps at most 50 ms until new input. With ms 0 it makes one dispatch pass and returns. The
  // unsigned subtraction stays correct across a tick-count wrap.
  const DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    const DWORD gone = GetTickCount() - start;
    if (gone >= ms) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(ms - gone, 50), QS_ALLINPUT);
  }
}

template <typename Pred>
bool WaitFor(Pred pred, DWORD step_ms = 50) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (pred()) return true;
    if (GetTickCount() - start >= static_cast<DWORD>(g_timeout_ms)) return false;
    Pump(step_ms);
  }
}

std::vector<HWND> Children(HWND parent);

bool HasDefaultButton(HWND box);

// Keeps a visible top-level "KMsgBox" that has a default button. Its caption must equal --title
// exactly (case-sensitive), and its rich edit text must contain --contains. Returning FALSE at the
// first match stops EnumWindows.
BOOL CALLBACK FindBoxProc(HWND h, LPARAM out) {
  if (ClassOf(h) != "KMsgBox" || !IsWindowVisible(h)) return TRUE;
  // The box shows before its buttons are made; it is up once it has made
  // one of them its default (the last step before its loop runs).
  if (!HasDefaultButton(h)) return TRUE;
  if (g_title_set && TextOf(h) != g_title) return TRUE;
  if (!g_contains.empty()) {
    HWND text = nullptr;
    for (HWND c : Children(h))
      if (Upper(ClassOf(c)).find("RICHEDIT") != std::string::npos) text = c;
    if (!text || TextOf(text).find(g_contains) == std::string::npos) return TRUE;
  }
  *reinterpret_cast<HWND*>(out) = h;
  return FALSE;
}

// Null when no window passes FindBoxProc. There is no waiting here.
HWND FindBox() {
  HWND found = nullptr;
  EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&found));
  return found;
}

struct BoxParts {
  HWND text = nullptr;
  std::vector<HWND> buttons;  // left to right
};

// EnumChildWindows also visits grandchildren, so Children returns every descendant, not only
// direct children.
BOOL CALLBACK CollectChild(HWND h, LPARAM p) {
  std::vector<HWND>* v = reinterpret_cast<std::vector<HWND>*>(p);
  v->push_back(h);
  return TRUE;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> v;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&v));
  return v;
}

BoxParts PartsOf(HWND box) {
  BoxParts p;
  for (HWND c : Children(box)) {
    const std::string cls = Upper(ClassOf(c));
    // Class names are upper-cased, so any rich edit class whose name contains "RichEdit" matches.
    if (cls.find("RICHEDIT") != std::string::npos) p.text = c;
    else if (cls == "BUTTON") p.buttons.push_back(c);
  }
  // Buttons are sorted by the left edge of their screen rectangle, so index 0 in click and focus
  // is the leftmost button.
  std::sort(p.buttons.begin(), p.buttons.end(), [](HWND a, HWND b) {
    RECT ra, rb;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  return p;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO gti = {};
  gti.cbSize = sizeof gti;
  // This reads the focus of the window's GUI thread, which works across processes. It is null when
  // the thread info cannot be read.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gti)) return nullptr;
  return gti.hwndFocus;
}

// Memory in the box's process, for the text control's pointer messages.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND window, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // VM_OPERATION covers allocating and freeing; VM_READ and VM_WRITE cover the copies. ok() is
    // false if opening or allocating fails.
    process_.reset(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
    if (process_)
      addr_ = VirtualAllocEx(process_.get(), nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    // The memory is freed in the other process before the process_ member closes its handle.
    if (addr_) VirtualFreeEx(process_.get(), addr_, 0, MEM_RELEASE);
  }
  bool ok() const { return addr_ != nullptr; }
  LPARAM address() const { return reinterpret_cast<LPARAM>(addr_); }
  bool Write(const void* data, size_t n) {
    SIZE_T done = 0;
    // Copies larger than size_ are refused, and a partial copy counts as failure.
    return n <= size_ && WriteProcessMemory(process_.get(), addr_, data, n, &done) && done == n;
  }
  bool Read(void* data, size_t n) {
    SIZE_T done = 0;
    return n <= size_ && ReadProcessMemory(process_.get(), addr_, data, n, &done) && done == n;
  }

 private:
  KernelHandle process_;
  void* addr_ = nullptr;
  size_t size_;
};

// Bold runs of the text control as pieces of its text.
std::vector<std::string> BoldRuns(HWND text, const std::wstring& plain) {
  std::vector<std::string> runs;
  // EM_GETCHARFORMAT takes a pointer valid in the control's own process, so the CHARFORMATA goes
  // through memory allocated there.
  RemoteBuffer mem(text, sizeof(CHARFORMATA));
  if (!mem.ok()) {
    runs.push_back("?");  // cannot reach the control's process
    return runs;
  }
  // Does the control count a line break as one character or two?
  DWORD_PTR sel = 0;
  Send(text, EM_SETSEL, 0, -1);
  // After selecting everything, the selection's end (HIWORD) is the number of characters the
  // control counts.
  Send(text, EM_GETSEL, 0, 0, &sel);
  const size_t control_len = HIWORD(sel);
  std::vector<size_t> text_pos;  // control position -> index into plain
  for (size_t i = 0; i < plain.size(); ++i) {
    // When the control counts fewer characters than the text holds, the '\n' of each "\r\n" pair
    // is skipped, so text_pos maps control positions to text indexes. Example: "a\r\nb" has 4
    // characters, the control counts 3, and text_pos is {0,1,3}.
    if (control_len < plain.size() && plain[i] == L'\n' && i > 0 && plain[i - 1] == L'\r') continue;
    text_pos.push_back(i);
  }
  // Line breaks carry no visible weight: they join bold text on both sides
  // into one run and are dropped at a run's end.
  std::wstring run, pending;
  for (size_t cp = 0; cp < text_pos.size(); ++cp) {
    const size_t i = text_pos[cp];
    const size_t end = (control_len < plain.size() && plain[i] == L'\r' && i + 1 < plain.size() &&
                        plain[i + 1] == L'\n') ? i + 2 : i + 1;
    if (plain[i] == L'\r' || plain[i] == L'\n') {
      // Line breaks after bold text wait in pending; they join the run only if the next visible
      // character is bold too.
      if (!run.empty()) pending.append(plain, i, end - i);
      continue;
    }
    // Each visible character is selected on its own and its format is read. Any failed step counts
    // it as not bold.
    Send(text, EM_SETSEL, cp, cp + 1);
    CHARFORMATA cf = {};
    cf.cbSize = sizeof cf;
    DWORD_PTR ignored = 0;
    const bool bold = mem.Write(&cf, sizeof cf) &&
                      Send(text, EM_GETCHARFORMAT, SCF_SELECTION, mem.address(), &ignored) &&
                      mem.Read(&cf, sizeof cf) && (cf.dwMask & CFM_BOLD) && (cf.dwEffects & CFE_BOLD);
    // Example: "Hi\r\nyou" all bold gives one run "Hi\r\nyou". Bold "Hi\r\n" followed by a plain
    // "x" gives "Hi", because the pending break is dropped.
    if (bold) {
      run += pending;
      run.append(plain, i, end - i);
    } else if (!run.empty()) {
      runs.push_back(Utf8(run));
      run.clear();
    }
    pending.clear();
  }
  if (!run.empty()) runs.push_back(Utf8(run));
  // Leaves a collapsed selection at the start instead of the last character tested.
  Send(text, EM_SETSEL, 0, 0);
  return runs;
}

bool NeedBox() {
  // The remembered box is used while it exists. Otherwise there is one search with no waiting, and
  // the error line is printed here, so callers only return 2.
  if (g_box && IsWindow(g_box)) return true;
  g_box = FindBox();
  if (g_box) return true;
  Out("error=no message box");
  return false;
}

// Lines come in a fixed order: caption, text, lines, bold, buttons, focus, default, close, client,
// box_rect, then textctl, rtl and right only when a text control exists.
void ReadBox() {
  Out("caption=" + Escape(TextOf(g_box)));
  BoxParts parts = PartsOf(g_box);
  const std::wstring plain = parts.text ? WideTextOf(parts.text) : L"";
  Out("text=" + Escape(Utf8(plain)));
  DWORD_PTR lines = 0;
  if (parts.text && Send(parts.text, EM_GETLINECOUNT, 0, 0, &lines))
    Out("lines=" + std::to_string(static_cast<int>(lines)));
  if (parts.text)
    for (const std::string& r : BoldRuns(parts.text, plain)) Out("bold=" + Escape(r));
  std::string names, def;
  HWND focus = FocusOf(g_box);
  std::string focused;
  for (size_t i = 0; i < parts.buttons.size(); ++i) {
    const std::string cap = Plain(TextOf(parts.buttons[i]));
    names += (i ? "|" : "") + cap;
    if (parts.buttons[i] == focus) focused = cap;
    // The low four style bits hold the button type, and BS_DEFPUSHBUTTON marks the default button.
    if ((GetWindowLongA(parts.buttons[i], GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) def = cap;
  }
  Out("buttons=" + Escape(names));
  Out("focus=" + Escape(focused));
  Out("default=" + Escape(def));
  // GetMenuState gives -1 when the system menu or its close item cannot be read, and that is
  // reported as "unknown".
  const UINT state = GetMenuState(GetSystemMenu(g_box, FALSE), SC_CLOSE, MF_BYCOMMAND);
  Out(std::string("close=") + (state == static_cast<UINT>(-1) ? "unknown"
                               : (state & MF_GRAYED)         ? "grayed"
                                                              : "enabled"));
  RECT r;
  GetClientRect(g_box, &r);
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  Out("client=" + std::to_string(r.right) + "," + std::to_string(r.bottom));
  GetWindowRect(g_box, &r);
  Out("box_rect=" + Rect(r));
  if (parts.text) {
    GetWindowRect(parts.text, &r);
    // This turns the screen rectangle into the box's client coordinates.
    MapWindowPoints(nullptr, g_box, reinterpret_cast<POINT*>(&r), 2);
    Out("textctl=" + Rect(r));
    const LONG ex = GetWindowLongA(parts.text, GWL_EXSTYLE);
    const LONG st = GetWindowLongA(parts.text, GWL_STYLE);
    Out(std::string("rtl=") + ((ex & WS_EX_RTLREADING) ? "1" : "0"));
    Out(std::string("right=") + ((st & ES_RIGHT) ? "1" : "0"));
  }
}

// Names are matched case-insensitively in this order: named keys, a single letter or digit (its
// virtual key equals its upper-case ASCII code), F1..F12, NUM0..NUM9, then 0xNN within 1..255.
// "f5" gives VK_F5, and "0x41" gives 0x41.
bool KeyCode(const std::string& name, UINT* vk) {
  const std::string n = Upper(name);
  struct Named { const char* name; UINT vk; };
  static const Named named[] = {{"ESC", VK_ESCAPE}, {"ESCAPE", VK_ESCAPE}, {"ENTER", VK_RETURN},
                                {"TAB", VK_TAB},    {"LEFT", VK_LEFT},     {"RIGHT", VK_RIGHT},
                                {"UP", VK_UP},      {"DOWN", VK_DOWN},     {"SPACE", VK_SPACE}};
  for (const Named& k : named)
    if (n == k.name) { *vk = k.vk; return true; }
  if (n.size() == 1 && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= '0' && n[0] <= '9'))) {
    *vk = static_cast<UINT>(n[0]);
    return true;
  }
  if (n.size() >= 2 && n[0] == 'F' && atoi(n.c_str() + 1) >= 1 && atoi(n.c_str() + 1) <= 12) {
    *vk = VK_F1 + atoi(n.c_str() + 1) - 1;
    return true;
  }
  if (n.size() == 4 && n.compare(0, 3, "NUM") == 0 && n[3] >= '0' && n[3] <= '9') {
    *vk = VK_NUMPAD0 + (n[3] - '0');
    return true;
  }
  if (n.size() > 2 && n.compare(0, 2, "0X") == 0) {
    *vk = static_cast<UINT>(strtoul(n.c_str() + 2, nullptr, 16));
    return *vk > 0 && *vk < 256;
  }
  return false;
}

// Keys go to the box's focused window as its own keyboard would deliver them.
bool PressKey(UINT vk) {
  // The messages are posted, not sent, so the driver does not wait for the box. lParam holds a
  // repeat count of 1 and the scan code in bits 16-23; key-up also sets the previous-state bit 30
  // and the transition bit 31.
  HWND target = FocusOf(g_box);
  if (!target) target = g_box;
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(vk, 0)) << 16;
  return PostMessageA(target, WM_KEYDOWN, vk, 1 | scan) &&
         PostMessageA(target, WM_KEYUP, vk, 1 | scan | (1u << 30) | (1u << 31));
}

bool PressAlt(char c) {
  HWND target = FocusOf(g_box);
  if (!target) target = g_box;
  // Bit 29 is the context code that marks Alt as held. The character goes as given, with its case
  // unchanged.
  return PostMessageA(target, WM_SYSCHAR, static_cast<unsigned char>(c), 1 | (1 << 29));
}

bool HasDefaultButton(HWND box) {
  // FindBoxProc relies on this: a box counts as up only once one of its buttons has the default
  // style.
  for (HWND c : Children(box))
    if (Upper(ClassOf(c)) == "BUTTON" && (GetWindowLongA(c, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON)
      return true;
  return false;
}

HWND DefaultButtonOf(HWND box) {
  // Gives the leftmost button with the default style, or null. A null button reads as an empty
  // caption in wait-default.
  for (HWND b : PartsOf(box).buttons)
    if ((GetWindowLongA(b, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) return b;
  return nullptr;
}

// Another thread's window takes the keyboard focus only while the two
// threads share their input state.
bool GiveFocus(HWND box, HWND button) {
  const DWORD mine = GetCurrentThreadId();
  const DWORD theirs = GetWindowThreadProcessId(box, nullptr);
  // Input is attached only when the box belongs to another thread, and it is detached again after
  // the focus calls.
  const bool attached = theirs != mine && AttachThreadInput(mine, theirs, TRUE);
  SetForegroundWindow(box);
  SetActiveWindow(box);
  SetFocus(button ? button : box);
  if (attached) AttachThreadInput(mine, theirs, FALSE);
  // Success means the box's thread really reports the target as focused; with no button, the box
  // itself is the target.
  return FocusOf(box) == (button ? button : box);
}

// Only top-level windows are found, by class alone, and only the first match.
HWND FindClassWindow(const std::string& cls) { return FindWindowA(cls.c_str(), nullptr); }

// Unlike wait-window there is no waiting here; the error line is printed here.
HWND NeedWindow(const std::string& cls) {
  HWND h = FindClassWindow(cls);
  if (!h) Out("error=no window of class " + Escape(cls));
  return h;
}

void ReadWindow(HWND h) {
  Out("window=" + Hex(h));
  Out("caption=" + Escape(TextOf(h)));
  Out(std::string("visible=") + (IsWindowVisible(h) ? "1" : "0"));
  Out(std::string("enabled=") + (IsWindowEnabled(h) ? "1" : "0"));
  RECT r;
  GetWindowRect(h, &r);
  Out("rect=" + Rect(r));
  GetClientRect(h, &r);
  Out("client=" + std::to_string(r.right) + "," + std::to_string(r.bottom));
  // Every descendant is listed, with its rectangle in the parent's client coordinates.
  for (HWND c : Children(h)) {
    const std::string cls = ClassOf(c);
    RECT cr;
    GetWindowRect(c, &cr);
    MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&cr), 2);
    Out("child=" + Escape(cls) + "|" + Escape(TextOf(c)) + "|" + (IsWindowVisible(c) ? "1" : "0") +
        "|" + Rect(cr));
    if (Upper(cls) == "MSCTLS_PROGRESS32") {
      DWORD_PTR pos = 0, lo = 0, hi = 0;
      Send(c, PBM_GETPOS, 0, 0, &pos);
      // With TRUE, PBM_GETRANGE returns the low limit; with FALSE, it returns the high limit.
      Send(c, PBM_GETRANGE, TRUE, 0, &lo);
      Send(c, PBM_GETRANGE, FALSE, 0, &hi);
      Out("progress=" + std::to_string(static_cast<int>(pos)) + "/" +
          std::to_string(static_cast<int>(lo)) + ".." + std::to_string(static_cast<int>(hi)));
    }
  }
}

// Position of the window's first visible progress bar as a percentage of
// its range; -1 without one.
int ProgressPercent(HWND window, std::string* reading) {
  for (HWND c : Children(window)) {
    // Hidden bars and bars whose reads fail are skipped. reading describes the bar that was used.
    if (Upper(ClassOf(c)) != "MSCTLS_PROGRESS32" || !IsWindowVisible(c)) continue;
    DWORD_PTR pos = 0, lo = 0, hi = 0;
    if (!Send(c, PBM_GETPOS, 0, 0, &pos) || !Send(c, PBM_GETRANGE, TRUE, 0, &lo) ||
        !Send(c, PBM_GETRANGE, FALSE, 0, &hi))
      continue;
    const int p = static_cast<int>(pos), l = static_cast<int>(lo), h = static_cast<int>(hi);
    *reading = std::to_string(p) + "/" + std::to_string(l) + ".." + std::to_string(h);
    if (h <= l) return 0;
    // Example: position 30 in range 10..50 gives (30-10)*100/40 = 50. An empty or reversed range
    // gives 0. The 64-bit product keeps the multiplication by 100 from overflowing.
    return static_cast<int>((static_cast<long long>(p) - l) * 100 / (h - l));
  }
  return -1;
}

bool ShowsText(HWND window, const std::string& text) {
  // The caption is tested first, then every descendant. The comparison is a case-sensitive
  // substring test on the UTF-8 texts.
  if (TextOf(window).find(text) != std::string::npos) return true;
  for (HWND c : Children(window))
    if (TextOf(c).find(text) != std::string::npos) return true;
  return false;
}

// True once the window's thread has answered a message and no part of the
// window or of its shown children is left to paint.
bool Painted(HWND h) {
  // An answered WM_NULL shows the window's thread is handling messages. A nonzero GetUpdateRect
  // means a region is still waiting to be painted; hidden children are ignored.
  if (!h || !IsWindow(h) || !Send(h, WM_NULL, 0, 0)) return false;
  RECT r;
  if (GetUpdateRect(h, &r, FALSE)) return false;
  for (HWND c : Children(h))
    if (IsWindowVisible(c) && GetUpdateRect(c, &r, FALSE)) return false;
  return true;
}

BOOL CALLBACK CollectVisible(HWND h, LPARAM p) {
  if (IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
  return TRUE;
}

// Suspends or resumes every thread of the process that owns the window;
// the number of threads reached.
int SuspendOwner(HWND window, bool suspend) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // The snapshot lists the threads of every process, and only the owner's threads are acted on.
  // Suspensions nest, so each "suspend" needs its own "resume".
  KernelHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap || !pid) return 0;
  THREADENTRY32 te;
  te.dwSize = sizeof te;
  int done = 0;
  for (BOOL more = Thread32First(snap.get(), &te); more; more = Thread32Next(snap.get(), &te)) {
    if (te.th32OwnerProcessID != pid) continue;
    KernelHandle t(OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID));
    if (!t) continue;
    const DWORD r = suspend ? SuspendThread(t.get()) : ResumeThread(t.get());
    // Only threads whose call succeeded are counted.
    if (r != static_cast<DWORD>(-1)) ++done;
  }
  return done;
}

// Makes the driver's thread a thread of that desktop, waiting for it to be
// made (by the program started beside the driver) until the timeout. The
// thread must not have a window yet, hence no message pumping here. The
// desktop stays the thread's until the driver ends.
bool JoinDesktop(const std::string& name) {
  const DWORD start = GetTickCount();
  for (;;) {
    HDESK desk = OpenDesktopA(name.c_str(), 0, FALSE, GENERIC_ALL);
    // A desktop that opens but cannot be joined fails at once, without more retries.
    if (desk) return SetThreadDesktop(desk) != FALSE;
    if (GetTickCount() - start >= static_cast<DWORD>(g_timeout_ms)) return false;
    Sleep(50);
  }
}

UINT MessageNumber(const std::string& s) {
  const std::string u = Upper(s);
  // Base 0 lets "0x10" be hex and "16" be decimal. "user+5" gives WM_USER+5.
  if (u.compare(0, 5, "USER+") == 0) return WM_USER + static_cast<UINT>(strtoul(s.c_str() + 5, nullptr, 0));
  return static_cast<UINT>(strtoul(s.c_str(), nullptr, 0));
}

LRESULT CALLBACK SinkProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Notifications arrive only while the driver's thread dispatches messages, which is done in
  // Pump.
  if (m == kNotifyMessage) {
    g_notes.emplace_back(w, l);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

HWND Sink() {
  if (g_sink) return g_sink;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = SinkProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "UIDriverSink";
  RegisterClassA(&wc);
  // HWND_MESSAGE makes a message-only window that is never shown. It is made once and reused, and
  // main destroys it.
  g_sink = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
  return g_sink;
}

std::string Note(const std::pair<WPARAM, LPARAM>& n) {
  // lParam is printed as signed, so -1 shows as -1.
  return "notify=" + std::to_string(static_cast<long long>(n.first)) + "," +
         std::to_string(static_cast<long long>(static_cast<intptr_t>(n.second)));
}

int Fail(const std::string& why) {
  Out("error=" + why);
  return 2;
}

int Run(int argc, char** argv) {
  std::string desktop;
  int i = 1;
  // Options are read only before the first command. An option without its value stops option
  // parsing and is then read as a command; a trailing "--timeout", for example, fails as "bad
  // command --timeout".
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--timeout" && i + 1 < argc) g_timeout_ms = atoi(argv[++i]) * 1000;
    else if (a == "--title" && i + 1 < argc) { g_title = argv[++i]; g_title_set = true; }
    else if (a == "--contains" && i + 1 < argc) g_contains = argv[++i];
    else if (a == "--desktop" && i + 1 < argc) desktop = argv[++i];
    else break;
  }
  if (i >= argc) return Fail("no command");
  // The desktop is joined before any command runs, so every window search looks at that desktop.
  if (!desktop.empty() && !JoinDesktop(desktop)) return Fail("no desktop " + Escape(desktop));
  for (; i < argc; ++i) {
    const std::string cmd = argv[i];
    // arg(k) is the k-th word after the command, or "" past the end. need(n) tests that n words
    // follow; without them the command falls through to "bad command".
    auto arg = [&](int k) -> std::string { return i + k < argc ? argv[i + k] : ""; };
    auto need = [&](int n) { return i + n < argc; };
    if (cmd == "wait-box") {
      // The box found here is remembered for the commands that follow.
      if (!WaitFor([] { return (g_box = FindBox()) != nullptr; })) return Fail("no message box");
      Out("box=found");
    } else if (cmd == "read") {
      if (!NeedBox()) return 2;
      ReadBox();
    } else if (cmd == "key" && need(1)) {
      UINT vk = 0;
      if (!KeyCode(arg(1), &vk)) return Fail("unknown key " + arg(1));
      if (!NeedBox() || !PressKey(vk)) return Fail("key not delivered");
      ++i;
    } else if (cmd == "alt" && need(1)) {
      if (!NeedBox() || arg(1).empty() || !PressAlt(arg(1)[0])) return Fail("key not delivered");
      ++i;
    } else if (cmd == "click" && need(1)) {
      if (!NeedBox()) return 2;
      BoxParts parts = PartsOf(g_box);
      HWND target = nullptr;
      const std::string want = arg(1);
      char* end = nullptr;
      long idx = strtol(want.c_str(), &end, 10);
      // Only a whole number inside the button range picks by index. Any other word, including an
      // out-of-range number, is matched against the captions without '&' and ignoring ASCII case.
      if (end && *end == 0 && idx >= 0 && static_cast<size_t>(idx) < parts.buttons.size())
        target = parts.buttons[idx];
      for (HWND b : parts.buttons)
        if (!target && Upper(Plain(TextOf(b))) == Upper(want)) target = b;
      if (!target) return Fail("no button " + Escape(want));
      // BM_CLICK is posted, so the driver does not wait for the box's handler to run.
      if (!PostMessageA(target, BM_CLICK, 0, 0)) return Fail("click not delivered");
      ++i;
    } else if (cmd == "focus" && need(1)) {
      if (!NeedBox()) return 2;
      const std::string want = arg(1);
      BoxParts parts = PartsOf(g_box);
      HWND target = nullptr;
      char* end = nullptr;
      const long idx = strtol(want.c_str(), &end, 10);
      // When no default button exists, "default" is then matched as a caption.
      if (want == "default")
        target = DefaultButtonOf(g_box);
      else if (end && *end == 0 && idx >= 0 && static_cast<size_t>(idx) < parts.buttons.size())
        target = parts.buttons[idx];
      for (HWND b : parts.buttons)
        if (!target && Upper(Plain(TextOf(b))) == Upper(want)) target = b;
      if (!target) return Fail("no button " + Escape(want));
      if (!GiveFocus(g_box, target)) return Fail("focus not taken");
      Out("focus=" + Escape(Plain(TextOf(target))));
      ++i;
    } else if (cmd == "wait-default" && need(1)) {
      if (!NeedBox()) return 2;
      const std::string want = Upper(arg(1));
      // The comparison ignores ASCII case. On timeout, the error names the current default button
      // instead.
      if (!WaitFor([&] { return Upper(Plain(TextOf(DefaultButtonOf(g_box)))) == want; }))
        return Fail("default button is " + Escape(Plain(TextOf(DefaultButtonOf(g_box)))));
      Out("default=" + Escape(Plain(TextOf(DefaultButtonOf(g_box)))));
      ++i;
    } else if (cmd == "answer" && need(1)) {
      UINT vk = 0;
      if (!KeyCode(arg(1), &vk)) return Fail("unknown key " + arg(1));
      if (!NeedBox()) return 2;
      // The handle is kept so every round watches the same box. Each round refocuses the default
      // button and presses the key, then waits up to one second for the box to hide or close,
      // until the timeout.
      const HWND box = g_box;
      const DWORD start = GetTickCount();
      bool gone = false;
      while (!gone && GetTickCount() - start < static_cast<DWORD>(g_timeout_ms)) {
        GiveFocus(box, DefaultButtonOf(box));
        if (!PressKey(vk)) {
          // A failed post after the box has vanished counts as success, because the box is gone.
          if (!IsWindow(box) || !IsWindowVisible(box)) break;  // gone since
          return Fail("key not delivered");
        }
        const DWORD tried = GetTickCount();
        while (!(gone = !IsWindow(box) || !IsWindowVisible(box)) && GetTickCount() - tried < 1000)
          Pump(50);
      }
      if (IsWindow(box) && IsWindowVisible(box)) return Fail("message box still open");
      g_box = nullptr;
      Out("box=gone");
      ++i;
    } else if (cmd == "close") {
      if (!NeedBox() || !PostMessageA(g_box, WM_SYSCOMMAND, SC_CLOSE, 0))
        return Fail("close not delivered");
    } else if (cmd == "wait-gone") {
      // When no box is remembered and none is found now, this succeeds at once.
      HWND box = g_box ? g_box : FindBox();
      if (!WaitFor([box] { return !box || !IsWindow(box) || !IsWindowVisible(box); }))
        return Fail("message box still open");
      g_box = nullptr;
      Out("box=gone");
    } else if (cmd == "wait-window" && need(1)) {
      const std::string cls = arg(1);
      HWND h = nullptr;
      if (!WaitFor([&] { return (h = FindClassWindow(cls)) != nullptr; }))
        return Fail("no window of class " + Escape(cls));
      Out("window=" + Hex(h));
      ++i;
    } else if (cmd == "wait-gone-window" && need(1)) {
      const std::string cls = arg(1);
      if (!WaitFor([&] { return FindClassWindow(cls) == nullptr; }))
        return Fail("window still there");
      Out("window=gone");
      ++i;
    } else if (cmd == "wait-progress" && need(2)) {
      const std::string cls = arg(1);
      const int want = atoi(arg(2).c_str());
      std::string reading = "none";
      // Read often: a fast extraction crosses a mark within milliseconds.
      if (!WaitFor([&] {
            HWND h = FindClassWindow(cls);
            // The window is looked up again on each check, so a window that was recreated is
            // followed. Reaching or passing the mark ends the wait.
            return h && ProgressPercent(h, &reading) >= want;
          }, 1))
        return Fail("progress stayed at " + reading);
      Out("progress=" + reading);
      i += 2;
    } else if (cmd == "wait-text" && need(2)) {
      const std::string cls = arg(1), text = arg(2);
      if (!WaitFor([&] {
            HWND h = FindClassWindow(cls);
            return h && ShowsText(h, text);
          }))
        return Fail("no text " + Escape(text) + " in " + Escape(cls));
      Out("text=found");
      i += 2;
    } else if (cmd == "wait-painted" || (cmd == "wait-painted-window" && need(1))) {
      HWND h = nullptr;
      // The window is looked up once, with no waiting for it to appear; the box variant uses the
      // remembered or found box.
      if (cmd == "wait-painted-window") {
        h = NeedWindow(arg(1));
        ++i;
      } else if (NeedBox()) {
        h = g_box;
      }
      if (!h) return 2;
      if (!WaitFor([h] { return Painted(h); })) return Fail("window not painted");
      Out("painted=1");
    } else if (cmd == "windows") {
      std::vector<HWND> top;
      // Only visible top-level windows are listed, in enumeration order.
      EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&top));
      for (HWND h : top) {
        RECT r;
        GetWindowRect(h, &r);
        Out("top=" + Escape(ClassOf(h)) + "|" + Escape(TextOf(h)) + "|" + Rect(r));
      }
    } else if ((cmd == "suspend" || cmd == "resume") && need(1)) {
      HWND h = NeedWindow(arg(1));
      if (!h) return 2;
      const std::string done = cmd == "suspend" ? "suspended" : "resumed";
      const int n = SuspendOwner(h, cmd == "suspend");
      // Reaching no thread counts as failure.
      if (n == 0) return Fail("no thread " + done);
      Out(done + "=" + std::to_string(n));
      ++i;
    } else if (cmd == "count-windows" && need(1)) {
      int count = 0;
      // Follows FindWindowEx from each match to the next, stopping after 1000 windows.
      for (HWND w = FindWindowExA(nullptr, nullptr, arg(1).c_str(), nullptr); w && count < 1000;
           w = FindWindowExA(nullptr, w, arg(1).c_str(), nullptr))
        ++count;
      Out("count=" + std::to_string(count));
      ++i;
    } else if (cmd == "kill-window" && need(1)) {
      HWND h = NeedWindow(arg(1));
      if (!h) return 2;
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      // SYNCHRONIZE allows waiting up to ten seconds for the process to end; exit code 99 marks
      // it.
      KernelHandle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (!p || !TerminateProcess(p.get(), 99)) return Fail("not ended");
      WaitForSingleObject(p.get(), 10000);
      Out("killed=" + std::to_string(pid));
      ++i;
    } else if (cmd == "window" && need(1)) {
      HWND h = NeedWindow(arg(1));
      if (!h) return 2;
      ReadWindow(h);
      ++i;
    } else if (cmd == "click-child" && need(2)) {
      HWND h = NeedWindow(arg(1));
      if (!h) return 2;
      const std::string want = Upper(arg(2));
      HWND target = nullptr;
      for (HWND c : Children(h))
        if (!target && Upper(ClassOf(c)) == "BUTTON" && Upper(Plain(TextOf(c))) == want) target = c;
      if (!target) return Fail("no button " + Escape(arg(2)));
      if (!PostMessageA(target, BM_CLICK, 0, 0)) return Fail("click not delivered");
      i += 2;
    } else if (cmd == "shutdown" && need(2)) {
      HWND h = NeedWindow(arg(1));
      // N goes in wParam, parsed with base 0, and the driver does not wait for it.
      if (!h || !PostMessageA(h, WM_USER + 99, strtoul(arg(2).c_str(), nullptr, 0), 0))
        return Fail("not posted");
      i += 2;
    } else if (cmd == "request" && need(3)) {
      HWND h = NeedWindow(arg(1));
      DWORD_PTR r = 0;
      // The send waits for the answer, and the result is printed as signed.
      if (!h || !Send(h, WM_USER + 101, strtoul(arg(2).c_str(), nullptr, 0),
                      static_cast<LPARAM>(strtol(arg(3).c_str(), nullptr, 0)), &r))
        return Fail("request not answered");
      Out("result=" + std::to_string(static_cast<long long>(static_cast<intptr_t>(r))));
      i += 3;
    } else if (cmd == "register" && need(1)) {
      HWND h = NeedWindow(arg(1));
      // wParam carries the sink window and lParam the message number to notify with, so the target
      // knows where and how to report.
      if (!h || !Sink() ||
          !PostMessageA(h, WM_USER + 100, reinterpret_cast<WPARAM>(Sink()), kNotifyMessage))
        return Fail("not registered");
      ++i;
    } else if (cmd == "listen" && need(1)) {
      // Prints every recorded notification, including ones received during earlier commands, then
      // forgets them.
      Pump(static_cast<DWORD>(atoi(arg(1).c_str())));
      for (const auto& n : g_notes) Out(Note(n));
      g_notes.clear();
      ++i;
    } else if (cmd == "wait-notify" && need(1)) {
      const WPARAM code = strtoul(arg(1).c_str(), nullptr, 0);
      size_t seen = 0;
      // seen persists between checks, so each note is tested once. Every note up to and including
      // the match is printed and removed, and later ones stay for the next listen. Example: codes
      // 3, 7, 5 while waiting for 7 print 3 and 7 and keep 5. On timeout, all notes are printed
      // and cleared.
      bool got = WaitFor([&] {
        for (; seen < g_notes.size(); ++seen)
          if (g_notes[seen].first == code) return true;
        return false;
      });
      for (size_t k = 0; k < g_notes.size() && k <= seen; ++k) Out(Note(g_notes[k]));
      g_notes.erase(g_notes.begin(), g_notes.begin() + std::min(seen + 1, g_notes.size()));
      if (!got) return Fail("no notification " + arg(1));
      ++i;
    } else if ((cmd == "post" || cmd == "send") && need(4)) {
      HWND h = NeedWindow(arg(1));
      if (!h) return 2;
      const UINT m = MessageNumber(arg(2));
      const WPARAM w = strtoul(arg(3).c_str(), nullptr, 0);
      const LPARAM l = static_cast<LPARAM>(strtol(arg(4).c_str(), nullptr, 0));
      if (cmd == "post") {
        if (!PostMessageA(h, m, w, l)) return Fail("not posted");
      } else {
        DWORD_PTR r = 0;
        if (!Send(h, m, w, l, &r)) return Fail("not answered");
        Out("result=" + std::to_string(static_cast<long long>(static_cast<intptr_t>(r))));
      }
      i += 4;
    } else if (cmd == "sleep" && need(1)) {
      // Pumps instead of sleeping, so notifications keep arriving during the pause.
      Pump(static_cast<DWORD>(atoi(arg(1).c_str())));
      ++i;
    } else {
      return Fail("bad command " + Escape(cmd));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (toolinfo::AnswerToolSwitch(argc, argv, "uidriver", kUsage)) return 0;
  const int rc = Run(argc, argv);
  // The sink window is destroyed whatever Run returned.
  if (g_sink) DestroyWindow(g_sink);
  return rc;
}
