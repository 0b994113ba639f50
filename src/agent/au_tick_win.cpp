#include "agent/au_tick_win.h"

#include <windows.h>

#include <string>

#include "agent/au_decision.h"
#include "agent/au_decision_win.h"
#include "agent/au_files_win.h"
#include "agent/au_tick.h"
#include "sys/kdebug.h"

namespace au {

namespace {

// The probe and the information-file download are not part of this build
// yet: say so once per process instead of every second.
void NotInBuildOnce(bool& said, const char* what) {
  if (said) return;
  said = true;
  AgentDebugLine(std::string(" ") + what + ": not available in this build");
}

}  // namespace

void AgentTimerTick() {
  static bool in_tick = false;
  if (in_tick) return;
  in_tick = true;
  AgentState& state = ProcessAgentState();
  if (state.JustDownloadInfoFileRequest) {
    AgentDebugLine("-------------- JustDownloadInfoFile ---------------");
    state.JustDownloadInfoFileRequest = false;
    static bool said = false;
    NotInBuildOnce(said, "JustDownloadInfoFile");
  } else {
    const TickStart tick = StartTick(state);
    if (tick.quit) PostQuitMessage(0);
    AgentDebugLine(" AutoUpdateTimerCount=" + std::to_string(tick.timer_count));
    if (tick.counted) {
      CheckTestMode(false);
      const int32_t status = GetShotTimeStatus();
      AgentDebugLine(" ShotTimeStatus=" + std::to_string(status));
      if (status == 2) state.ScheduledProbeEnabled = false;
      if (status >= 1) {
        static bool said = false;
        NotInBuildOnce(said, "PerformShot");
      }
      EndCountedTick(state);
    }
  }
  state.AgentPhase = 0;
  in_tick = false;
}

void SetShotsLeft(int32_t shots) { au::SetShotsLeft(ProcessAgentState(), shots); }
void SetAutoUpdateTimerCount(int32_t count) { ProcessAgentState().AutoUpdateTimerCount = count; }
int32_t GetAgentPhase() { return ProcessAgentState().AgentPhase; }
void RequestForceProbe(int32_t value) { au::RequestForceProbe(ProcessAgentState(), value); }
void RequestJustDownloadInfoFile() { au::RequestJustDownloadInfoFile(ProcessAgentState()); }

}  // namespace au
