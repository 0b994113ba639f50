// What the agent needs of the main window and the message boxes while it
// works: show or hide the window, its status line and progress display, the
// error, attention and Yes/No boxes, a pause that keeps messages flowing,
// the observer notifications and the window a setup run shows itself in. The
// agent's steps reach the user only through this seam, so tests can supply
// their own and the window owner can plug in the real one.
#pragma once
#include <cstdint>
#include <string>

class SetupWindow;

namespace au {

class AgentUi {
 public:
  virtual ~AgentUi() = default;
  virtual void ShowMainWindow(bool show) = 0;
  // Status line text with its font (face, point size, character set).
  virtual void SetStatus(const std::string& text, const std::string& font_name, int font_size,
                         int charset) = 0;
  // The main window's progress callback: kind 0 = reset (first = maximum,
  // second = position, third = step), kind 1 = step.
  virtual void Progress(int kind, int64_t first, int64_t second, const std::string& text,
                        int64_t third, int64_t fourth) = 0;
  // Boxes of the message-box module (mode 0, 1 or 2), captions, character
  // set and button labels as given.
  virtual void MsgError(int mode, const std::string& text, const std::string& caption,
                        int charset, const std::string& buttons) = 0;
  virtual void MsgAttention(int mode, const std::string& text, const std::string& caption,
                            int charset, const std::string& buttons) = 0;
  // True on Yes.
  virtual bool MsgConfirm(int mode, const std::string& text, const std::string& caption,
                          int charset, const std::string& buttons) = 0;
  // Waits so many milliseconds while dispatching messages.
  virtual void Wait(int milliseconds) = 0;
  // The main window (a HWND on Windows), null when there is none.
  virtual void* MainWindow() = 0;
  // Posts (code, value) to the registered observer, if any.
  virtual void Notify(int code, intptr_t value) = 0;
  // The window an update setup runs in; null when there is none (the
  // update setup then does not run).
  virtual SetupWindow* Window() = 0;
};

}  // namespace au
