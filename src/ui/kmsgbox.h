// KMsgBox, portable half: the text markup, bold runs, measuring arithmetic,
// box geometry, button sets, focus and accelerator rules of the markup
// message box, and the step rule of WaitX. The window itself is in
// kmsgbox_win.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Captions of OK, Cancel, Yes, No, Abort, Retry, Ignore ('|'-list, items 0..6).
extern const char DefaultButtonTexts[];
// Default titles of MsgError, MsgAttention and MsgConfirm/MsgOkCancel.
extern const char DefaultBoxTitles[];

// Style word bits (the low ones have the values of the Win32 message-box flags).
constexpr uint32_t kBoxButtonMask = 0x0000000F;
constexpr uint32_t kBoxIconMask = 0x000000F0;
constexpr uint32_t kBoxIconStop = 0x10;
constexpr uint32_t kBoxIconQuestion = 0x20;
constexpr uint32_t kBoxIconExclamation = 0x30;
constexpr uint32_t kBoxIconInformation = 0x40;
constexpr uint32_t kBoxFocusMask = 0x00000F00;
constexpr uint32_t kBoxRightAlign = 0x00080000;
constexpr uint32_t kBoxRtlReading = 0x00100000;
constexpr uint32_t kBoxNoClose = 0x10000000;

// Button results (the Win32 identifiers); 0 = closed by Escape or the close box.
enum BoxResult { kResultNone = 0, kResultOk = 1, kResultCancel = 2, kResultAbort = 3,
                 kResultRetry = 4, kResultIgnore = 5, kResultYes = 6, kResultNo = 7 };

// Box geometry constants (pixels).
constexpr int kBoxWrapWidth = 600;   // measured lines wider than this wrap
constexpr int kBoxBandWidth = 54;    // blue band on the left
constexpr int kBoxButtonWidth = 70;
constexpr int kBoxButtonHeight = 23;

// "\\n" -> CR LF, "\\t" -> TAB (case-sensitive); "<P>" -> CR LF, "<T>" -> TAB
// (any case).
std::string ExpandTextEscapes(const std::string& text);

// A bold run [start, end) in the plain text, counting CR LF as two characters.
struct BoldRun {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const BoldRun& o) const { return start == o.start && end == o.end; }
};

// The whole markup of the box: escapes, a leading "<<b>" loses its first
// character, then "<B>".."</B>" (any case) become runs; stray "</B>" go.
// Returns the plain text; the runs are appended to *runs.
std::string MarkupToPlain(const std::string& markup, std::vector<BoldRun>* runs);

// For a text control that stores a line break as one character: the same
// runs with every CR LF in front of an offset counted once.
std::vector<BoldRun> RunsForSingleCharBreaks(const std::string& plain,
                                             const std::vector<BoldRun>& runs);

// The lines of the plain text that count for measuring: split at CR LF; an
// empty last line (text ending in CR LF) does not count; an empty text counts
// as one blank.
std::vector<std::string> MeasuredLines(const std::string& plain);

// Line height from the font's metrics (MS PGothic needs one pixel more).
int BoxLineHeight(int char_height, int external_leading, const std::string& face_name);

struct BoxSize {
  int width = 0;
  int height = 0;
};

// Width and height of the text from the measured pixel widths of its lines:
// every line adds (width div 600 + 1) line heights; the width is the widest
// line + 10, at most 600.
BoxSize TextBlockExtent(const std::vector<int>& line_widths, int line_height);

struct BoxLayout {
  BoxSize box;        // outer size of the box window
  int ctrl_left = 0;  // text control in client coordinates
  int ctrl_top = 0;
  int ctrl_height = 0;
};

// Outer box size for a text control of ctrl (W x H), given the system's
// sizing-frame sizes and caption height.
BoxSize BoxOuterSize(BoxSize ctrl, int frame_cx, int frame_cy, int caption_cy);
// Place of the text control in the client area (client_w x client_h).
BoxLayout PlaceTextControl(BoxSize ctrl, int client_w, int client_h);
// Left edge of button i of count, for a client area client_w wide; the
// buttons sit side by side, the last one at client_w - 80.
int ButtonLeft(int index, int count, int client_w);
inline int ButtonTop(int client_h) { return client_h - 29; }

// One button of a set: the caption's item in the button texts and its result.
struct ButtonSpec {
  int caption_item;
  int result;
};
// Buttons of the set in style bits 0..3, left to right; empty above set 5.
std::vector<ButtonSpec> ButtonSet(uint32_t style);
// Captions of the set from the button texts (a missing item gives "").
std::vector<std::string> ButtonCaptions(uint32_t style, const std::string& button_texts);

// Focus index i among count buttons, negative values counted from the end.
int FocusIndex(int index, int count);
// Index of the button focused first: style bits 8..11 modulo the count.
int InitialFocusIndex(uint32_t style, int count);

// Alt+character: the first button whose caption's second character (the
// letter after a leading '&') equals ch or its upper case; -1 when none.
int ButtonForAltChar(const std::vector<std::string>& captions, char ch);
// The accelerator of a caption: the character after the first '&', else
// the first character, upper-cased; 0 for an empty caption.
char AcceleratorOf(const std::string& caption);
// A plain key down: for the letter keys A..Z only, the last button whose
// accelerator is that letter; -1 when none (or not a letter key).
int ButtonForLetterKey(const std::vector<std::string>& captions, unsigned virtual_key);

// MsgBoxX's modes (below 3); larger values are an owner window.
constexpr uintptr_t kMsgModeHeading = 0;
constexpr uintptr_t kMsgModePlain = 1;
constexpr uintptr_t kMsgModeNoClose = 2;

// Mode 0 puts the title in front as a bold heading, upper-cased when it
// occurs (case-sensitive) anywhere in the text of DefaultBoxTitles ("rror"
// and "Error|Attention" do too); other modes keep the message.
std::string ComposeBoxText(uintptr_t mode_or_owner, const std::string& message,
                           const std::string& title);
// Style bits MsgBoxX adds: Close disabled for mode 2, right-aligned
// right-to-left text for the Hebrew (177) and Arabic (178) character sets.
uint32_t ComposeBoxStyle(uintptr_t mode_or_owner, uint32_t style, int charset);

// WaitX's slice: a step of 0 becomes duration div 10, clamped to 1..25.
int WaitStep(int step, int duration);
