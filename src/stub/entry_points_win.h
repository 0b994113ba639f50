// Entry points that the program start and the main window call into the
// agent (the setup run's and the CD set's are in package/stub_setup_win.h).
// Each is defined once: the versions in entry_points_win.cpp only say, on the
// debug channel, that the job is not part of this build, and change nothing. Whoever implements one moves its
// definition into their own module and deletes it from entry_points_win.cpp
// (both in one library would clash at link time).
#pragma once
#include <windows.h>

#include <cstdint>

#include "agent/au_files_win.h"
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

// ---- Main window timer ----

// Agent executable, every tick: the update cycle's clock.
void AgentTimerTick();

// ---- Agent state reached through the private messages ----

// ShotsLeft := shots (ticks before the agent quits; negative = never).
void SetShotsLeft(int32_t shots);
// AutoUpdateTimerCount := count ("/SleepX=" stores minus its value).
void SetAutoUpdateTimerCount(int32_t count);
int32_t GetAgentPhase();
// Force a probe on the next tick; value 2 makes it interactive (CheckMode 2).
void RequestForceProbe(int32_t value);
void RequestJustDownloadInfoFile();
// TransientOverrides slot 0..5 := value.
using au::SetTransientOverride;
// Numbered requests on the agent's settings: the read returns the setting
// (the caller answers with its low 32 bits); values are sign-extended when
// written. kVersionNew is read only.
using au::ReadAgentSetting;
using au::WriteAgentSetting;
