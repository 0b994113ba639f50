// Process-wide start flags set by the program body (stub_start_win) before
// any job runs, and read everywhere after. TraceEnabled and TraceMarker live
// with the trace log (sys/kdebug.h).
#pragma once
#include <string>

// The running file is an auto-update agent (trailer byte IsAutoUpdateAgent).
extern bool ThisIs_AutoUpdateProg;
// Class of the main window and key of the single-instance test: the full
// path for a setup, ".AutoUpdate." + base name for an agent.
extern std::string StubWindowClass;
