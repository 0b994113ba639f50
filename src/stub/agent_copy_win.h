// The agent's working copy and control switches on Win32. The plain agent
// (the file named as the package's agent) never works under its own name:
// it copies itself to "X_" + its name beside itself and starts that copy,
// and turns its control switches into private messages posted to the copy's
// main window. The rules are in agent_copy.h.
#pragma once

// Makes and starts the X_ copy when ShouldMakeXCopy says so (after "/WAIT="
// seconds with messages flowing), handing on "/TRANSIENT=" as
// "/TRANSIENTx=" and "/DELAY=" as "/SleepX="; when the program had
// arguments, waits up to 3 s for the copy to run. The copy is written to a
// temporary name and moved over the X_ file only when whole: a failure (the
// X_ file in use, a read-only folder) leaves the old X_ file as it was and
// is traced. An X_ file still held by a copy on its way out is tried again
// for up to a minute; a folder that takes no file is reported once (trace
// and debug line, with the folder). Returns x_running unchanged.
bool CreateAndRun_X_Exe(bool x_running);

// Posts "/STOP=", "/WM_MSG=" and "/TEST=" to the X_ copy's main window
// (found by its full path) and applies "/TRANSIENTx=" to this process's
// overrides. True when at least one message was posted.
bool HandleParamOK(bool x_running);

// The X_ copy at its start: applies the override list it was started with
// ("/TRANSIENTx="), so an agent restarted after an update keeps the
// overrides the old one had. Nothing when the switch is absent.
void ApplyTransientSwitch();

// The X_ copy at its start: an agent in a folder that takes no new file can
// neither store an update nor replace itself; it says so once, in the trace
// and a debug line with the folder, instead of failing at every step.
void CheckAgentFolderWritable();
