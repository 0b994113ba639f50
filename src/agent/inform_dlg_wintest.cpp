// The inform window driven from inside the process: ShowInform runs on the
// test thread, a thread timer inspects and answers the window from inside
// its own loop, and a watchdog thread closes a window still open at a
// deadline. The opener is replaced so nothing reaches a browser.
#include "agent/inform_dlg_win.h"

#include <gtest/gtest.h>
#include <richedit.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "sys/kdebug.h"
#include "sys/watchdog_wintest.h"
#include "sys/win_handle.h"

namespace au {
namespace {

struct HookTraits {
  using Type = HHOOK;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { UnhookWindowsHookEx(h); }
};
using HookHandle = WinHandle<HookTraits>;

std::vector<std::string> g_opened;
bool RecordOpen(const std::string& address) {
  g_opened.push_back(address);
  return true;
}

// Replaces the opener for one test, and counts the inform windows the
// thread creates (a window made and destroyed at once is counted too).
class InformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_opened.clear();
    g_created = 0;
    g_focused.clear();
    previous_ = SetInformOpener(RecordOpen);
    hook_.reset(SetWindowsHookExA(WH_CBT, CountCreations, nullptr, GetCurrentThreadId()));
    ASSERT_TRUE(hook_.valid());
  }
  void TearDown() override {
    hook_.reset();
    SetInformOpener(previous_);
  }
  static int created() { return g_created; }
  // Whether the thread gave h the keyboard focus at some time: where the
  // focus is now depends on other programs' windows as well.
  static bool FocusGiven(HWND h) {
    return h && std::find(g_focused.begin(), g_focused.end(), h) != g_focused.end();
  }

 private:
  static LRESULT CALLBACK CountCreations(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_CREATEWND) {
      char cls[64] = {};
      GetClassNameA(reinterpret_cast<HWND>(wp), cls, sizeof cls);
      if (lstrcmpA(cls, kInformWindowClass) == 0) ++g_created;
    }
    if (code == HCBT_SETFOCUS) g_focused.push_back(reinterpret_cast<HWND>(wp));
    return CallNextHookEx(nullptr, code, wp, lp);
  }
  static int g_created;
  static std::vector<HWND> g_focused;
  InformOpener previous_ = nullptr;
  HookHandle hook_;
};
int InformFixture::g_created = 0;
std::vector<HWND> InformFixture::g_focused;

std::string TextOf(HWND h) {
  char buf[512] = {};
  if (h) GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

std::string ClassOf(HWND h) {
  char buf[64] = {};
  if (h) GetClassNameA(h, buf, sizeof buf);
  return buf;
}

BOOL CALLBACK FindInform(HWND h, LPARAM found) {
  if (ClassOf(h) != kInformWindowClass) return TRUE;
  *reinterpret_cast<HWND*>(found) = h;
  return FALSE;
}
HWND InformOfThread(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(thread, FindInform, reinterpret_cast<LPARAM>(&found));
  return found;
}

struct ChildSearch {
  const char* cls;
  HWND found;
};
BOOL CALLBACK FindChild(HWND h, LPARAM lp) {
  ChildSearch* s = reinterpret_cast<ChildSearch*>(lp);
  if (lstrcmpiA(ClassOf(h).c_str(), s->cls) != 0) return TRUE;
  s->found = h;
  return FALSE;
}
HWND ChildOfClass(HWND parent, const char* cls) {
  ChildSearch s = {cls, nullptr};
  EnumChildWindows(parent, FindChild, reinterpret_cast<LPARAM>(&s));
  return s.found;
}
HWND PageOf(HWND w) { return ChildOfClass(w, "RICHEDIT"); }
HWND ButtonOf(HWND w) { return ChildOfClass(w, "BUTTON"); }

struct Rect {
  int x, y, w, h;
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")";
}

// A child's rectangle in its parent's client coordinates.
Rect ChildRect(HWND child) {
  RECT r = {};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

RECT ClientOf(HWND w) {
  RECT r = {};
  GetClientRect(w, &r);
  return r;
}

std::string FontFace(HWND h) {
  LOGFONTA lf = {};
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(h, WM_GETFONT, 0, 0));
  if (!font || !GetObjectA(font, sizeof lf, &lf)) return "<no font>";
  return lf.lfFaceName;
}

// The page's default character format (what plain text is shown in).
CHARFORMATA PageFormat(HWND page) {
  CHARFORMATA cf = {};
  cf.cbSize = sizeof cf;
  SendMessageA(page, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&cf));
  return cf;
}

