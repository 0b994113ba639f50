/*
 * Runs the agent's update cycle on each timer tick and holds the pure rules it uses to build its
 * texts and map outcomes. Tick, guarded against re-entry by g_in_tick, decides through StartTick
 * and GetShotTimeStatus whether a probe is due. PerformShot then fetches the info file and, when
 * GetOkToPerformAU agrees, takes either the inform path or the update path. The update path asks,
 * downloads, asks again, stops the product, runs the setup, and may start the product and the
 * agent again. Quit is read between the steps, so a stop requested through state_ or the host ends
 * the cycle early, and Record writes the re-ask time and stamp to settings_ only after an outcome
 * that RecordsOffer accepts.
 */
#include "agent/au_cycle.h"

#include <cstdlib>
#include <cstring>

#include "agent/au_download.h"
#include "agent/au_tick.h"
#include "agent/process.h"
#include "sys/switches.h"

namespace au {

// ---- Diagnostics switch ----

bool DiagnosticsValueOn(const char* value) {
  // True only when the variable is set and equals kDiagnosticsCode exactly; an unset variable
  // gives null and so false.
  return value != nullptr && std::strcmp(value, kDiagnosticsCode) == 0;
}

bool DiagnosticsSwitchOn() {
  // A function-local static, so the environment is read once, at the first call; a later change of
  // the variable is not seen.
  static const bool on = DiagnosticsValueOn(std::getenv(kDiagnosticsVariable));
  return on;
}

// ---- Pure rules ----

std::string ReplaceProgName(const std::string& text, const std::string& value) {
  static const char kMarker[] = "PROG_NAME";
  const size_t marker_size = sizeof(kMarker) - 1;
  std::string out;
  size_t from = 0;
  // Each pass copies the text up to the next marker, then the value, and resumes after the marker
  // in the original text, so a value that itself contains PROG_NAME is not replaced again; e.g.
  // "Close PROG_NAME now" with "Editor" gives "Close Editor now".
  for (size_t at = text.find(kMarker); at != std::string::npos;
       at = text.find(kMarker, from)) {
    out.append(text, from, at - from);
    out += value;
    from = at + marker_size;
  }
  // The rest after the last marker; a text without any marker comes back unchanged.
  out.append(text, from, std::string::npos);
  return out;
}

namespace {

std::string AU(const AgentSettings& settings, const char* key) {
  // The string stored under key, with AUStringDefault's text for that key as the fallback.
  return settings.AUString(key, AUStringDefault(key));
}

}  // namespace

std::string CheckQuestionText(const AgentSettings& settings, const std::string& location,
                              bool test_mode) {
  std::string text = AU(settings, "s22");
  if (location.size() >= 2 && location[1] != ':') text += AU(settings, "s23");
  text += AU(settings, "s24");
  if (test_mode) text += kTestModeNote;
  // The whole text, test-mode note included, gets the installed product's name.
  return ReplaceProgName(text, settings.Text(Key::kOriginalProgramName));
}

std::string DownloadQuestionText(const AgentSettings& settings) {
  const bool confirm_install = settings.Flag(Key::kRequestConfirmationBeforeInstall);
  // Without the force flag s12 is used, or s13 when installation is also to be confirmed; with it
  // s18 or s19 in the same way; s11 always comes first.
  const char* second = confirm_install ? "s13" : "s12";
  if (settings.Flag(Key::kRequestConfirmationBeforeDownloadForce))
    second = confirm_install ? "s19" : "s18";
  return ReplaceProgName(AU(settings, "s11") + AU(settings, second),
                         settings.Text(Key::kNewProgramName));
}

std::string InstallQuestionText(const AgentSettings& settings) {
  const char* key = settings.Flag(Key::kRequestConfirmationBeforeInstallForce) ? "s20" : "s14";
  return ReplaceProgName(AU(settings, key), settings.Text(Key::kNewProgramName));
}

std::string FinishNoticeText(const AgentSettings& settings, bool ask_restart) {
  // Only s16 carries the program name; s17, the restart question, is appended after the
  // replacement.
  std::string text = ReplaceProgName(AU(settings, "s16"), settings.Text(Key::kNewProgramName));
  if (ask_restart) text += AU(settings, "s17");
  return text;
}

ShutDown ShutDownOf(const std::string& method) {
  if (method == kShutDownMessageBox) return ShutDown::kMessageBox;
  if (method == kShutDownWmClose) return ShutDown::kWmClose;
  if (method == kShutDownWmQuit) return ShutDown::kWmQuit;
  if (method == kShutDownTerminate) return ShutDown::kTerminate;
  if (method == kShutDownNone) return ShutDown::kNoShutDown;
  // Any other text, the empty one included, waits for the product without closing it.
  return ShutDown::kWaitOnly;
}

bool ShutDownWaits(ShutDown method) { return method != ShutDown::kNoShutDown; }

// Methods that close the product themselves get kProductEndWaitMs, the message box and the bare
// wait get the shorter limit, and no shutdown gets 0, which is never used because ShutDownWaits is
// false for it.
uint32_t ProductEndWaitMs(ShutDown method) {
  switch (method) {
    case ShutDown::kWmClose:
    case ShutDown::kWmQuit:
    case ShutDown::kTerminate:
      return kProductEndWaitMs;
    case ShutDown::kMessageBox:
    case ShutDown::kWaitOnly:
      return kShortProductEndWaitMs;
    case ShutDown::kNoShutDown:
      break;
  }
  return 0;
}

bool ProductStopped(bool was_running, bool running_now) { return was_running && !running_now; }

// A restart needs the flag and a product that was running before the shutdown and is not running
// after it; a product that was not running at the start is never started.
bool RestartProduct(bool restart_process, bool was_running, bool running_now) {
  return restart_process && ProductStopped(was_running, running_now);
}

FinishNotice FinishNoticeOf(bool setup_completed, bool inform_finish, int32_t check_mode,
                            bool restart) {
  // Nothing unless the setup completed, and then only when kInformFinish is set or the cycle is an
  // interactive check (check_mode 1); a restart turns the notice into a question.
  if (!setup_completed || !(inform_finish || check_mode == 1)) return FinishNotice::kNone;
  return restart ? FinishNotice::kRestartQuestion : FinishNotice::kNotice;
}

// The agent starts a fresh copy of itself only when no shots are left, that is when ShotsLeft is 0
// or below.
bool AgentRestartAllowed(int32_t shots_left) { return shots_left <= 0; }

std::string AgentRestartCommand(const std::string& folder, const std::string& agent_name,
                                const std::string& overrides_text) {
  // folder must end with a separator, as the name is appended directly; the overrides text goes
  // unquoted after /TRANSIENT=.
  return QuoteProgramPath(folder + agent_name) + " /_ZZ=99 /WAIT=10 /TRANSIENT=" +
         overrides_text;
}

std::string ProductStartCommand(const std::string& running) { return QuoteProgramPath(running); }

std::string UpdateSetupArguments(const std::string& info_path) {
  // E.g. C:\A\x.info gives /OriginalInfoFile="C:\A\x.info".
  return "/OriginalInfoFile=\"" + info_path + "\"";
}

CheckReport InteractiveCheckReport(const AgentSettings& settings, bool test_mode, bool connected,
                                   const std::string& connection_error,
                                   const std::string& info_error, bool diagnostics, int32_t code,
                                   const std::string& code_text) {
  CheckReport r;
  // The order matters: no connection outside test mode wins over an info-file error, and in test
  // mode both are ignored and the normal result text is shown.
  if (!test_mode && !connected) {
    r.error = true;
    r.text = AU(settings, "s2");
    if (!connection_error.empty()) r.text += "<P><P>" + connection_error;
  } else if (!test_mode && !info_error.empty()) {
    r.error = true;
    r.text = info_error;
  } else {
    // The installed product's name: the offer's may be missing or be the
    // very thing that did not apply.
    std::string name = settings.Text(Key::kOriginalProgramName);
    if (name.empty()) name = settings.Text(Key::kNewProgramName);
    r.text = ReplaceProgName(AU(settings, "s21"), name);
    // In diagnostics mode the result code and its text follow after two paragraph tags.
    if (diagnostics)
      r.text += "<P><P>(" + std::to_string(code) + " - " + code_text + ")   ";
  }
  return r;
}

const char* BoolText(bool value) { return value ? "TRUE" : "FALSE"; }

// ---- How a cycle ends ----

bool RecordsOffer(CycleEnd end) {
  // Outcomes where the offer was answered or dealt with are recorded; failures and a quit leave it
  // open so a later cycle tries again.
  switch (end) {
    case CycleEnd::kOfferDeclined:
    case CycleEnd::kOfferRefused:
    case CycleEnd::kUpdateRan:
    case CycleEnd::kInformShown:
      return true;
    case CycleEnd::kNoOffer:
    case CycleEnd::kDownloadFailed:
    case CycleEnd::kSetupNotRun:
    case CycleEnd::kQuit:
      return false;
  }
  // Reached only for a value outside the enumeration.
  return false;
}

const char* CycleEndText(CycleEnd end) {
  switch (end) {
    case CycleEnd::kNoOffer: return "no offer";
    case CycleEnd::kOfferDeclined: return "declined";
    case CycleEnd::kOfferRefused: return "offer refused";
    case CycleEnd::kUpdateRan: return "update run";
    case CycleEnd::kInformShown: return "inform page shown";
    case CycleEnd::kDownloadFailed: return "download not completed";
    case CycleEnd::kSetupNotRun: return "update setup not started";
    case CycleEnd::kQuit: return "quit requested";
  }
  return "";
}

bool SizeIsVerdict(int32_t code, int32_t offered_size) {
  // A size error settles the offer only when the offered size is not -1, the value PerformShot
  // starts with.
  return code == kOkSizeError && offered_size != -1;
}

// kRan and kCompleted both end as an update run whatever the quit state; a pending quit matters
// only for a declined setup or one that never ran.
CycleEnd EndOfSetupRun(SetupRun run, bool quit) {
  switch (run) {
    case SetupRun::kRan:
    case SetupRun::kCompleted:
      return CycleEnd::kUpdateRan;
    case SetupRun::kDeclined:
      return quit ? CycleEnd::kQuit : CycleEnd::kOfferDeclined;
    case SetupRun::kNotRun:
      break;
  }
  return quit ? CycleEnd::kQuit : CycleEnd::kSetupNotRun;
}

// False only for kRan, a run that did not complete; every other outcome allows the product to be
// started again.
bool RestartAfterSetupRun(SetupRun run) { return run != SetupRun::kRan; }

// ---- The cycle ----

namespace {
// One tick at a time: boxes and downloads dispatch messages, and with them
// further timer ticks.
bool g_in_tick = false;
}  // namespace

int UpdateCycle::Charset() const {
  return static_cast<int>(settings_.Number(Key::kMsgBoxCharSet));
}

std::string UpdateCycle::Buttons() const { return settings_.Text(Key::kMsgBoxBtnText); }

// The three boxes share the charset and button text from settings and differ in their title key;
// Confirm returns the user's answer.
void UpdateCycle::Error(int mode, const std::string& text) {
  host_.Ui().MsgError(mode, text, settings_.Text(Key::kMsgBoxError), Charset(), Buttons());
}

void UpdateCycle::Attention(int mode, const std::string& text) {
  host_.Ui().MsgAttention(mode, text, settings_.Text(Key::kMsgBoxAttention), Charset(),
                          Buttons());
}

bool UpdateCycle::Confirm(int mode, const std::string& text) {
  return host_.Ui().MsgConfirm(mode, text, settings_.Text(Key::kMsgBoxConfirm), Charset(),
                               Buttons());
}

bool UpdateCycle::Tick() {
  // A tick that arrives while another is in hand, because a box or download dispatched messages,
  // does nothing but possibly post a stop, and returns false.
  if (g_in_tick) {
    // A stop that falls due is carried out even while a cycle is in hand:
    // the quit closes any open box at once, and the cycle ends at its next
    // step without running anything.
    if (state_.ShotsLeft == 0) {
      // -1 keeps later nested ticks from posting the same stop again.
      state_.ShotsLeft = -1;
      state_.StopRequested = true;
      host_.AgentDebug(" Stop requested during the cycle");
      host_.PostQuit();
    }
    return false;
  }
  g_in_tick = true;
  // A pending request to fetch just the info file takes the whole tick: no shot check runs in it.
  if (state_.JustDownloadInfoFileRequest) {
    host_.AgentDebug("-------------- JustDownloadInfoFile ---------------");
    state_.JustDownloadInfoFileRequest = false;
    JustDownloadInfoFile();
  } else {
    // The box font is set on every tick, before any box this tick can show.
    host_.SetMsgBoxFont(settings_.Text(Key::kMsgBoxFontName),
                        static_cast<int>(settings_.Number(Key::kMsgBoxFontSize)), Charset());
    const TickStart tick = StartTick(state_);
    if (tick.quit) host_.PostQuit();
    host_.AgentDebug(" AutoUpdateTimerCount=" + std::to_string(tick.timer_count));
    // Only a counted tick checks the shot time; EndCountedTick closes it after any shot.
    if (tick.counted) {
      // Requests to end that came before this tick were carried out by it.
      state_.StopRequested = false;
      host_.ForgetCloseRequest();
      host_.CheckTestMode(false);
      int32_t status = GetShotTimeStatus(state_, settings_, host_.TestModeActive(), host_.Now());
      host_.AgentDebug(" ShotTimeStatus=" + std::to_string(status));
      if (status == kShotProbeOnce) state_.ScheduledProbeEnabled = false;
      // AskCheckNow takes status by reference; a No sets it to 0 before the next test reads it.
      if (status >= kShotProbe &&
          (state_.CheckMode == 1 || host_.Overrides().Get(kSlotAskBeforeProbe) == 1))
        AskCheckNow(status);
      if (status >= kShotProbe) PerformShot();
      EndCountedTick(state_);
    }
  }
  // Both are reset on every path past the guard, so the next tick starts at phase 0 and is not
  // taken for a nested one.
  state_.AgentPhase = 0;
  g_in_tick = false;
  return true;
}

void UpdateCycle::AskCheckNow(int32_t& status) {
  const bool test_mode = host_.CheckTestMode(true);
  // The question names the address that will really be probed: the test-mode URL when test mode is
  // active.
  const std::string location = test_mode ? host_.TestModeURL() : host_.UpdateUrl();
  if (Confirm(1, CheckQuestionText(settings_, location, test_mode))) return;
  status = 0;
  // A No counts as the probe, so the question waits for the next due one
  // instead of coming back on every tick; a box that a quit request closed
  // was no answer.
  if (!Quit()) settings_.Write(Key::kProbeSecondsLast, host_.Now());
}

void UpdateCycle::PerformShot() {
  host_.AgentDebug(" Fire  " + AgentSecondsText(host_.Now()));
  host_.CheckTestMode(true);
  // Phases: 1 while the info file downloads, 2 during the offer's download, 3 while the setup
  // runs, and back to 0 at the end of the tick.
  state_.AgentPhase = 1;
  std::string info_error;
  const bool info_ok = DownloadInfoFile(&info_error);
  // Every probe counts for the timing, fetched or not.
  settings_.Write(Key::kProbeSecondsLast, host_.Now());

  bool acted = false;
  int32_t code = 0;
  std::string code_text;
  int32_t offered_size = -1;
  // GetOkToPerformAU decides on the offer and fills code, code_text and offered_size, which
  // SizeIsVerdict and the report use when it says no.
  if (GetOkToPerformAU(state_, settings_, host_, info_ok, &code, &code_text, &offered_size)) {
    host_.AgentDebug(" ==== PerformShot-1 ====");
    acted = true;
    // The stamp and re-ask time are written once the cycle has an outcome
    // (Record), not before: a cycle that is cut short must come back.
    bool updated = false;
    // kAutoInform 1 selects the inform page; only the update path's result can lead to the agent's
    // restart.
    if (settings_.Number(Key::kAutoInform) == 1)
      PerformAutoInform();
    else
      updated = PerformAutoUpdate();
    if (updated && !Quit()) ReStartAutoUpdateExe();
    host_.AgentDebug(" ==== PerformShot-2 ====");
  } else if (SizeIsVerdict(code, offered_size)) {
    Record(CycleEnd::kOfferRefused);
  }

  // The rest is for an interactive check only: the main window is hidden after a second, and a
  // report box follows when nothing was acted on.
  if (state_.CheckMode != 1 || Quit()) return;
  host_.Ui().Wait(1000);
  host_.Ui().ShowMainWindow(false);
  if (acted) return;
  const bool test_mode = host_.TestModeActive();
  std::string connection_error;
  const bool connected = host_.InternetConnection(&connection_error);
  host_.AgentDebug(std::string(" TestMode=") + BoolText(test_mode) +
                   " InternetConnected=" + BoolText(connected));
  const CheckReport report =
      InteractiveCheckReport(settings_, test_mode, connected, connection_error, info_error,
                             host_.DiagnosticsOn(), code, code_text);
  if (report.error)
    Error(0, report.text);
  else
    Attention(1, report.text);
}

bool UpdateCycle::DownloadInfoFile(std::string* error) {
  // The download is bracketed by the start and end notices of the info step, whatever its result.
  Notify(kNotifyInfoDownload, kNotifyStepStart);
  const bool result =
      host_.Download(host_.UpdateUrl(), host_.InfoFilePath(), kDownloadInfo, error);
  Notify(kNotifyInfoDownload, kNotifyStepEnd);
  return result;
}

bool UpdateCycle::JustDownloadInfoFile() {
  std::string error;
  return DownloadInfoFile(&error);
}

// Either a stop posted by Tick during a cycle or the host's own quit request ends the cycle.
bool UpdateCycle::Quit() { return state_.StopRequested || host_.QuitRequested(); }

CycleEnd UpdateCycle::UnlessQuit(CycleEnd otherwise) {
  return Quit() ? CycleEnd::kQuit : otherwise;
}

CycleEnd UpdateCycle::EndOfFailedDownload(const std::string& error) {
  // A failure without error text counts as a refused offer and is recorded; one with a text is a
  // failed download and is left open for a later cycle.
  return UnlessQuit(error.empty() ? CycleEnd::kOfferRefused : CycleEnd::kDownloadFailed);
}

void UpdateCycle::Record(CycleEnd end) {
  if (!RecordsOffer(end)) {
    host_.Trace(std::string("Offer left open: ") + CycleEndText(end));
    return;
  }
  host_.Trace(std::string("Offer recorded: ") + CycleEndText(end));
  // A declined or settled offer returns only after the re-ask interval,
  // with a new stamp, or on an interactive check.
  settings_.Write(Key::kReAskSecondsLast, host_.Now());
  settings_.Write(Key::kOriginalStamp, settings_.Number(Key::kNewStamp));
}

std::string UpdateCycle::StoredOfferPath(const std::string& name, const char* key_name) {
  // The one path under which the download stores the file: it is run, shown
  // and deleted there and nowhere else.
  const std::string path = StoredFilePath(host_.AgentFolder(), name, host_.AgentOwnFiles());
  // An empty path is traced here; callers then skip the offer and keep kOfferRefused as its end.
  if (path.empty()) host_.Trace(std::string(key_name) + " is no usable file name");
  return path;
}

bool UpdateCycle::PerformAutoUpdate() {
  host_.Trace("PerformAutoUpdate() - START");
  bool result = false;
  // Preset so that a missing URL, a missing file name or an unusable path ends as a refused offer,
  // which Record stores.
  end_ = CycleEnd::kOfferRefused;
  host_.AgentDebug(" ==== PerformAutoUpdate-4 ====");
  const std::string url = settings_.Text(Key::kDownloadURL_UPDATE);
  const std::string name = settings_.Text(Key::kNameOfUpdateFile);
  if (!url.empty() && !name.empty()) {
    const std::string setup_file = StoredOfferPath(name, "NameOfUpdateFile");
    if (!setup_file.empty()) end_ = UpdateSteps(url, name, setup_file, &result);
  }
  // Before the end line: whoever watches the trace finds the settings file
  // written once it is there.
  Record(end_);
  host_.AgentDebug(" ==== PerformAutoUpdate-13 ====");
  host_.Trace(std::string("PerformAutoUpdate() - END    Result=") + BoolText(result));
  return result;
}

CycleEnd UpdateCycle::UpdateSteps(const std::string& url, const std::string& name,
                                  const std::string& setup_file, bool* completed) {
  host_.AgentDebug(" ==== PerformAutoUpdate-5 ====");
  // In an interactive check (CheckMode 1) neither confirmation question is asked.
  const bool check = state_.CheckMode == 1;
  bool proceed = true;
  if (settings_.Flag(Key::kRequestConfirmationBeforeDownload) && !check) {
    const std::string question = DownloadQuestionText(settings_);
    // With the force flag the user gets a notice rather than a choice, and proceed stays true.
    if (settings_.Flag(Key::kRequestConfirmationBeforeDownloadForce))
      Attention(2, question);
    else
      proceed = Confirm(0, question);
    host_.Ui().Wait(500);
  }
  if (!proceed) return UnlessQuit(CycleEnd::kOfferDeclined);
  // A quit that came while the box was open ends the cycle even after a Yes.
  if (Quit()) return CycleEnd::kQuit;

  host_.AgentDebug(" ==== PerformAutoUpdate-6 ====");
  state_.AgentPhase = 2;
  Notify(kNotifyOfferDownload, kNotifyStepStart);
  std::string error;
  proceed = host_.Download(url, name, kDownloadUpdate, &error);
  Notify(kNotifyOfferDownload, kNotifyStepEnd);
  if (!proceed) return EndOfFailedDownload(error);
  if (settings_.Flag(Key::kRequestConfirmationBeforeInstall) && !check) {
    const std::string question = InstallQuestionText(settings_);
    if (settings_.Flag(Key::kRequestConfirmationBeforeInstallForce))
      Attention(2, question);
    else
      proceed = Confirm(0, question);
    host_.Ui().Wait(100);
  }
  if (!proceed || Quit()) {
    // Not run now: a later cycle fetches it again (or goes on from the
    // partial file), so nothing of this offer stays in the agent's folder.
    host_.RemoveFile(setup_file);
    return UnlessQuit(CycleEnd::kOfferDeclined);
  }

  bool was_running = false;
  const std::string running = StopProduct(&was_running);
  host_.AgentDebug(" ==== PerformAutoUpdate-9 ====");
  host_.Trace("Shut Down Process() - END");
  // restart is decided before the quit test, from the states before and after StopProduct, so the
  // quit branch below can give the product back.
  const bool restart = RestartProduct(settings_.Flag(Key::kRestartProcess), was_running,
                                      host_.IsProcessRunning(running));
  if (Quit()) {
    // Told to end before anything ran: the product the cycle closed is
    // given back to the user as it was.
    host_.RemoveFile(setup_file);
    if (restart) host_.StartProgram(ProductStartCommand(running), kShowNormal);
    return CycleEnd::kQuit;
  }

  state_.AgentPhase = 3;
  Notify(kNotifySetupRun, kNotifyStepStart);
  host_.AgentDebug(" ==== PerformAutoUpdate-10 ====");
  // The last argument shows the setup unless kBackgroundUpdate is set; the info path goes on as
  // /OriginalInfoFile.
  const SetupRun run =
      host_.RunUpdateSetup(setup_file, host_.AgentFileName(),
                           UpdateSetupArguments(host_.InfoFilePath()),
                           !settings_.Flag(Key::kBackgroundUpdate));
  host_.RemoveSetupTempFolder();
  host_.AgentDebug(" ==== PerformAutoUpdate-11 ====");
  Notify(kNotifySetupRun, kNotifyStepEnd);
  // Only kCompleted counts as success: it alone records the new version and makes *completed true.
  const bool result = run == SetupRun::kCompleted;
  const bool quit = Quit();

  if (result) settings_.Write(Key::kVersionOriginal, settings_.Number(Key::kVersionNew));
  // The setup file is removed whatever the run's outcome.
  host_.RemoveFile(setup_file);

  // go stays true unless the restart question is answered No, so a plain notice or none restarts
  // without asking.
  bool go = true;
  // With a quit pending a box would close unseen: its No is nobody's answer.
  const FinishNotice notice =
      quit ? FinishNotice::kNone
           : FinishNoticeOf(result, settings_.Flag(Key::kInformFinish), state_.CheckMode, restart);
  switch (notice) {
    case FinishNotice::kRestartQuestion:
      go = Confirm(1, FinishNoticeText(settings_, true));
      break;
    case FinishNotice::kNotice:
      Attention(1, FinishNoticeText(settings_, false));
      break;
    case FinishNotice::kNone:
      break;
  }
  host_.AgentDebug(" ==== PerformAutoUpdate-12 ====");
  host_.DebugLine(std::string(BoolText(restart)) + " " + BoolText(go) + " >" + running + "<");
  // A failed run leaves the product stopped: what it would start is unknown.
  // A setup that never started its engine changed nothing.
  if (restart && go && RestartAfterSetupRun(run))
    host_.StartProgram(ProductStartCommand(running), kShowNormal);
  *completed = result;
  return EndOfSetupRun(run, quit);
}

std::string UpdateCycle::StopProduct(bool* was_running) {
  host_.AgentDebug(" ==== PerformAutoUpdate-7 ====");
  // The folders are set first, so the running-process path below is expanded with them.
  host_.SetMacroFolders(settings_.Text(Key::kTargetDir), settings_.Text(Key::kSharedDir),
                        settings_.Text(Key::kAuxiliaryDir));
  // was_running is taken from this path before any shutdown; RestartProduct later compares it with
  // the state afterwards.
  const std::string running = host_.ExpandPath(settings_.Text(Key::kRunningProcess));
  *was_running = host_.IsProcessRunning(running);
  const std::string method_text = settings_.Text(Key::kShutDownMethod);
  host_.Trace("Shut Down Process() - START  (" + running + ")  Method: " + method_text);

  const ShutDown method = ShutDownOf(method_text);
  if (method == ShutDown::kMessageBox) {
    // The box names the product by the file name of its path.
    const std::string text =
        ReplaceProgName(AU(settings_, "s15"), process::FileNamePart(running));
    host_.DebugLine("s1=" + text + "<");
    // The user closes the product; the notice returns until it has gone,
    // or until the agent is asked to end.
    while (host_.IsProcessRunning(running) && !Quit()) Attention(0, text);
  }
  host_.AgentDebug(" ==== PerformAutoUpdate-8 ====");
  // At most one of these calls runs, as method holds one value; kMessageBox and kWaitOnly close
  // nothing here.
  if (method == ShutDown::kWmClose) host_.CloseByWmClose(running);
  if (method == ShutDown::kWmQuit) host_.CloseByWmQuit(running);
  if (method == ShutDown::kTerminate) host_.TerminateByPath(running);
  if (ShutDownWaits(method)) WaitForProductEnd(running, ProductEndWaitMs(method));
  return running;
}

void UpdateCycle::WaitForProductEnd(const std::string& running, uint32_t limit_ms) {
  // Until the product has ended, not a fixed second: an update run against
  // a running product fails, and a product still running then is never
  // started again. A quit request does not cut this short: the product is
  // on its way out, and only once it is gone can it be given back.
  const int64_t start = host_.Milliseconds();
  while (host_.IsProcessRunning(running)) {
    const int64_t waited = host_.Milliseconds() - start;
    // A negative difference, from a clock that went back, also ends the wait.
    if (waited < 0 || waited >= limit_ms) break;
    host_.Ui().Wait(kProductEndStepMs);
  }
}

bool UpdateCycle::PerformAutoInform() {
  host_.Trace("PerformAutoInform() - START ");
  bool result = false;
  end_ = CycleEnd::kOfferRefused;
  host_.AgentDebug(" ==== PerformAutoInform-1 ====");
  const std::string url = settings_.Text(Key::kDownloadURL_UPDATE);
  const std::string name = settings_.Text(Key::kNameOfInformFile);
  const std::string inform_file =
      url.empty() || name.empty() ? std::string() : StoredOfferPath(name, "NameOfInformFile");
  if (!inform_file.empty()) {
    host_.AgentDebug(" ==== PerformAutoInform-2 ====");
    state_.AgentPhase = 2;
    Notify(kNotifyOfferDownload, kNotifyStepStart);
    std::string error;
    const bool ok = host_.Download(url, name, kDownloadInform, &error);
    Notify(kNotifyOfferDownload, kNotifyStepEnd);
    // A failed download sets the end from its error; a quit after a good download ends as kQuit;
    // only otherwise is the page shown.
    if (!ok) end_ = EndOfFailedDownload(error);
    if (ok && Quit()) end_ = CycleEnd::kQuit;
    if (ok && end_ != CycleEnd::kQuit) {
      host_.AgentDebug(" ==== PerformAutoInform-3 ====");
      std::string token, body;
      // At most kInformFileMaxBytes are read; the file is split into a token and a body, and only
      // the body is shown.
      SplitInformFile(host_.ReadFile(inform_file, kInformFileMaxBytes), &token, &body);
      result = host_.ShowInform(
          settings_.AUString("s34", AUStringDefault("s34")),
          settings_.AUString("s35", AUStringDefault("s35")), Charset(),
          static_cast<int>(settings_.Number(Key::kMsgBoxFontSize)),
          settings_.Text(Key::kMsgBoxFontName), false,
          static_cast<int>(settings_.Number(Key::kAutoInformH)),
          static_cast<int>(settings_.Number(Key::kAutoInformW)),
          settings_.Text(Key::kDownloadURL_INFORM), body);
      // A shown page counts like a completed update: the new version becomes the original one.
      if (result) settings_.Write(Key::kVersionOriginal, settings_.Number(Key::kVersionNew));
      // A page not shown is a refused offer unless a quit is pending.
      end_ = result ? CycleEnd::kInformShown : UnlessQuit(CycleEnd::kOfferRefused);
      host_.AgentDebug(" ==== PerformAutoInform-4 ====");
    }
  }
  Record(end_);
  host_.Trace(std::string("PerformAutoInform() - END ") + BoolText(result));
  return result;
}

void UpdateCycle::ReStartAutoUpdateExe() {
  host_.Trace(".. ReStartAutoUpdateExe() - Start");
  // Only when no shots are left; otherwise the agent goes on running as it is.
  if (AgentRestartAllowed(state_.ShotsLeft)) {
    const std::string command = AgentRestartCommand(host_.AgentFolder(), host_.AgentFileName(),
                                                    host_.Overrides().Text());
    host_.Trace(".. WinExec - " + command);
    // The new copy starts hidden; after a second this instance's main window is destroyed.
    host_.StartProgram(command, kShowHidden);
    host_.Ui().Wait(1000);
    host_.Trace(".. PostMessage(WM_DESTROY)");
    host_.PostDestroyMainWindow();
  }
  host_.Trace(".. ReStartAutoUpdateExe() - End");
}

}  // namespace au
