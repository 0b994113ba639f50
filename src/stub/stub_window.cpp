/*
 * Pure layout and arithmetic for the main window, with no window calls, so the Wine tests can
 * compute their expected values from it. It covers control boxes per charset, the centred origin,
 * the activity bar's wrapping counter, clamping 64-bit progress values into int, throttling bar
 * repaints, mapping agent request codes to settings or actions, and turning a sleep switch into a
 * negative timer count.
 */
#include "stub/stub_window.h"

#include <climits>

namespace stubwin {
namespace {

// Rounds toward minus infinity, where plain division truncates toward zero. For example, 5 gives 2
// but -5 gives -((5+1)/2) = -3, so a work area narrower than the window puts the extra pixel on
// the left and top.
int FloorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Negative values become 0 and values above INT_MAX become INT_MAX, so 5000000000 turns into
// 2147483647 instead of wrapping.
int ClampInt(int64_t v) {
  if (v < 0) return 0;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

bool IsRightToLeftCharset(int charset) { return charset == 177 || charset == 178; }

// Right-to-left charsets mirror the label and the activity bar within the span 70..462 covered by
// the progress bar (70+392). The label moves from 70 to 122 so it still ends at 462, and the
// activity bar moves from 416 (416+46=462) to the left edge at 70.
MainLayout LayoutFor(int charset) {
  MainLayout l;
  l.progress = {70, 38, 392, 13};
  l.icon_x = 18;
  l.icon_y = 20;
  if (IsRightToLeftCharset(charset)) {
    l.label = {122, 20, 340, 18};
    l.activity = {70, 20, 46, 13};
  } else {
    l.label = {70, 20, 340, 18};
    l.activity = {416, 20, 46, 13};
  }
  return l;
}

// With a work area 0..1024 wide and a 492-wide window, x = 0 + FloorHalf(532) = 266.
void CenteredOrigin(int work_left, int work_top, int work_right, int work_bottom,
                    int* x, int* y) {
  *x = work_left + FloorHalf(work_right - work_left - kMainWidth);
  *y = work_top + FloorHalf(work_bottom - work_top - kMainHeight);
}

// Counts 1..kActivityMax and then restarts at 0. A negative counter also restarts at 0.
int NextActivityCount(int counter) {
  ++counter;
  return (counter > kActivityMax || counter < 0) ? 0 : counter;
}

// The position is capped only after both values are clamped, so a negative max becomes 0 and
// forces pos to 0 too.
ProgressReset ClampProgressReset(int64_t max, int64_t pos, int64_t step) {
  ProgressReset r;
  r.max = ClampInt(max);
  r.pos = ClampInt(pos);
  if (r.pos > r.max) r.pos = r.max;
  r.step = ClampInt(step);
  return r;
}

// The unsigned subtraction stays correct across a tick-count wrap. A bar that has just reached its
// maximum repaints at once, so the last step is never held back by the interval.
bool BarUpdateDue(uint32_t now, uint32_t last_update, int pending_steps, int bar_pos,
                  int bar_max) {
  if (pending_steps <= 0) return false;
  return now - last_update >= kBarUpdateMs || (bar_max > 0 && bar_pos == bar_max);
}

// Codes without a case leave r as AgentRequest's defaults. Codes 20..25 become slots 0..5.
AgentRequest DecodeAgentRequest(int64_t code) {
  AgentRequest r;
  auto read = [&r](AgentSetting s) {
    r.kind = RequestKind::kReadSetting;
    r.setting = s;
  };
  auto write = [&r](AgentSetting s) {
    r.kind = RequestKind::kWriteSetting;
    r.setting = s;
  };
  switch (code) {
    case 4: read(AgentSetting::kVersionOriginal); break;
    case 5: read(AgentSetting::kVersionNew); break;
    case 7: r.kind = RequestKind::kAgentPhase; break;
    case 8: read(AgentSetting::kProbeSecondsInterval); break;
    case 9: read(AgentSetting::kReAskSecondsInterval); break;
    case 10: read(AgentSetting::kProbeSecondsLast); break;
    case 11: read(AgentSetting::kReAskSecondsLast); break;
    case 12: write(AgentSetting::kProbeSecondsInterval); break;
    case 13: write(AgentSetting::kReAskSecondsInterval); break;
    case 14: write(AgentSetting::kProbeSecondsLast); break;
    case 15: write(AgentSetting::kReAskSecondsLast); break;
    case 20: case 21: case 22: case 23: case 24: case 25:
      r.kind = RequestKind::kTransientSlot;
      r.slot = static_cast<int>(code - 20);
      break;
    case 30: r.kind = RequestKind::kShotsLeft; break;
    case 31: r.kind = RequestKind::kForceProbe; break;
    case 32: r.kind = RequestKind::kJustDownloadInfo; break;
    default: break;
  }
  return r;
}

bool SleepTicksTimerCount(int64_t sleep_switch, int32_t* timer_count) {
  // Callers use the low 32 bits of a number switch.
  const int32_t ticks = static_cast<int32_t>(static_cast<uint32_t>(sleep_switch));
  // A switch of 4294967301 keeps the low value 5 and stores -5. A low half with bit 31 set reads
  // as negative and is refused, leaving *timer_count untouched.
  if (ticks < 0) return false;
  *timer_count = -ticks;
  return true;
}

}  // namespace stubwin