// What the driver does once the window is up: one step, run once from the
// window's own loop. It checks what it likes and ends the showing (close,
// click) or leaves that to a later step.
using Step = std::function<void(HWND window)>;
std::vector<Step> g_steps;
size_t g_next_step = 0;
std::atomic<int> g_phase{0};

void CALLBACK Drive(HWND, UINT, UINT_PTR, DWORD) {
  HWND w = InformOfThread(GetCurrentThreadId());
  if (!w || !IsWindowVisible(w) || g_next_step >= g_steps.size()) return;
  g_phase = static_cast<int>(g_next_step) + 1;
  // Taken out first: a step may run another showing's loop, which calls here.
  Step s = g_steps[g_next_step++];
  s(w);
}

// A window still open at the deadline is closed from another thread, and
// the test fails with what was on screen.
std::string RescueInform(DWORD thread_id) {
  HWND w = InformOfThread(thread_id);
  std::string seen = w ? "window up, visible " + std::to_string(IsWindowVisible(w) ? 1 : 0)
                       : std::string("no window");
  seen += ", driver step " + std::to_string(g_phase.load()) + " of " +
          std::to_string(g_steps.size());
  if (w)
    PostMessageA(w, WM_CLOSE, 0, 0);
  else
    PostThreadMessageA(thread_id, WM_QUIT, 0, 0);
  return seen;
}

constexpr int kDeadlineSeconds = 20;

struct Showing {
  HWND owner = nullptr;
  std::string caption = "New Version";
  std::string button = "Download";
  int charset = DEFAULT_CHARSET;
  int point_size = 8;
  std::string font = "Tahoma";
  int width = 360;
  int height = 360;
  bool right_to_left = false;
  std::string address;
  std::string body = "Version 2 is out.";
};

// Runs ShowInform with the driver's steps; a fired watchdog fails the test.
bool Show(const Showing& s, std::vector<Step> steps) {
  g_steps = std::move(steps);
  g_next_step = 0;
  g_phase = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 30, Drive);
  const DWORD thread = GetCurrentThreadId();
  wintest::Watchdog dog(kDeadlineSeconds, [thread] { return RescueInform(thread); });
  const bool r = ShowInform(s.owner, s.caption, s.button, s.charset, s.point_size, s.font,
                            s.right_to_left, s.height, s.width, s.address, s.body);
  dog.Stop();
  KillTimer(nullptr, timer);
  if (dog.fired()) {
    ADD_FAILURE() << "inform window still open after " << kDeadlineSeconds << " s: " << dog.seen();
    MSG m;
    PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the watchdog's, if it sent one
  }
  EXPECT_EQ(g_next_step, g_steps.size()) << "steps left undone";
  return r;
}

Step Close() {
  return [](HWND w) { PostMessageA(w, WM_CLOSE, 0, 0); };
}

bool ClassRegistered() {
  WNDCLASSA wc;
  return GetClassInfoA(GetModuleHandleA(nullptr), kInformWindowClass, &wc) != 0;
}

// The layout of the window as it is now, against the rules in pixels.
void ExpectLayout(HWND w, bool with_button) {
  const RECT c = ClientOf(w);
  const int cw = c.right, ch = c.bottom;
  HWND page = PageOf(w);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(ChildRect(page), (Rect{3, 0, cw - 3, with_button ? ch - 43 : ch})) << cw << "x" << ch;
  HWND button = ButtonOf(w);
  if (!with_button) {
    EXPECT_EQ(button, nullptr);
    return;
  }
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(ChildRect(button), (Rect{(cw - 160) / 2, ch - 33, 160, 25})) << cw << "x" << ch;
}

HWND MakeOwner() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "InformTestOwner";
  RegisterClassA(&wc);
  return CreateWindowExA(0, wc.lpszClassName, "owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                         nullptr, wc.hInstance, nullptr);
}

