#include "stub/stub_win_win.h"

#include <commctrl.h>

#include "agent/au_ui_win.h"
#include "net/inet_http.h"
#include "net/inet_http_win.h"
#include "package/pack_x.h"
#include "package/setup_pauses.h"
#include "package/setup_window.h"
#include "package/stub_setup_win.h"
#include "stub/entry_points_win.h"
#include "stub/start_flags.h"
#include "stub/stub_start_win.h"
#include "stub/stub_window.h"
#include "sys/switches_win.h"
#include "sys/kdebug.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"

namespace {

// Everything the window owns lives from RunMainWindow's start to its end.
struct MainState {
  HINSTANCE instance = nullptr;
  WindowHandle window;
  HWND label = nullptr;     // children go with their parent
  HWND progress = nullptr;
  HWND activity = nullptr;
  HICON icon = nullptr;     // resource icon: shared, never destroyed
  GdiObject label_font;     // "Tahoma" 11 px, set at creation
  GdiObject status_font;    // the package's font, set by SetStatusText
  int charset = 0;          // of the own package, decides the layout
  bool loop_exit = false;
  bool destroyed = false;   // DestroyMainWindow has run for this window
  bool setup_started = false;
  HWND notify_window = nullptr;
  UINT notify_message = 0;
  int activity_count = 0;
  // Progress steps are applied to the bars in batches (see MainWindowProgress).
  int bar_pos = 0, bar_max = 0, bar_step = 1;  // the progress bar as it should be
  int pending_steps = 0;                       // steps not yet sent to the bars
  DWORD last_bar_update = 0;
  bool bar_timer = false;                      // kBarTimerId is running
};

MainState g;
uint32_t g_exit_code = 0;

// The main window as the setup run sees it.
class MainSetupWindow : public SetupWindow {
 public:
  const TGFileInfo& OwnPackage() override { return OwnFileInfo(); }
  void SetStatusText(const std::string& text, const std::string& font_name, int font_size,
                     int charset) override {
    ::SetStatusText(text, font_name, font_size, charset);
  }
  ProgressCallback Progress() override { return &MainWindowProgress; }
  void Show() override { ShowMainWindow(); }
  void Hide() override { HideMainWindow(); }
  void ShowActivityBar(bool show) override { ::ShowActivityBar(show); }
  void* OwnerWindow() override { return MainWindow(); }
  void SetExitCode(uint32_t code) override { SetStubExitCode(code); }
  void EndRun() override { PostQuit(); }
};

// The main window as the agent's steps see it: the same status line,
// progress and boxes, the observer notifications, and the window its update
// setup runs in.
class MainAgentUi : public au::AgentUi {
 public:
  void ShowMainWindow(bool show) override {
    if (show)
      ::ShowMainWindow();
    else
      HideMainWindow();
  }
  void SetStatus(const std::string& text, const std::string& font_name, int font_size,
                 int charset) override {
    SetStatusText(text, font_name, font_size, charset);
  }
  void Progress(int kind, int64_t first, int64_t second, const std::string& text, int64_t third,
                int64_t fourth) override {
    MainWindowProgress(kind, first, second, text, third, fourth);
  }
  void MsgError(int mode, const std::string& text, const std::string& caption, int charset,
                const std::string& buttons) override {
    ::MsgError(mode, text, caption, charset, buttons);
  }
  void MsgAttention(int mode, const std::string& text, const std::string& caption, int charset,
                    const std::string& buttons) override {
    ::MsgAttention(mode, text, caption, charset, buttons);
  }
  bool MsgConfirm(int mode, const std::string& text, const std::string& caption, int charset,
                  const std::string& buttons) override {
    return ::MsgConfirm(mode, text, caption, charset, buttons);
  }
  void Wait(int milliseconds) override { WaitX(0, milliseconds); }
  void* MainWindow() override { return ::MainWindow(); }
  void Notify(int code, intptr_t value) override { ::Notify(code, value); }
  SetupWindow* Window() override { return &window_; }

