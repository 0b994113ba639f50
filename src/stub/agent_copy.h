// The agent's working copy and control switches, the parts that need no
// Windows: when the plain agent makes and starts its "X_" copy, the copy's
// command line, and which private messages the control switches become.
// agent_copy_win.h carries them out.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace agentcopy {

// The running executable's folder + "X_" + its file name.
std::string XCopyPath(const std::string& exe_path);

// Whether CreateAndRun_X_Exe makes and starts the copy: only an agent, only
// under the agent's own file name, and not while a copy runs unless
// "/_ZZ=" is exactly "99".
bool ShouldMakeXCopy(bool is_agent, bool x_running_now, const std::string& zz,
                     bool is_plain_name);

// The switches handed on to the copy: " /TRANSIENTx=" + the "/TRANSIENT="
// value, " /SleepX=" + the "/DELAY=" value, each only when given.
std::string XCopyTail(const std::string& transient, const std::string& delay);
// The copy's command line: its path (quoted by QuoteProgramPath when it
// holds a blank or a tab) and the tail.
std::string XCopyCommandLine(const std::string& x_path, const std::string& tail);

// Why the copy could not be written: the folder takes no new file (no
// rights, a read-only medium, a full disk), or the X_ file is held, as it
// is while an earlier copy is still running or being released.
enum class XCopyFailure { kFolder, kHeld };
// A held X_ file is tried again every kXCopyRetryPollMs for at most
// kXCopyRetryMs: the copy that holds it is on its way out (an agent that
// restarts itself, or one started for a single check), and whatever order
// starts come in, an agent must be running afterwards. A folder that takes
// no file will not change by waiting.
constexpr uint32_t kXCopyRetryMs = 60000;
constexpr uint32_t kXCopyRetryPollMs = 500;
bool RetryXCopy(XCopyFailure failure, uint32_t elapsed_ms);
// The one trace and debug line for an agent whose folder takes no file.
std::string FolderNotWritableText(const std::string& folder);

// Polling for the started copy: every 200 ms, for at most 3000 ms.
constexpr uint32_t kXStartPollMs = 200;
constexpr uint32_t kXStartWaitMs = 3000;

// "/WM_MSG=" value: ":" + value + ":" read as a ":"-list; items 0 and 1 as
// decimal numbers (0 when not numbers) are the target window and its
// message number.
struct WmMsgTarget {
  std::string wrapped;
  int64_t window = 0;
  int64_t message = 0;
};
WmMsgTarget ParseWmMsg(const std::string& value);

// One message that HandleParamOK posts to the X_ copy's main window.
struct ControlMessage {
  std::string trace;  // the trace line written before posting ("" for none)
  unsigned message = 0;
  int64_t wparam = 0;
  int64_t lparam = 0;
};

struct ControlInputs {
  int64_t stop = -1;        // "/STOP="
  std::string wm_msg;       // "/WM_MSG="
  int64_t test = -1;        // "/TEST="
  bool x_running = false;   // a copy ran before this run started one
  bool x_file_exists = false;
  std::string x_path;
};

// The messages the control switches become, in posting order.
std::vector<ControlMessage> PlanControlMessages(const ControlInputs& in);

}  // namespace agentcopy