TEST_F(InformFixture, PageWithAddressHasItsLayoutFontsAndAButtonThatOpens) {
  WindowHandle owner(MakeOwner());
  ASSERT_TRUE(owner.valid());
  Showing s;
  s.owner = owner.get();
  s.caption = "New Version of Prod";
  s.button = "Get it";
  s.font = "Arial";
  s.point_size = 10;
  s.width = 420;
  s.height = 300;
  s.address = "  https://example.test/new?v=2 \t";
  s.body = "Version 2 is out.";
  bool pressed = false;
  const bool shown = Show(
      s, {[&](HWND w) {
            EXPECT_EQ(TextOf(w), "New Version of Prod");
            EXPECT_EQ(GetWindow(w, GW_OWNER), owner.get());
            const LONG style = GetWindowLongA(w, GWL_STYLE);
            for (LONG bit : {WS_VISIBLE, WS_CAPTION, WS_SYSMENU, WS_THICKFRAME})
              EXPECT_EQ(style & bit, bit) << std::hex << bit;
            EXPECT_TRUE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
            EXPECT_EQ(GetClassLongA(w, GCL_STYLE) & (CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS),
                      static_cast<DWORD>(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS));
            EXPECT_EQ(GetClassLongPtrA(w, GCLP_HBRBACKGROUND),
                      static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
            RECT r;
            GetWindowRect(w, &r);
            EXPECT_EQ(r.right - r.left, 420);
            EXPECT_EQ(r.bottom - r.top, 300);
            EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 420) / 2);
            EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 300) / 2);
            ExpectLayout(w, true);

            HWND page = PageOf(w);
            ASSERT_NE(page, nullptr);
            const LONG ps = GetWindowLongA(page, GWL_STYLE);
            // The scroll bar's style bit is there only while the text
            // overflows: LongPageGetsItsScrollBar.
            for (LONG bit : {WS_CHILD, WS_VISIBLE, ES_MULTILINE, ES_READONLY})
              EXPECT_EQ(ps & bit, bit) << std::hex << bit;
            EXPECT_EQ(ps & ES_RIGHT, 0);
            EXPECT_EQ(SendMessageA(page, EM_GETEVENTMASK, 0, 0), ENM_REQUESTRESIZE);
            EXPECT_EQ(TextOf(page), "Version 2 is out.");
            EXPECT_STREQ(PageFormat(page).szFaceName, "Arial");

            HWND button = ButtonOf(w);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(TextOf(button), "Get it");
            EXPECT_EQ(GetWindowLongA(button, GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
            EXPECT_TRUE(FocusGiven(button));
            EXPECT_EQ(FontFace(button), "Arial");
            LOGFONTA lf = {};
            GetObjectA(reinterpret_cast<HGDIOBJ>(SendMessageA(button, WM_GETFONT, 0, 0)),
                       sizeof lf, &lf);
            HDC dc = GetDC(nullptr);
            EXPECT_EQ(lf.lfHeight, -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72));
            ReleaseDC(nullptr, dc);
            EXPECT_TRUE(g_opened.empty());
          },
          [&](HWND w) {
            // Wider and lower, then narrower and taller: the button stays
            // centred 33 pixels above the bottom edge.
            for (SIZE sz : {SIZE{600, 250}, SIZE{250, 500}, SIZE{421, 301}}) {
              SetWindowPos(w, nullptr, 0, 0, sz.cx, sz.cy, SWP_NOMOVE | SWP_NOZORDER);
              ExpectLayout(w, true);
            }
          },
          [&](HWND w) {
            pressed = true;
            SendMessageA(ButtonOf(w), BM_CLICK, 0, 0);
            EXPECT_EQ(g_opened, std::vector<std::string>{"https://example.test/new?v=2"});
          }});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://example.test/new?v=2"});
  EXPECT_EQ(created(), 1);
  EXPECT_EQ(InformOfThread(GetCurrentThreadId()), nullptr);
  EXPECT_FALSE(ClassRegistered());
}

TEST_F(InformFixture, PageWithoutAddressFillsTheWindowAndHasNoButton) {
  Showing s;
  s.width = 300;
  s.height = 200;
  const bool shown = Show(s, {[](HWND w) {
                                ExpectLayout(w, false);
                                SetWindowPos(w, nullptr, 0, 0, 500, 450, SWP_NOMOVE | SWP_NOZORDER);
                                ExpectLayout(w, false);
                              },
                              Close()});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(g_opened.empty());
  EXPECT_FALSE(ClassRegistered());
}

// Each case is a showing of its own in this one process: the class is
// registered again and the loop runs again every time.
TEST_F(InformFixture, PageFontFollowsTheMessageBoxFaceExceptTahoma) {
  const struct {
    const char* msgbox_face;
    const char* page_face;
  } cases[] = {{"Tahoma", "Verdana"}, {"Arial", "Arial"}, {"", "Verdana"}, {"Courier New", "Courier New"}};
  for (const auto& c : cases) {
    Showing s;
    s.font = c.msgbox_face;
    s.address = "http://example.test/";
    std::string face, button_face;
    LONG height = 0;
    EXPECT_TRUE(Show(s, {[&](HWND w) {
                          const CHARFORMATA cf = PageFormat(PageOf(w));
                          face = cf.szFaceName;
                          // The control takes the font's height over in
                          // twips, the sign turned: a cell height of 15
                          // pixels (positive) comes back negative, a
                          // character height would come back positive.
                          height = cf.yHeight;
                          button_face = FontFace(ButtonOf(w));
                        },
                        Close()}))
        << c.msgbox_face;
    EXPECT_EQ(face, c.page_face) << c.msgbox_face;
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(height, -MulDiv(15, 1440, GetDeviceCaps(dc, LOGPIXELSY))) << c.msgbox_face;
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(button_face, c.msgbox_face) << c.msgbox_face;
    EXPECT_FALSE(ClassRegistered());
  }
  EXPECT_EQ(created(), 4);
}