 private:
  MainSetupWindow window_;
};

LRESULT CALLBACK BarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
WNDPROC g_bar_proc = nullptr;  // the progress class's own procedure

void CreateChildren(HWND hwnd) {
  const stubwin::MainLayout l = stubwin::LayoutFor(g.charset);
  g.label = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, l.label.x, l.label.y,
                            l.label.w, l.label.h, hwnd, nullptr, g.instance, nullptr);
  g.progress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, l.progress.x,
                               l.progress.y, l.progress.w, l.progress.h, hwnd, nullptr,
                               g.instance, nullptr);
  g.activity = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, l.activity.x, l.activity.y,
                               l.activity.w, l.activity.h, hwnd, nullptr, g.instance, nullptr);
  SendMessageA(g.activity, PBM_SETRANGE32, 0, stubwin::kActivityMax);
  for (HWND bar : {g.progress, g.activity}) {
    if (!bar) continue;
    const WNDPROC old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BarProc)));
    if (old && old != &BarProc) g_bar_proc = old;
  }
  g.label_font.reset(CreateFontA(stubwin::kLabelFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                 FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, "Tahoma"));
  if (g.label_font) SendMessageA(g.label, WM_SETFONT, (WPARAM)g.label_font.get(), FALSE);
  // The agent ticks once a second; a setup's first tick starts its run,
  // at once when its author asked for a quick start.
  const TGFileInfo& own = OwnFileInfo();
  const unsigned tick =
      own.IsAutoUpdateAgent() ? stubwin::kTimerMs : setup::PausesFor(own.QuickStart()).first_tick_ms;
  SetTimer(hwnd, stubwin::kTimerId, tick, nullptr);
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
  const stubwin::MainLayout l = stubwin::LayoutFor(g.charset);
  if (g.icon) DrawIcon(dc, l.icon_x, l.icon_y, g.icon);
  EndPaint(hwnd, &ps);
}

// Steps reach the bars in batches (stubwin::BarUpdateDue); a timer shows
// the ones left over and stops when there are none, and anyone who reads a
// bar's position (PBM_GETPOS) gets the exact value first. The timer runs
// while steps come in, so a batch costs no timer calls of its own.
constexpr UINT_PTR kBarTimerId = 2;

void ApplySteps() {
  g.last_bar_update = GetTickCount();
  if (g.pending_steps == 0) return;
  g.pending_steps = 0;
  SendMessageA(g.progress, PBM_SETPOS, g.bar_pos, 0);
  SendMessageA(g.activity, PBM_SETPOS, g.activity_count, 0);
}

void StopBarTimer() {
  if (g.bar_timer && g.window) KillTimer(g.window.get(), kBarTimerId);
  g.bar_timer = false;
}

LRESULT CALLBACK BarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == PBM_GETPOS && g.pending_steps) ApplySteps();
  return CallWindowProcA(g_bar_proc, hwnd, msg, wp, lp);
}

void OnTimer(HWND hwnd, WPARAM id) {
  if (id == kBarTimerId) {
    // The steps that come in show themselves; the timer only shows those
    // left over at the same pace, and stops when there are none.
    if (!g.pending_steps)
      StopBarTimer();
    else if (stubwin::BarUpdateDue(GetTickCount(), g.last_bar_update, g.pending_steps, g.bar_pos,
                                   g.bar_max))
      ApplySteps();
    return;
  }
  if (id != stubwin::kTimerId) return;
  if (ThisIs_AutoUpdateProg) {
    AgentTimerTick();
    return;
  }
  // The setup run happens once; it pumps messages itself, so a tick that
  // slipped in before the timer was stopped must not start it again.
  if (g.setup_started) return;
  g.setup_started = true;
  KillTimer(hwnd, stubwin::kTimerId);
  MainSetupWindow window;
  StartSetupRun(window);
}

