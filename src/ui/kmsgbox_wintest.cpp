// The box's own message loop and the pauses, driven from inside the process:
// a thread timer answers the box the way a user's key would, and a watchdog
// thread closes a box that is still open at a deadline.
#include "ui/kmsgbox_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sys/watchdog_wintest.h"

namespace {

int g_dispatched = 0;
int g_keys_dispatched = 0;
LRESULT CALLBACK CountProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_APP + 1) {
    ++g_dispatched;
    return 0;
  }
  if (m == WM_KEYDOWN) ++g_keys_dispatched;
  return DefWindowProcA(h, m, w, l);
}

HWND CountingWindow() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = CountProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "KMsgBoxWinTestCounter";
  RegisterClassA(&wc);
  return CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         wc.hInstance, nullptr);
}

TEST(KMsgBoxWin, YieldXDispatchesAndKeepsQuit) {
  HWND w = CountingWindow();
  ASSERT_NE(w, nullptr);
  g_dispatched = 0;
  PostMessageA(w, WM_APP + 1, 0, 0);
  PostMessageA(w, WM_APP + 1, 0, 0);
  PostQuitMessage(7);
  YieldX(0);
  EXPECT_EQ(g_dispatched, 2);
  // The quit request stays for the caller's own loop.
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 7u);
  DestroyWindow(w);
}

TEST(KMsgBoxWin, WaitXLastsItsDurationAndDispatches) {
  HWND w = CountingWindow();
  g_dispatched = 0;
  PostMessageA(w, WM_APP + 1, 0, 0);
  const int64_t start = MillisecondClock();
  WaitX(0, 60);
  EXPECT_GE(MillisecondClock() - start, 60);
  EXPECT_EQ(g_dispatched, 1);
  DestroyWindow(w);
}

