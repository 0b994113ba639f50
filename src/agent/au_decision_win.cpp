/*
 * Connects the platform-neutral update decision to the running Windows agent. WinDecisionHost
 * answers every DecisionHost query by forwarding to an agent-wide function: the clock, the test
 * mode, file attributes, WinINet connection and HTTP sizes, the system random source, and trace
 * and debug output. The free wrappers pair ProcessAgentState() and RunningSettings().get() with a
 * new host and call the au_decision.h overloads of the same name. The host has no fields, so
 * building one per call carries nothing over between decisions.
 */
#include "agent/au_decision_win.h"

#include <windows.h>

#include "agent/au_files_win.h"
#include "net/inet_http_win.h"
#include "sys/kdebug.h"

namespace au {

bool ExistingFileSize(const std::string& path, int64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // The empty check returns false before the system is asked.
  if (path.empty() || !::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
    return false;
  // A folder also has attributes, so it is refused here rather than reported with a size.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  *size = static_cast<int64_t>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  return true;
}

bool SystemRandomNumber(uint32_t* value) {
  // RtlGenRandom: the system's random source since XP, exported by name
  // only (SystemFunction036).
  using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
  // This only looks up a module already loaded in the process and never loads one, so false means
  // advapi32 is absent.
  HMODULE advapi = ::GetModuleHandleA("advapi32.dll");
  if (!advapi) return false;
  const auto gen = reinterpret_cast<GenRandom>(
      reinterpret_cast<void*>(::GetProcAddress(advapi, "SystemFunction036")));
  // The call fills exactly the four bytes of *value, and a zero BOOLEAN from it means no number.
  return gen && gen(value, sizeof *value);
}

int64_t WinDecisionHost::Now() { return AgentSecondsNow(); }
bool WinDecisionHost::TestModeActive() { return au::TestModeActive(); }
std::string WinDecisionHost::TestModeURL() { return TestModeURLValue(); }
bool WinDecisionHost::LocalFileSize(const std::string& path, int64_t* size) {
  return ExistingFileSize(path, size);
}
bool WinDecisionHost::InternetConnected() {
  std::string error;
  // The reason for a failed connection is dropped, and only the yes or no reaches the decision.
  return CheckInternetConnection(error);
}
int32_t WinDecisionHost::HttpFileSize(const std::string& url) { return HTTP_GetFileSize(url); }
bool WinDecisionHost::SystemRandom(uint32_t* value) { return SystemRandomNumber(value); }
void WinDecisionHost::Trace(const std::string& line) { WriteTrace(line); }
void WinDecisionHost::AgentDebug(const std::string& text) { AgentDebugLine(text); }

int32_t GetShotTimeStatus() {
  return GetShotTimeStatus(ProcessAgentState(), RunningSettings().get(), au::TestModeActive(),
                           AgentSecondsNow());
}

bool ReAskDue() { return ReAskDue(RunningSettings().get(), AgentSecondsNow()); }

bool ValidVersionsMatch() { return ValidVersionsMatch(RunningSettings().get()); }

bool CheckDownloadSize(const std::string& base, const std::string& update_name,
                       const std::string& inform_name) {
  WinDecisionHost host;
  // Only the size check and the go-ahead query need a host; the other wrappers pass only settings,
  // state, test mode or time.
  return CheckDownloadSize(RunningSettings().get(), host, base, update_name, inform_name);
}

bool GetOkToPerformAU(bool info_downloaded, int32_t* code, std::string* text) {
  WinDecisionHost host;
  return GetOkToPerformAU(ProcessAgentState(), RunningSettings().get(), host, info_downloaded,
                          code, text);
}

}  // namespace au