LRESULT AnswerRequest(WPARAM code, LPARAM value) {
  const stubwin::AgentRequest r =
      stubwin::DecodeAgentRequest(static_cast<int64_t>(static_cast<uint32_t>(code)));
  const int32_t v = static_cast<int32_t>(value);
  switch (r.kind) {
    case stubwin::RequestKind::kReadSetting:
      return static_cast<LRESULT>(static_cast<int32_t>(ReadAgentSetting(r.setting)));
    case stubwin::RequestKind::kWriteSetting:
      WriteAgentSetting(r.setting, v);
      return 0;
    case stubwin::RequestKind::kAgentPhase:
      return static_cast<LRESULT>(GetAgentPhase());
    case stubwin::RequestKind::kTransientSlot:
      SetTransientOverride(r.slot, static_cast<uint8_t>(v & 0xFF));
      return 0;
    case stubwin::RequestKind::kShotsLeft:
      SetShotsLeft(v);
      return 0;
    case stubwin::RequestKind::kForceProbe:
      RequestForceProbe(v);
      return 0;
    case stubwin::RequestKind::kJustDownloadInfo:
      RequestJustDownloadInfoFile();
      return 0;
    case stubwin::RequestKind::kNone:
      break;
  }
  return 0;
}

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      CreateChildren(hwnd);
      break;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_TIMER:
      OnTimer(hwnd, wp);
      break;
    case WM_CLOSE:
      if (!CloseMainWindow()) return 0;
      break;
    case WM_DESTROY:
      // Sent while the window goes away, or posted by someone who wants it
      // gone (the agent's restart): either way the run ends here, and the
      // window itself is destroyed once the loop is left.
      DebugLine("- wm_Destroy -");
      DestroyMainWindow();
      break;
    case WM_NCDESTROY:
      // The last message of a window that is really being destroyed: from
      // here on the handle is the system's to free.
      if (g.window.get() == hwnd) g.window.release();
      break;
    case WM_QUIT:
      DebugLine("- wm_Quit -");
      DestroyMainWindow();
      break;
    case stubwin::kMsgShutDown:
      SetShotsLeft(static_cast<int32_t>(wp));
      break;
    case stubwin::kMsgLocalMsg:
      g.notify_window = reinterpret_cast<HWND>(wp);
      g.notify_message = static_cast<UINT>(lp);
      Notify(stubwin::kNotifyWindow, reinterpret_cast<intptr_t>(hwnd));
      Notify(stubwin::kNotifyRequestMsg, stubwin::kMsgAgentMsg);
      break;
    case stubwin::kMsgAgentMsg:
      return AnswerRequest(wp, lp);
    default: {
      const UINT autoplay = AutoPlayCancelMessage();
      if (autoplay != 0 && msg == autoplay) return 1;  // refuse AutoPlay while disks change
      break;
    }
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

HWND MainWindow() { return g.window.get(); }
HWND MainLabel() { return g.label; }

void ShowMainWindow() {
  if (!g.window) return;
  ShowWindow(g.window.get(), SW_SHOW);
  UpdateWindow(g.window.get());
}

void HideMainWindow() {
  if (g.window) ShowWindow(g.window.get(), SW_HIDE);
}

void ShowActivityBar(bool show) {
  if (g.activity) ShowWindow(g.activity, show ? SW_SHOW : SW_HIDE);
}

