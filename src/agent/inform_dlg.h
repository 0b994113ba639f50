// The inform window, portable half: what ShowInform does with its inputs
// (open the address, show the page, or nothing), which addresses may reach
// the shell, the window's layout for a client size, and its fonts. The
// window itself is in inform_dlg_win.h.
#pragma once
#include <string>

namespace au {

// Geometry of the window (pixels).
constexpr int kInformBarHeight = 43;      // separator line and button bar
constexpr int kInformTextLeft = 3;        // margin left of the page
constexpr int kInformButtonWidth = 160;
constexpr int kInformButtonHeight = 25;
constexpr int kInformButtonRise = 33;     // button top above the bottom edge
constexpr int kInformPageFontHeight = 15; // cell height of the page font
// Window sizes outside this range are brought into it: the size comes from
// a downloaded file, and the centring arithmetic must not overflow.
constexpr int kInformMinSize = 1;
constexpr int kInformMaxSize = 16384;

struct InformRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const InformRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// Where the children and the painted parts go for a client area of
// width × height. Without a bar the page fills the client area except the
// left margin, and the button and bar fields are all zero. Widths and
// heights never go below zero, however small the window.
struct InformLayout {
  InformRect text;       // the RichEdit control
  bool has_bar = false;  // separator line, bar and button present
  int separator_y = 0;   // the line runs from (0, y) to (client width, y)
  int bar_top = 0;       // the bar runs from here to the bottom, full width
  InformRect button;
};
InformLayout InformLayoutFor(int client_width, int client_height, bool has_bar);

// A window size as asked for, within kInformMinSize..kInformMaxSize.
int InformWindowSize(int requested);

// Origin that centres a window of the given extent on a screen of the given
// extent: half the difference, rounded toward zero (negative when the window
// is larger than the screen).
int CentredOrigin(int screen_extent, int window_extent);

// Face of the page font: the message-box face when it is non-empty and not
// exactly "Tahoma", else "Verdana".
std::string PageFontFace(const std::string& msgbox_font_name);

// Height of the button font: minus the point size in pixels, point size ×
// pixels per inch / 72 rounded to the nearest (halves away from zero), as
// the system's multiply-divide does; 0 when pixels_per_inch is 0.
int ButtonFontHeight(int point_size, int pixels_per_inch);

// True for an address the shell may be given: "http://" or "https://"
// (scheme in any case) followed by at least one byte, and no control byte,
// blank or double quote anywhere (the handler's command line quotes its
// argument, so a quote could add arguments of its own). Local and network
// paths, "file:" and every other scheme are refused: the address comes from
// a downloaded file.
bool IsWebAddress(const std::string& address);

enum class InformAction {
  kNothing,      // nothing shown, nothing opened: ShowInform returns false
  kOpenAddress,  // open the address at once, no window: returns true
  kShowPage,     // show the window: returns true once it has been closed
};

struct InformPlan {
  InformAction action = InformAction::kNothing;
  std::string address;    // blanks trimmed; empty unless it may be opened
  bool refused = false;   // a non-empty address was not a web address
  std::string refused_address;  // that address, trimmed, for the trace
};

// What ShowInform does with its address and page body. The address is
// trimmed first (bytes 0..32 at both ends). A refused address counts as no
// address: the page is still shown, without a button.
InformPlan PlanInform(const std::string& address, const std::string& body);

// A refused address as it goes into the trace: control bytes as '?', cut
// to 200 bytes with "..." after it.
std::string TraceableAddress(const std::string& address);

}  // namespace au
