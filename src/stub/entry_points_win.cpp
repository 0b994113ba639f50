// Jobs that this build does not contain yet. Each one leaves everything as it
// is and says so on the debug channel; none reports success. Replace them one
// by one: define the function in its module and delete it here.
#include "stub/entry_points_win.h"

#include <string>

#include "package/stub_setup_win.h"
#include "stub/stub_win_win.h"
#include "sys/kdebug.h"

namespace {

void NotInBuild(const char* what) {
  AgentDebugLine(std::string(" ") + what + ": not available in this build");
}

// For the calls that come every second: say it once per process.
void NotInBuildOnce(bool& said, const char* what) {
  if (said) return;
  said = true;
  NotInBuild(what);
}

}  // namespace

void AgentTimerTick() {
  static bool said = false;
  NotInBuildOnce(said, "AgentTimerTick");
}


void SetShotsLeft(int32_t) { NotInBuild("SetShotsLeft"); }
void SetAutoUpdateTimerCount(int32_t) { NotInBuild("SetAutoUpdateTimerCount"); }

int32_t GetAgentPhase() {
  NotInBuild("GetAgentPhase");
  return 0;
}

void RequestForceProbe(int32_t) { NotInBuild("RequestForceProbe"); }
void RequestJustDownloadInfoFile() { NotInBuild("RequestJustDownloadInfoFile"); }

