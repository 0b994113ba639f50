// Portable rules of the main window: geometry for both reading directions,
// the private message numbers, the numbered-request table and the activity
// counter. The Win32 window itself is stub_win_win.h. (Not named
// stub_win.cpp: that suffix would put it in the Windows-only build.)
#pragma once
#include <cstdint>

#include "agent/au_files.h"

namespace stubwin {

// Private messages (WM_USER = 0x400).
constexpr unsigned kMsgShutDown = 0x400 + 99;   // 1123: ShotsLeft := wParam
constexpr unsigned kMsgLocalMsg = 0x400 + 100;  // 1124: notification target := (wParam, lParam)
constexpr unsigned kMsgAgentMsg = 0x400 + 101;  // 1125: numbered request wParam with value lParam

// Notification codes posted to the registered target (wParam).
constexpr int kNotifyCheck = 40;
constexpr int kNotifyDownload = 41;
constexpr int kNotifyInstall = 42;
constexpr int kNotifyLoopEnded = 43;
constexpr int kNotifyWindow = 50;
constexpr int kNotifyRequestMsg = 51;

constexpr int kMainWidth = 492;
constexpr int kMainHeight = 110;
constexpr unsigned kTimerId = 1;
constexpr unsigned kTimerMs = 1000;
constexpr int kLabelFontHeight = 11;  // pixels, "Tahoma"
constexpr int kActivityMax = 5;

struct Box {
  int x, y, w, h;
};

struct MainLayout {
  Box label;
  Box progress;
  Box activity;
  int icon_x, icon_y;
};

// Hebrew (177) and Arabic (178) read right to left.
bool IsRightToLeftCharset(int charset);
MainLayout LayoutFor(int charset);

// Top-left corner of the main window centred in a work area; halves are
// rounded down (also when the work area is smaller than the window).
void CenteredOrigin(int work_left, int work_top, int work_right, int work_bottom,
                    int* x, int* y);

// Activity counter after one progress step: 0..5, then back to 0.
int NextActivityCount(int counter);

// Progress-bar values of a reset call, clamped into the control's
// 32-bit range (senders pass 64-bit counts; a huge maximum must not wrap).
struct ProgressReset {
  int max, pos, step;
};
ProgressReset ClampProgressReset(int64_t max, int64_t pos, int64_t step);

// Progress steps reach the bars in batches: each message to a bar repaints
// it at once, which costs round trips to the window system (under Wine a
// millisecond or more on a busy machine), and thousands of small files make
// thousands of steps. A timer of kBarUpdateMs shows the steps left over.
constexpr unsigned kBarUpdateMs = 100;
// Whether the pending steps are shown at this step: when kBarUpdateMs have
// passed since the bars were last updated (tick counts, right across their
// wrap), or at once when the bar has reached the end of a range that is
// not empty (the last file).
bool BarUpdateDue(uint32_t now, uint32_t last_update, int pending_steps, int bar_pos,
                  int bar_max);

// "/SleepX=" (read as a 64-bit number, default -1): the agent's starting
// AutoUpdateTimerCount, the negative of the low 32 bits when those read 0 or
// more as a signed number. False (leave the count alone) otherwise, so
// 4294967295 is -1 and ignored, and INT32_MIN is never negated.
bool SleepTicksTimerCount(int64_t sleep_switch, int32_t* timer_count);

// The agent's settings reachable by numbered requests (the agent owns them).
using AgentSetting = au::AgentSetting;

enum class RequestKind {
  kNone,             // unknown code: result 0, nothing changes
  kReadSetting,      // result = the setting's low 32 bits
  kWriteSetting,     // setting := value, result 0
  kAgentPhase,       // result = AgentPhase
  kTransientSlot,    // override slot := low byte of value, result 0
  kShotsLeft,        // ShotsLeft := value, result 0
  kForceProbe,       // force a probe (value 2: interactive), result 0
  kJustDownloadInfo, // download the information file only, result 0
};

struct AgentRequest {
  RequestKind kind = RequestKind::kNone;
  AgentSetting setting = AgentSetting::kVersionOriginal;
  int slot = 0;
};

// Decodes the request code (wParam of kMsgAgentMsg).
AgentRequest DecodeAgentRequest(int64_t code);

}  // namespace stubwin
