/*
 * Shows a downloaded page in a window with its own message loop, or hands a web address straight
 * to the opener. ShowInform picks the action. For a page it fills the shared g_inform state, and
 * ShowInformWindow loads RichEdit, makes the fonts, registers the class, creates the window and
 * its children, then runs a private loop until WM_DESTROY sets done. InformProc lays out and
 * paints from InformLayoutFor on each size and paint message, and the button opens the address and
 * closes the window. Afterwards everything is torn down and the class unregistered, so each
 * showing starts fresh.
 */
#include "agent/inform_dlg_win.h"

#include <richedit.h>
#include <shellapi.h>

#include "sys/kdebug.h"
#include "sys/win_handle.h"

namespace au {

namespace {

// RICHED32.DLL registers the RICHEDIT class used for the page; without it the page control cannot
// be created and nothing is shown.
const char kRichEditLib[] = "RICHED32.DLL";
const char kRichEditClass[] = "RICHEDIT";
const int kTextControlId = 1000;
const int kButtonId = 1001;
const int kShowCommand = 5;  // SW_SHOW

// Kept for the process once loaded: RichEdit windows of a later showing
// need the class it registers.
ModuleHandle g_richedit;

// Never null: SetInformOpener puts OpenWithShell back when it is given null.
InformOpener g_opener = OpenWithShell;

// The one window that may be up.
struct InformState {
  HINSTANCE instance = nullptr;
  GdiObject button_font;
  GdiObject page_font;
  WindowHandle window;
  HWND text = nullptr;    // children: destroyed with the window
  HWND button = nullptr;
  std::string address;    // a web address, or empty: no button, no bar
  bool done = false;
};
InformState g_inform;
// Set for the length of a page showing. A ShowInform reached from a message its loop dispatched is
// then refused instead of overwriting g_inform.
bool g_showing = false;

void Place(HWND child, const InformRect& r) {
  if (child) MoveWindow(child, r.x, r.y, r.width, r.height, TRUE);
}

// With an address, a 400x260 client puts the page at 3,0 sized 397x217 and the button at 120,227
// sized 160x25. Without an address the page takes the full height, and the button is only moved
// when the layout has a bar.
void LayOut(HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  const InformLayout l = InformLayoutFor(rc.right, rc.bottom, !g_inform.address.empty());
  Place(g_inform.text, l.text);
  if (l.has_bar) Place(g_inform.button, l.button);
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT rc;
  GetClientRect(hwnd, &rc);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
  const InformLayout l = InformLayoutFor(rc.right, rc.bottom, !g_inform.address.empty());
  if (l.has_bar) {
    // The old pen is selected back before this one goes out of scope, since a pen still selected
    // into a DC should not be deleted.
    GdiObject pen(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW)));
    if (pen) {
      HGDIOBJ old = SelectObject(dc, pen.get());
      MoveToEx(dc, 0, l.separator_y, nullptr);
      LineTo(dc, rc.right, l.separator_y);
      SelectObject(dc, old);
    }
    // The bar below the separator is painted in the button colour, over the window colour filled
    // above.
    RECT bar = {0, l.bar_top, rc.right, rc.bottom};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
  }
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK InformProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // Ends RunInformLoop, which checks done after each dispatched message.
    case WM_DESTROY:
      g_inform.done = true;
      // Destroyed: the handle is no longer ours to destroy.
      if (g_inform.window.get() == hwnd) g_inform.window.release();
      return 1;
    case WM_SIZE:
      LayOut(hwnd);
      return 0;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_COMMAND:
      if (g_inform.button && reinterpret_cast<HWND>(lp) == g_inform.button &&
          HIWORD(wp) == BN_CLICKED) {
        // The shell's failure is not reported: the window closes either way.
        if (!g_inform.address.empty()) g_opener(g_inform.address);
        // Posted, so the close runs after the click handling has returned. DefWindowProc then
        // destroys the window, and WM_DESTROY ends the loop.
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Creates the window and its children; false when the window or the page
// control could not be made (nothing is shown then).
bool CreateInformWindow(HWND owner, const std::string& caption, const std::string& button_text,
                        bool right_to_left, int height, int width, const std::string& body) {
  // Sizes are brought into kInformMinSize..kInformMaxSize and the window is centred: 420 wide on a
  // 1920-pixel screen starts at x 750.
  const int w = InformWindowSize(width);
  const int h = InformWindowSize(height);
  g_inform.window.reset(CreateWindowExA(
      WS_EX_DLGMODALFRAME, kInformWindowClass, caption.c_str(),
      WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
      CentredOrigin(GetSystemMetrics(SM_CXSCREEN), w),
      CentredOrigin(GetSystemMetrics(SM_CYSCREEN), h), w, h, owner, nullptr, g_inform.instance,
      nullptr));
  HWND window = g_inform.window.get();
  if (!window) return false;

  RECT rc;
  GetClientRect(window, &rc);
  // The client size, not the outer size, feeds the layout, so the children fit inside the frame
  // and caption.
  const InformLayout l = InformLayoutFor(rc.right, rc.bottom, !g_inform.address.empty());
  DWORD text_style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY;
  if (right_to_left) text_style |= ES_RIGHT;
  g_inform.text = CreateWindowExA(
      right_to_left ? WS_EX_RTLREADING : 0, kRichEditClass, "", text_style, l.text.x, l.text.y,
      l.text.width, l.text.height, window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextControlId)), g_inform.instance, nullptr);
  if (!g_inform.text) return false;
  SendMessageA(g_inform.text, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
  SendMessageA(g_inform.text, WM_SETFONT, reinterpret_cast<WPARAM>(g_inform.page_font.get()),
               FALSE);
  SendMessageA(g_inform.text, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_WINDOW));
  // The control reads rich text format when the text starts with it.
  SetWindowTextA(g_inform.text, body.c_str());

