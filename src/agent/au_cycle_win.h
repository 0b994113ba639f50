// The update cycle for the running agent: its files and own package, the
// process state, the user-interface seam that the main window installs,
// WinINet, the process lookup, the setup run and the debug channel.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/au_cycle.h"
#include "agent/au_decision_win.h"

class TGFileInfo;

namespace au {

class WinCycleHost : public CycleHost {
 public:
  // The seam in use (ProcessAgentUi()) and the process's override slots.
  WinCycleHost();
  ~WinCycleHost() override;

  int64_t Now() override { return decision_.Now(); }
  bool TestModeActive() override { return decision_.TestModeActive(); }
  std::string TestModeURL() override { return decision_.TestModeURL(); }
  bool LocalFileSize(const std::string& path, int64_t* size) override {
    return decision_.LocalFileSize(path, size);
  }
  bool InternetConnected() override { return decision_.InternetConnected(); }
  int32_t HttpFileSize(const std::string& url) override { return decision_.HttpFileSize(url); }
  bool SystemRandom(uint32_t* value) override { return decision_.SystemRandom(value); }
  void Trace(const std::string& line) override { decision_.Trace(line); }
  void AgentDebug(const std::string& text) override { decision_.AgentDebug(text); }

  AgentUi& Ui() override { return ui_; }
  const TransientOverrides& Overrides() override;
  bool CheckTestMode(bool force) override;
  std::string UpdateUrl() override;
  std::string AgentFileName() override;
  std::string AgentFolder() override;
  std::string InfoFilePath() override;
  std::vector<std::string> AgentOwnFiles() override;
  bool Download(const std::string& base, const std::string& name, int kind,
                std::string* error) override;
  void SetMsgBoxFont(const std::string& face, int point_size, int charset) override;
  bool InternetConnection(std::string* error) override;
  bool DiagnosticsOn() override { return DiagnosticsSwitchOn(); }
  void SetMacroFolders(const std::string& application, const std::string& common,
                       const std::string& auxiliary) override;
  std::string ExpandPath(const std::string& text) override;
  bool IsProcessRunning(const std::string& path) override;
  void CloseByWmClose(const std::string& path) override;
  void CloseByWmQuit(const std::string& path) override;
  void TerminateByPath(const std::string& path) override;
  int64_t Milliseconds() override;
  bool QuitRequested() override;
  void ForgetCloseRequest() override;
  // In the main window's SetupWindow; not run (traced) when none is installed.
  SetupRun RunUpdateSetup(const std::string& setup_file, const std::string& agent_name,
                          const std::string& arguments, bool foreground) override;
  void RemoveSetupTempFolder() override;
  void RemoveFile(const std::string& path) override;
  std::string ReadFile(const std::string& path, uint64_t max_bytes) override;
  // CreateProcess of the command line; the handles are closed at once.
  bool StartProgram(const std::string& command_line, int show_command) override;
  bool ShowInform(const std::string& caption, const std::string& button_text, int charset,
                  int point_size, const std::string& font_name, bool right_to_left, int height,
                  int width, const std::string& address, const std::string& body) override;
  void DebugLine(const std::string& text) override;
  void PostQuit() override;
  void PostDestroyMainWindow() override;

 private:
  const TGFileInfo& OwnPackage();

  WinDecisionHost decision_;
  AgentUi& ui_;
  std::unique_ptr<TGFileInfo> own_;  // read on first use
};

// One tick of the running agent (ProcessAgentState, its two files as they
// are now, the seam in use).
void RunAgentTick();

}  // namespace au
