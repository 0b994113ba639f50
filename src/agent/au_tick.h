// The agent's clock: what one timer tick does to the process state before
// any probe, and the control requests that other programs send to a running
// agent. Pure functions over AgentState, so a table of ticks drives them.
#pragma once
#include <cstdint>

#include "agent/au_decision.h"

namespace au {

// What the rest of a tick has to do.
struct TickStart {
  bool quit = false;       // post the quit message: the loop ends after this tick
  bool counted = false;    // AutoUpdateTimerCount is above 0: the probe timing decides
  int32_t timer_count = 0; // AutoUpdateTimerCount after the increment, for the debug line
};

// The bookkeeping at the start of a tick: AgentPhase 0; an interactive check
// request (CheckMode 2) becomes the check in hand (1), which counts from 0;
// ShotsLeft 0 quits, and any ShotsLeft of 0 or more is decremented (so 0
// ends at -1, no limit); AutoUpdateTimerCount is incremented.
TickStart StartTick(AgentState& state);
// The end of a counted tick: a check in hand is over.
void EndCountedTick(AgentState& state);

// Control requests.
void SetShotsLeft(AgentState& state, int32_t shots);
// ForceProbe, and a count of at least 1 so that the next tick is counted;
// value 2 asks for the interactive check.
void RequestForceProbe(AgentState& state, int32_t value);
void RequestJustDownloadInfoFile(AgentState& state);

}  // namespace au
