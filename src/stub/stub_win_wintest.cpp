// The main window under Wine: a scenario runs on the window's own thread
// from a thread timer that the window's message loop dispatches, then closes
// the window, so RunMainWindow returns by itself.
#include "stub/stub_win_win.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/au_ui_win.h"
#include "net/inet_http.h"
#include "package/setup_window.h"
#include "stub/start_flags.h"
#include "stub/stub_window.h"
#include "sys/kdebug.h"
#include "sys/progress.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"

namespace {

// The message number registered as the target's request message. Notify's code and value arrive as
// its wParam and lParam.
constexpr UINT kReceiverMessage = WM_APP + 7;

struct Received {
  WPARAM code;
  LPARAM value;
};
// Every notification ReceiverProc got, in arrival order. RunWithScenario clears it before each
// run.
std::vector<Received> g_received;

LRESULT CALLBACK ReceiverProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kReceiverMessage) {
    g_received.push_back({wp, lp});
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// A real window that takes the notifications.
class Receiver {
 public:
  // The class stays registered after the first Receiver, so later RegisterClassA calls fail and
  // CreateWindowExA uses the existing class. The window is never shown.
  Receiver() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ReceiverProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "stubwin.test.receiver";
    RegisterClassA(&wc);
    window_.reset(CreateWindowExA(0, wc.lpszClassName, "", WS_OVERLAPPED, 0, 0, 10, 10,
                                  nullptr, nullptr, wc.hInstance, nullptr));
  }
  HWND get() const { return window_.get(); }

 private:
  WindowHandle window_;
};

// Runs the window with a scenario started from the loop; the scenario must
// end by closing the window.
using Scenario = void (*)(HWND receiver);
// These are globals because a thread timer callback takes no user data. RunWithScenario hands them
// to ScenarioTimer this way.
Scenario g_scenario = nullptr;
HWND g_receiver = nullptr;
// Guards against a second WM_TIMER that was already queued before KillTimer ran.
bool g_scenario_ran = false;
// Set by a scenario that posted what should end the loop by itself.
bool g_loop_ends_itself = false;
// How long such a loop may take before the test gives up on it.
constexpr UINT kLoopEndLimitMs = 10000;
// Becomes true only if ForceLoopEnd fired, meaning the loop did not end within kLoopEndLimitMs.
bool g_loop_end_forced = false;

// Thread timers repeat, so the watchdog kills itself before destroying the window.
void CALLBACK ForceLoopEnd(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  g_loop_end_forced = true;
  if (MainWindow()) DestroyWindow(MainWindow());
}

// The timer has no window, so it reaches this callback only through the main window's message loop
// on the same thread. The scenario therefore runs while RunMainWindow is inside its loop.
void CALLBACK ScenarioTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_scenario_ran) return;
  g_scenario_ran = true;
  g_scenario(g_receiver);
  if (g_loop_ends_itself) {
    SetTimer(nullptr, 0, kLoopEndLimitMs, ForceLoopEnd);
    return;
  }
  // A scenario cut short by a failed assertion must not leave the loop running.
  if (MainWindow()) DestroyWindow(MainWindow());
}

// A null scenario sets no timer, so RunMainWindow would wait for something else to end its loop.
// Each global is reset here so earlier tests leave nothing behind.
void RunWithScenario(bool agent, Scenario scenario, HWND receiver) {
  ThisIs_AutoUpdateProg = agent;  // an agent's ticks do not start the setup run
  // The class name carries the process id; RunMainWindow registers it and a test later checks it
  // is unregistered.
  StubWindowClass = "stubwin.test." + std::to_string(GetCurrentProcessId());
  g_scenario = scenario;
  g_receiver = receiver;
  g_scenario_ran = false;
  g_loop_ends_itself = false;
  g_loop_end_forced = false;
  g_received.clear();
  UINT_PTR timer = scenario ? SetTimer(nullptr, 0, 50, ScenarioTimer) : 0;
  RunMainWindow();
  // The loop may have ended before the first tick, leaving the timer armed.
  if (timer) KillTimer(nullptr, timer);
  // Deliver what was posted to the receiver after the loop ended.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    // A leftover quit request is dropped instead of left queued, where it could end a later test's
    // loop.
    if (m.message == WM_QUIT) continue;
    DispatchMessageA(&m);
  }
  // Later tests start from the default setup-file mode.
  ThisIs_AutoUpdateProg = false;
}