TEST_F(InformFixture, RichTextIsInterpretedAndPlainTextShownUnchanged) {
  const struct {
    const char* body;
    const char* shown;
    const char* bold;  // a word that must be bold, or null
  } cases[] = {
      {"Plain text, {braces} and \\backslashes\\ as they are.",
       "Plain text, {braces} and \\backslashes\\ as they are.", nullptr},
      {"{\\rtf1\\ansi Version {\\b Two} is out.\\par}", "Version Two is out.", "Two"},
  };
  for (const auto& c : cases) {
    Showing s;
    s.body = c.body;
    std::string text;
    bool bold = false, plain_before = true;
    EXPECT_TRUE(Show(s, {[&](HWND w) {
                          HWND page = PageOf(w);
                          text = TextOf(page);
                          if (!c.bold) return;
                          const LONG at = static_cast<LONG>(text.find(c.bold));
                          if (at <= 0) return;
                          CHARRANGE word = {at, at + static_cast<LONG>(strlen(c.bold))};
                          CHARRANGE before = {0, at - 1};
                          for (auto* r : {&word, &before}) {
                            SendMessageA(page, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(r));
                            CHARFORMATA cf = {};
                            cf.cbSize = sizeof cf;
                            SendMessageA(page, EM_GETCHARFORMAT, SCF_SELECTION,
                                         reinterpret_cast<LPARAM>(&cf));
                            const bool b = (cf.dwMask & CFM_BOLD) && (cf.dwEffects & CFE_BOLD);
                            if (r == &word)
                              bold = b;
                            else
                              plain_before = !b;
                          }
                        },
                        Close()}));
    // A final paragraph mark may come back as a line end.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    EXPECT_EQ(text, c.shown);
    if (c.bold) {
      EXPECT_TRUE(bold) << c.bold;
      EXPECT_TRUE(plain_before);
    }
  }
}

TEST_F(InformFixture, RightToLeftPageIsRightAligned) {
  Showing s;
  s.right_to_left = true;
  LONG style = 0, ex_style = 0;
  EXPECT_TRUE(Show(s, {[&](HWND w) {
                         style = GetWindowLongA(PageOf(w), GWL_STYLE);
                         ex_style = GetWindowLongA(PageOf(w), GWL_EXSTYLE);
                       },
                       Close()}));
  EXPECT_EQ(style & ES_RIGHT, ES_RIGHT);
  EXPECT_EQ(ex_style & WS_EX_RTLREADING, WS_EX_RTLREADING);
}

TEST_F(InformFixture, LongPageGetsItsScrollBar) {
  Showing s;
  s.body.clear();
  for (int i = 0; i < 100; ++i) s.body += "Line " + std::to_string(i) + "\r\n";
  LONG style = 0;
  EXPECT_TRUE(Show(s, {[&](HWND w) { style = GetWindowLongA(PageOf(w), GWL_STYLE); }, Close()}));
  EXPECT_EQ(style & WS_VSCROLL, WS_VSCROLL);
}

TEST_F(InformFixture, NoPageWithWebAddressOpensAtOnceWithoutWindow) {
  EXPECT_TRUE(ShowInform(nullptr, "c", "b", 0, 8, "Tahoma", false, 360, 360,
                         " \thttp://example.test/page \r\n", ""));
  EXPECT_EQ(g_opened, std::vector<std::string>{"http://example.test/page"});
  EXPECT_EQ(created(), 0);
  EXPECT_FALSE(ClassRegistered());
}

TEST_F(InformFixture, NoPageAndNoAddressShowsNothing) {
  for (const char* address : {"", "   "}) {
    EXPECT_FALSE(ShowInform(nullptr, "c", "b", 0, 8, "Tahoma", false, 360, 360, address, ""));
  }
  EXPECT_TRUE(g_opened.empty());
  EXPECT_EQ(created(), 0);
}

