/*
 * Forwards the timer tick and each control request to the agent's process-wide state, so callers
 * never hold ProcessAgentState() themselves.
 */
#include "agent/au_tick_win.h"

#include "agent/au_cycle_win.h"
#include "agent/au_decision.h"
#include "agent/au_tick.h"

namespace au {

void AgentTimerTick() { RunAgentTick(); }

void SetShotsLeft(int32_t shots) { au::SetShotsLeft(ProcessAgentState(), shots); }
// The count is stored as given, with no check or clamping here.
void SetAutoUpdateTimerCount(int32_t count) { ProcessAgentState().AutoUpdateTimerCount = count; }
int32_t GetAgentPhase() { return ProcessAgentState().AgentPhase; }
void RequestForceProbe(int32_t value) { au::RequestForceProbe(ProcessAgentState(), value); }
void RequestJustDownloadInfoFile() { au::RequestJustDownloadInfoFile(ProcessAgentState()); }

}  // namespace au