  if (l.has_bar) {
    g_inform.button = CreateWindowExA(
        0, "BUTTON", button_text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
        l.button.x, l.button.y, l.button.width, l.button.height, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)), g_inform.instance, nullptr);
    if (g_inform.button) {
      SendMessageA(g_inform.button, WM_SETFONT,
                   reinterpret_cast<WPARAM>(g_inform.button_font.get()), FALSE);
      // The button takes the focus and the default style, so it is drawn as the window's default
      // choice.
      SetFocus(g_inform.button);
      SetActiveWindow(window);
      SendMessageA(g_inform.button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
  }
  return true;
}

// Runs the window's own loop until it is gone. A quit request closes the
// window; its code is handed back so the caller's loop still gets it.
bool RunInformLoop(WPARAM* quit_code) {
  MSG msg;
  while (!g_inform.done) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      *quit_code = msg.wParam;
      // Destroying the window here sends WM_DESTROY while the quit code is kept. The quit itself
      // is posted again only after cleanup in ShowInformWindow.
      g_inform.window.reset();
      return true;
    }
    // A GetMessage error leaves the loop with no quit; the window is then destroyed by the
    // caller's cleanup.
    if (got < 0) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return false;
}

bool ShowInformWindow(HWND owner, const std::string& caption, const std::string& button_text,
                      int charset, int point_size, const std::string& font_name,
                      bool right_to_left, int height, int width, const std::string& body) {
  g_inform.instance = GetModuleHandleA(nullptr);
  if (!g_richedit) g_richedit.reset(LoadLibraryA(kRichEditLib));

  HDC screen = GetDC(nullptr);
  // Without a screen DC, 96 dots per inch is assumed: a 10-point button font then gets height -13
  // from ButtonFontHeight.
  const int dpi_y = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  // Narrowed to a byte, which is all the font's charset field holds.
  const BYTE cs = static_cast<BYTE>(charset);
  g_inform.button_font.reset(CreateFontA(ButtonFontHeight(point_size, dpi_y), 0, 0, 0, FW_NORMAL,
                                         FALSE, FALSE, FALSE, cs, OUT_DEFAULT_PRECIS,
                                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS,
                                         font_name.c_str()));
  g_inform.page_font.reset(CreateFontA(kInformPageFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                       FALSE, cs, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                       DEFAULT_QUALITY, FF_SWISS,
                                       PageFontFace(font_name).c_str()));

  WNDCLASSA wc = {};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = InformProc;
  wc.hInstance = g_inform.instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour index plus one is how a window class names a system brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kInformWindowClass;
  const bool registered = RegisterClassA(&wc) != 0;

  g_inform.done = false;
  bool shown = false;
  bool quit = false;
  WPARAM quit_code = 0;
  if (registered) {
    shown = CreateInformWindow(owner, caption, button_text, right_to_left, height, width, body);
    if (shown) quit = RunInformLoop(&quit_code);
  }
  // The window goes first, then the fonts: the children drew with those fonts, and WM_SETFONT does
  // not hand them over.
  g_inform.window.reset();  // a window left after a failed start
  g_inform.text = nullptr;
  g_inform.button = nullptr;
  g_inform.button_font.reset();
  g_inform.page_font.reset();
  // Unregistering after every showing lets the next one register the class again; this is only
  // done when registration succeeded.
  if (registered) UnregisterClassA(kInformWindowClass, g_inform.instance);
  // Posted last, so the quit reaches the caller's loop once the window and class are gone.
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  return shown;
}

}  // namespace

bool OpenWithShell(const std::string& address) {
  // Checked here too: this is the one door to the shell.
  if (!IsWebAddress(address)) return false;
  const HINSTANCE r = ShellExecuteA(GetDesktopWindow(), nullptr, address.c_str(), nullptr,
                                    nullptr, kShowCommand);
  // ShellExecute reports success with a value above 32; smaller values are error codes.
  return reinterpret_cast<INT_PTR>(r) > 32;
}

InformOpener SetInformOpener(InformOpener opener) {
  const InformOpener previous = g_opener;
  g_opener = opener ? opener : OpenWithShell;
  return previous;
}

bool ShowInform(HWND owner, const std::string& caption, const std::string& button_text,
                int charset, int point_size, const std::string& font_name, bool right_to_left,
                int height, int width, const std::string& address, const std::string& body) {
  // PlanInform picks one of three actions. A refused non-web address is traced, but it does not
  // stop a page from showing; the page simply has no button.
  const InformPlan plan = PlanInform(address, body);
  if (plan.refused)
    WriteTrace("ShowInform() - not a web address, not opened: " +
               TraceableAddress(plan.refused_address));
  switch (plan.action) {
    case InformAction::kNothing:
      return false;
    case InformAction::kOpenAddress:
      // The shell's failure is not reported: the offer counts as delivered.
      g_opener(plan.address);
      return true;
    case InformAction::kShowPage:
      break;
  }
  if (g_showing) return false;
  g_showing = true;
  // The address decides whether the layout has a bar and button. It is cleared afterwards so no
  // later showing inherits it.
  g_inform.address = plan.address;
  const bool shown = ShowInformWindow(owner, caption, button_text, charset, point_size, font_name,
                                      right_to_left, height, width, body);
  g_inform.address.clear();
  g_showing = false;
  return shown;
}

}  // namespace au