std::string CaptionOf(HWND h) {
  char buf[64] = {};
  if (h) GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

// This thread's box only: other test programs may show boxes at the same
// time on the same desktop.
BOOL CALLBACK FindOwnBox(HWND h, LPARAM found) {
  char cls[32] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (lstrcmpA(cls, "KMsgBox") != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = h;
  return FALSE;
}
HWND BoxOfThread(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(thread, FindOwnBox, reinterpret_cast<LPARAM>(&found));
  return found;
}
HWND OwnBox() { return BoxOfThread(GetCurrentThreadId()); }

BOOL CALLBACK FindDefaultButton(HWND h, LPARAM found) {
  char cls[16] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (lstrcmpiA(cls, "Button") == 0 && (GetWindowLongA(h, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) {
    *reinterpret_cast<HWND*>(found) = h;
    return FALSE;
  }
  return TRUE;
}
// The button the box made its default: the one it gave the focus to.
HWND DefaultButton(HWND box) {
  HWND found = nullptr;
  EnumChildWindows(box, FindDefaultButton, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Where the driver of a box stands, for the watchdog's report.
std::atomic<int> g_phase{0};

// What the watchdog reports of a stuck box: captions through a bounded
// send, as the box's thread may be the one stuck.
std::string Caption(HWND h) {
  char buf[64] = {};
  DWORD_PTR ignored = 0;
  if (h) SendMessageTimeoutA(h, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf),
                             SMTO_ABORTIFHUNG, 1000, &ignored);
  buf[sizeof buf - 1] = 0;
  return buf;
}

std::string Describe(DWORD thread_id) {
  HWND box = BoxOfThread(thread_id);
  GUITHREADINFO gti = {};
  gti.cbSize = sizeof gti;
  GetGUIThreadInfo(thread_id, &gti);
  char cls[64] = {};
  HWND fg = GetForegroundWindow();
  if (fg) GetClassNameA(fg, cls, sizeof cls);
  std::string s = "box " + std::string(box ? "open" : "missing");
  if (box) {
    s += ", visible " + std::to_string(IsWindowVisible(box) ? 1 : 0) + ", default button '" +
         Caption(DefaultButton(box)) + "'";
  }
  s += ", active '" + Caption(gti.hwndActive) + "', focus '" + Caption(gti.hwndFocus) +
       "', foreground class '" + cls + "', driver phase " + std::to_string(g_phase.load());
  return s;
}

// A box still open at the deadline is closed from another thread, and the
// test fails with what was on screen: a lost key ends the test in seconds,
// not at the test program's time limit.
std::string RescueBox(DWORD thread_id) {
  const std::string seen = Describe(thread_id);
  HWND box = BoxOfThread(thread_id);
  if (box)
    PostMessageA(box, WM_CLOSE, 0, 0);
  else
    PostThreadMessageA(thread_id, WM_QUIT, 0, 0);
  return seen;
}

// Well under a minute, long enough for a loaded machine to show a box.
constexpr int kBoxDeadlineSeconds = 20;

// ShowKMsgBox under a watchdog; a fired watchdog is a test failure.
int ShowWatched(const std::string& text, uint32_t style, const std::string& buttons, bool* hung) {
  const DWORD thread = GetCurrentThreadId();
  wintest::Watchdog dog(kBoxDeadlineSeconds, [thread] { return RescueBox(thread); });
  const int r = ShowKMsgBox(nullptr, text, "KMsgBox test", style, buttons);
  dog.Stop();
  *hung = dog.fired();
  if (dog.fired()) {
    ADD_FAILURE() << "box still open after " << kBoxDeadlineSeconds << " s: " << dog.seen();
    MSG m;
    PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the watchdog's, if it sent one
  }
  return r;
}

// What the driver does once the box is up: each step a key (WM_KEYDOWN),
// an Alt+character (WM_SYSCHAR), or a key to another window of the thread.
struct Key {
  enum Kind { kDown, kAlt, kDownElsewhere } kind;
  WPARAM code;
};
struct Answer {
  std::vector<Key> keys;
  bool nested_first = false;  // try to open a second box first
};
Answer g_answer;
int g_nested_result = -1;
std::string g_seen_focus;  // caption of the button the box focused first
HWND g_elsewhere = nullptr;
size_t g_next_key = 0;
int g_ticks_after_last = 0;

// Gives the keyboard focus to the button the box focused (its default
// button), as another program's window may have taken the activation since.
HWND FocusTheBox(HWND box) {
  HWND target = DefaultButton(box);
  if (!target) target = box;
  SetActiveWindow(box);
  SetFocus(target);
  return target;
}

void Send(HWND target, const Key& k) {
  if (k.kind == Key::kAlt)
    PostMessageA(target, WM_SYSCHAR, k.code, 1 << 29);
  else
    PostMessageA(k.kind == Key::kDownElsewhere ? g_elsewhere : target, WM_KEYDOWN, k.code, 1);
}

// Runs on a 50 ms thread timer inside the box's own loop. Posted keys are
// handled before the next timer message, so each step sees the last one's
// effect. A last key that a focus change swallowed is given again after
// the focus is set again: it has not closed the box, so repeating it is safe.
void CALLBACK DriveBox(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = OwnBox();
  if (!box || !IsWindowVisible(box)) return;
  if (g_next_key == 0) {
    if (g_answer.nested_first)
      g_nested_result = ShowKMsgBox(nullptr, "nested", "n", 0, DefaultButtonTexts);
    g_seen_focus = CaptionOf(DefaultButton(box));
  }
  if (g_next_key < g_answer.keys.size()) {
    g_phase = static_cast<int>(g_next_key) + 1;
    Send(FocusTheBox(box), g_answer.keys[g_next_key++]);
    return;
  }
  if (!g_answer.keys.empty() && ++g_ticks_after_last % 10 == 0) {
    g_phase = 100 + g_ticks_after_last / 10;
    Send(FocusTheBox(box), g_answer.keys.back());
  }
}

int ShowAnswered(uint32_t style, const Answer& a, bool* hung) {
  g_answer = a;
  g_seen_focus.clear();
  g_next_key = 0;
  g_ticks_after_last = 0;
  g_phase = 0;
  UINT_PTR t = SetTimer(nullptr, 0, 50, DriveBox);
  int r = ShowWatched("<b>Question</b><p>Go on?", style, DefaultButtonTexts, hung);
  KillTimer(nullptr, t);
  return r;
}

Key Down(WPARAM code) { return {Key::kDown, code}; }
Key Alt(char c) { return {Key::kAlt, static_cast<unsigned char>(c)}; }
Key Elsewhere(WPARAM code) { return {Key::kDownElsewhere, code}; }

TEST(KMsgBoxWin, KeysChooseButtons) {
  struct Case {
    uint32_t style;
    std::vector<Key> keys;
    int expect;
    const char* focus;
  } cases[] = {
      {0x24, {Down('Y')}, kResultYes, "&Yes"},
      {0x24, {Down('N')}, kResultNo, "&Yes"},
      {0x24, {Alt('y')}, kResultYes, "&Yes"},
      {0x24, {Down(VK_RETURN)}, kResultYes, "&Yes"},
      {0x124, {Down(VK_RETURN)}, kResultNo, "&No"},
      {0x24, {Down(VK_TAB), Down(VK_RETURN)}, kResultNo, "&Yes"},
      {0x24, {Down(VK_TAB), Down(VK_TAB), Down(VK_RETURN)}, kResultYes, "&Yes"},
      {0x24, {Down(VK_LEFT), Down(VK_RETURN)}, kResultNo, "&Yes"},
      {0x100, {Down(VK_RETURN)}, kResultOk, "&OK"},  // focus index modulo one button
      {0x23, {Down(VK_ESCAPE)}, kResultNone, "&Yes"},
      {0x22, {Down('I')}, kResultIgnore, "&Abort"},
      // No buttons: only Escape closes the box.
      {0x06, {Down(VK_ESCAPE)}, kResultNone, ""},
      // Numeric pad 1 reads as 'a' but is no letter key: the Escape after it closes.
      {0x02, {Down(VK_NUMPAD1), Down(VK_ESCAPE)}, kResultNone, "&Abort"},
  };
  for (const Case& c : cases) {
    bool hung = false;
    Answer a;
    a.keys = c.keys;
    EXPECT_EQ(ShowAnswered(c.style, a, &hung), c.expect) << std::hex << c.style;
    EXPECT_EQ(g_seen_focus, c.focus) << std::hex << c.style;
    if (hung) return;  // one report is enough; the rest would wait as long
  }
}

// The filter sees every message of the box's loop: a key that reaches
// another window of the thread still answers the box, and is not
// dispatched to that window.
TEST(KMsgBoxWin, KeysForOtherWindowsOfTheThreadAnswerTheBox) {
  g_elsewhere = CountingWindow();
  ASSERT_NE(g_elsewhere, nullptr);
  g_keys_dispatched = 0;
  const struct {
    Key key;
    int expect;
  } cases[] = {
      {Elsewhere('Y'), kResultYes},
      {Elsewhere('N'), kResultNo},
      {Elsewhere(VK_ESCAPE), kResultNone},
  };
  for (const auto& c : cases) {
    bool hung = false;
    Answer a;
    a.keys = {c.key};
    EXPECT_EQ(ShowAnswered(0x24, a, &hung), c.expect) << c.key.code;
    if (hung) break;
  }
  EXPECT_EQ(g_keys_dispatched, 0);
  DestroyWindow(g_elsewhere);
  g_elsewhere = nullptr;
}

TEST(KMsgBoxWin, SecondBoxWhileOneIsOpenIsRefused) {
  g_nested_result = -1;
  bool hung = false;
  Answer a;
  a.keys = {Down('Y')};
  a.nested_first = true;
  EXPECT_EQ(ShowAnswered(0x24, a, &hung), kResultYes);
  EXPECT_EQ(g_nested_result, kResultNone);
}

TEST(KMsgBoxWin, QuitRequestEndsTheBoxAndStaysQueued) {
  PostQuitMessage(3);
  bool hung = false;
  EXPECT_EQ(ShowWatched("quit", 0x24, DefaultButtonTexts, &hung), kResultNone);
  EXPECT_EQ(OwnBox(), nullptr);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
}

TEST(KMsgBoxWin, AutoPlayCancelMessageRegistered) {
  EnableAutoPlayCancel();
  EXPECT_EQ(AutoPlayCancelMessage(), RegisterWindowMessageA("QueryCancelAutoPlay"));
  EXPECT_NE(AutoPlayCancelMessage(), 0u);
}

}  // namespace
