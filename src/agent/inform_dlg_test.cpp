/*
 * Table-driven tests of the inform window's portable helpers, each row naming its inputs and
 * expected result, with a SCOPED_TRACE or streamed message identifying a failing row. They cover
 * layout with and without the bar, resize behaviour, centring and clamping at the int limits, font
 * choice and rounding, and which addresses pass. They also check how PlanInform combines address
 * and body, and how refused addresses are traced.
 */
#include "agent/inform_dlg.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace au {
namespace {

TEST(InformDlg, LayoutWithAndWithoutBar) {
  // Each row gives the client width and height, whether the bar is on, then the expected page
  // rect, separator, bar top and button rect. For example, 352 × 326 with a bar gives a page
  // height of 326 - 43 = 283 and a button x of (352 - 160) / 2 = 96.
  struct Case {
    int cw, ch;
    bool bar;
    InformRect text;
    int separator_y, bar_top;
    InformRect button;
  } cases[] = {
      // The default 360 × 360 window's client area under a common frame.
      {352, 326, true, {3, 0, 349, 283}, 283, 284, {96, 293, 160, 25}},
      {352, 326, false, {3, 0, 349, 326}, 0, 0, {0, 0, 0, 0}},
      // Odd difference: the button's left edge rounds toward zero.
      {161, 100, true, {3, 0, 158, 57}, 57, 58, {0, 67, 160, 25}},
      {163, 100, true, {3, 0, 160, 57}, 57, 58, {1, 67, 160, 25}},
      // Narrower than the button: it hangs out on both sides, centred.
      {100, 100, true, {3, 0, 97, 57}, 57, 58, {-30, 67, 160, 25}},
      {99, 100, true, {3, 0, 96, 57}, 57, 58, {-30, 67, 160, 25}},
      // Smaller than the margin and the bar: the page shrinks to nothing.
      {2, 40, true, {3, 0, 0, 0}, -3, -2, {-79, 7, 160, 25}},
      {0, 0, false, {3, 0, 0, 0}, 0, 0, {0, 0, 0, 0}},
  };
  // In the 2 × 40 row only the page size is clamped: the separator at 40 - 43 = -3 and the button
  // x of (2 - 160) / 2 = -79 stay negative.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cw) + "x" + std::to_string(c.ch) + (c.bar ? " bar" : ""));
    const InformLayout l = InformLayoutFor(c.cw, c.ch, c.bar);
    EXPECT_EQ(l.has_bar, c.bar);
    EXPECT_EQ(l.text, c.text);
    EXPECT_EQ(l.separator_y, c.separator_y);
    EXPECT_EQ(l.bar_top, c.bar_top);
    EXPECT_EQ(l.button, c.button);
  }
}

TEST(InformDlg, ButtonStaysCentredAndAboveTheBottomWhileResized) {
  // Sweeps widths 160 to 181 and heights 50 to 52; an odd spare width puts the extra pixel on the
  // right because button x rounds down.
  for (int cw = 160; cw <= 181; ++cw) {
    for (int ch = 50; ch <= 52; ++ch) {
      const InformLayout l = InformLayoutFor(cw, ch, true);
      // Equal gaps left and right, or the right one a pixel wider.
      const int left_gap = l.button.x;
      const int right_gap = cw - (l.button.x + l.button.width);
      EXPECT_TRUE(right_gap == left_gap || right_gap == left_gap + 1) << cw;
      // The button's top stays kInformButtonRise (33) above the bottom at every height.
      EXPECT_EQ(ch - l.button.y, 33) << ch;
      // The button sits inside the bar, under the separator line.
      EXPECT_GT(l.button.y, l.separator_y);
      // The page ends exactly at the separator line, since both come from the client height minus
      // 43.
      EXPECT_EQ(l.text.y + l.text.height, l.separator_y);
    }
  }
}

TEST(InformDlg, CentredOriginRoundsTowardZero) {
  struct Case {
    int screen, window, origin;
  } cases[] = {
      {1280, 360, 460}, {1281, 360, 460}, {1280, 361, 459},
      {360, 360, 0},    {360, 361, 0},    {360, 362, -1},   {360, 363, -1},
      {0, INT_MAX, -(INT_MAX / 2)},  // no overflow on the way
      {INT_MAX, INT_MIN, INT_MAX},
  };
  // The last row would overflow a 32-bit subtraction: INT_MAX - INT_MIN is 2^32 - 1 in 64 bits,
  // and halving it rounds down to INT_MAX.
  for (const Case& c : cases)
    EXPECT_EQ(CentredOrigin(c.screen, c.window), c.origin) << c.screen << " " << c.window;
}

// Values outside 1 to 16384, including both int limits, land on the nearer bound; 0 and negatives
// become 1.
TEST(InformDlg, WindowSizeKeptWithinBounds) {
  struct Case {
    int requested, size;
  } cases[] = {{360, 360}, {1, 1}, {16384, 16384}, {0, 1}, {-5, 1}, {16385, 16384},
               {INT_MIN, 1}, {INT_MAX, 16384}};
  for (const Case& c : cases) EXPECT_EQ(InformWindowSize(c.requested), c.size) << c.requested;
}

TEST(InformDlg, PageFontFace) {
  struct Case {
    const char* msgbox_face;
    const char* page_face;
  } cases[] = {
      {"", "Verdana"},
      {"Tahoma", "Verdana"},
      // The comparison is exact: other spellings are other names.
      {"tahoma", "tahoma"},
      {"Tahoma ", "Tahoma "},
      {"Arial", "Arial"},
      {"MS PGothic", "MS PGothic"},
      {"Verdana", "Verdana"},
  };
  // The lower-case and trailing-blank rows show that the Tahoma test is a byte-for-byte
  // comparison.
  for (const Case& c : cases) EXPECT_EQ(PageFontFace(c.msgbox_face), c.page_face) << c.msgbox_face;
}

