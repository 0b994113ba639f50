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

// How long a viewer found missing is taken as still missing: a program
// writing lines without a viewer must not search the desktop for each one
// (the agent writes two a second), and a viewer started meanwhile gets the
// lines from then on.
constexpr DWORD kMissingViewerMs = 2000;

// The viewer the next line goes to: a found window is kept while it
// exists, and a missing one is looked for again kMissingViewerMs after the
// last look (now is GetTickCount's). Not locked: the caller holds the
// channel.
class ViewerCache {
 public:
  using Finder = HWND (*)();
  // A seam for tests that count the lookups.
  explicit ViewerCache(Finder find = &FindViewer) : find_(find) {}
  HWND Get(DWORD now);

 private:
  Finder find_;
  HWND viewer_ = nullptr;
  bool looked_ = false;
  DWORD looked_at_ = 0;
};
// Sends one piece to `viewer` as a global atom (wParam 1, lParam the atom)
// and deletes the atom when the call returns. A viewer that does not answer
// within a few seconds is given up on for the rest of the process, so
// diagnostics can never stall the program.
bool SendPieceToWindow(HWND viewer, const std::string& piece);

}  // namespace kdebug
