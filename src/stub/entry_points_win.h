// Entry points that the program start and the main window call into the
// agent (the setup run's and the CD set's are in package/stub_setup_win.h).
#pragma once
#include <windows.h>

#include <cstdint>

#include "agent/au_files_win.h"
#include "agent/au_tick_win.h"
#include "stub/stub_window.h"

// ---- Program start ----

// Plain agent: copy the running file to "X_" + its name and start the copy.
// Returns x_running unchanged.
bool CreateAndRun_X_Exe(bool x_running);
// Plain agent: turn the control switches into messages posted to the running
// X_ copy. True when at least one message was posted.
bool HandleParamOK(bool x_running);
// Refreshes the agent's test mode (forced: read the registry now); returns
// whether test mode is active.
using au::CheckTestMode;

// ---- Main window timer and the agent state reached through the private messages ----

using au::AgentTimerTick;
using au::GetAgentPhase;
using au::RequestForceProbe;
using au::RequestJustDownloadInfoFile;
using au::SetAutoUpdateTimerCount;
using au::SetShotsLeft;
// TransientOverrides slot 0..5 := value.
using au::SetTransientOverride;
// Numbered requests on the agent's settings: the read returns the setting
// (the caller answers with its low 32 bits); values are sign-extended when
// written. kVersionNew is read only.
using au::ReadAgentSetting;
using au::WriteAgentSetting;
