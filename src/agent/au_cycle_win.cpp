/*
 * Supplies the Windows side of an update cycle: reading this package's own info, downloads,
 * process control, running the packaged setup, file removal, message boxes and quit handling.
 * Nearly every method forwards straight to a helper in the agent, env, process, setup or files
 * code. The host keeps only the process UI object taken at construction and a lazily built
 * description of its own package. RunAgentTick builds a fresh host and settings for every tick, so
 * that cached package info lasts for one tick only.
 */
#include "agent/au_cycle_win.h"

#include <windows.h>

#include "agent/au_download.h"
#include "agent/au_download_win.h"
#include "agent/au_files_win.h"
#include "agent/au_ui_win.h"
#include "agent/inform_dlg_win.h"
#include "agent/process_win.h"
#include "env/macros_win.h"
#include "net/inet_http.h"
#include "net/inet_http_win.h"
#include "package/pack_x.h"
#include "package/stub_setup_win.h"
#include "sys/files_win.h"
#include "sys/kdebug.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"

namespace au {

WinCycleHost::WinCycleHost() : ui_(ProcessAgentUi()) {}
WinCycleHost::~WinCycleHost() = default;

// Parses this program's own file on first use and keeps it in own_, so UpdateUrl and AgentFileName
// read the same object for the host's lifetime.
const TGFileInfo& WinCycleHost::OwnPackage() {
  if (!own_) own_.reset(new TGFileInfo(files::OwnPath(false)));
  return *own_;
}

const TransientOverrides& WinCycleHost::Overrides() { return ProcessOverrides(); }
bool WinCycleHost::CheckTestMode(bool force) { return au::CheckTestMode(force); }
std::string WinCycleHost::UpdateUrl() { return OwnPackage().UpdateUrl(); }
std::string WinCycleHost::AgentFileName() { return OwnPackage().AgentFileName(); }
std::string WinCycleHost::AgentFolder() { return au::AgentFolder(); }
std::string WinCycleHost::InfoFilePath() { return au::InfoFilePath(); }

std::vector<std::string> WinCycleHost::AgentOwnFiles() { return RunningAgentOwnFiles(); }

bool WinCycleHost::Download(const std::string& base, const std::string& name, int kind,
                            std::string* error) {
  return DownloadFileAU(base, name, kind, error);
}

void WinCycleHost::SetMsgBoxFont(const std::string& face, int point_size, int charset) {
  ::SetMsgBoxFont(face, point_size, charset);
}

// The error pointer is dereferenced unchecked, so callers must always pass a real string.
bool WinCycleHost::InternetConnection(std::string* error) {
  return CheckInternetConnection(*error);
}

void WinCycleHost::SetMacroFolders(const std::string& application, const std::string& common,
                                   const std::string& auxiliary) {
  env::SetMacroFolders(application, common, auxiliary);
}

std::string WinCycleHost::ExpandPath(const std::string& text) {
  return env::ExpandMacros(text, "\\", true, true);
}

bool WinCycleHost::IsProcessRunning(const std::string& path) {
  return process::IsProcessRunning(path);
}
void WinCycleHost::CloseByWmClose(const std::string& path) {
  process::CloseByWmClose(path, true, 0);
}
void WinCycleHost::CloseByWmQuit(const std::string& path) { process::CloseByWmQuit(path, true); }
void WinCycleHost::TerminateByPath(const std::string& path) {
  process::TerminateByPath(path, true);
}

int64_t WinCycleHost::Milliseconds() { return MillisecondClock(); }

bool WinCycleHost::QuitRequested() {
  // A quit request is a flag of the thread, not a queued message: taking it
  // out to look at it means setting it again.
  MSG quit;
  if (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    PostQuitMessage(static_cast<int>(quit.wParam));
    return true;
  }
  // A close request to the main window stops the running work first.
  return DownloadAborted();
}

// Clears the abort flag that QuitRequested reports, so later checks stop seeing an old close
// request.
void WinCycleHost::ForgetCloseRequest() { SetDownloadAbort(false); }

SetupRun WinCycleHost::RunUpdateSetup(const std::string& setup_file,
                                      const std::string& agent_name,
                                      const std::string& arguments, bool foreground) {
  // Without a setup window nothing is started and the result matches a setup that never began.
  SetupWindow* window = ui_.Window();
  if (!window) {
    WriteTrace("PerformAutoUpdate() - no window to run the setup in");
    return SetupRun::kNotRun;
  }
  // Taken afresh when an earlier update removed it.
  const std::string temp = setup::GetSetupTempFolder();
  setup::SetupStage stage = setup::SetupStage::kNotStarted;
  // The setup reports through stage how far it got, which is read only when it did not complete.
  const bool completed = setup::RunPackagedSetup(*window, temp, setup_file, agent_name,
                                                 arguments, foreground, &stage);
  if (completed) return SetupRun::kCompleted;
  // Completion wins; otherwise a decline gives kDeclined, no start gives kNotRun, and an engine
  // run that did not complete gives kRan.
  switch (stage) {
    case setup::SetupStage::kDeclined: return SetupRun::kDeclined;
    case setup::SetupStage::kNotStarted: return SetupRun::kNotRun;
    case setup::SetupStage::kEngineRan: break;
  }
  return SetupRun::kRan;
}

void WinCycleHost::RemoveSetupTempFolder() { ::RemoveSetupTempFolder(); }

void WinCycleHost::RemoveFile(const std::string& path) {
  // Clearing the attributes first lets a read-only file be deleted; failures of either call are
  // ignored.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
}

std::string WinCycleHost::ReadFile(const std::string& path, uint64_t max_bytes) {
  return files::LoadFile(path, max_bytes);
}

bool WinCycleHost::StartProgram(const std::string& command_line, int show_command) {
  // The handle is held only long enough to test it; the caller learns whether the program started,
  // not how it ended.
  KernelHandle process(setup::StartProgram(command_line, show_command));
  return static_cast<bool>(process);
}

bool WinCycleHost::ShowInform(const std::string& caption, const std::string& button_text,
                              int charset, int point_size, const std::string& font_name,
                              bool right_to_left, int height, int width,
                              const std::string& address, const std::string& body) {
  // The main window is passed as owner of the inform dialog, which may be null if there is none.
  return au::ShowInform(static_cast<HWND>(ui_.MainWindow()), caption, button_text, charset,
                        point_size, font_name, right_to_left, height, width, address, body);
}

void WinCycleHost::DebugLine(const std::string& text) { ::DebugLine(text); }
void WinCycleHost::PostQuit() { PostQuitMessage(0); }

void WinCycleHost::PostDestroyMainWindow() {
  // Nothing is posted when there is no main window; the message is queued, not handled here.
  if (HWND window = static_cast<HWND>(ui_.MainWindow())) PostMessageA(window, WM_DESTROY, 0, 0);
}

void RunAgentTick() {
  WinCycleHost host;
  RunningSettings settings;
  // The cycle object is a temporary, so one call runs exactly one Tick against the shared process
  // agent state.
  UpdateCycle(host, ProcessAgentState(), settings.get()).Tick();
}

}  // namespace au
