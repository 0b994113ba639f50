#include "agent/inform_dlg_win.h"

namespace au {

// Placeholder until the window lands: nothing is shown.
bool ShowInform(HWND, const std::string&, const std::string&, int, int, const std::string&, bool,
                int, int, const std::string&, const std::string&) {
  return false;
}

}  // namespace au
