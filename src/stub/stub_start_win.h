// Stub: the program body and the run-mode dispatcher. The decision itself is
// the pure runmode::DecideRunMode (run_mode.h); this side gathers its inputs
// (own path, trailer, switches, window lookups) and carries the plan out.
#pragma once
#include <cstdint>

#include "package/pack_x.h"

// The package reader on the running executable. The program body opens it
// first and frees it when DoRunStubWin returns; a call outside that span
// (a test host, a late caller) opens it again on demand.
const TGFileInfo& OwnFileInfo();

// The whole program: start lines, start flags, DoRunStubWin, end lines.
// Returns the process exit code (StubExitCode(): 0 unless the setup run
// stored the engine's).
uint32_t StubProgramBody();

// Names the main window class, ends quietly when a window of that class
// exists, otherwise runs exactly one mode; the plain agent then hands its
// control switches on (also when another instance was found).
void DoRunStubWin();
