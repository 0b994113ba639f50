#include "stub/agent_copy_win.h"

#include <windows.h>

#include <array>
#include <string>

#include "agent/process_win.h"
#include "stub/agent_copy.h"
#include "stub/entry_points_win.h"
#include "stub/run_mode.h"
#include "stub/start_flags.h"
#include "stub/stub_start_win.h"
#include "sys/files_win.h"
#include "sys/switches_win.h"
#include "sys/exec_pipe_win.h"
#include "sys/kdebug.h"
#include "ui/kmsgbox_win.h"

namespace {

// Longest "/WAIT=" honoured: a day.
constexpr int64_t kMaxWaitSeconds = 86400;

// Copies the running file to x_path through a temporary file beside it, so
// that x_path is either the old file or the whole new one, never a part.
bool WriteXCopy(const std::string& own, const std::string& x_path, std::string* error,
                agentcopy::XCopyFailure* failure) {
  const std::string part = x_path + ".part";
  if (!CopyFileA(own.c_str(), part.c_str(), FALSE)) {
    *error = execpipe::SystemErrorText(GetLastError());
    *failure = agentcopy::XCopyFailure::kFolder;
    DeleteFileA(part.c_str());
    return false;
  }
  // A read-only agent file would give a copy that cannot delete itself.
  SetFileAttributesA(part.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!MoveFileExA(part.c_str(), x_path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = execpipe::SystemErrorText(GetLastError());
    *failure = agentcopy::XCopyFailure::kHeld;
    DeleteFileA(part.c_str());
    return false;
  }
  return true;
}

void ReportFolderNotWritable(const std::string& folder) {
  const std::string text = agentcopy::FolderNotWritableText(folder);
  WriteTrace(text);
  AgentDebugLine(" " + text);
}

void ApplyOverrideList(const std::string& list) { au::ApplyTransientOverrides(list); }

}  // namespace

bool CreateAndRun_X_Exe(bool x_running) {
  WriteTrace("CreateAndRun_X_Exe() --- Start");
  const std::string zz = SwitchText("/_ZZ=", "");
  AgentDebugLine(" CreateAndRun_X_Exe-1 " + zz);

  const std::string own = OwnExePath();
  const std::string agent_name = OwnFileInfo().AgentFileName();
  const bool running_now =
      FindWindowA(runmode::XExeWindowClass(agent_name).c_str(), nullptr) != nullptr;
  if (agentcopy::ShouldMakeXCopy(ThisIs_AutoUpdateProg, running_now, zz,
                                 runmode::IsPlainAgentExe(ThisIs_AutoUpdateProg, own, agent_name))) {
    AgentDebugLine(" CreateAndRun_X_Exe-2");
    int64_t wait = static_cast<int32_t>(SwitchNumber("/WAIT=", 0));
    WriteTraceF("Wait %d SEC", static_cast<int>(wait));
    if (wait > kMaxWaitSeconds) wait = kMaxWaitSeconds;
    if (wait > 0) WaitX(0, static_cast<int>(wait * 1000));

    const std::string x_path = agentcopy::XCopyPath(own);
    const std::string command = agentcopy::XCopyCommandLine(
        x_path, agentcopy::XCopyTail(SwitchText("/TRANSIENT=", ""), SwitchText("/DELAY=", "")));
    const DWORD copy_start = GetTickCount();
    for (;;) {
      std::string error;
      agentcopy::XCopyFailure failure = agentcopy::XCopyFailure::kHeld;
      bool copied = WriteXCopy(own, x_path, &error, &failure);
      WriteTrace("Create X_ File ");
      if (!copied) WriteTrace("Create X_ File failed: " + error);
      if (!copied && failure == agentcopy::XCopyFailure::kHeld) {
        WriteTrace("Create X_ File: waiting for the running copy to go");
        while (!copied && agentcopy::RetryXCopy(failure, GetTickCount() - copy_start)) {
          WaitX(0, agentcopy::kXCopyRetryPollMs);
          copied = WriteXCopy(own, x_path, &error, &failure);
        }
        WriteTrace(copied ? "Create X_ File " : "Create X_ File failed: " + error);
      }
      if (!copied && failure == agentcopy::XCopyFailure::kFolder &&
          !files::FolderWritable(files::OwnFolder(false)))
        ReportFolderNotWritable(files::OwnFolder(false));

      WriteTrace("WinExec: " + command);
      // Only a whole file starts: after a failed copy that is the old one.
      if (files::FileExists(x_path)) WinExec(command.c_str(), SW_HIDE);

      if (ArgumentText().empty()) break;
      const DWORD start = GetTickCount();
      while (!process::IsProcessRunning(x_path) && GetTickCount() - start < agentcopy::kXStartWaitMs)
        WaitX(0, agentcopy::kXStartPollMs);
      // The clean-up of the copy that went away may take the fresh file
      // before it could start: write it again while there is time.
      if (!copied || files::FileExists(x_path) || process::IsProcessRunning(x_path) ||
          !agentcopy::RetryXCopy(agentcopy::XCopyFailure::kHeld, GetTickCount() - copy_start))
        break;
      WriteTrace("Create X_ File: the copy went away before it started");
    }
  }
  WriteTrace("CreateAndRun_X_Exe() --- End");
  return x_running;
}

bool HandleParamOK(bool x_running) {
  WriteTrace("HandleParamOK() --- Start");
  bool result = false;
  agentcopy::ControlInputs in;
  in.stop = static_cast<int32_t>(SwitchNumber("/STOP=", -1));
  in.wm_msg = SwitchText("/WM_MSG=", "");
  in.test = static_cast<int32_t>(SwitchNumber("/TEST=", -1));
  in.x_running = x_running;
  in.x_path = agentcopy::XCopyPath(OwnExePath());
  in.x_file_exists = files::FileExists(in.x_path);
  // The copy's main window by its class: while the copy shows a box, the
  // box is the window a look for the process's main window finds, and it
  // would swallow the message.
  // Only the copy in this folder: another product's agent may share the name.
  const std::string x_class = runmode::XExeWindowClass(OwnFileInfo().AgentFileName());
  HWND x_window = in.x_file_exists ? FindWindowA(x_class.c_str(), nullptr) : nullptr;
  DWORD x_pid = 0;
  if (x_window) GetWindowThreadProcessId(x_window, &x_pid);
  if (x_window && x_pid != process::FindPidInList(in.x_path, true)) x_window = nullptr;
  for (const agentcopy::ControlMessage& m : agentcopy::PlanControlMessages(in)) {
    if (!m.trace.empty()) WriteTrace(m.trace);
    if (x_window ? PostMessageA(x_window, m.message, static_cast<WPARAM>(m.wparam),
                                static_cast<LPARAM>(m.lparam)) != 0
                 : process::PostProcessMessage(in.x_path, true, m.message,
                                               static_cast<WPARAM>(m.wparam),
                                               static_cast<LPARAM>(m.lparam)))
      result = true;
  }
  const std::string overrides = SwitchText("/TRANSIENTx=", "");
  if (!overrides.empty()) ApplyOverrideList(overrides);
  WriteTrace("HandleParamOK() --- End");
  return result;
}

void CheckAgentFolderWritable() {
  const std::string folder = files::OwnFolder(false);
  if (!files::FolderWritable(folder)) ReportFolderNotWritable(folder);
}

void ApplyTransientSwitch() {
  const std::string overrides = SwitchText("/TRANSIENTx=", "");
  if (overrides.empty()) return;
  WriteTrace("TRANSIENTx=" + overrides);
  ApplyOverrideList(overrides);
}
