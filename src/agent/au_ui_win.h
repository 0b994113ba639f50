// The agent's user-interface seam on Win32: the boxes of the message-box
// module and the message-dispatching wait, and a slot for the main window's
// own implementation (status line, progress, show/hide), which the window
// owner installs. Until it does, the window steps do nothing.
#pragma once
#include "agent/au_ui.h"

namespace au {

// Boxes through MsgError/MsgAttention/MsgConfirm, waits through WaitX; no
// window.
class BoxOnlyAgentUi : public AgentUi {
 public:
  void ShowMainWindow(bool) override {}
  void SetStatus(const std::string&, const std::string&, int, int) override {}
  void Progress(int, int64_t, int64_t, const std::string&, int64_t, int64_t) override {}
  void MsgError(int mode, const std::string& text, const std::string& caption, int charset,
                const std::string& buttons) override;
  void MsgAttention(int mode, const std::string& text, const std::string& caption, int charset,
                    const std::string& buttons) override;
  bool MsgConfirm(int mode, const std::string& text, const std::string& caption, int charset,
                  const std::string& buttons) override;
  void Wait(int milliseconds) override;
  void* MainWindow() override { return nullptr; }
  // No window registers an observer or runs a setup.
  void Notify(int, intptr_t) override {}
  SetupWindow* Window() override { return nullptr; }
};

// The seam in use: the one installed, else a BoxOnlyAgentUi.
AgentUi& ProcessAgentUi();
// Installs ui (not owned; it must outlive its use); null restores the default.
void SetProcessAgentUi(AgentUi* ui);

}  // namespace au
