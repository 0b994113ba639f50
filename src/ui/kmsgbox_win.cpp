/*
 * Shows a modal message box on Windows: a topmost popup with a rich-edit text control, up to three
 * buttons, a blue band and an icon, and runs its own message loop until the box is destroyed.
 * ShowKMsgBox turns the markup into plain text and bold runs, fills and measures the text control,
 * sizes the box around it, centres it in the work area, adds the buttons, then loops, handing each
 * message to KeyboardFilter before dispatch. All state lives in g_box and g_box_open, so only one
 * box can be open at a time; BoxProc and the key helpers set the result, and WM_DESTROY ends the
 * loop. MsgBoxX and the Msg* wrappers build the heading text and style first, and YieldX, WaitX
 * and TimedPump pump pending messages for callers doing long work.
 */
#include "ui/kmsgbox_win.h"

#include <richedit.h>

#include <vector>

#include "sys/win_handle.h"
#include "ui/pump_rule.h"
#include "ui/sub.h"

namespace {

// Registered at the start of each box and unregistered when it ends, including when window
// creation fails.
const char kBoxClass[] = "KMsgBox";
const char kRichEditLib[] = "RICHED32.DLL";
const int kTextControlId = 1000;
// Button i gets id kFirstButtonId + i.
const int kFirstButtonId = 1001;

// Libraries the text control and its scripts need, loaded once at start with
// the missing-file error box suppressed, and kept for the process.
struct LibraryPreload {
  ModuleHandle libs[4];
  LibraryPreload() {
    // SetErrorMode returns the previous mode, so the second call adds the flag while keeping the
    // other flags, and the old mode is put back after loading.
    const UINT old_mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    SetErrorMode(old_mode | SEM_NOOPENFILEERRORBOX);
    const char* names[4] = {"shell32.dll", "USP10.dll", "MSLS31.dll", kRichEditLib};
    for (int i = 0; i < 4; ++i) libs[i].reset(LoadLibraryA(names[i]));
    SetErrorMode(old_mode);
  }
};
// A global, so the preload runs during static initialisation and the handles live until the
// process ends.
LibraryPreload g_preload;
// Loaded on the first box and never reset, so the rich-edit library stays loaded between boxes.
ModuleHandle g_richedit_kept;

// Font settings of every box.
std::string g_face_name = "Tahoma";
// SetMsgBoxFont leaves this unchanged when given 0.
int g_point_size = 8;
int g_charset = DEFAULT_CHARSET;

// Zero means EnableAutoPlayCancel has not run; BoxProc compares against it only when nonzero.
UINT g_autoplay_message = 0;

// The one open box.
struct BoxState {
  HWND box = nullptr;
  HWND text = nullptr;
  // Kept contiguous from slot 0 after creation, so ButtonCount can stop at the first null.
  HWND buttons[3] = {nullptr, nullptr, nullptr};
  // Indexed like buttons; the key helpers search these for accelerators.
  std::vector<std::string> captions;
  // Disabled while the box is open and re-enabled and reactivated on WM_CLOSE.
  HWND remembered_active = nullptr;
  HICON icon = nullptr;
  // Set from the chosen button's GWLP_USERDATA; stays 0 when the box closes by Escape or the close
  // command.
  int result = 0;
  // Last focused index, used when the keyboard focus is not on a button.
  int focus = 0;
  // Written by the EN_REQUESTRESIZE handler in BoxProc and read by FitTextControl.
  int requested_width = 0;
  int requested_height = 0;
  // Set by WM_DESTROY; ends the loop in ShowKMsgBox.
  bool loop_done = false;
};
BoxState g_box;
bool g_box_open = false;

int ButtonCount() {
  int n = 0;
  while (n < 3 && g_box.buttons[n]) ++n;
  return n;
}

// A null handle returns -1 even though empty slots hold null.
int ButtonIndexOf(HWND h) {
  for (int i = 0; i < 3; ++i)
    if (h && g_box.buttons[i] == h) return i;
  return -1;
}

void FocusButton(int index) {
  const int n = ButtonCount();
  if (n == 0) return;
  // FocusIndex wraps the index, so -1 with two buttons gives 1 and 2 gives 0, which makes the
  // arrow keys cycle.
  const int i = FocusIndex(index, n);
  g_box.focus = i;
  SetFocus(g_box.buttons[i]);
  // Only the focused button gets the default push style, so the highlight follows focus.
  for (int k = 0; k < n; ++k)
    SendMessageA(g_box.buttons[k], BM_SETSTYLE, k == i ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

int CurrentFocus() {
  const int i = ButtonIndexOf(GetFocus());
  // Falls back to the remembered index when focus is on the text control or elsewhere.
  return i >= 0 ? i : g_box.focus;
}

void ChooseButton(int index) {
  // Posting WM_CLOSE instead of destroying lets BoxProc re-enable the owner first.
  if (index < 0 || index >= ButtonCount()) return;
  g_box.result = static_cast<int>(GetWindowLongPtrA(g_box.buttons[index], GWLP_USERDATA));
  PostMessageA(g_box.box, WM_CLOSE, 0, 0);
}

// Sees every message of the box's loop first, whichever window of the
// thread it is addressed to (the box may not have the keyboard focus while
// its key reaches another window); true = taken.
bool KeyboardFilter(const MSG& msg) {
  if (msg.message == WM_SYSCHAR) {
    // Alt plus a letter arrives as WM_SYSCHAR; per the tests ButtonForAltChar takes the first
    // caption whose second character matches, case-insensitively.
    const int i = ButtonForAltChar(g_box.captions, static_cast<char>(msg.wParam));
    if (i < 0) return false;
    ChooseButton(i);
    return true;
  }
  // Everything else goes on to TranslateMessage and DispatchMessage.
  if (msg.message != WM_KEYDOWN) return false;
  switch (msg.wParam) {
    case VK_LEFT:
    case VK_UP:
      FocusButton(CurrentFocus() - 1);
      return true;
    case VK_TAB:
    case VK_RIGHT:
    case VK_DOWN:
      FocusButton(CurrentFocus() + 1);
      return true;
    case VK_RETURN: {
      const int i = ButtonIndexOf(GetFocus());
      // Enter chooses only when a button has focus; otherwise the message is dispatched normally.
      if (i < 0) return false;
      ChooseButton(i);
      return true;
    }
    case VK_ESCAPE:
      // Closes without setting result, so the box returns 0.
      PostMessageA(g_box.box, WM_CLOSE, 0, 0);
      return true;
    default: {
      // Per the tests, a plain letter picks the last matching button, and numeric-pad and
      // function-key codes match nothing.
      const int i = ButtonForLetterKey(g_box.captions, static_cast<unsigned>(msg.wParam));
      if (i < 0) return false;
      ChooseButton(i);
      return true;
    }
  }
}

void FillBox(HDC dc, int left, int top, int right, int bottom, HBRUSH brush) {
  RECT r = {left, top, right, bottom};
  FillRect(dc, &r, brush);
}

// Layout from the bottom up: a 35-pixel button-face strip, a one-pixel white line above it, and a
// one-pixel shadow line above that; e.g. with a client height of 200 the shadow is row 163, the
// white line row 164, the strip rows 165–199.
void PaintBox(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc;
  GetClientRect(hwnd, &rc);
  const int cw = rc.right, ch = rc.bottom;
  FillBox(dc, 0, 0, cw, ch, GetSysColorBrush(COLOR_WINDOW));
  FillBox(dc, 0, ch - 37, cw, ch - 36, GetSysColorBrush(COLOR_3DSHADOW));
  FillBox(dc, 0, ch - 36, cw, ch - 35, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  FillBox(dc, 0, ch - 35, cw, ch, GetSysColorBrush(COLOR_BTNFACE));
  // The brush is freed when band goes out of scope; if creation fails, no band is drawn.
  GdiObject band(CreateSolidBrush(RGB(0, 78, 152)));
  if (band) FillBox(dc, 0, 0, kBoxBandWidth, ch - 37, static_cast<HBRUSH>(band.get()));
  if (g_box.icon) DrawIcon(dc, 11, 20, g_box.icon);
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      PaintBox(hwnd);
      return 0;
    case WM_NOTIFY: {
      const NMHDR* h = reinterpret_cast<const NMHDR*>(lp);
      // Arrives only because the event mask was set to ENM_REQUESTRESIZE; it records the size the
      // control asks for.
      if (h && h->hwndFrom == g_box.text && h->code == EN_REQUESTRESIZE) {
        const REQRESIZE* rr = reinterpret_cast<const REQRESIZE*>(lp);
        g_box.requested_width = rr->rc.right - rr->rc.left;
        g_box.requested_height = rr->rc.bottom - rr->rc.top;
      }
      return 0;
    }
    case WM_COMMAND: {
      // For control notifications lp is the child's handle, so only clicks from this box's buttons
      // count.
      const int i = ButtonIndexOf(reinterpret_cast<HWND>(lp));
      if (i >= 0 && HIWORD(wp) == BN_CLICKED) {
        g_box.result = static_cast<int>(GetWindowLongPtrA(g_box.buttons[i], GWLP_USERDATA));
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_CLOSE:
      // Re-enables and refocuses the window disabled at the box's start before the default
      // handling destroys the box.
      if (g_box.remembered_active && IsWindow(g_box.remembered_active)) {
        EnableWindow(g_box.remembered_active, TRUE);
        SetActiveWindow(g_box.remembered_active);
        SetFocus(g_box.remembered_active);
      }
      break;  // the default handling destroys the box
    case WM_DESTROY:
      g_box.loop_done = true;
      return 0;
    default:
      // Answers the registered QueryCancelAutoPlay message with 1, which asks the shell to cancel
      // AutoPlay while the box is open.
      if (g_autoplay_message != 0 && msg == g_autoplay_message) return 1;
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

HICON BoxIcon(uint32_t style) {
  switch (style & kBoxIconMask) {
    case kBoxIconStop: return LoadIcon(nullptr, IDI_HAND);
    case kBoxIconQuestion: return LoadIcon(nullptr, IDI_QUESTION);
    case kBoxIconExclamation: return LoadIcon(nullptr, IDI_EXCLAMATION);
    case kBoxIconInformation: return LoadIcon(nullptr, IDI_ASTERISK);
    // Any other icon bits load the program's own "MainIcon" resource; PaintBox skips drawing if
    // the handle is null.
    default: return LoadIconA(GetModuleHandleA(nullptr), "MainIcon");
  }
}

// Fills the text control: plain text, then the bold runs in the control's
// own character counting.
void FillTextControl(HWND text, const std::string& plain, std::vector<BoldRun> runs, bool rtl) {
  SetWindowTextA(text, plain.c_str());
  CHARRANGE all = {0, -1};
  // Selecting everything and reading back the end gives the control's own character count.
  SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
  CHARRANGE got = {0, 0};
  SendMessageA(text, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
  // A count below the byte size means each CR LF counts as one character, so runs are shifted; per
  // the tests {14,16} in "CONFIRM\r\n\r\nGo on?…" becomes {12,14}.
  if (static_cast<size_t>(got.cpMax) < plain.size()) runs = RunsForSingleCharBreaks(plain, runs);
  for (const BoldRun& r : runs) {
    CHARRANGE cr = {static_cast<LONG>(r.start), static_cast<LONG>(r.end)};
    SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    CHARFORMATA cf = {};
    cf.cbSize = sizeof cf;
    // Italic, underline and strikeout are in the mask but not in the effects, so they are cleared
    // over the run.
    cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
    cf.dwEffects = CFE_BOLD;
    SendMessageA(text, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
  }
  if (rtl) {
    // Controls that ignore the window's reading order take it per paragraph.
    SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
    PARAFORMAT2 pf = {};
    pf.cbSize = sizeof pf;
    pf.dwMask = PFM_RTLPARA;
    pf.wEffects = PFE_RTLPARA;
    SendMessageA(text, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  }
  CHARRANGE none = {0, 0};
  // Collapses the selection so no text shows highlighted.
  SendMessageA(text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));
}

// Width and height the plain text needs with the box font.
BoxSize MeasureText(HFONT font, const std::string& plain) {
  HDC dc = GetDC(nullptr);
  // Without a screen DC the size is zero.
  if (!dc) return {};
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm = {};
  GetTextMetricsA(dc, &tm);
  // Per the tests, height 12 with leading 2 gives 14 for "MS Gothic" and 15 for "ms pgothic",
  // while Tahoma at 13 stays 13.
  const int line_height = BoxLineHeight(tm.tmHeight, tm.tmExternalLeading, g_face_name);
  // Tabs as the text control sets them: every half inch.
  int tab_stop = GetDeviceCaps(dc, LOGPIXELSX) / 2;
  std::vector<int> widths;
  for (const std::string& line : MeasuredLines(plain)) {
    // Empty lines count as width 0 without a call; empty text still yields one line " " from
    // MeasuredLines.
    DWORD ext = line.empty() ? 0
                             : GetTabbedTextExtentA(dc, line.data(), static_cast<int>(line.size()),
                                                    1, &tab_stop);
    // The low word of the extent is the width.
    widths.push_back(LOWORD(ext));
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // Per the tests, lines wrap at 600 pixels: a 1500-pixel line gives width 600 and three lines.
  return TextBlockExtent(widths, line_height);
}

void SizeControl(HWND h, int w, int hgt) {
  SetWindowPos(h, nullptr, 0, 0, w, hgt, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sizes the text control; bold text is wider than measured, so with bold
// runs the control widens until it asks for no more height.
void FitTextControl(HWND text, BoxSize need, bool has_bold) {
  // Starts 10 pixels wider than measured; without bold runs this is the final size.
  SizeControl(text, need.width + 10, need.height);
  if (!has_bold) return;
  int remembered = need.width;
  // Up to 21 tries, widening 10 pixels per step to need.width + 200; each resets requested_height
  // so that no notification reads as fitting.
  for (int i = 0; i <= 20; ++i) {
    SizeControl(text, need.width + 10 * i, need.height);
    g_box.requested_height = 0;
    // The notification reaches BoxProc synchronously, because the box is the parent on this
    // thread.
    SendMessageA(text, EM_REQUESTRESIZE, 0, 0);
    if (g_box.requested_height <= need.height) return;
    if (g_box.requested_width > remembered) remembered = g_box.requested_width;
  }
  // Nothing fitted: use the widest width the control asked for, plus 10.
  SizeControl(text, remembered + 10, need.height);
}

}  // namespace

void SetMsgBoxFont(const std::string& face_name, int point_size, int charset) {
  g_face_name = face_name;
  // The face name and charset are always replaced; the point size only when nonzero.
  if (point_size != 0) g_point_size = point_size;
  g_charset = charset;
}

// Returns the chosen button's result, 0 when closed another way, or kResultNone when refused or
// the window cannot be created.
int ShowKMsgBox(HWND owner, const std::string& text, const std::string& title, uint32_t style,
                const std::string& button_texts) {
  // The box keeps its state at module level: a second box opened from a
  // message handled inside the first one is refused.
  if (g_box_open) return kResultNone;
  g_box_open = true;
  // Clears anything left from a previous box.
  g_box = BoxState();

  if (!g_richedit_kept) g_richedit_kept.reset(LoadLibraryA(kRichEditLib));

  // Disabling the active window makes the box modal for it.
  g_box.remembered_active = GetActiveWindow();
  if (g_box.remembered_active) EnableWindow(g_box.remembered_active, FALSE);

  HDC screen = GetDC(nullptr);
  const int dpi_y = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  // A negative height asks for the character height; e.g. 8 points at 96 dpi gives MulDiv(8,96,72)
  // = 11, so -11.
  GdiObject font(CreateFontA(-MulDiv(g_point_size, dpi_y, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                             FALSE, static_cast<BYTE>(g_charset), OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS | DEFAULT_PITCH,
                             g_face_name.c_str()));
  HFONT hfont = static_cast<HFONT>(font.get());

  // Holds an extra reference to the library for this call, released on return.
  ModuleHandle box_lib(LoadLibraryA(kRichEditLib));
  HINSTANCE inst = GetModuleHandleA(nullptr);
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = BoxProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kBoxClass;
  RegisterClassA(&wc);

  // Created off-screen at 10×10 and moved once its size is known.
  g_box.box = CreateWindowExA(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, kBoxClass, title.c_str(),
                              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, -100, -100, 10, 10,
                              owner, nullptr, inst, nullptr);
  // Undoes the disable and the class registration before returning.
  if (!g_box.box) {
    if (g_box.remembered_active) EnableWindow(g_box.remembered_active, TRUE);
    UnregisterClassA(kBoxClass, inst);
    g_box_open = false;
    return kResultNone;
  }
  if (style & kBoxNoClose) {
    EnableMenuItem(GetSystemMenu(g_box.box, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    // Cleared after greying Close so later style checks see only the button and icon bits.
    style &= ~kBoxNoClose;
  }

  DWORD text_style = WS_CHILD | ES_MULTILINE | ES_READONLY | ES_WANTRETURN;
  if (style & kBoxRightAlign) text_style |= ES_RIGHT;
  const DWORD text_ex = (style & kBoxRtlReading) ? WS_EX_RTLREADING : 0;
  // Created without WS_VISIBLE and shown only after it is placed.
  g_box.text = CreateWindowExA(text_ex, "RICHEDIT", "", text_style, 86, 30, 100, 13, g_box.box,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextControlId)), inst,
                               nullptr);
  BoxSize need;
  std::vector<BoldRun> runs;
  // Parsed even if the control failed; need then stays zero.
  const std::string plain = MarkupToPlain(text, &runs);
  if (g_box.text) {
    SendMessageA(g_box.text, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
    SendMessageA(g_box.text, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);
    SendMessageA(g_box.text, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_WINDOW));
    FillTextControl(g_box.text, plain, runs, (style & kBoxRtlReading) != 0);
    need = MeasureText(hfont, plain);
    FitTextControl(g_box.text, need, !runs.empty());
  }

  // Box around the control, centred in the work area.
  BoxSize ctrl;
  if (g_box.text) {
    RECT r;
    // Uses the control's size after fitting, which can be wider than need.
    GetWindowRect(g_box.text, &r);
    ctrl = {r.right - r.left, r.bottom - r.top};
  }
  // Per the tests, adds margins, the frame and the caption, with a minimum width of 360.
  const BoxSize outer = BoxOuterSize(ctrl, GetSystemMetrics(SM_CXFRAME),
                                     GetSystemMetrics(SM_CYFRAME), GetSystemMetrics(SM_CYCAPTION));
  // Screen size first; SPI_GETWORKAREA replaces it with the work area.
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  SetWindowPos(g_box.box, nullptr, work.left + (work.right - work.left - outer.width) / 2,
               work.top + (work.bottom - work.top - outer.height) / 2, outer.width, outer.height,
               SWP_NOZORDER | SWP_SHOWWINDOW);

  RECT client;
  GetClientRect(g_box.box, &client);
  const int cw = client.right, ch = client.bottom;
  if (g_box.text) {
    // Per the tests, centres the control right of the 54-pixel band and above the 36-pixel button
    // strip, stretching its height to 39 pixels above the bottom.
    const BoxLayout place = PlaceTextControl(ctrl, cw, ch);
    SetWindowPos(g_box.text, nullptr, place.ctrl_left, place.ctrl_top, ctrl.width,
                 place.ctrl_height, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(g_box.text, SW_SHOW);
  }

  g_box.icon = BoxIcon(style);
  const std::vector<ButtonSpec> set = ButtonSet(style);
  g_box.captions = ButtonCaptions(style, button_texts);
  const int count = static_cast<int>(set.size());
  for (int i = 0; i < count; ++i) {
    HWND b = CreateWindowExA(0, "BUTTON", g_box.captions[i].c_str(),
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                             ButtonLeft(i, count, cw), ButtonTop(ch), kBoxButtonWidth,
                             kBoxButtonHeight, g_box.box,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstButtonId + i)),
                             inst, nullptr);
    if (!b) continue;
    // The result code lives in the button itself and is read back on a click or a key.
    SetWindowLongPtrA(b, GWLP_USERDATA, set[i].result);
    SendMessageA(b, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);
    g_box.buttons[i] = b;
  }
  // Buttons that failed leave a gap; keep the filled slots contiguous.
  int filled = 0;
  // Compacts the created buttons to the front and nulls the rest.
  for (int i = 0; i < 3; ++i)
    if (g_box.buttons[i]) g_box.buttons[filled++] = g_box.buttons[i];
  for (int i = filled; i < 3; ++i) g_box.buttons[i] = nullptr;
  // Per the tests, a default button beyond the count falls back to the first.
  FocusButton(InitialFocusIndex(style, ButtonCount()));
  InvalidateRect(g_box.box, nullptr, TRUE);

  bool quit = false;
  WPARAM quit_code = 0;
  MSG msg;
  while (!g_box.loop_done) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    // GetMessage returns 0 for WM_QUIT; it is posted again after cleanup so the caller's loop also
    // ends.
    if (got == 0) {
      // A quit request ends the box too; the caller's loop still gets it.
      quit = true;
      quit_code = msg.wParam;
      if (IsWindow(g_box.box)) SendMessageA(g_box.box, WM_CLOSE, 0, 0);
      break;
    }
    // -1 is an error; the loop stops.
    if (got < 0) break;
    if (KeyboardFilter(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Still alive after a quit or an error; destroyed here.
  if (IsWindow(g_box.box)) DestroyWindow(g_box.box);
  font.reset();
  UnregisterClassA(kBoxClass, inst);
  const int result = g_box.result;
  g_box = BoxState();
  g_box_open = false;
  // Re-posted only after g_box_open is cleared, so the caller's loop receives it.
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  return result;
}

int MsgBoxX(MsgOwner mode_or_owner, const std::string& message, const std::string& title,
            uint32_t style, int charset, const std::string& button_texts) {
  const uintptr_t mode = mode_or_owner.value();
  // Values up to kMsgModeNoClose are modes; larger values are taken as the owner window handle.
  HWND owner = mode > kMsgModeNoClose ? reinterpret_cast<HWND>(mode) : GetActiveWindow();
  const int result = ShowKMsgBox(owner, ComposeBoxText(mode, message, title), title,
                                 ComposeBoxStyle(mode, style, charset), button_texts);
  // Pumps messages for about 100 ms after the box closes, in 10-ms slices.
  WaitX(0, 100);
  return result;
}

namespace {
int WrappedBox(MsgOwner mode_or_owner, const std::string& message, const std::string& title,
               int title_item, uint32_t style, int charset, const std::string& button_texts) {
  // An empty title picks item 0, 1 or 2 from DefaultBoxTitles; empty button texts use
  // DefaultButtonTexts.
  return MsgBoxX(mode_or_owner, message,
                 title.empty() ? SUB::Item(DefaultBoxTitles, title_item) : title, style, charset,
                 button_texts.empty() ? std::string(DefaultButtonTexts) : button_texts);
}
}  // namespace

void MsgError(MsgOwner mode_or_owner, const std::string& message, const std::string& title,
              int charset, const std::string& button_texts) {
  WrappedBox(mode_or_owner, message, title, 0, kBoxIconStop, charset, button_texts);
}

void MsgAttention(MsgOwner mode_or_owner, const std::string& message, const std::string& title,
                  int charset, const std::string& button_texts) {
  WrappedBox(mode_or_owner, message, title, 1, kBoxIconExclamation, charset, button_texts);
}

bool MsgConfirm(MsgOwner mode_or_owner, const std::string& message, const std::string& title,
                int charset, const std::string& button_texts) {
  // Button set 4 is Yes/No; true only when Yes was chosen.
  return WrappedBox(mode_or_owner, message, title, 2, kBoxIconQuestion | 4, charset,
                    button_texts) == kResultYes;
}

bool MsgOkCancel(MsgOwner mode_or_owner, const std::string& message, const std::string& title,
                 int charset, const std::string& button_texts) {
  // Button set 1 is OK/Cancel; true only when OK was chosen.
  return WrappedBox(mode_or_owner, message, title, 2, kBoxIconQuestion | 1, charset,
                    button_texts) == kResultOk;
}

void TimedPump::Pump() {
  const uint32_t now = GetTickCount();
  // pump::Next decides from the time since the last look and the last dispatch.
  switch (pump::Next(now, last_look_, last_dispatch_)) {
    case pump::Action::kWait:
      return;
    case pump::Action::kLook:
      last_look_ = now;
      // The high word lists the message types now queued; with none, nothing is dispatched and
      // only the look time is updated.
      if (HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0) return;
      break;
    case pump::Action::kDispatch:
      last_look_ = now;
      break;
  }
  last_dispatch_ = now;
  YieldX(0);
}

void YieldX(int milliseconds) {
  MSG msg;
  bool quit = false;
  WPARAM quit_code = 0;
  // Drains all queued messages; WM_QUIT stops draining and is posted again so an outer loop still
  // sees it.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      quit_code = msg.wParam;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

int64_t MillisecondClock() {
  // Computed once: milliseconds per counter tick, or 0 when no performance counter exists.
  static const double factor = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? 1000.0 / static_cast<double>(f.QuadPart)
                                                           : 0.0;
  }();
  if (factor == 0.0) return static_cast<int64_t>(GetTickCount());
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  // E.g. a frequency of 10,000,000 gives a factor of 0.0001, so a count of 50,000,000 reads as
  // 5000 ms.
  return static_cast<int64_t>(static_cast<double>(c.QuadPart) * factor);
}

void WaitX(int step, int duration) {
  // Per the tests, step 0 with duration 100 gives 10-ms slices; a do-while yields at least once
  // even for duration 0.
  const int slice = WaitStep(step, duration);
  const int64_t start = MillisecondClock();
  do {
    YieldX(slice);
  } while (MillisecondClock() - start < duration);
}

// Registers the message that BoxProc answers with 1.
void EnableAutoPlayCancel() { g_autoplay_message = RegisterWindowMessageA("QueryCancelAutoPlay"); }

// Zero until EnableAutoPlayCancel has run.
UINT AutoPlayCancelMessage() { return g_autoplay_message; }
