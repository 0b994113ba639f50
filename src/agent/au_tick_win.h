// The running agent's clock: the main window calls AgentTimerTick on every
// tick of timer 1, and its private messages reach the control requests.
// All of them act on ProcessAgentState().
#pragma once
#include <cstdint>

namespace au {

// One tick: guarded against re-entry from a box or download of an earlier
// tick still in hand; ends the message loop when ShotsLeft runs out; counts
// towards the probe.
void AgentTimerTick();

// ShotsLeft := shots (ticks before the agent quits; negative = never).
void SetShotsLeft(int32_t shots);
// AutoUpdateTimerCount := count ("/SleepX=" stores minus its value).
void SetAutoUpdateTimerCount(int32_t count);
int32_t GetAgentPhase();
// Force a probe on the next tick; value 2 makes it interactive.
void RequestForceProbe(int32_t value);
void RequestJustDownloadInfoFile();

}  // namespace au
