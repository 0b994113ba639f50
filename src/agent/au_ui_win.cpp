/*
 * Supplies the process-wide AgentUi. The fallback sends boxes to the message-box module, waits
 * through WaitX and does nothing for the window steps. Whatever SetProcessAgentUi installs takes
 * its place.
 */
#include "agent/au_ui_win.h"

#include <windows.h>

#include "ui/kmsgbox_win.h"

namespace au {

void BoxOnlyAgentUi::MsgError(int mode, const std::string& text, const std::string& caption,
                              int charset, const std::string& buttons) {
  ::MsgError(mode, text, caption, charset, buttons);
}

void BoxOnlyAgentUi::MsgAttention(int mode, const std::string& text, const std::string& caption,
                                  int charset, const std::string& buttons) {
  ::MsgAttention(mode, text, caption, charset, buttons);
}

bool BoxOnlyAgentUi::MsgConfirm(int mode, const std::string& text, const std::string& caption,
                                int charset, const std::string& buttons) {
  return ::MsgConfirm(mode, text, caption, charset, buttons);
}

void BoxOnlyAgentUi::Wait(int milliseconds) { WaitX(0, milliseconds); }

namespace {
// Not owned; null means the fallback is in use.
AgentUi* g_installed = nullptr;
}  // namespace

AgentUi& ProcessAgentUi() {
  // This function-local static is built on the first call and lives until the process ends, so the
  // reference returned stays valid.
  static BoxOnlyAgentUi fallback;
  return g_installed ? *g_installed : fallback;
}

void SetProcessAgentUi(AgentUi* ui) { g_installed = ui; }

}  // namespace au
