// KMsgBox, Win32 half: the modal markup message box (a RichEdit 1.0 text
// control with bold runs, translatable buttons, right-to-left support), the
// four message wrappers, and the message-pumping pauses used program-wide.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/kmsgbox.h"

// Mode or owner of a box: 0 = heading from the title, 1 = no heading,
// 2 = no heading and Close disabled (the owner then is the active window);
// a window handle = no heading, owned by that window.
class MsgOwner {
 public:
  MsgOwner(int mode) : value_(static_cast<uintptr_t>(mode)) {}  // NOLINT: 0, 1, 2 read naturally
  MsgOwner(HWND owner) : value_(reinterpret_cast<uintptr_t>(owner)) {}  // NOLINT
  uintptr_t value() const { return value_; }

 private:
  uintptr_t value_;
};

// Shows the box modally (own message loop) and returns the chosen button's
// result (kResultOk..kResultNo), 0 for Escape or the close box.
int ShowKMsgBox(HWND owner, const std::string& text, const std::string& title, uint32_t style,
                const std::string& button_texts);

// Face and character set are always taken, the point size when not 0.
// Initially "Tahoma", 8 points, character set 1 (default).
void SetMsgBoxFont(const std::string& face_name, int point_size, int charset);

// Adds the heading (mode 0), the Close bit (mode 2) and the right-to-left
// bits (charset 177/178), shows the box, then keeps messages flowing for
// 100 ms. Returns the box's result.
int MsgBoxX(MsgOwner mode_or_owner, const std::string& message, const std::string& title,
            uint32_t style, int charset, const std::string& button_texts);

// Empty button texts mean DefaultButtonTexts; an empty title "Error",
// "Attention" or "Confirm" (items of DefaultBoxTitles).
void MsgError(MsgOwner mode_or_owner, const std::string& message, const std::string& title = "",
              int charset = 0, const std::string& button_texts = "");
void MsgAttention(MsgOwner mode_or_owner, const std::string& message,
                  const std::string& title = "", int charset = 0,
                  const std::string& button_texts = "");
// True only when Yes was chosen.
bool MsgConfirm(MsgOwner mode_or_owner, const std::string& message, const std::string& title = "",
                int charset = 0, const std::string& button_texts = "");
// True only when OK was chosen.
bool MsgOkCancel(MsgOwner mode_or_owner, const std::string& message,
                 const std::string& title = "", int charset = 0,
                 const std::string& button_texts = "");

// Dispatches every message waiting in this thread's queue, then sleeps.
// A quit message is left in the queue for the main loop.
void YieldX(int milliseconds);
// Lets the window answer during a long loop by the rule of pump_rule.h:
// cheap enough to call after every step of it.
class TimedPump {
 public:
  void Pump();

 private:
  uint32_t last_look_ = 0, last_dispatch_ = 0;
};
// Keeps dispatching (YieldX in slices of step ms; 0 = duration div 10,
// clamped to 1..25) until duration ms have passed; at least one slice.
void WaitX(int step, int duration);
// Milliseconds from the high-resolution performance counter.
int64_t MillisecondClock();

// Registers "QueryCancelAutoPlay"; boxes and the main window then answer it
// with 1 (AutoPlay cancelled). AutoPlayCancelMessage is 0 until then.
void EnableAutoPlayCancel();
UINT AutoPlayCancelMessage();