RECT ChildRect(HWND parent, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  // A RECT's two corners are mapped as two POINTs, from screen to the parent's client coordinates.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The box is x, y, width and height; `what` names the control in failure output.
void ExpectBox(const RECT& r, const stubwin::Box& b, const char* what) {
  EXPECT_EQ(r.left, b.x) << what;
  EXPECT_EQ(r.top, b.y) << what;
  EXPECT_EQ(r.right - r.left, b.w) << what;
  EXPECT_EQ(r.bottom - r.top, b.h) << what;
}

// Both bars share the progress class, so the style bit tells them apart: the progress bar is
// created visible and the activity bar hidden.
HWND ChildOfClass(HWND parent, const char* cls, bool visible) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char name[64] = {};
    GetClassNameA(c, name, sizeof name);
    // The style bit: IsWindowVisible is false for every child of a hidden window.
    const bool shown = (GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE) != 0;
    if (lstrcmpiA(name, cls) == 0 && shown == visible) return c;
  }
  return nullptr;
}

// SendMessageA handles each WM_CLOSE before the checks that follow it. This exercises
// CloseMainWindow's refuse-then-close sequence.
void CloseTwice(HWND main) {
  SendMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(main)) << "the first close request must be refused";
  EXPECT_TRUE(DownloadAborted()) << "but it stops a running transfer";
  SendMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(main)) << "the second close request closes";
}