TEST(InformDlg, ButtonFontHeightIsMinusRoundedPixels) {
  struct Case {
    int points, dpi, height;
  } cases[] = {
      {8, 96, -11},    // 10.67 rounds up
      {9, 96, -12},    // exact
      {10, 96, -13},   // 13.33 rounds down
      {8, 72, -8},
      {8, 120, -13},   // 13.33
      {3, 12, -1},     // 0.5: half away from zero
      {-8, 96, 11},    // a negative size maps the other way, rounded the same
      {-3, 12, 1},
      {0, 96, 0},
      {8, 0, 0},       // no device resolution: no height rather than a fault
      {INT_MAX, 96, -INT_MAX},
  };
  // For 8 pt at 96 dpi, 768 + 36 = 804 and 804 / 72 = 11, so the height is -11. The INT_MAX row
  // exercises the 64-bit product and the clamp.
  for (const Case& c : cases)
    EXPECT_EQ(ButtonFontHeight(c.points, c.dpi), c.height) << c.points << "pt at " << c.dpi;
}

TEST(InformDlg, OnlyWebAddressesMayBeOpened) {
  struct Case {
    const char* address;
    bool web;
  } cases[] = {
      {"http://example.test/", true},
      {"https://example.test/new?v=2&lang=en#top", true},
      {"HTTP://EXAMPLE.TEST", true},
      {"hTtPs://x", true},
      {"http://x/%20y", true},
      {"http://", false},
      {"https://", false},
      {"http:/x", false},
      {"http:x", false},
      {"https:\\\\host\\x", false},
      {"httpx://x", false},
      {" http://x", false},  // callers trim first
      {"http://x y", false},
      {"http://x\"  --new-window \"y", false},
      {"http://x\ty", false},
      {"http://x\ny", false},
      {"http://x\x7f", false},
      {"file:///C:/Windows/notepad.exe", false},
      {"FILE://C:/x", false},
      {"C:\\Windows\\notepad.exe", false},
      {"\\\\host\\share\\setup.exe", false},
      {"setup.exe", false},
      {"ftp://example.test/", false},
      {"mailto:a@example.test", false},
      {"javascript:alert(1)", false},
      {"ms-settings:", false},
      {"", false},
  };
  // The rows cover scheme case, an empty remainder, malformed separators, untrimmed input, and
  // blanks, quotes, tab, newline and DEL inside the address. They also cover other schemes and
  // local or network paths. Only the well-formed http and https rows must pass.
  for (const Case& c : cases) EXPECT_EQ(IsWebAddress(c.address), c.web) << c.address;
}

TEST(InformDlg, PlanFromAddressAndBody) {
  struct Case {
    const char* name;
    std::string address, body;
    InformAction action;
    const char* kept_address;
    bool refused;
  } cases[] = {
      {"page with address", "http://x/", "{\\rtf1 hi}", InformAction::kShowPage, "http://x/", false},
      {"page without address", "", "hi", InformAction::kShowPage, "", false},
      {"page with blank address", " \t ", "hi", InformAction::kShowPage, "", false},
      {"page, address trimmed", "  https://x/a \r\n", "hi", InformAction::kShowPage, "https://x/a",
       false},
      {"page with file address", "file:///C:/x.exe", "hi", InformAction::kShowPage, "", true},
      {"page with local path", "C:\\x", "hi", InformAction::kShowPage, "", true},
      {"page with network path", "\\\\host\\x", "hi", InformAction::kShowPage, "", true},
      {"no page, web address", " http://x/ ", "", InformAction::kOpenAddress, "http://x/", false},
      {"no page, no address", "", "", InformAction::kNothing, "", false},
      {"no page, blank address", "   ", "", InformAction::kNothing, "", false},
      {"no page, file address", "file:///C:/x.exe", "", InformAction::kNothing, "", true},
      {"no page, local path", "C:\\x", "", InformAction::kNothing, "", true},
      {"no page, network path", "\\\\host\\x", "", InformAction::kNothing, "", true},
      {"no page, other scheme", "ftp://x/", "", InformAction::kNothing, "", true},
      // A body of one blank is still a page: only the address is trimmed.
      {"blank page", "", " ", InformAction::kShowPage, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InformPlan p = PlanInform(c.address, c.body);
    EXPECT_EQ(p.action, c.action);
    EXPECT_EQ(p.address, c.kept_address);
    EXPECT_EQ(p.refused, c.refused);
    // A refused address is compared with the raw input, which in every refused row has no blanks
    // to trim.
    EXPECT_EQ(p.refused_address, c.refused ? std::string(c.address) : std::string());
  }
}

TEST(InformDlg, TraceableAddress) {
  EXPECT_EQ(TraceableAddress("C:\\x"), "C:\\x");
  // CR, LF, tab and DEL each become one '?'.
  EXPECT_EQ(TraceableAddress("a\r\nb\tc\x7f"), "a??b?c?");
  const std::string high = "\xe9t\xe9";
  // Bytes 0x80 and above are kept as they are.
  EXPECT_EQ(TraceableAddress(high), high);
  const std::string long_one(500, 'a');
  // 500 bytes are cut to the first 200 plus "...", while exactly 200 bytes gain no suffix.
  EXPECT_EQ(TraceableAddress(long_one), std::string(200, 'a') + "...");
  EXPECT_EQ(TraceableAddress(std::string(200, 'b')), std::string(200, 'b'));
}

}  // namespace
}  // namespace au
