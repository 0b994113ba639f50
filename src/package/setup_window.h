// What a setup run needs from the window it runs in: a status line, the
// progress bars, showing and hiding, the process exit code and the end of
// the run. The main window (stub/) implements it; the setup run and the web
// setup (stub_setup_win.h) see nothing else of it, and the agent's update
// run is handed the same window.
#pragma once
#include <cstdint>
#include <string>

#include "package/pack_x.h"
#include "sys/progress.h"

class SetupWindow {
 public:
  // The package reader on the running executable (its own trailer, header
  // blocks and language texts).
  virtual const TGFileInfo& OwnPackage() = 0;

  // Status line with the package's font; charsets 177 and 178 read right to
  // left.
  virtual void SetStatusText(const std::string& text, const std::string& font_name,
                             int font_size, int charset) = 0;
  // The receiver of extraction and download progress (kind 0 reset, 1 step).
  virtual ProgressCallback Progress() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // The activity bar, created hidden, shows when the package asks for it.
  virtual void ShowActivityBar(bool show) = 0;
  // The window's native handle (an HWND) as owner of a download's boxes;
  // null when no window exists.
  virtual void* OwnerWindow() = 0;

  // The process exit code: the engine's when it ran, else the run's result.
  virtual void SetExitCode(uint32_t code) = 0;
  // Ends the window's message loop once the run is over.
  virtual void EndRun() = 0;

 protected:
  ~SetupWindow() = default;
};