TEST(StubWinWindow, HiddenCentredWithControlsInPlace) {
  // The agent flag keeps the timer ticks from starting a setup run.
  RunWithScenario(true, [](HWND) {
    HWND main = MainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(IsWindowVisible(main));
    char cls[128] = {};
    GetClassNameA(main, cls, sizeof cls);
    EXPECT_EQ(std::string(cls), StubWindowClass);
    RECT r, work;
    GetWindowRect(main, &r);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(r.right - r.left, stubwin::kMainWidth);
    EXPECT_EQ(r.bottom - r.top, stubwin::kMainHeight);
    int x = 0, y = 0;
    // The expected origin comes from the same work area the window is centred in.
    stubwin::CenteredOrigin(work.left, work.top, work.right, work.bottom, &x, &y);
    EXPECT_EQ(r.left, x);
    EXPECT_EQ(r.top, y);
    const LONG style = GetWindowLongA(main, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

    // Charset 0 is not right-to-left, so this is the left-to-right layout.
    const stubwin::MainLayout l = stubwin::LayoutFor(0);
    ASSERT_NE(MainLabel(), nullptr);
    ExpectBox(ChildRect(main, MainLabel()), l.label, "label");
    HWND progress = ChildOfClass(main, PROGRESS_CLASSA, true);
    HWND activity = ChildOfClass(main, PROGRESS_CLASSA, false);
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(activity, nullptr) << "the activity bar starts hidden";
    ExpectBox(ChildRect(main, progress), l.progress, "progress");
    ExpectBox(ChildRect(main, activity), l.activity, "activity");
    ShowActivityBar(true);
    // The parent is still hidden, so only the style bit can show the change.
    EXPECT_TRUE(GetWindowLongA(activity, GWL_STYLE) & WS_VISIBLE);

    ShowMainWindow();
    EXPECT_TRUE(IsWindowVisible(main));
    HideMainWindow();
    EXPECT_FALSE(IsWindowVisible(main));
    CloseTwice(main);
  }, nullptr);
  EXPECT_TRUE(g_scenario_ran);
  EXPECT_EQ(MainWindow(), nullptr);
}

TEST(StubWinWindow, UnlistedRequestsAnswerZero) {
  RunWithScenario(true, [](HWND) {
    HWND main = MainWindow();
    // None of these codes has a case in DecodeAgentRequest: 6 falls between 5 and 7, 26 comes
    // after the slots 20..25, and 33 after 32.
    for (WPARAM code : {0u, 1u, 6u, 16u, 19u, 26u, 33u, 1000u})
      EXPECT_EQ(SendMessageA(main, stubwin::kMsgAgentMsg, code, 12345), 0) << code;
    CloseTwice(main);
  }, nullptr);
  EXPECT_TRUE(g_scenario_ran);
}

TEST(StubWinWindow, RefusesAutoPlayOnceRegistered) {
  RunWithScenario(true, [](HWND) {
    HWND main = MainWindow();
    EnableAutoPlayCancel();
    const UINT autoplay = AutoPlayCancelMessage();
    ASSERT_NE(autoplay, 0u);
    // Answering TRUE to the system-registered QueryCancelAutoPlay message refuses AutoPlay.
    EXPECT_EQ(SendMessageA(main, autoplay, 0, 0), 1);
    EXPECT_EQ(autoplay, RegisterWindowMessageA("QueryCancelAutoPlay"));
    CloseTwice(main);
  }, nullptr);
  EXPECT_TRUE(g_scenario_ran);
}

TEST(StubWinWindow, RegisteringATargetNotifiesWindowAndRequestMessage) {
  Receiver receiver;
  ASSERT_NE(receiver.get(), nullptr);
  // The lambda cannot capture, and the handle is compared after the run, when MainWindow() is
  // already null.
  static HWND main_seen = nullptr;
  RunWithScenario(true, [](HWND recv) {
    main_seen = MainWindow();
    // wParam names the target window and lParam its message number. Registering it produces
    // notifications 50 and 51, and the loop's end adds 43.
    SendMessageA(main_seen, stubwin::kMsgLocalMsg, reinterpret_cast<WPARAM>(recv),
                 kReceiverMessage);
    CloseTwice(main_seen);
  }, receiver.get());
  ASSERT_EQ(g_received.size(), 3u);
  EXPECT_EQ(g_received[0].code, 50u);
  EXPECT_EQ(g_received[0].value, reinterpret_cast<LPARAM>(main_seen));
  EXPECT_EQ(g_received[1].code, 51u);
  EXPECT_EQ(g_received[1].value, 1125);
  EXPECT_EQ(g_received[2].code, 43u) << "the loop's end is reported";
  EXPECT_EQ(g_received[2].value, 0);
}

TEST(StubWinWindow, AnAgentsWindowIsTheAgentsUserInterfaceWhileItRuns) {
  Receiver receiver;
  ASSERT_NE(receiver.get(), nullptr);
  // The test relies on the main window itself reaching the receiver through g_received.
  EXPECT_EQ(au::ProcessAgentUi().Window(), nullptr) << "no window runs yet";
  RunWithScenario(true, [](HWND recv) {
    HWND main = MainWindow();
    au::AgentUi& ui = au::ProcessAgentUi();
    EXPECT_EQ(ui.MainWindow(), main);
    SetupWindow* window = ui.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->OwnerWindow(), main);
    ui.ShowMainWindow(true);
    EXPECT_TRUE(IsWindowVisible(main));
    ui.ShowMainWindow(false);
    EXPECT_FALSE(IsWindowVisible(main));
    ui.SetStatus("Downloading INFO File...", "Tahoma", 8, 0);
    char text[64] = {};
    GetWindowTextA(MainLabel(), text, sizeof text);
    EXPECT_STREQ(text, "Downloading INFO File...");
    SendMessageA(main, stubwin::kMsgLocalMsg, reinterpret_cast<WPARAM>(recv), kReceiverMessage);
    ui.Notify(41, 1);
    ui.Notify(41, 2);
    CloseTwice(main);
  }, receiver.get());
  EXPECT_TRUE(g_scenario_ran);
  // The five notifications are the registration's 50 and 51, the two calls to ui.Notify, and 43
  // from the loop's end.
  ASSERT_EQ(g_received.size(), 5u);
  EXPECT_EQ(g_received[2].code, 41u);
  EXPECT_EQ(g_received[2].value, 1);
  EXPECT_EQ(g_received[3].code, 41u);
  EXPECT_EQ(g_received[3].value, 2);
  EXPECT_EQ(au::ProcessAgentUi().Window(), nullptr) << "uninstalled with the window";
  EXPECT_EQ(au::ProcessAgentUi().MainWindow(), nullptr);
}

