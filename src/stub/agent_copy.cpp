/*
 * Decides, without Windows calls, whether the plain agent makes its X_ copy, how that copy's path
 * and command line are built, and when a held copy is tried again. It also turns the /STOP=,
 * /WM_MSG= and /TEST= values into an ordered list of messages with their traces. ParseDecimal
 * backs ParseWmMsg, and PlanControlMessages uses ParseWmMsg for the /WM_MSG= entry.
 */
#include "stub/agent_copy.h"

#include "stub/stub_window.h"
#include "sys/switches.h"
#include "ui/sub.h"

namespace agentcopy {

namespace {

// Optional sign and 1..18 decimal digits, blanks around allowed.
bool ParseDecimal(const std::string& text, int64_t* out) {
  // Only blanks are trimmed; a tab makes the parse fail.
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  bool negative = false;
  if (b < e && (text[b] == '-' || text[b] == '+')) negative = text[b++] == '-';
  // The 18-digit cap keeps v*10 inside int64, so a 20-digit value is rejected instead of wrapping;
  // a lone sign also fails.
  if (b == e || e - b > 18) return false;
  int64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

}  // namespace

std::string XCopyPath(const std::string& exe_path) {
  // The colon counts as a separator, so "C:agent.exe" becomes "C:X_agent.exe".
  const size_t at = exe_path.find_last_of("\\/:");
  if (at == std::string::npos) return "X_" + exe_path;
  return exe_path.substr(0, at + 1) + "X_" + exe_path.substr(at + 1);
}

bool ShouldMakeXCopy(bool is_agent, bool x_running_now, const std::string& zz,
                     bool is_plain_name) {
  if (!is_agent) return false;
  // zz must equal "99" exactly: " 99" and "990" both block the copy while one runs.
  if (x_running_now && zz != "99") return false;
  return is_plain_name;
}

bool RetryXCopy(XCopyFailure failure, uint32_t elapsed_ms) {
  return failure == XCopyFailure::kHeld && elapsed_ms < kXCopyRetryMs;
}

std::string FolderNotWritableText(const std::string& folder) {
  return "Agent folder not writable: " + folder +
         " - no update can be stored or run from here, and the agent cannot replace itself";
}

std::string XCopyTail(const std::string& transient, const std::string& delay) {
  std::string tail;
  if (!transient.empty()) tail += " /TRANSIENTx=" + transient;
  if (!delay.empty()) tail += " /SleepX=" + delay;
  return tail;
}

std::string XCopyCommandLine(const std::string& x_path, const std::string& tail) {
  return QuoteProgramPath(x_path) + tail;
}

WmMsgTarget ParseWmMsg(const std::string& value) {
  WmMsgTarget t;
  t.wrapped = ":" + value + ":";
  // A field that ParseDecimal rejects leaves 0: "x:77" gives window 0 and message 77.
  if (!ParseDecimal(SUB::Item(t.wrapped, 0), &t.window)) t.window = 0;
  if (!ParseDecimal(SUB::Item(t.wrapped, 1), &t.message)) t.message = 0;
  return t;
}

std::vector<ControlMessage> PlanControlMessages(const ControlInputs& in) {
  std::vector<ControlMessage> out;
  // With no X_ file, no message is planned at all.
  if (!in.x_file_exists) return out;
  // A negative value means the switch is absent, since its default is -1; 0 still posts.
  if (in.stop >= 0)
    out.push_back({"PostProcessMessage(wm_ShutDown) to: " + in.x_path, stubwin::kMsgShutDown,
                   in.stop, 0});
  if (!in.wm_msg.empty()) {
    const WmMsgTarget t = ParseWmMsg(in.wm_msg);
    out.push_back({"PostProcessMessage(wm_LocalMsg) to: " + in.x_path + " - " + t.wrapped,
                   stubwin::kMsgLocalMsg, t.window, t.message});
  }
  // The follow-up shutdown is added only when this run started the copy and test is above 0, so
  // test 0 never adds it.
  if (in.test >= 0) {
    out.push_back({"PostProcessMessage(wm_AgentMsg) to: " + in.x_path + " - " +
                       "AU_PerformUpdateCycle (" + std::to_string(in.test) + ")",
                   stubwin::kMsgAgentMsg, 31, in.test});
    // A copy started by this very run only does the test and then ends.
    if (!in.x_running && in.test > 0) out.push_back({"", stubwin::kMsgShutDown, 2, 0});
  }
  return out;
}

}  // namespace agentcopy
