// The box's own message loop and the pauses, driven from inside the process:
// a thread timer answers the box the way a user's key would.
#include "ui/kmsgbox_win.h"

#include <gtest/gtest.h>

namespace {

int g_dispatched = 0;
LRESULT CALLBACK CountProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_APP + 1) {
    ++g_dispatched;
    return 0;
  }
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

// What the timer does once the box is up.
struct Answer {
  WPARAM key;         // WM_KEYDOWN to the focused button, 0 = none
  char alt;           // WM_SYSCHAR, 0 = none
  WPARAM then;        // a second WM_KEYDOWN, 0 = none
  bool nested_first;  // try to open a second box first
};
Answer g_answer;
int g_nested_result = -1;
std::string g_seen_focus;  // caption of the focused window when the box was up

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
HWND OwnBox() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindOwnBox, reinterpret_cast<LPARAM>(&found));
  return found;
}

void CALLBACK AnswerBox(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = OwnBox();
  if (!box || !IsWindowVisible(box)) return;
  KillTimer(nullptr, id);
  if (g_answer.nested_first) g_nested_result = ShowKMsgBox(nullptr, "nested", "n", 0, DefaultButtonTexts);
  HWND focus = GetFocus();
  g_seen_focus = CaptionOf(focus);
  HWND target = focus ? focus : box;
  if (g_answer.key) PostMessageA(target, WM_KEYDOWN, g_answer.key, 1);
  if (g_answer.alt) PostMessageA(target, WM_SYSCHAR, static_cast<unsigned char>(g_answer.alt), 1 << 29);
  if (g_answer.then) PostMessageA(target, WM_KEYDOWN, g_answer.then, 1);
}

int ShowAnswered(uint32_t style, Answer a, const std::string& buttons = DefaultButtonTexts) {
  g_answer = a;
  g_seen_focus.clear();
  UINT_PTR t = SetTimer(nullptr, 0, 50, AnswerBox);
  int r = ShowKMsgBox(nullptr, "<b>Question</b><p>Go on?", "KMsgBox test", style, buttons);
  KillTimer(nullptr, t);
  return r;
}

TEST(KMsgBoxWin, KeysChooseButtons) {
  struct Case {
    uint32_t style;
    Answer answer;
    int expect;
    const char* focus;
  } cases[] = {
      {0x24, {'Y', 0, 0, false}, kResultYes, "&Yes"},
      {0x24, {'N', 0, 0, false}, kResultNo, "&Yes"},
      {0x24, {0, 'y', 0, false}, kResultYes, "&Yes"},
      {0x24, {VK_RETURN, 0, 0, false}, kResultYes, "&Yes"},
      {0x124, {VK_RETURN, 0, 0, false}, kResultNo, "&No"},
      {0x24, {VK_TAB, 0, VK_RETURN, false}, kResultNo, "&Yes"},
      {0x24, {VK_LEFT, 0, VK_RETURN, false}, kResultNo, "&Yes"},
      {0x100, {VK_RETURN, 0, 0, false}, kResultOk, "&OK"},  // focus index modulo one button
      {0x23, {VK_ESCAPE, 0, 0, false}, kResultNone, "&Yes"},
      {0x22, {'I', 0, 0, false}, kResultIgnore, "&Abort"},
      // No buttons: the box keeps the focus, only Escape closes it.
      {0x06, {VK_ESCAPE, 0, 0, false}, kResultNone, "KMsgBox test"},
      // Numeric pad 1 reads as 'a' but is no letter key: the Escape after it closes.
      {0x02, {VK_NUMPAD1, 0, VK_ESCAPE, false}, kResultNone, "&Abort"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShowAnswered(c.style, c.answer), c.expect) << std::hex << c.style;
    EXPECT_EQ(g_seen_focus, c.focus) << std::hex << c.style;
  }
}

TEST(KMsgBoxWin, SecondBoxWhileOneIsOpenIsRefused) {
  g_nested_result = -1;
  EXPECT_EQ(ShowAnswered(0x24, {'Y', 0, 0, true}), kResultYes);
  EXPECT_EQ(g_nested_result, kResultNone);
}

TEST(KMsgBoxWin, QuitRequestEndsTheBoxAndStaysQueued) {
  PostQuitMessage(3);
  EXPECT_EQ(ShowKMsgBox(nullptr, "quit", "KMsgBox test", 0x24, DefaultButtonTexts), kResultNone);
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
