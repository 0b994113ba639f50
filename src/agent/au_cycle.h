// The agent's update cycle, the parts that need no Windows: what a counted
// tick does after the bookkeeping of au_tick.h (the check question, the
// probe with its decision, the update or inform action, the restarts), over
// a host that carries out the file, process, window and clock steps.
//
// The texts, the numbered debug lines and the trace lines are read by the
// tools and tests that watch a running agent: they are spelled here once.
// The rules that choose between outcomes are pure functions below, so a
// table of cases checks each of them without running a cycle.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/au_decision.h"
#include "agent/au_files.h"
#include "agent/au_ui.h"

namespace au {

// Notifications to a registered observer: value 1 at the start of a step,
// 2 at its end.
constexpr int kNotifyInfoDownload = 40;    // the information file
constexpr int kNotifyOfferDownload = 41;   // the update setup or the inform file
constexpr int kNotifySetupRun = 42;        // the update setup running
constexpr int kNotifyStepStart = 1;
constexpr int kNotifyStepEnd = 2;

// Show commands of a program start.
constexpr int kShowHidden = 0;
constexpr int kShowNormal = 5;

// The inform file is read whole; a page is text, far below this.
constexpr uint64_t kInformFileMaxBytes = 16u * 1024 * 1024;

// ---- Diagnostics switch ----

// The environment variable and the code that turns the switch on.
constexpr const char kDiagnosticsVariable[] = "DVX";
constexpr const char kDiagnosticsCode[] = "417";
// Exactly the code (null: off).
bool DiagnosticsValueOn(const char* value);
// The variable read at the first call of the process, then kept.
bool DiagnosticsSwitchOn();

// ---- Pure rules ----

// Every occurrence of "PROG_NAME" (case-sensitive) replaced by value.
std::string ReplaceProgName(const std::string& text, const std::string& value);

// The check question: s22 + s23 + s24 + the test-mode note, "PROG_NAME" by
// [OriginalSetup] ProgramName. s23 is dropped when location is shorter than
// two characters or a drive path (second character ":"); the note is
// dropped outside test mode.
std::string CheckQuestionText(const AgentSettings& settings, const std::string& location,
                              bool test_mode);
constexpr const char kTestModeNote[] =
    "<P><P><T><B>PLEASE NOTE</B> - You are now running in <B>Test Mode</B>!";

// The download question: s11 + (s13 with install confirmation, else s12),
// the second part s19 / s18 instead with the download force flag;
// "PROG_NAME" by [NewSetup] ProgramName.
std::string DownloadQuestionText(const AgentSettings& settings);
// The install question: s14, or s20 with the install force flag.
std::string InstallQuestionText(const AgentSettings& settings);
// The finish notice: s16 with "PROG_NAME" by [NewSetup] ProgramName, then
// s17 unchanged when it asks for the restart.
std::string FinishNoticeText(const AgentSettings& settings, bool ask_restart);

// How the running product is stopped, by the exact (case-sensitive) method
// text; any other text sends nothing but still waits.
enum class ShutDown { kMessageBox, kWmClose, kWmQuit, kTerminate, kNoShutDown, kWaitOnly };
ShutDown ShutDownOf(const std::string& method);
constexpr const char kShutDownMessageBox[] = "Issue a Message Box";
constexpr const char kShutDownWmClose[] = "Using WM_CLOSE";
constexpr const char kShutDownWmQuit[] = "Using WM_QUIT";
constexpr const char kShutDownTerminate[] = "Using Terminate Process";
constexpr const char kShutDownNone[] = "Don't Shut Down";
// Every method but "Don't Shut Down" waits up to a second for the end.
bool ShutDownWaits(ShutDown method);

// The product counts as stopped by the cycle only when it ran before and
// does not now; only then does RestartProcess start it again.
bool ProductStopped(bool was_running, bool running_now);
bool RestartProduct(bool restart_process, bool was_running, bool running_now);

// What follows a setup run: nothing without success; with InformFinish or
// an interactive check, a question when the product is to be restarted,
// else a notice.
enum class FinishNotice { kNone, kNotice, kRestartQuestion };
FinishNotice FinishNoticeOf(bool setup_completed, bool inform_finish, int32_t check_mode,
                            bool restart);

// The agent restarts itself only while no tick count limits it.
bool AgentRestartAllowed(int32_t shots_left);
// folder (ending in "\") + agent name, quoted when it holds a blank, then
// " /_ZZ=99 /WAIT=10 /TRANSIENT=" + the override list.
std::string AgentRestartCommand(const std::string& folder, const std::string& agent_name,
                                const std::string& overrides_text);
// The product's program path, quoted when it holds a blank.
std::string ProductStartCommand(const std::string& running);
// "/OriginalInfoFile=" + the information file's path in double quotes.
std::string UpdateSetupArguments(const std::string& info_path);

// The report of an interactive check that did not act: s2 (plus "<P><P>"
// and the system's text) without a connection, else the download error,
// else s21 (plus the decision code when diagnostics are on). Test mode
// always gives s21.
struct CheckReport {
  bool error = false;  // error box (else attention box)
  std::string text;
};
CheckReport InteractiveCheckReport(const AgentSettings& settings, bool test_mode, bool connected,
                                   const std::string& connection_error,
                                   const std::string& info_error, bool diagnostics, int32_t code,
                                   const std::string& code_text);

// "TRUE" / "FALSE".
const char* BoolText(bool value);

// ---- The host ----

// Everything the cycle does outside its own logic. The decision's needs
// (clock in agent seconds, test mode, sizes, connection, trace and agent
// debug lines) come from DecisionHost.
class CycleHost : public DecisionHost {
 public:
  virtual AgentUi& Ui() = 0;
  virtual const TransientOverrides& Overrides() = 0;
  // Reads the test-mode values when forced or due; the state afterwards.
  virtual bool CheckTestMode(bool force) = 0;
  // Web block items 0 and 2 of the agent's own package.
  virtual std::string UpdateUrl() = 0;
  virtual std::string AgentFileName() = 0;
  // The running executable's folder (ending in "\"), the information file's
  // path and the names an update or inform file must never take.
  virtual std::string AgentFolder() = 0;
  virtual std::string InfoFilePath() = 0;
  virtual std::vector<std::string> AgentOwnFiles() = 0;
  // DownloadFileAU of the running agent.
  virtual bool Download(const std::string& base, const std::string& name, int kind,
                        std::string* error) = 0;
  virtual void SetMsgBoxFont(const std::string& face, int point_size, int charset) = 0;
  // The connection test with the system's error text when it fails.
  virtual bool InternetConnection(std::string* error) = 0;
  virtual bool DiagnosticsOn() = 0;