void SetStatusText(const std::string& text, const std::string& font_name, int font_size,
                   int charset) {
  if (!g.label) return;
  if (stubwin::IsRightToLeftCharset(charset)) {
    SetWindowLongA(g.label, GWL_EXSTYLE, WS_EX_RTLREADING);
    SetWindowLongA(g.label, GWL_STYLE, WS_CHILD | WS_VISIBLE | SS_RIGHT);
  } else {
    SetWindowLongA(g.label, GWL_EXSTYLE, 0);
    SetWindowLongA(g.label, GWL_STYLE, WS_CHILD | WS_VISIBLE);
  }
  int dpi = 96;
  if (HDC dc = GetDC(g.label)) {
    dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(g.label, dc);
  }
  GdiObject font(CreateFontA(-MulDiv(font_size, dpi, 72), 0, 0, 0, FW_DONTCARE, FALSE, FALSE,
                             FALSE, static_cast<BYTE>(charset), OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             font_name.c_str()));
  if (font) {
    SendMessageA(g.label, WM_SETFONT, (WPARAM)font.get(), FALSE);
    // The label no longer uses the previous font: it may go now.
    g.status_font = std::move(font);
  }
  SetWindowTextA(g.label, text.c_str());
  SetWindowPos(g.label, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  InvalidateRect(g.label, nullptr, TRUE);
}

void MainWindowProgress(int kind, int64_t first, int64_t second, const std::string&,
                        int64_t third, int64_t) {
  if (kind == kProgressReset) {
    const stubwin::ProgressReset r = stubwin::ClampProgressReset(first, second, third);
    g.pending_steps = 0;
    g.bar_pos = r.pos;
    g.bar_max = r.max;
    g.bar_step = r.step;
    SendMessageA(g.progress, PBM_SETRANGE32, 0, r.max);
    SendMessageA(g.progress, PBM_SETPOS, r.pos, 0);
    SendMessageA(g.progress, PBM_SETSTEP, r.step, 0);
    g.activity_count = 0;
    SendMessageA(g.activity, PBM_SETRANGE32, 0, stubwin::kActivityMax);
    SendMessageA(g.activity, PBM_SETPOS, 0, 0);
    SendMessageA(g.activity, PBM_SETSTEP, 1, 0);
  } else if (kind == kProgressStep) {
    g.activity_count = stubwin::NextActivityCount(g.activity_count);
    // As PBM_STEPIT counts: past the maximum the bar starts over.
    g.bar_pos += g.bar_step;
    if (g.bar_pos > g.bar_max) g.bar_pos = 0;
    ++g.pending_steps;
    if (stubwin::BarUpdateDue(GetTickCount(), g.last_bar_update, g.pending_steps, g.bar_pos,
                              g.bar_max)) {
      ApplySteps();
    } else if (!g.bar_timer && g.window) {
      g.bar_timer = SetTimer(g.window.get(), kBarTimerId, stubwin::kBarUpdateMs, nullptr) != 0;
    }
  }
}

bool CloseMainWindow() {
  WriteTrace(".. CloseMainWindow() - Start");
  const bool result = DownloadAborted();
  // The first request only stops a running transfer; the next one closes.
  if (!result) SetDownloadAbort(true);
  WriteTrace(".. CloseMainWindow() - End");
  return result;
}

void DestroyMainWindow() {
  // Once per window: the quit message and the window's destruction after the
  // loop both lead here.
  if (g.destroyed) return;
  g.destroyed = true;
  WriteTrace(".. DestroyMainWindow() - Start");
  SetDownloadAbort(true);
  RemoveSetupTempFolder();
  PostQuitMessage(0);
  g.loop_exit = true;
  WriteTrace(".. DestroyMainWindow() - End");
}

void Notify(int code, intptr_t value) {
  if (g.notify_window && g.notify_message)
    PostMessageA(g.notify_window, g.notify_message, static_cast<WPARAM>(code),
                 static_cast<LPARAM>(value));
}

void SetStubExitCode(uint32_t code) { g_exit_code = code; }
uint32_t StubExitCode() { return g_exit_code; }
void PostQuit() { PostQuitMessage(0); }

void RunMainWindow() {
  g = MainState();
  g.instance = GetModuleHandleA(nullptr);
  SetDownloadAbort(false);

  int32_t timer_count = 0;
  if (stubwin::SleepTicksTimerCount(SwitchNumber("/SleepX=", -1), &timer_count))
    SetAutoUpdateTimerCount(timer_count);

  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);

  const TGFileInfo& info = OwnFileInfo();
  g.charset = info.LangCharset();
  g.icon = LoadIconA(g.instance, "MainIcon");

  WNDCLASSA wc = {};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = g.instance;
  wc.hIcon = g.icon;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = StubWindowClass.c_str();
  const bool registered = RegisterClassA(&wc) != 0;

  RECT work = {0, 0, 0, 0};
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
    work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  int x = 0, y = 0;
  stubwin::CenteredOrigin(work.left, work.top, work.right, work.bottom, &x, &y);
  const std::string title = info.LangString("s0", "Tarsen Installation Suite");
  if (registered) {
    g.window.reset(CreateWindowExA(0, StubWindowClass.c_str(), title.c_str(),
                                   WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, x,
                                   y, stubwin::kMainWidth, stubwin::kMainHeight, nullptr,
                                   nullptr, g.instance, nullptr));
  }

  SetMsgBoxFont(info.LangFontName(), info.LangFontSize(), info.LangCharset());

  // An agent's steps reach this window while its loop runs, and only then.
  MainAgentUi agent_ui;
  if (ThisIs_AutoUpdateProg) au::SetProcessAgentUi(&agent_ui);

  if (g.window) {
    ShowWindow(g.window.get(), SW_HIDE);
    MSG m;
    while (!g.loop_exit) {
      const BOOL got = GetMessageA(&m, nullptr, 0, 0);
      if (got == 0) {
        DebugLine("- wm_Quit -");
        DestroyMainWindow();
        break;
      }
      if (got < 0) break;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }

  if (g.window) KillTimer(g.window.get(), stubwin::kTimerId);
  if (ThisIs_AutoUpdateProg) au::SetProcessAgentUi(nullptr);
  SetDownloadAbort(true);
  UnloadInternetLibrary();
  Notify(stubwin::kNotifyLoopEnded, 0);

  {
    // Still there when the loop ended by the quit message or a posted
    // WM_DESTROY; DestroyMainWindow has run and does not run again.
    WindowHandle window(std::move(g.window));
  }
  // DestroyMainWindow posted a quit request; take it out of the queue.
  MSG quit;
  while (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (registered) UnregisterClassA(StubWindowClass.c_str(), g.instance);
  g.label = g.progress = g.activity = nullptr;
  g.label_font.reset();
  g.status_font.reset();
  g.notify_window = nullptr;
  g.notify_message = 0;
}