// Addresses that are not web addresses never reach the opener: without a
// page nothing happens at all, with one the page is shown without a button.
// Each refusal is traced.
TEST_F(InformFixture, OtherAddressesAreNeverOpened) {
  const std::string trace = kdebug::TraceFilePath(kdebug::RunningExePath());
  DeleteFileA(trace.c_str());
  const bool saved = TraceEnabled;
  TraceEnabled = true;
  const char* addresses[] = {"file:///C:/windows/notepad.exe", "C:\\x", "\\\\host\\x",
                             "ftp://example.test/", "http://x\"  \"y"};
  for (const char* a : addresses) {
    SCOPED_TRACE(a);
    EXPECT_FALSE(ShowInform(nullptr, "c", "b", 0, 8, "Tahoma", false, 360, 360, a, ""));
    Showing s;
    s.address = a;
    EXPECT_TRUE(Show(s, {[](HWND w) {
                           ExpectLayout(w, false);
                         },
                         Close()}));
  }
  TraceEnabled = saved;
  EXPECT_TRUE(g_opened.empty());
  EXPECT_EQ(created(), 5);

  std::string log;
  {
    FileHandle f(CreateFileA(trace.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(f.valid()) << trace;
    char buf[8192];
    DWORD got = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) log.append(buf, got);
  }
  for (const char* a : addresses) {
    const std::string line = std::string("ShowInform() - not a web address, not opened: ") + a;
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    EXPECT_EQ(n, 2u) << line << "\n" << log;
  }
}

TEST_F(InformFixture, SecondPageWhileOneIsUpIsRefusedAndTheFirstGoesOn) {
  bool nested = true;
  Showing s;
  s.address = "http://example.test/";
  EXPECT_TRUE(Show(s, {[&](HWND) {
                         nested = ShowInform(nullptr, "n", "b", 0, 8, "", false, 200, 200, "", "nested");
                       },
                       [](HWND w) { SendMessageA(ButtonOf(w), BM_CLICK, 0, 0); }}));
  EXPECT_FALSE(nested);
  EXPECT_EQ(created(), 1);
  EXPECT_EQ(g_opened, std::vector<std::string>{"http://example.test/"});
}

TEST_F(InformFixture, QuitRequestClosesThePageAndStaysQueued) {
  Showing s;
  EXPECT_TRUE(Show(s, {[](HWND) { PostQuitMessage(4); }}));
  EXPECT_EQ(InformOfThread(GetCurrentThreadId()), nullptr);
  EXPECT_FALSE(ClassRegistered());
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 4u);
}

// The size the page window is created with, as asked of the system (the
// window's final size is the system's: it raises a tiny one and caps a huge
// one whatever was asked).
int g_asked_w = -1, g_asked_h = -1;

LRESULT CALLBACK RecordCreation(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTA* cs = reinterpret_cast<CBT_CREATEWNDA*>(lp)->lpcs;
    char cls[64] = {};
    GetClassNameA(reinterpret_cast<HWND>(wp), cls, sizeof cls);
    if (lstrcmpA(cls, kInformWindowClass) == 0) {
      g_asked_w = cs->cx;
      g_asked_h = cs->cy;
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

TEST_F(InformFixture, AbsurdSizesFromTheFileAreBounded) {
  const struct {
    int w, h;
    int asked_w, asked_h;  // what the window is created with
  } cases[] = {{0, -7, kInformMinSize, kInformMinSize},
               {100000, 2147483647, kInformMaxSize, kInformMaxSize},
               {420, 300, 420, 300}};
  for (const auto& c : cases) {
    Showing s;
    s.width = c.w;
    s.height = c.h;
    g_asked_w = g_asked_h = -1;
    const std::unique_ptr<std::remove_pointer_t<HHOOK>, decltype(&UnhookWindowsHookEx)> hook(
        SetWindowsHookExA(WH_CBT, RecordCreation, nullptr, GetCurrentThreadId()),
        &UnhookWindowsHookEx);
    ASSERT_TRUE(hook);
    int got_w = -1, got_h = -1;
    EXPECT_TRUE(Show(s, {[&](HWND w) {
                          RECT r;
                          GetWindowRect(w, &r);
                          got_w = r.right - r.left;
                          got_h = r.bottom - r.top;
                        },
                        Close()}));
    EXPECT_EQ(g_asked_w, c.asked_w) << c.w;
    EXPECT_EQ(g_asked_h, c.asked_h) << c.h;
    // And the window was shown and closed.
    EXPECT_GT(got_w, 0);
    EXPECT_GT(got_h, 0);
    EXPECT_LE(got_w, kInformMaxSize);
    EXPECT_LE(got_h, kInformMaxSize);
  }
}

}  // namespace
}  // namespace au