  // The product's path: install folders, then the macro expansion.
  virtual void SetMacroFolders(const std::string& application, const std::string& common,
                               const std::string& auxiliary) = 0;
  virtual std::string ExpandPath(const std::string& text) = 0;
  virtual bool IsProcessRunning(const std::string& path) = 0;
  virtual void CloseByWmClose(const std::string& path) = 0;
  virtual void CloseByWmQuit(const std::string& path) = 0;
  virtual void TerminateByPath(const std::string& path) = 0;
  // Up to limit_ms (0: one second) for the program to end.
  virtual void WaitProcessEnd(const std::string& path, uint32_t limit_ms) = 0;

  // RunPackagedSetup in the setup temporary folder; then the folder removed.
  virtual bool RunUpdateSetup(const std::string& setup_file, const std::string& agent_name,
                              const std::string& arguments, bool foreground) = 0;
  virtual void RemoveSetupTempFolder() = 0;
  virtual void RemoveFile(const std::string& path) = 0;
  // At most max_bytes of a file; empty when it cannot be read.
  virtual std::string ReadFile(const std::string& path, uint64_t max_bytes) = 0;
  // Starts a command line with the show command; false when it did not start.
  virtual bool StartProgram(const std::string& command_line, int show_command) = 0;
  virtual bool ShowInform(const std::string& caption, const std::string& button_text,
                          int charset, int point_size, const std::string& font_name,
                          bool right_to_left, int height, int width, const std::string& address,
                          const std::string& body) = 0;

  // A debug line without the process id.
  virtual void DebugLine(const std::string& text) = 0;
  // Ends the message loop after this tick.
  virtual void PostQuit() = 0;
  // Ends this agent: WM_DESTROY to the main window.
  virtual void PostDestroyMainWindow() = 0;
};

// ---- The cycle ----

class UpdateCycle {
 public:
  UpdateCycle(CycleHost& host, AgentState& state, const AgentSettings& settings)
      : host_(host), state_(state), settings_(settings) {}

  // One timer tick; false when another tick is still in hand (a box or
  // download of it runs a nested message loop), which leaves everything
  // alone.
  bool Tick();
  // The check question; status 0 when the user declines.
  void AskCheckNow(int32_t& status);
  // One probe with its decision and action.
  void PerformShot();
  // The information file only: no decision, no time stamps, no message.
  bool JustDownloadInfoFile();
  // True when the update setup ran to completion.
  bool PerformAutoUpdate();
  // True when the page was shown or its address opened.
  bool PerformAutoInform();
  // A fresh agent from the agent file, this one ended.
  void ReStartAutoUpdateExe();

 private:
  void Notify(int code, int value) { host_.Ui().Notify(code, value); }
  int Charset() const;
  std::string Buttons() const;
  void Error(int mode, const std::string& text);
  void Attention(int mode, const std::string& text);
  bool Confirm(int mode, const std::string& text);
  bool DownloadInfoFile(std::string* error);
  // AgentFolder + the file-name part of name; empty (traced) when unusable.
  std::string StoredOfferPath(const std::string& name, const char* key_name);
  bool UpdateSteps(const std::string& url, const std::string& name,
                   const std::string& setup_file);
  std::string StopProduct(bool* was_running);

  CycleHost& host_;
  AgentState& state_;
  const AgentSettings& settings_;
};

}  // namespace au