TEST(StubWinWindow, NoTargetNoNotification) {
  Receiver receiver;
  RunWithScenario(true, [](HWND recv) {
    // A window without a message number is no target.
    SendMessageA(MainWindow(), stubwin::kMsgLocalMsg, reinterpret_cast<WPARAM>(recv), 0);
    CloseTwice(MainWindow());
  }, receiver.get());
  EXPECT_TRUE(g_received.empty());
}

TEST(StubWinWindow, ProgressResetAndStepsMoveBothBars) {
  RunWithScenario(true, [](HWND) {
    HWND main = MainWindow();
    HWND progress = ChildOfClass(main, PROGRESS_CLASSA, true);
    HWND activity = ChildOfClass(main, PROGRESS_CLASSA, false);
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(activity, nullptr);
    ProgressCallback cb = &MainWindowProgress;
    // Reset to range 0..10, position 0, step 1. PBM_GETRANGE with FALSE returns the upper limit.
    cb(kProgressReset, 10, 0, "", 1, 0);
    EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(SendMessageA(progress, PBM_GETRANGE, FALSE, 0), 10);
    EXPECT_EQ(SendMessageA(activity, PBM_GETRANGE, FALSE, 0), 5);
    for (int i = 0; i < 7; ++i) cb(kProgressStep, 0, 0, "file", 0, 0);
    EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 7);
    // The activity counter runs 1..5 over the first five steps, wraps to 0 on the sixth and
    // reaches 1 on the seventh.
    EXPECT_EQ(SendMessageA(activity, PBM_GETPOS, 0, 0), 1);  // 1..5, 0, 1
    cb(7, 99, 99, "", 99, 99);  // other kinds change nothing
    EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 7);
    // 5000000000 is clamped to INT_MAX, while position 3 and step 2 pass through unchanged.
    cb(kProgressReset, 5000000000LL, 3, "", 2, 0);
    EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 3);
    EXPECT_GT(SendMessageA(progress, PBM_GETRANGE, FALSE, 0), 0) << "a huge maximum must not wrap";
    EXPECT_EQ(SendMessageA(activity, PBM_GETPOS, 0, 0), 0);
    CloseTwice(main);
  }, nullptr);
  EXPECT_TRUE(g_scenario_ran);
}

TEST(StubWinWindow, StatusTextRightToLeftAndBack) {
  RunWithScenario(true, [](HWND) {
    HWND label = MainLabel();
    ASSERT_NE(label, nullptr);
    // Charset 177 is right-to-left, so the label gains RTL reading order and right alignment.
    SetStatusText("Extracting Files...", "Tahoma", 8, 177);
    char text[64] = {};
    GetWindowTextA(label, text, sizeof text);
    EXPECT_STREQ(text, "Extracting Files...");
    EXPECT_TRUE(GetWindowLongA(label, GWL_EXSTYLE) & WS_EX_RTLREADING);
    EXPECT_EQ(GetWindowLongA(label, GWL_STYLE) & SS_TYPEMASK, SS_RIGHT);
    EXPECT_NE(SendMessageA(label, WM_GETFONT, 0, 0), 0);
    // Switching back must restore left alignment and keep the label visible after its style
    // changes.
    SetStatusText("plain", "Arial", 10, 0);
    EXPECT_FALSE(GetWindowLongA(label, GWL_EXSTYLE) & WS_EX_RTLREADING);
    EXPECT_EQ(GetWindowLongA(label, GWL_STYLE) & SS_TYPEMASK, SS_LEFT);
    EXPECT_TRUE(GetWindowLongA(label, GWL_STYLE) & WS_VISIBLE);
    CloseTwice(MainWindow());
  }, nullptr);
  EXPECT_TRUE(g_scenario_ran);
}

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  // lParam carries the address of the count. Returning TRUE continues the enumeration.
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// Counts this thread's top-level windows, which include the Receiver's window.
int ThreadWindowCount() {
  int n = 0;
  EnumThreadWindows(GetCurrentThreadId(), CountWindow, reinterpret_cast<LPARAM>(&n));
  return n;
}

void DeliverPosted() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) continue;
    DispatchMessageA(&m);
  }
}

