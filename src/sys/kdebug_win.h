// KDebug, Windows side: the debug viewer connection. The trace and debug
// line functions themselves are declared in sys/kdebug.h (included here).
#pragma once
#include <windows.h>

#include <string>

#include "sys/kdebug.h"

namespace kdebug {

// The registered message ".K_DebugMsg." (0 if registration failed).
UINT DebugMessageId();
// The running viewer: a top-level window of class ".KDebug.", or NULL.
HWND FindViewer();
// Sends one piece to `viewer` as a global atom (wParam 1, lParam the atom)
// and deletes the atom when the call returns. A viewer that does not answer
// within a few seconds is given up on for the rest of the process, so
// diagnostics can never stall the program.
bool SendPieceToWindow(HWND viewer, const std::string& piece);

}  // namespace kdebug
