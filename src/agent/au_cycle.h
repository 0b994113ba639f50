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
// How long the cycle waits for the product's end after the method: a
// product that was sent a close request gets kProductEndWaitMs, an unknown
// method (nothing sent) and the notice (the product is gone by then) the
// one second, "Don't Shut Down" nothing.
uint32_t ProductEndWaitMs(ShutDown method);

// After a close request, the product gets this long to end (messages keep
// flowing): ordinary programs save their state first, and a plain windowed
// program takes a second or two under some systems. It is looked at every
// step.
constexpr uint32_t kProductEndWaitMs = 30000;
constexpr uint32_t kShortProductEndWaitMs = 1000;
constexpr int kProductEndStepMs = 250;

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

// ---- How a cycle ends, and what it leaves recorded ----

// How far an update setup got.
enum class SetupRun {
  kNotRun,     // no engine started: the package did not unpack, or the engine would not start
  kDeclined,   // the user said No to the setup's own space question
  kRan,        // the engine ran, but its run did not count
  kCompleted,  // the engine ran and removed the completion atom
};

// The ways a probe's cycle ends. The offer's stamp and the re-ask time
// record what the user decided and what became of the offer; a cycle cut
// short leaves the offer open, so that the next probe takes it up again
// (and a download goes on from its partial file).
enum class CycleEnd {
  kNoOffer,         // the decision found nothing to act on
  kOfferDeclined,   // the user said No to the download, install or space question
  kOfferRefused,    // a verdict on the offer: no usable address or name, a size that
                    // differs from the stated one, a foreign token, a bad signature,
                    // an inform file with nothing to show
  kUpdateRan,       // the update setup's engine ran, whether its run counted or not
  kInformShown,     // the inform page shown or its address opened
  kDownloadFailed,  // the offered file was not fetched: failed or broken off
  kSetupNotRun,     // the update setup never started its engine
  kQuit,            // a quit request ended the cycle
};
// Whether the end writes ReAskSecondsLast = now and keeps the offer's Stamp.
bool RecordsOffer(CycleEnd end);
// Its name for the trace.
const char* CycleEndText(CycleEnd end);
// A decision that stopped at the size check is a verdict on the offer only
// when the size was learnt (not -1): a server that did not answer says
// nothing about the file.
bool SizeIsVerdict(int32_t code, int32_t offered_size);
// The end of a cycle whose update setup got as far as run; quit: a quit
// request was pending when the setup returned.
CycleEnd EndOfSetupRun(SetupRun run, bool quit);
// The product is started again after a completed run, or when nothing of
// the update touched it (no engine ran); never after a run that failed.
bool RestartAfterSetupRun(SetupRun run);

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
  // A steady clock in milliseconds.
  virtual int64_t Milliseconds() = 0;

  // Whether the agent was asked to end while the cycle runs: a quit message
  // pending, the main window going, or a close request since
  // ForgetCloseRequest. Boxes return at once while a quit is pending, so
  // their answers then mean nothing.
  virtual bool QuitRequested() = 0;
  // A close request that came before this cycle is not one to this cycle.
  virtual void ForgetCloseRequest() = 0;

  // RunPackagedSetup in the setup temporary folder; then the folder removed.
  virtual SetupRun RunUpdateSetup(const std::string& setup_file, const std::string& agent_name,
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
  CycleEnd UpdateSteps(const std::string& url, const std::string& name,
                       const std::string& setup_file, bool* completed);
  // A quit request of the host, or a stop that fell due during the cycle.
  bool Quit();
  // kQuit when a quit request is pending, else `otherwise`.
  CycleEnd UnlessQuit(CycleEnd otherwise);
  // The end of a download that did not deliver the file: no error text
  // means the file came and failed its checks (told to the user already).
  CycleEnd EndOfFailedDownload(const std::string& error);
  void Record(CycleEnd end);
  std::string StopProduct(bool* was_running);
  void WaitForProductEnd(const std::string& running, uint32_t limit_ms);

  // How the last update or inform action ended.
  CycleEnd end_ = CycleEnd::kNoOffer;

  CycleHost& host_;
  AgentState& state_;
  const AgentSettings& settings_;
};

}  // namespace au
