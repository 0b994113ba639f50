// StubWin: the program's only top-level window and its message loop.
//
// The window (class StubWindowClass, 492 x 110, centred, created hidden)
// shows one status line, a progress bar and an optional activity bar. Its
// first timer tick starts the setup run (StartSetupRun) in a setup file; in
// an agent every tick goes to AgentTimerTick. Other programs steer a running
// agent through three private messages (stub_window.h: kMsgShutDown,
// kMsgLocalMsg, kMsgAgentMsg) and hear of its steps through Notify.
//
// Everything here runs on the one thread that called RunMainWindow.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "sys/progress.h"

// Creates the window, runs the message loop until the quit message or
// DestroyMainWindow, then tears down: timer stopped, download abort flag set,
// Internet library released, notification 43 posted, window destroyed and
// its class unregistered, no quit request left in the queue (so a test host
// may run it again). Shows nothing when the window cannot be created.
void RunMainWindow();

// The main window, its status label; null when no window runs.
HWND MainWindow();
HWND MainLabel();

// For the setup run and the agent: show / hide the main window, and show the
// activity bar (created hidden) when the package asks for it.
void ShowMainWindow();
void HideMainWindow();
void ShowActivityBar(bool show);

// Status line with the package's font: text, face, point size, charset.
// For the right-to-left charsets 177 and 178 the label reads right to left
// and is right-aligned.
void SetStatusText(const std::string& text, const std::string& font_name, int font_size,
                   int charset);

// The progress callback (ProgressCallback in sys/progress.h) of the main
// window: kind 0 resets the progress bar (range 0..first, position second,
// step third) and the activity bar, kind 1 steps both; other kinds do
// nothing. Safe to call when no window exists.
void MainWindowProgress(int kind, int64_t first, int64_t second, const std::string& text,
                        int64_t third, int64_t fourth);

// Close request: false the first time (only sets the download abort flag,
// so a running transfer stops), true once the flag is set.
bool CloseMainWindow();
// Sets the abort flag, removes the setup temporary folder, posts the quit
// message and ends the message loop; once per window (a second call, from
// the window's destruction after a quit message, does nothing).
void DestroyMainWindow();

// Posts (code, value) to the registered notification target; nothing when
// no target window or message number is registered.
void Notify(int code, intptr_t value);

// The process exit code: 0 until the setup run stores the engine's.
void SetStubExitCode(uint32_t code);
uint32_t StubExitCode();
// Ends the message loop; the process then ends with StubExitCode().
void PostQuit();
