/*
 * Advances AgentState by one timer tick and applies the control requests. StartTick runs at the
 * top of every tick and EndCountedTick only after a counted tick, while the request functions may
 * run between ticks and shape the next StartTick.
 */
#include "agent/au_tick.h"

namespace au {

TickStart StartTick(AgentState& state) {
  TickStart t;
  state.AgentPhase = 0;
  // The request becomes the check in hand, and its count is zeroed before the increment, so that
  // tick runs with count 1.
  if (state.CheckMode == 2) state.CheckMode = 1;
  if (state.CheckMode == 1) state.AutoUpdateTimerCount = 0;
  if (state.ShotsLeft == 0) t.quit = true;
  // The quit check comes first, so a ShotsLeft of 0 quits and ends at -1; negative values are left
  // alone.
  if (state.ShotsLeft >= 0) --state.ShotsLeft;
  // A count driven up to the top by requests stays there rather than wrap.
  if (state.AutoUpdateTimerCount < INT32_MAX) ++state.AutoUpdateTimerCount;
  t.timer_count = state.AutoUpdateTimerCount;
  t.counted = state.AutoUpdateTimerCount > 0;
  return t;
}

void EndCountedTick(AgentState& state) {
  if (state.CheckMode == 1) state.CheckMode = 0;
}

void SetShotsLeft(AgentState& state, int32_t shots) { state.ShotsLeft = shots; }

void RequestForceProbe(AgentState& state, int32_t value) {
  state.ForceProbe = true;
  // The count is only raised, never lowered: a count already above 1 is kept.
  if (state.AutoUpdateTimerCount < 1) state.AutoUpdateTimerCount = 1;
  if (value == 2) state.CheckMode = 2;
}

void RequestJustDownloadInfoFile(AgentState& state) { state.JustDownloadInfoFileRequest = true; }

}  // namespace au