TEST(StubWinWindow, CallsWithoutAWindowAreHarmless) {
  // A run that had a notification target has ended; nothing of it may be
  // reached any more, and no call may make a window.
  Receiver receiver;
  ASSERT_NE(receiver.get(), nullptr);
  RunWithScenario(true, [](HWND recv) {
    SendMessageA(MainWindow(), stubwin::kMsgLocalMsg, reinterpret_cast<WPARAM>(recv),
                 kReceiverMessage);
    CloseTwice(MainWindow());
  }, receiver.get());
  // The three notifications are 50, 51 and 43. This proves the target was live, so silence later
  // means it was forgotten.
  ASSERT_EQ(g_received.size(), 3u) << "the target was registered during the run";
  ASSERT_EQ(MainWindow(), nullptr);
  EXPECT_EQ(MainLabel(), nullptr);
  g_received.clear();
  // This baseline includes the receiver, so any new window shows up as a difference.
  const int windows = ThreadWindowCount();

  MainWindowProgress(kProgressReset, 10, 0, "", 1, 0);
  MainWindowProgress(kProgressStep, 0, 0, "", 0, 0);
  SetStatusText("x", "Tahoma", 8, 0);
  ShowMainWindow();
  ShowActivityBar(true);
  HideMainWindow();
  Notify(40, 1);
  // Any notification posted by the calls above is dispatched here and would land in g_received.
  DeliverPosted();

  EXPECT_TRUE(g_received.empty()) << "the target of an ended run was notified";
  EXPECT_EQ(ThreadWindowCount(), windows) << "a call without a window made one";
  EXPECT_EQ(MainWindow(), nullptr);
  EXPECT_EQ(MainLabel(), nullptr);
}

std::string ReadWhole(const std::string& path) {
  std::string data;
  // Sharing write access allows reading the trace while it is still open for writing. A file that
  // cannot be opened reads as empty.
  FileHandle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return data;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
  return data;
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  // Each search restarts one character past the last match, so overlapping matches count: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// How a window run may end, each with the window torn down exactly once.
UINT g_end_message = 0;
// These are globals because the scenario lambda cannot capture. The ended window is checked with
// IsWindow after its run.
HWND g_ended_window = nullptr;

TEST(StubWinWindow, EveryWayOfEndingDestroysOnce) {
  struct Case {
    const char* what;
    UINT message;  // posted to the window; 0: two close requests
  };
  const Case cases[] = {
      {"quit message", WM_QUIT},
      // The agent's restart posts WM_DESTROY: the window must really go.
      {"posted WM_DESTROY", WM_DESTROY},
      {"closed twice", 0},
  };
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  // The trace file is located from the executable's own path.
  const std::string trace = kdebug::TraceFilePath(exe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_end_message = c.message;
    g_ended_window = nullptr;
    // Only text appended during this run is inspected, so earlier traces cannot inflate the
    // counts.
    const std::string before = ReadWhole(trace);
    TraceEnabled = true;
    RunWithScenario(true, [](HWND) {
      g_ended_window = MainWindow();
      if (g_end_message == 0) {
        CloseTwice(MainWindow());
        return;
      }
      g_loop_ends_itself = true;
      // The scenario sets g_loop_ends_itself, so ScenarioTimer does not destroy the window and
      // instead arms the watchdog. The posted message alone must end the loop.
      PostMessageA(MainWindow(), g_end_message, 0, 0);
    }, nullptr);
    TraceEnabled = false;
    const std::string after = ReadWhole(trace);
    // substr throws when its start lies past the end, so a shrunken trace stops this case here.
    ASSERT_GE(after.size(), before.size());
    const std::string lines = after.substr(before.size());

    EXPECT_TRUE(g_scenario_ran);
    EXPECT_FALSE(g_loop_end_forced) << "the loop did not end by itself";
    ASSERT_NE(g_ended_window, nullptr);
    EXPECT_FALSE(IsWindow(g_ended_window)) << "the window outlived its run";
    EXPECT_EQ(MainWindow(), nullptr);
    WNDCLASSA wc;
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), StubWindowClass.c_str(), &wc))
        << "the class is still registered";
    // Exactly one Start and one End marker show that DestroyMainWindow ran to completion once for
    // this way of ending.
    EXPECT_EQ(CountOf(lines, ".. DestroyMainWindow() - Start"), 1) << lines;
    EXPECT_EQ(CountOf(lines, ".. DestroyMainWindow() - End"), 1) << lines;
  }
}

}  // namespace
