/*
 * Tests the update cycle in two layers: pure text and rule functions checked against case tables,
 * then UpdateCycle driven end to end through RecordingHost. RecordingHost implements both
 * CycleHost and AgentUi, logs every call as one text line, and models the product process, a
 * millisecond clock, downloads, question answers and quit requests. Fixture wires a MemoryStore,
 * an AgentState, the host, AgentSettings and the cycle so that a default offer passes every check.
 * Tests then assert on the order of log lines, on their presence, and on what the cycle wrote to
 * the OriginalSetup section. Callbacks let a test inject a quit or a nested Tick at an exact
 * moment.
 */
#include "agent/au_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/au_download.h"
#include "agent/au_tick.h"
#include "agent/memory_store_testing.h"

namespace au {
namespace {

// ---- Pure rules ----

struct TextsStore {
  // Holds every settings value the text functions read; AU and the constructor write into it
  // directly.
  MemoryStore store;
  // Override slots that AgentSettings consults ahead of the stored flags, as the last block of
  // DownloadAndInstallQuestionsWithForceVariants shows.
  TransientOverrides overrides;
  // Declared after store and overrides because members initialise in declaration order and
  // settings binds to both by reference.
  AgentSettings settings{store, overrides};
  // Writes one text into the auto-update section of the original settings file, where the
  // s-numbered texts live.
  void AU(const std::string& key, const std::string& value) {
    store.Set(AgentFile::kOriginal, kAutoUpdateSection, key, value);
  }
  // Seeds each text with its own name in angle brackets, so an expected result such as
  // "<s11>NewProg<s12>" shows which texts were joined and in what order. The two distinct program
  // names show which one a text picked up.
  TextsStore() {
    for (const char* k : {"s2", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19",
                          "s20", "s21", "s22", "s23", "s24"})
      AU(k, std::string("<") + k + ">");
    store.Set(Key::kOriginalProgramName, "OldProg");
    store.Set(Key::kNewProgramName, "NewProg");
  }
};

// The table expects a case-sensitive, single left-to-right pass: adjacent markers are each
// replaced, a near miss such as "PROG_NAM" stays, and an inserted value is never rescanned.
TEST(CycleTexts, ProgNameReplacement) {
  struct Case {
    const char* text;
    const char* value;
    const char* result;
  } cases[] = {
      {"Update PROG_NAME now", "Foo", "Update Foo now"},
      {"PROG_NAMEPROG_NAME", "ab", "abab"},
      {"prog_name and Prog_Name stay", "x", "prog_name and Prog_Name stay"},
      {"PROG_NAM", "x", "PROG_NAM"},
      {"PROG_NAME", "PROG_NAME", "PROG_NAME"},  // a value holding the marker is not replaced again
      {"", "x", ""},
  };
  // Streaming the input text labels the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(ReplaceProgName(c.text, c.value), c.result) << c.text;
}

// The expected texts show the check question as s22 with the installed program name, then s23 only
// for an http URL or a UNC share, always s24, and kTestModeNote last in test mode.
TEST(CycleTexts, CheckQuestion) {
  TextsStore t;
  // Only s22 carries the marker, so the result shows that the question names the installed
  // product, OldProg, and not the offered one.
  t.AU("s22", "Check PROG_NAME?");
  struct Case {
    const char* location;
    bool test_mode;
    std::string text;
  } cases[] = {
      {"http://host/dir", false, "Check OldProg?<s23><s24>"},
      {"\\\\server\\share", false, "Check OldProg?<s23><s24>"},
      {"C:\\updates", false, "Check OldProg?<s24>"},  // a drive path drops s23
      {"h", false, "Check OldProg?<s24>"},            // too short a location
      {"", false, "Check OldProg?<s24>"},
      {"C:\\updates", true, std::string("Check OldProg?<s24>") + kTestModeNote},
      {"http://h", true, std::string("Check OldProg?<s23><s24>") + kTestModeNote},
  };
  // The location is streamed so a failing row names which location form went wrong.
  for (const Case& c : cases)
    EXPECT_EQ(CheckQuestionText(t.settings, c.location, c.test_mode), c.text) << c.location;
}

// Per the table, the download text is s11 followed by s12, or by s13 when install confirmation is
// on; with download force it becomes s18, or s19 with install confirmation. The install text
// switches from s14 to s20 only under install force. For example, confirm "1" with download force
// "1" gives "<s11>NewProg<s19>".
TEST(CycleTexts, DownloadAndInstallQuestionsWithForceVariants) {
  struct Case {
    const char* confirm_install;
    const char* download_force;
    const char* install_force;
    const char* download_text;
    const char* install_text;
  } cases[] = {
      {"0", "0", "0", "<s11>NewProg<s12>", "<s14>NewProg"},
      {"1", "0", "0", "<s11>NewProg<s13>", "<s14>NewProg"},
      {"0", "1", "0", "<s11>NewProg<s18>", "<s14>NewProg"},
      {"1", "1", "0", "<s11>NewProg<s19>", "<s14>NewProg"},
      {"1", "0", "1", "<s11>NewProg<s13>", "<s20>NewProg"},
      {"yes", "1", "1", "<s11>NewProg<s18>", "<s20>NewProg"},  // flags are exactly "1"
  };
  // A fresh TextsStore per row keeps one row's flags from leaking into the next.
  for (const Case& c : cases) {
    TextsStore t;
    // Only these three texts carry the marker, so the other texts appear bare and the program name
    // shows where the replacement happened.
    t.AU("s11", "<s11>PROG_NAME");
    t.AU("s14", "<s14>PROG_NAME");
    t.AU("s20", "<s20>PROG_NAME");
    t.store.Set(Key::kRequestConfirmationBeforeInstall, c.confirm_install);
    t.store.Set(Key::kRequestConfirmationBeforeDownloadForce, c.download_force);
    t.store.Set(Key::kRequestConfirmationBeforeInstallForce, c.install_force);
    EXPECT_EQ(DownloadQuestionText(t.settings), c.download_text);
    EXPECT_EQ(InstallQuestionText(t.settings), c.install_text);
  }
  // The override slots answer for the flags.
  TextsStore t;
  // The stored force flag says "1", but override slot value 0 wins, so the text falls back to s12.
  // Here s11 was never given the marker, so it shows bare.
  t.store.Set(Key::kRequestConfirmationBeforeDownloadForce, "1");
  t.overrides.Set(KeyInfoOf(Key::kRequestConfirmationBeforeDownloadForce).slot, 0);
  EXPECT_EQ(DownloadQuestionText(t.settings), "<s11><s12>");
}

// The finish notice names the new program; with the flag set, s17 is appended after the
// replacement, so its own marker survives untouched.
TEST(CycleTexts, FinishNotice) {
  TextsStore t;
  t.AU("s16", "PROG_NAME updated.");
  t.AU("s17", " Start PROG_NAME?");  // appended after the replacement, unchanged
  EXPECT_EQ(FinishNoticeText(t.settings, false), "NewProg updated.");
  EXPECT_EQ(FinishNoticeText(t.settings, true), "NewProg updated. Start PROG_NAME?");
}

// The table shows an exact string match: a change in case or a trailing blank falls to kWaitOnly,
// which sends nothing yet waits one second. The three sending methods wait up to 30000 ms, the
// message box 1000 ms, and "Don't Shut Down" neither waits nor sends.
TEST(CycleRules, ShutDownMethodIsExact) {
  struct Case {
    const char* method;
    ShutDown result;
    bool waits;
    uint32_t wait_ms;
  } cases[] = {
      {"Issue a Message Box", ShutDown::kMessageBox, true, 1000},
      {"Using WM_CLOSE", ShutDown::kWmClose, true, 30000},
      {"Using WM_QUIT", ShutDown::kWmQuit, true, 30000},
      {"Using Terminate Process", ShutDown::kTerminate, true, 30000},
      {"Don't Shut Down", ShutDown::kNoShutDown, false, 0},
      {"using WM_CLOSE", ShutDown::kWaitOnly, true, 1000},  // nothing sent: the one second
      {"Using WM_CLOSE ", ShutDown::kWaitOnly, true, 1000},
      {"Dont Shut Down", ShutDown::kWaitOnly, true, 1000},
      {"", ShutDown::kWaitOnly, true, 1000},
  };
  // ShutDownOf is applied again inside the other two checks, so each row tests the composed result
  // as the cycle uses it.
  for (const Case& c : cases) {
    EXPECT_EQ(ShutDownOf(c.method), c.result) << c.method;
    EXPECT_EQ(ShutDownWaits(ShutDownOf(c.method)), c.waits) << c.method;
    EXPECT_EQ(ProductEndWaitMs(ShutDownOf(c.method)), c.wait_ms) << c.method;
  }
}

// Per the rows, the product counts as stopped only if it was running and is not running now; a
// restart needs that plus the restart flag. A product the cycle never stopped is never started.
TEST(CycleRules, RestartOnlyWhatTheCycleStopped) {
  struct Case {
    bool restart_process, was_running, running_now, stopped, restart;
  } cases[] = {
      {true, true, false, true, true},   {true, false, false, false, false},
      {true, true, true, false, false},  {true, false, true, false, false},
      {false, true, false, true, false}, {false, false, false, false, false},
  };
  // Both functions are checked on the same row, so the restart rule visibly builds on the stopped
  // rule.
  for (const Case& c : cases) {
    EXPECT_EQ(ProductStopped(c.was_running, c.running_now), c.stopped);
    EXPECT_EQ(RestartProduct(c.restart_process, c.was_running, c.running_now), c.restart);
  }
}

// The rows give no notice without completion and none in check mode 2. In check mode 0 a notice
// needs inform_finish, but in check mode 1 one appears even without it. Where a notice is due,
// restart picks the restart question over the plain notice.
TEST(CycleRules, FinishNoticeChoice) {
  struct Case {
    bool completed, inform_finish;
    int32_t check_mode;
    bool restart;
    FinishNotice notice;
  } cases[] = {
      {false, true, 1, true, FinishNotice::kNone},
      {true, false, 0, true, FinishNotice::kNone},  // scheduled, silent: restart without a question
      {true, true, 0, false, FinishNotice::kNotice},
      {true, true, 0, true, FinishNotice::kRestartQuestion},
      {true, false, 1, false, FinishNotice::kNotice},
      {true, false, 1, true, FinishNotice::kRestartQuestion},
      {true, false, 2, true, FinishNotice::kNone},
  };
  // All four inputs are streamed because the case has no name of its own.
  for (const Case& c : cases)
    EXPECT_EQ(FinishNoticeOf(c.completed, c.inform_finish, c.check_mode, c.restart), c.notice)
        << c.completed << c.inform_finish << c.check_mode << c.restart;
}

// The agent command quotes the full path only when it holds a blank and then appends the fixed
// switches and the transient string. The product command quotes a blank path unless it is already
// quoted, and the setup argument always quotes the info file path.
TEST(CycleRules, CommandLines) {
  EXPECT_EQ(AgentRestartCommand("C:\\P\\", "agent.exe", "|255|1|"),
            "C:\\P\\agent.exe /_ZZ=99 /WAIT=10 /TRANSIENT=|255|1|");
  EXPECT_EQ(AgentRestartCommand("C:\\Program Files\\P\\", "agent.exe", "|255|"),
            "\"C:\\Program Files\\P\\agent.exe\" /_ZZ=99 /WAIT=10 /TRANSIENT=|255|");
  EXPECT_EQ(ProductStartCommand("C:\\Prog\\app.exe"), "C:\\Prog\\app.exe");
  EXPECT_EQ(ProductStartCommand("C:\\My Prog\\app.exe"), "\"C:\\My Prog\\app.exe\"");
  EXPECT_EQ(ProductStartCommand("\"C:\\My Prog\\app.exe\""), "\"C:\\My Prog\\app.exe\"");
  EXPECT_EQ(UpdateSetupArguments("C:\\My P\\p.INFO"), "/OriginalInfoFile=\"C:\\My P\\p.INFO\"");
  // The restart is allowed for zero or negative shot counts only, which matches the agent restart
  // tests further down.
  for (int32_t shots : {-5, -1, 0}) EXPECT_TRUE(AgentRestartAllowed(shots)) << shots;
  for (int32_t shots : {1, 2, 100}) EXPECT_FALSE(AgentRestartAllowed(shots)) << shots;
}

// An offer is recorded only for endings that settle it: declined, refused, update ran or inform
// page shown. Every ending has a non-empty text, because the cycle's traces print it.
TEST(CycleRules, WhatEachEndRecords) {
  struct Case {
    CycleEnd end;
    bool records;
  } cases[] = {
      {CycleEnd::kNoOffer, false},       {CycleEnd::kOfferDeclined, true},
      {CycleEnd::kOfferRefused, true},   {CycleEnd::kUpdateRan, true},
      {CycleEnd::kInformShown, true},    {CycleEnd::kDownloadFailed, false},
      {CycleEnd::kSetupNotRun, false},   {CycleEnd::kQuit, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordsOffer(c.end), c.records) << CycleEndText(c.end);
    EXPECT_STRNE(CycleEndText(c.end), "");
  }
  // A size that differs is a verdict; a size nobody could learn is none.
  EXPECT_TRUE(SizeIsVerdict(kOkSizeError, 5000));
  EXPECT_TRUE(SizeIsVerdict(kOkSizeError, 0));
  EXPECT_FALSE(SizeIsVerdict(kOkSizeError, -1));
  // Every other decision code fails the verdict check, even with a known size.
  for (int32_t code : {kOkInfoMissing, kOkTooEarly, kOkNotHigher, kOkNotValidFor, kOkPerform})
    EXPECT_FALSE(SizeIsVerdict(code, 5000)) << code;
}

// A quit changes the ending only when the setup did not run or was declined. The product is
// restarted after every run result except kRan.
TEST(CycleRules, SetupRunEnds) {
  struct Case {
    SetupRun run;
    bool quit;
    CycleEnd end;
    bool restart_product;
  } cases[] = {
      {SetupRun::kCompleted, false, CycleEnd::kUpdateRan, true},
      {SetupRun::kCompleted, true, CycleEnd::kUpdateRan, true},  // it ran: a quit changes nothing
      {SetupRun::kRan, false, CycleEnd::kUpdateRan, false},      // failed: what to start is unknown
      {SetupRun::kNotRun, false, CycleEnd::kSetupNotRun, true},  // nothing was touched
      {SetupRun::kNotRun, true, CycleEnd::kQuit, true},
      {SetupRun::kDeclined, false, CycleEnd::kOfferDeclined, true},
      {SetupRun::kDeclined, true, CycleEnd::kQuit, true},  // closed by the quit: no answer
  };
  for (const Case& c : cases) {
    // The enum is cast to int because gtest cannot stream SetupRun directly.
    EXPECT_EQ(EndOfSetupRun(c.run, c.quit), c.end) << static_cast<int>(c.run) << c.quit;
    EXPECT_EQ(RestartAfterSetupRun(c.run), c.restart_product) << static_cast<int>(c.run);
  }
}

TEST(CycleRules, DiagnosticsCode) {
  // The documented value, as a user types it (README: DVX=417).
  EXPECT_TRUE(DiagnosticsValueOn("417"));
  // Only the exact text counts: leading zeros, blanks, shorter or longer numbers all fail, and a
  // null pointer is accepted as input and yields false.
  for (const char* v : {"", "0417", "417 ", " 417", "41", "418", "4170", "1"})
    EXPECT_FALSE(DiagnosticsValueOn(v)) << v;
  EXPECT_FALSE(DiagnosticsValueOn(nullptr));
}

// Per the rows, an offline check shows s2, plus the connection error when there is one. A
// connected check with an info error shows that error, and otherwise shows s21. Test mode always
// reports s21 without an error. Diagnostics append "<P><P>(code - text)" followed by three blanks.
TEST(CycleRules, InteractiveCheckReport) {
  TextsStore t;
  struct Case {
    bool test_mode, connected;
    const char* connection_error;
    const char* info_error;
    bool diagnostics;
    bool error;
    const char* text;
  } cases[] = {
      {false, false, "", "404", false, true, "<s2>"},
      {false, false, "No network.", "404", false, true, "<s2><P><P>No network."},
      {false, true, "", "File not Found!", false, true, "File not Found!"},
      {false, true, "", "", false, false, "<s21>"},
      {false, true, "", "", true, false, "<s21><P><P>(3 - Too early)   "},
      // Test mode: the notice, never the connection or download error.
      {true, false, "No network.", "404", false, false, "<s21>"},
      {true, true, "", "404", true, false, "<s21><P><P>(3 - Too early)   "},
  };
  // The same code 3 and text "Too early" are passed to every row, so only the diagnostics flag
  // decides whether they appear.
  for (const Case& c : cases) {
    const CheckReport r = InteractiveCheckReport(t.settings, c.test_mode, c.connected,
                                                 c.connection_error, c.info_error,
                                                 c.diagnostics, 3, "Too early");
    // The error flag is checked separately because it decides the box type, error or attention,
    // later in the tick tests.
    EXPECT_EQ(r.error, c.error) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
  // "No update to perform" names the installed product, as the other texts
  // name theirs; the offer's name stands in when the settings have none.
  t.AU("s21", "PROG_NAME is up to date");
  EXPECT_EQ(InteractiveCheckReport(t.settings, false, true, "", "", false, 3, "").text,
            "OldProg is up to date");
  t.store.Set(Key::kOriginalProgramName, "");
  EXPECT_EQ(InteractiveCheckReport(t.settings, false, true, "", "", false, 3, "").text,
            "NewProg is up to date");
}

// ---- The cycle over a recording host ----

class RecordingHost : public CycleHost, public AgentUi {
 public:
  // Keeps references to the fixture's store and state so questions can record the settings file's
  // content and downloads can log the current AgentPhase; the referred objects must outlive the
  // host.
  explicit RecordingHost(MemoryStore& store, AgentState& state) : store_(store), state_(state) {}

  // DecisionHost
  int64_t Now() override { return now; }
  bool TestModeActive() override { return test_mode; }
  std::string TestModeURL() override { return test_url; }
  // Sizes are keyed by full path; a path absent from the map reports no size, which the cycle
  // treats as unknown.
  bool LocalFileSize(const std::string& path, int64_t* size) override {
    auto it = sizes.find(path);
    if (it == sizes.end()) return false;
    *size = it->second;
    return true;
  }
  bool InternetConnected() override { return connected; }
  // Always -1, so only the local paths in sizes yield a size; the fixture therefore points the
  // download address at a local folder.
  int32_t HttpFileSize(const std::string&) override { return -1; }
  // A fixed value keeps any random-based choice the same on every run.
  bool SystemRandom(uint32_t* value) override {
    *value = random_value;
    return true;
  }
  uint32_t random_value = 42;
  void Trace(const std::string& line) override { Log("trace " + line); }
  // No blank is inserted, so the log line keeps whatever leading blank the cycle's text brings, as
  // in "debug ==== ..." against "debug-------------- JustDownloadInfoFile".
  void AgentDebug(const std::string& text) override { Log("debug" + text); }

  // CycleHost
  AgentUi& Ui() override { return *this; }
  const TransientOverrides& Overrides() override { return overrides; }
  // Logs only forced calls and returns the same flag that TestModeActive reports.
  bool CheckTestMode(bool force) override {
    if (force) Log("testmode forced");
    return test_mode;
  }
  std::string UpdateUrl() override { return "http://host/upd"; }
  std::string AgentFileName() override { return "agent.exe"; }
  std::string AgentFolder() override { return folder; }
  std::string InfoFilePath() override { return folder + "P.INFO"; }
  // Builds the agent's own file list from the agent path plus the info and original file names,
  // which the name checks use to refuse those files.
  std::vector<std::string> AgentOwnFiles() override {
    return AgentOwnFileNames(folder + "agent.exe", "P.INFO", "P.original");
  }
  // Logs kind, base, name and AgentPhase, so tests can check the phase for each download, for
  // example phase 1 for the info file and phase 2 for the offer. The error text depends on the
  // kind, and the result comes from download_ok.
  bool Download(const std::string& base, const std::string& name, int kind,
                std::string* error) override {
    Log("download " + std::to_string(kind) + " " + base + " " + name + " phase " +
        std::to_string(state_.AgentPhase));
    *error = kind == kDownloadInfo ? info_error : offer_error;
    return download_ok[kind];
  }
  void SetMsgBoxFont(const std::string& face, int size, int charset) override {
    Log("font " + face + " " + std::to_string(size) + " " + std::to_string(charset));
  }
  bool InternetConnection(std::string* error) override {
    *error = connection_error;
    return connected;
  }
  bool DiagnosticsOn() override { return diagnostics; }
  // Records the install folder that ExpandPath substitutes later.
  void SetMacroFolders(const std::string& a, const std::string& c, const std::string& x) override {
    app_folder = a;
    Log("folders " + a + "|" + c + "|" + x);
  }
  // Replaces only the first "<InstallDir>" with the folder plus a backslash: "<InstallDir>app.exe"
  // with "C:\Prog" becomes "C:\Prog\app.exe".
  std::string ExpandPath(const std::string& text) override {
    std::string out = text;
    const std::string macro = "<InstallDir>";
    const size_t at = out.find(macro);
    if (at != std::string::npos) out.replace(at, macro.size(), app_folder + "\\");
    return out;
  }
  // Ends a slowly closing product lazily, once the clock reaches product_ends_at. Because only
  // Wait moves the clock, a poll-and-wait loop in the cycle is what lets the product end.
  bool IsProcessRunning(const std::string& path) override {
    if (product_running && product_ends_at >= 0 && clock_ms >= product_ends_at)
      product_running = false;
    return product_running && path == product_path;
  }
  // All three close variants go through Stop, so they share the obey and close-time model.
  void CloseByWmClose(const std::string& path) override { Stop("close " + path); }
  void CloseByWmQuit(const std::string& path) override { Stop("quit " + path); }
  void TerminateByPath(const std::string& path) override { Stop("terminate " + path); }
  int64_t Milliseconds() override { return clock_ms; }
  bool QuitRequested() override { return quit_requested; }
  void ForgetCloseRequest() override { Log("forget-close"); }
  // Logs file, agent, arguments, foreground or background, and phase; on_setup lets a test read
  // the clock at the moment the setup starts.
  SetupRun RunUpdateSetup(const std::string& file, const std::string& agent,
                          const std::string& args, bool foreground) override {
    Log("setup " + file + " " + agent + " " + args + (foreground ? " fg" : " bg") + " phase " +
        std::to_string(state_.AgentPhase));
    if (on_setup) on_setup();
    return setup_run;
  }
  void RemoveSetupTempFolder() override { Log("remove-temp"); }
  void RemoveFile(const std::string& path) override { Log("delete " + path); }
  // Returns the same inform_content for any path; the size limit argument is ignored.
  std::string ReadFile(const std::string& path, uint64_t) override {
    Log("read " + path);
    return inform_content;
  }
  bool StartProgram(const std::string& command, int show) override {
    Log("start " + command + " show " + std::to_string(show));
    return true;
  }
  // Logs caption, button, right-to-left flag, height by width, address and body; the return value
  // models whether the page was shown.
  bool ShowInform(const std::string& caption, const std::string& button, int, int,
                  const std::string&, bool rtl, int height, int width, const std::string& address,
                  const std::string& body) override {
    Log("inform " + caption + "|" + button + "|" + std::to_string(rtl) + "|" +
        std::to_string(height) + "x" + std::to_string(width) + "|" + address + "|" + body);
    return inform_result;
  }
  void DebugLine(const std::string& text) override { Log("line " + text); }
  void PostQuit() override { Log("post-quit"); }
  void PostDestroyMainWindow() override { Log("post-destroy"); }

  // AgentUi
  void ShowMainWindow(bool show) override { Log(show ? "show" : "hide"); }
  void SetStatus(const std::string&, const std::string&, int, int) override {}
  void Progress(int, int64_t, int64_t, const std::string&, int64_t, int64_t) override {}
  void MsgError(int mode, const std::string& text, const std::string& caption, int,
                const std::string&) override {
    Log("error " + std::to_string(mode) + " " + caption + " " + text);
  }
  // on_attention runs before the countdown, so a test can raise a quit during a notice before the
  // product could end.
  void MsgAttention(int mode, const std::string& text, const std::string& caption, int,
                    const std::string&) override {
    Log("attention " + std::to_string(mode) + " " + caption + " " + text);
    if (on_attention) on_attention();
    // The user closes the product after so many notices.
    if (close_after_notices > 0 && --close_after_notices == 0) product_running = false;
  }
  // Logs the box and records the re-ask time as the settings file holds it at that moment. A test
  // uses this to show that nothing is written while a question is open.
  bool MsgConfirm(int mode, const std::string& text, const std::string& caption, int,
                  const std::string&) override {
    Log("confirm " + std::to_string(mode) + " " + caption + " " + text);
    // What the settings file holds while the question is open.
    reask_at_question.push_back(store_.Get(AgentFile::kOriginal, "OriginalSetup",
                                           "ReAskSecondsLast"));
    // Runs before an answer is taken, so a callback can raise a quit or call Tick from inside the
    // open box.
    if (on_confirm) on_confirm();
    // A box closed by a pending quit returns No.
    if (quit_requested) return false;
    // With no scripted answers every question is answered Yes.
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  // The only place simulated time passes, so differences in clock_ms measure exactly how long the
  // cycle waited.
  void Wait(int ms) override {
    Log("wait " + std::to_string(ms));
    clock_ms += ms;
    if (on_wait) on_wait();
  }
  void* MainWindow() override { return nullptr; }
  void Notify(int code, intptr_t value) override {
    Log("notify " + std::to_string(code) + " " + std::to_string(value));
  }
  SetupWindow* Window() override { return nullptr; }

  void Log(const std::string& entry) { log.push_back(entry); }
  // A product that does not obey keeps running. With a close time of 0 it ends at once; otherwise
  // its end is scheduled product_close_ms after the current clock.
  void Stop(const std::string& entry) {
    Log(entry);
    if (!product_obeys) return;
    if (product_close_ms == 0)
      product_running = false;
    else
      product_ends_at = clock_ms + product_close_ms;
  }
  // Exact match on a whole log line, unlike HasPrefix and At.
  bool Has(const std::string& entry) const {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const std::string& e : log)
      if (e.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  // Index of the first entry with the prefix, -1 when none.
  int At(const std::string& prefix) const {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
    return -1;
  }
  // Joins the log for failure messages, one entry per line.
  std::string Dump() const {
    std::string s;
    for (const std::string& e : log) s += e + "\n";
    return s;
  }

  std::string folder = "C:\\Agent\\";
  // The default time that the recording tests expect back as "100000".
  int64_t now = 100000;
  bool test_mode = false;
  std::string test_url;
  bool connected = true;
  std::string connection_error;
  bool diagnostics = false;
  std::string info_error;
  std::string offer_error;  // a failed offer download's text ("": its checks refused it)
  // All three download kinds succeed unless a test flips one.
  std::map<int, bool> download_ok{{kDownloadInfo, true}, {kDownloadUpdate, true},
                                  {kDownloadInform, true}};
  std::map<std::string, int64_t> sizes;
  TransientOverrides overrides;
  std::string app_folder;
  std::string product_path = "C:\\Prog\\app.exe";
  // Runs by default, so the cycle must shut it down before the setup.
  bool product_running = true;
  bool product_obeys = true;
  int64_t product_close_ms = 0;  // how long the product takes to end once asked
  // -1 means no end is pending; Stop sets a time when product_close_ms is non-zero.
  int64_t product_ends_at = -1;
  // A non-zero start; the tests measure only differences from it.
  int64_t clock_ms = 5000;
  // 0 leaves the count off; a positive count ends the product on the notice that brings it to
  // zero.
  int close_after_notices = 0;
  bool quit_requested = false;
  SetupRun setup_run = SetupRun::kCompleted;
  std::function<void()> on_wait, on_setup, on_attention;
  std::string inform_content;
  bool inform_result = true;
  // Consumed front first, one per MsgConfirm call.
  std::vector<bool> answers;
  std::function<void()> on_confirm;
  std::vector<std::string> reask_at_question;
  std::vector<std::string> log;

 private:
  // Private, so tests reach the settings only through the fixture.
  MemoryStore& store_;
  AgentState& state_;
};

// An offer that passes the decision: version 1 installed, 2 offered on a
// new stamp, the setup's size as stated.
struct Fixture {
  // Declaration order is initialisation order: the host needs store and state, the settings need
  // host.overrides, and the cycle needs all three.
  MemoryStore store;
  AgentState state;
  RecordingHost host{store, state};
  AgentSettings settings{store, host.overrides};
  UpdateCycle cycle{host, state, settings};

  // The default offer is version 2 over installed 1, stamp 5 over 4, at local folder "C:\srv",
  // with a stated size of 100 that the host's size map confirms. The running process path uses the
  // install-folder macro, expanded against kTargetDir.
  Fixture() {
    store.Set(Key::kVersionOriginal, "1");
    store.Set(Key::kOriginalStamp, "4");
    store.Set(Key::kTargetDir, "C:\\Prog");
    store.Set(Key::kVersionNew, "2");
    store.Set(Key::kNewStamp, "5");
    store.Set(Key::kDownloadURL_UPDATE, "C:\\srv");
    store.Set(Key::kNameOfUpdateFile, "upd.exe");
    store.Set(Key::kSizeOfUpdateFile, "100");
    store.Set(Key::kRunningProcess, "<InstallDir>app.exe");
    store.Set(Key::kShutDownMethod, "Using WM_CLOSE");
    store.Set(Key::kRestartProcess, "1");
    store.Set(Key::kNewProgramName, "NewProg");
    store.Set(Key::kMsgBoxAttention, "Attn");
    store.Set(Key::kMsgBoxConfirm, "Conf");
    store.Set(Key::kMsgBoxError, "Err");
    // s13, s18, s19, s20 and s23 are left unset here; tests that need them add them.
    for (const char* k : {"s2", "s11", "s12", "s14", "s16", "s17", "s21", "s22", "s24"})
      store.Set(AgentFile::kOriginal, kAutoUpdateSection, k, std::string("<") + k + ">");
    // The marker in s15 is replaced by the running process's file name, giving "Close app.exe!" in
    // the message box test.
    store.Set(AgentFile::kOriginal, kAutoUpdateSection, "s15", "Close PROG_NAME!");
    // Matches kSizeOfUpdateFile, so the size check passes; a test that changes either value makes
    // the offer a refused one.
    host.sizes["C:\\srv\\upd.exe"] = 100;
  }
  // Reads the OriginalSetup section of the original settings file, where the cycle records
  // version, stamp and probe and re-ask times.
  std::string Original(const char* key) const {
    return store.Get(AgentFile::kOriginal, "OriginalSetup", key);
  }
};

// A scheduled probe with no questions, running through info download, offer download, shutdown,
// setup, product restart and agent restart. The expected list fixes both the steps and their
// order.
TEST(UpdateCycle, SilentScheduledUpdate) {
  Fixture f;
  f.host.now = 123456;
  f.cycle.PerformShot();
  const RecordingHost& h = f.host;
  const std::vector<std::string> expected_in_order = {
      "debug Fire  ",
      "notify 40 1",
      "download 1 http://host/upd C:\\Agent\\P.INFO phase 1",
      "notify 40 2",
      "debug ==== PerformShot-1 ====",
      "trace PerformAutoUpdate() - START",
      "debug ==== PerformAutoUpdate-4 ====",
      "debug ==== PerformAutoUpdate-5 ====",
      "debug ==== PerformAutoUpdate-6 ====",
      "notify 41 1",
      "download 2 C:\\srv upd.exe phase 2",
      "notify 41 2",
      "debug ==== PerformAutoUpdate-7 ====",
      "folders C:\\Prog||",
      "trace Shut Down Process() - START  (C:\\Prog\\app.exe)  Method: Using WM_CLOSE",
      "debug ==== PerformAutoUpdate-8 ====",
      "close C:\\Prog\\app.exe",
      "debug ==== PerformAutoUpdate-9 ====",
      "trace Shut Down Process() - END",
      "notify 42 1",
      "debug ==== PerformAutoUpdate-10 ====",
      "setup C:\\Agent\\upd.exe agent.exe /OriginalInfoFile=\"C:\\Agent\\P.INFO\" fg phase 3",
      "remove-temp",
      "debug ==== PerformAutoUpdate-11 ====",
      "notify 42 2",
      "delete C:\\Agent\\upd.exe",
      "debug ==== PerformAutoUpdate-12 ====",
      "line TRUE TRUE >C:\\Prog\\app.exe<",
      "start C:\\Prog\\app.exe show 5",
      "trace Offer recorded: update run",
      "debug ==== PerformAutoUpdate-13 ====",
      "trace PerformAutoUpdate() - END    Result=TRUE",
      "trace .. ReStartAutoUpdateExe() - Start",
      "trace .. WinExec - C:\\Agent\\agent.exe /_ZZ=99 /WAIT=10 /TRANSIENT=|255|255|255|255|255|"
      "255|255|255|",
      "start C:\\Agent\\agent.exe /_ZZ=99 /WAIT=10 /TRANSIENT=|255|255|255|255|255|255|255|255| "
      "show 0",
      "wait 1000",
      "trace .. PostMessage(WM_DESTROY)",
      "post-destroy",
      "trace .. ReStartAutoUpdateExe() - End",
      "debug ==== PerformShot-2 ====",
  };
  // Each expected entry's first occurrence must lie after the previous one. last only advances on
  // success, so one missing entry does not cascade into later failures.
  int last = -1;
  for (const std::string& e : expected_in_order) {
    const int at = h.At(e);
    EXPECT_GT(at, last) << e << "\n" << h.Dump();
    if (at > last) last = at;
  }
  // The first log line beginning "debug Fire  " is the one that carries the formatted time, so the
  // time follows directly after the two blanks.
  EXPECT_EQ(h.At("debug Fire  "), h.At("debug Fire  " + AgentSecondsText(123456)));
  // No question in a silent run, no box, nothing after the restart.
  EXPECT_FALSE(h.HasPrefix("confirm")) << h.Dump();
  EXPECT_FALSE(h.HasPrefix("attention")) << h.Dump();
  // A completed update moves the installed version and stamp to the offer's values and records the
  // probe time in two forms.
  EXPECT_EQ(f.Original("VersionOriginal"), "2");
  EXPECT_EQ(f.Original("Stamp"), "5");
  EXPECT_EQ(f.Original("ProbeSecondsLast"), "123456");
  EXPECT_EQ(f.Original("ReAskSecondsLast"), "123456");
  EXPECT_EQ(f.Original("__ProbeSecondsLast"), AgentSecondsText(123456));
}

// The product takes 1000 ms to close. The expected waits are: an obeying product waits 1000 ms;
// one that ignores the request waits the full 30000 ms; one not running waits 0 and is not
// started; "Don't Shut Down" waits 0; a misspelt method waits its one second; the message box
// waits 0 because the third notice ends the product.
TEST(UpdateCycle, ShutDownMethods) {
  struct Case {
    const char* method;
    bool running_before;
    bool obeys;
    const char* sent;  // "" for nothing
    int64_t waited_ms;  // for the product's end (it takes a second to close)
    bool product_started;
  } cases[] = {
      {"Using WM_CLOSE", true, true, "close", 1000, true},
      {"Using WM_QUIT", true, true, "quit", 1000, true},
      {"Using Terminate Process", true, true, "terminate", 1000, true},
      {"Using WM_CLOSE", true, false, "close", 30000, false},  // did not stop: no restart
      {"Using WM_CLOSE", false, true, "close", 0, false},  // was not running: not started
      {"Don't Shut Down", true, true, "", 0, false},
      {"using WM_CLOSE", true, true, "", 1000, false},  // misspelt: nothing sent, still waits
      {"Issue a Message Box", true, true, "", 0, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.store.Set(Key::kShutDownMethod, c.method);
    f.host.product_running = c.running_before;
    f.host.product_obeys = c.obeys;
    f.host.product_close_ms = 1000;
    // Compared against the library constant so the case text and the message box branch cannot
    // drift apart.
    if (std::string(c.method) == kShutDownMessageBox) f.host.close_after_notices = 3;
    const int64_t start = f.host.clock_ms;
    EXPECT_TRUE(f.cycle.PerformAutoUpdate()) << c.method;
    const RecordingHost& h = f.host;
    for (const char* s : {"close ", "quit ", "terminate "})
      EXPECT_EQ(h.HasPrefix(s), std::string(c.sent) + " " == s) << c.method << " " << s;
    EXPECT_EQ(h.clock_ms - start, c.waited_ms) << c.method << h.Dump();
    EXPECT_EQ(h.Has("start C:\\Prog\\app.exe show 5"), c.product_started) << c.method << h.Dump();
    // The setup runs whatever happened to the product.
    EXPECT_TRUE(h.HasPrefix("setup ")) << c.method;
  }
}

// Three notices appear because close_after_notices ends the product on the third one, all of them
// before step 8 of the cycle.
TEST(UpdateCycle, MessageBoxRepeatsUntilTheProductHasGone) {
  Fixture f;
  f.store.Set(Key::kShutDownMethod, "Issue a Message Box");
  f.host.close_after_notices = 3;
  f.cycle.PerformAutoUpdate();
  const RecordingHost& h = f.host;
  // The debug line shows s15 after the replacement, with its marker replaced by the running
  // process's file name.
  EXPECT_TRUE(h.Has("line s1=Close app.exe!<")) << h.Dump();
  EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "attention 0 Attn Close app.exe!"), 3);
  EXPECT_LT(h.At("attention 0"), h.At("debug ==== PerformAutoUpdate-8 ===="));
  EXPECT_TRUE(h.Has("start C:\\Prog\\app.exe show 5"));
}

// Each row scripts the flags and answers and lists the boxes expected in order. A forced download
// turns the question into an attention notice in mode 2, so the scripted No is never used. The
// install texts appear as bare "<s14>" and "<s20>" because, unlike s11, they carry no marker in
// this test.
TEST(UpdateCycle, QuestionsAndTheirAnswers) {
  struct Case {
    const char* name;
    const char* confirm_download;
    const char* download_force;
    const char* confirm_install;
    const char* install_force;
    std::vector<bool> answers;
    bool downloads, runs;
    std::vector<std::string> boxes;
  } cases[] = {
      {"download declined", "1", "0", "0", "0", {false}, false, false,
       {"confirm 0 Conf <s11>NewProg<s12>"}},
      {"download accepted", "1", "0", "0", "0", {true}, true, true,
       {"confirm 0 Conf <s11>NewProg<s12>"}},
      {"download forced: notice only", "1", "1", "0", "0", {false}, true, true,
       {"attention 2 Attn <s11>NewProg<s18>"}},
      {"install declined", "0", "0", "1", "0", {false}, true, false,
       {"confirm 0 Conf <s14>"}},
      {"both accepted", "1", "0", "1", "0", {true, true}, true, true,
       {"confirm 0 Conf <s11>NewProg<s13>", "confirm 0 Conf <s14>"}},
      {"install forced", "0", "0", "1", "1", {false}, true, true, {"attention 2 Attn <s20>"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Only s11 gets the marker, so the new program name appears in the download boxes alone.
    f.store.Set(AgentFile::kOriginal, kAutoUpdateSection, "s11", "<s11>PROG_NAME");
    for (const char* k : {"s13", "s18", "s19", "s20"})
      f.store.Set(AgentFile::kOriginal, kAutoUpdateSection, k, std::string("<") + k + ">");
    f.store.Set(Key::kRequestConfirmationBeforeDownload, c.confirm_download);
    f.store.Set(Key::kRequestConfirmationBeforeDownloadForce, c.download_force);
    f.store.Set(Key::kRequestConfirmationBeforeInstall, c.confirm_install);
    f.store.Set(Key::kRequestConfirmationBeforeInstallForce, c.install_force);
    f.host.answers = c.answers;
    f.cycle.PerformShot();
    const RecordingHost& h = f.host;
    std::vector<std::string> boxes;
    // Collects question and notice lines in order so the whole sequence of boxes is compared at
    // once.
    for (const std::string& e : h.log)
      if (e.compare(0, 8, "confirm ") == 0 || e.compare(0, 10, "attention ") == 0)
        boxes.push_back(e);
    EXPECT_EQ(boxes, c.boxes) << c.name;
    EXPECT_EQ(h.HasPrefix("download 2 "), c.downloads) << c.name;
    EXPECT_EQ(h.HasPrefix("setup "), c.runs) << c.name;
    // A declined question stops everything: nothing stopped, run or restarted.
    EXPECT_EQ(h.HasPrefix("close "), c.runs) << c.name;
    EXPECT_EQ(h.HasPrefix("start "), c.runs) << c.name;
    EXPECT_EQ(f.Original("VersionOriginal"), c.runs ? "2" : "1") << c.name;
    // The re-ask time and the stamp record the answer: not yet written while
    // a question is open, written once the user declined or the update ran.
    for (const std::string& v : h.reask_at_question) EXPECT_EQ(v, "<missing>") << c.name;
    EXPECT_EQ(f.Original("ReAskSecondsLast"), "100000") << c.name;
    EXPECT_EQ(f.Original("Stamp"), "5") << c.name;
    // A setup that was fetched and not run does not stay behind.
    if (c.downloads) EXPECT_TRUE(h.Has("delete C:\\Agent\\upd.exe")) << c.name;
    // The waits after the questions.
    EXPECT_EQ(h.Has("wait 500"), std::string(c.confirm_download) == "1") << c.name;
  }
}

// A setup that ran but failed leaves the version unchanged, cleans up the setup file and temp
// folder, shows no finish box, and starts neither product nor agent; yet the stamp is recorded.
TEST(UpdateCycle, FailedSetupRun) {
  Fixture f;
  f.store.Set(Key::kInformFinish, "1");
  f.host.setup_run = SetupRun::kRan;
  f.cycle.PerformShot();
  const RecordingHost& h = f.host;
  EXPECT_EQ(f.Original("VersionOriginal"), "1");
  EXPECT_TRUE(h.Has("delete C:\\Agent\\upd.exe")) << h.Dump();
  EXPECT_TRUE(h.Has("remove-temp"));
  EXPECT_FALSE(h.HasPrefix("attention")) << h.Dump();  // no finish notice
  EXPECT_FALSE(h.HasPrefix("confirm")) << h.Dump();
  EXPECT_FALSE(h.HasPrefix("start ")) << h.Dump();     // neither product nor agent
  EXPECT_FALSE(h.Has("trace .. ReStartAutoUpdateExe() - Start"));
  EXPECT_TRUE(h.Has("trace PerformAutoUpdate() - END    Result=FALSE"));
  EXPECT_TRUE(h.Has("line TRUE TRUE >C:\\Prog\\app.exe<"));
  EXPECT_TRUE(h.HasPrefix("close ")) << h.Dump();
  // The engine ran: the offer is settled, even though the run did not count.
  EXPECT_EQ(f.Original("Stamp"), "5");
}

// The finish box is mode 1; with restart on it is a question whose answer decides the product
// start. With InformFinish "0" no box is shown and the product is restarted anyway.
TEST(UpdateCycle, FinishNoticeAndRestartQuestion) {
  struct Case {
    const char* inform_finish;
    const char* restart_process;
    std::vector<bool> answers;
    const char* box;  // "" for none
    bool product_started;
  } cases[] = {
      {"1", "1", {true}, "confirm 1 Conf <s16><s17>", true},
      {"1", "1", {false}, "confirm 1 Conf <s16><s17>", false},
      {"1", "0", {}, "attention 1 Attn <s16>", false},
      {"0", "1", {}, "", true},  // scheduled and silent: restarted without a question
  };
  for (const Case& c : cases) {
    Fixture f;
    f.store.Set(Key::kInformFinish, c.inform_finish);
    f.store.Set(Key::kRestartProcess, c.restart_process);
    f.host.answers = c.answers;
    f.cycle.PerformAutoUpdate();
    const RecordingHost& h = f.host;
    if (*c.box) {
      EXPECT_TRUE(h.Has(c.box)) << h.Dump();
    } else {
      EXPECT_FALSE(h.HasPrefix("confirm") || h.HasPrefix("attention")) << h.Dump();
    }
    EXPECT_EQ(h.Has("start C:\\Prog\\app.exe show 5"), c.product_started) << h.Dump();
  }
}

// The start and end traces of the agent restart appear for every shot count, but the start command
// and the destroy post happen only for counts of zero or below.
TEST(UpdateCycle, AgentRestartOnlyWithoutATickLimit) {
  for (int32_t shots : {-1, 0, 1, 5}) {
    Fixture f;
    f.state.ShotsLeft = shots;
    f.cycle.PerformShot();
    EXPECT_TRUE(f.host.Has("trace .. ReStartAutoUpdateExe() - Start")) << shots;
    EXPECT_TRUE(f.host.Has("trace .. ReStartAutoUpdateExe() - End")) << shots;
    EXPECT_EQ(f.host.Has("post-destroy"), shots <= 0) << shots;
    EXPECT_EQ(f.host.HasPrefix("start C:\\Agent\\agent.exe"), shots <= 0) << shots;
  }
}

// The transient string carries eight slots, with unset ones as 255. Setting slot 1 to 1 and slot 4
// to 0 gives |255|1|255|255|0|255|255|255|, so slots count from zero.
TEST(UpdateCycle, AgentRestartQuotesItsPathAndHandsOnTheOverrides) {
  Fixture f;
  f.host.folder = "C:\\Program Files\\Agent\\";
  f.host.overrides.Set(1, 1);
  f.host.overrides.Set(4, 0);
  f.cycle.ReStartAutoUpdateExe();
  EXPECT_TRUE(f.host.Has("start \"C:\\Program Files\\Agent\\agent.exe\" /_ZZ=99 /WAIT=10 "
                         "/TRANSIENT=|255|1|255|255|0|255|255|255| show 0"))
      << f.host.Dump();
}

// Both the target folder and the host's product path must hold the blank, so that IsProcessRunning
// matches the expanded path.
TEST(UpdateCycle, ProductPathWithABlankIsQuoted) {
  Fixture f;
  f.store.Set(Key::kTargetDir, "C:\\My Prog");
  f.host.product_path = "C:\\My Prog\\app.exe";
  f.cycle.PerformAutoUpdate();
  EXPECT_TRUE(f.host.Has("start \"C:\\My Prog\\app.exe\" show 5")) << f.host.Dump();
}

// Per the rows, the stored name is only the last path component, placed in the agent folder.
// Device names, "..", wildcard characters and the agent's own files are refused before any
// download, shutdown or delete happens.
TEST(UpdateCycle, OneFileNameForTheUpdateSetup) {
  struct Case {
    const char* name;
    const char* stored;  // "" when the step fails
  } cases[] = {
      {"upd.exe", "C:\\Agent\\upd.exe"},
      {"..\\..\\Windows\\x.exe", "C:\\Agent\\x.exe"},
      {"http://h/d/y.exe", "C:\\Agent\\y.exe"},
      {"CON", ""},
      {"..", ""},
      {"a?.exe", ""},
      {"AGENT.EXE", ""},   // the agent's own file
      {"x_agent.exe", ""}, // its running copy
      {"P.INFO", ""},
  };
  // Each row needs a fresh fixture, because a refused name must leave no log lines from an earlier
  // run.
  for (const Case& c : cases) {
    Fixture f;
    f.store.Set(Key::kNameOfUpdateFile, c.name);
    const bool result = f.cycle.PerformAutoUpdate();
    const RecordingHost& h = f.host;
    if (*c.stored) {
      EXPECT_TRUE(result) << c.name;
      EXPECT_TRUE(h.Has(std::string("delete ") + c.stored)) << c.name << h.Dump();
      EXPECT_TRUE(h.HasPrefix(std::string("setup ") + c.stored + " ")) << c.name;
    } else {
      EXPECT_FALSE(result) << c.name;
      EXPECT_FALSE(h.HasPrefix("download ")) << c.name;
      EXPECT_FALSE(h.HasPrefix("setup ")) << c.name;
      EXPECT_FALSE(h.HasPrefix("delete ")) << c.name;
      EXPECT_FALSE(h.HasPrefix("close ")) << c.name;
      EXPECT_TRUE(h.Has("trace PerformAutoUpdate() - END    Result=FALSE")) << c.name;
      EXPECT_TRUE(h.Has("trace NameOfUpdateFile is no usable file name")) << c.name;
    }
  }
}

// An empty address or name ends the cycle at its closing step 13 without reaching step 5.
TEST(UpdateCycle, MissingAddressOrNameEndsAtOnce) {
  for (Key k : {Key::kDownloadURL_UPDATE, Key::kNameOfUpdateFile}) {
    Fixture f;
    f.store.Set(k, "");
    EXPECT_FALSE(f.cycle.PerformAutoUpdate());
    EXPECT_TRUE(f.host.Has("debug ==== PerformAutoUpdate-13 ===="));
    EXPECT_FALSE(f.host.Has("debug ==== PerformAutoUpdate-5 ===="));
  }
}

// Even with install confirmation on, no question is asked, and the notify closing the download
// comes immediately after it.
TEST(UpdateCycle, FailedDownloadStopsBeforeTheProduct) {
  Fixture f;
  f.host.download_ok[kDownloadUpdate] = false;
  f.store.Set(Key::kRequestConfirmationBeforeInstall, "1");
  EXPECT_FALSE(f.cycle.PerformAutoUpdate());
  EXPECT_FALSE(f.host.HasPrefix("confirm")) << f.host.Dump();
  EXPECT_FALSE(f.host.HasPrefix("close "));
  EXPECT_FALSE(f.host.HasPrefix("setup "));
  EXPECT_EQ(f.host.At("notify 41 2"), f.host.At("download 2") + 1);
}

// BackgroundUpdate "1" switches the setup call from foreground to background.
TEST(UpdateCycle, BackgroundUpdateRunsTheSetupHidden) {
  Fixture f;
  f.store.Set(Key::kBackgroundUpdate, "1");
  f.cycle.PerformAutoUpdate();
  EXPECT_TRUE(f.host.HasPrefix("setup C:\\Agent\\upd.exe agent.exe /OriginalInfoFile=\"C:\\Agent\\"
                               "P.INFO\" bg"))
      << f.host.Dump();
}

// The probe time is written even though no offer was read, so the stamp stays 4 and PerformShot
// never reaches its first step.
TEST(UpdateCycle, ProbeTimeIsWrittenEvenWhenTheDownloadFails) {
  Fixture f;
  f.host.download_ok[kDownloadInfo] = false;
  f.host.now = 777;
  f.cycle.PerformShot();
  EXPECT_EQ(f.Original("ProbeSecondsLast"), "777");
  EXPECT_EQ(f.Original("ReAskSecondsLast"), "<missing>");
  EXPECT_EQ(f.Original("Stamp"), "4");
  EXPECT_FALSE(f.host.Has("debug ==== PerformShot-1 ===="));
  // A scheduled probe reports nothing.
  EXPECT_FALSE(f.host.HasPrefix("error") || f.host.HasPrefix("attention")) << f.host.Dump();
}

// The request runs only the info download, in phase 0, and nothing else; the whole log is compared
// for exact equality. The request flag is cleared afterwards.
TEST(UpdateCycle, JustDownloadInfoFile) {
  Fixture f;
  f.state.JustDownloadInfoFileRequest = true;
  EXPECT_TRUE(f.cycle.Tick());
  const std::vector<std::string> expected = {
      "debug-------------- JustDownloadInfoFile ---------------", "notify 40 1",
      "download 1 http://host/upd C:\\Agent\\P.INFO phase 0", "notify 40 2"};
  EXPECT_EQ(f.host.log, expected);
  EXPECT_FALSE(f.state.JustDownloadInfoFileRequest);
  EXPECT_EQ(f.Original("ProbeSecondsLast"), "<missing>");
  EXPECT_EQ(f.state.AutoUpdateTimerCount, -3);  // the request's tick counts nothing
}

// ---- What a cycle leaves recorded ----

// The stamp and re-ask time record a decision or an outcome; a cycle cut
// short leaves the offer open for the next probe.
TEST(UpdateCycle, WhatACycleLeavesRecorded) {
  // Each row's setup lambda adjusts a fresh fixture before the shot; recorded decides whether
  // stamp and re-ask time are written.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    bool recorded;
    const char* trace;
  } cases[] = {
      {"update completed", [](Fixture&) {}, true, "Offer recorded: update run"},
      {"engine ran, run did not count",
       [](Fixture& f) { f.host.setup_run = SetupRun::kRan; }, true, "Offer recorded: update run"},
      {"engine never started",
       [](Fixture& f) { f.host.setup_run = SetupRun::kNotRun; }, false,
       "Offer left open: update setup not started"},
      {"space question declined",
       [](Fixture& f) { f.host.setup_run = SetupRun::kDeclined; }, true,
       "Offer recorded: declined"},
      {"download broken off",
       [](Fixture& f) {
         // A non-empty error text marks a broken-off download, which leaves the offer open, unlike
         // the refused row below that fails with no text.
         f.host.download_ok[kDownloadUpdate] = false;
         f.host.offer_error = "Download aborted";
       },
       false, "Offer left open: download not completed"},
      {"foreign token or bad signature",
       [](Fixture& f) { f.host.download_ok[kDownloadUpdate] = false; }, true,
       "Offer recorded: offer refused"},
      {"download declined",
       [](Fixture& f) {
         f.store.Set(Key::kRequestConfirmationBeforeDownload, "1");
         f.host.answers = {false};
       },
       true, "Offer recorded: declined"},
      {"install declined",
       [](Fixture& f) {
         f.store.Set(Key::kRequestConfirmationBeforeInstall, "1");
         f.host.answers = {false};
       },
       true, "Offer recorded: declined"},
      {"quit while the download question is open",
       [](Fixture& f) {
         f.store.Set(Key::kRequestConfirmationBeforeDownload, "1");
         // The lambda captures the fixture by reference and fires while the download question is
         // open, so the question is closed as No by the pending quit.
         f.host.on_confirm = [&f] { f.host.quit_requested = true; };
       },
       false, "Offer left open: quit requested"},
      // No size stated: the size check passes and the cycle itself refuses the name.
      {"hostile name",
       [](Fixture& f) {
         f.store.Set(Key::kNameOfUpdateFile, "P.original");
         // A size of "0" makes the size check pass, so it is the cycle's name check that refuses
         // "P.original".
         f.store.Set(Key::kSizeOfUpdateFile, "0");
       },
       true, "Offer recorded: offer refused"},
      {"no name",
       [](Fixture& f) {
         f.store.Set(Key::kNameOfUpdateFile, "");
         f.store.Set(Key::kSizeOfUpdateFile, "0");
       },
       true, "Offer recorded: offer refused"},
      {"stated size differs",
       [](Fixture& f) { f.host.sizes["C:\\srv\\upd.exe"] = 5000; }, true,
       "Offer recorded: offer refused"},
      {"size could not be learnt",
       [](Fixture& f) { f.host.sizes.clear(); }, false, nullptr},
      {"inform page shown",
       [](Fixture& f) {
         f.store.Set(Key::kAutoInform, "1");
         f.store.Set(Key::kNameOfInformFile, "page.rtf");
         f.store.Set(Key::kSizeOfInformFile, "10");
         f.host.sizes["C:\\srv\\page.rtf"] = 10;
         // The body is the text after the fourth bar; a stored name and size match the offer path
         // so the inform download passes its size check.
         f.host.inform_content = "x|tok|a|b|Hello";
       },
       true, "Offer recorded: inform page shown"},
      {"inform download failed",
       [](Fixture& f) {
         f.store.Set(Key::kAutoInform, "1");
         f.store.Set(Key::kNameOfInformFile, "page.rtf");
         f.store.Set(Key::kSizeOfInformFile, "10");
         f.host.sizes["C:\\srv\\page.rtf"] = 10;
         f.host.download_ok[kDownloadInform] = false;
         f.host.offer_error = "Server not found";
       },
       false, "Offer left open: download not completed"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.state.ShotsLeft = 5;  // no agent restart
    c.setup(f);
    f.cycle.PerformShot();
    // The stamp stays 4 and the re-ask time stays unwritten for an open offer.
    EXPECT_EQ(f.Original("Stamp"), c.recorded ? "5" : "4") << c.name << "\n" << f.host.Dump();
    EXPECT_EQ(f.Original("ReAskSecondsLast"), c.recorded ? "100000" : "<missing>") << c.name;
    if (c.trace) EXPECT_TRUE(f.host.Has(std::string("trace ") + c.trace)) << c.name << f.host.Dump();
    // Every probe counts for the timing, whatever became of the offer.
    EXPECT_EQ(f.Original("ProbeSecondsLast"), "100000") << c.name;
  }
}

// The offer left open comes back at the next probe with the same stamp;
// a declined one does not.
TEST(UpdateCycle, AnOpenOfferIsTakenUpAgain) {
  // After a broken-off download the second probe fetches the same offer again and installs it;
  // after a declined question the recorded stamp makes the second probe skip it.
  for (bool declined : {false, true}) {
    Fixture f;
    f.state.ShotsLeft = 5;
    f.store.Set(Key::kRequestConfirmationBeforeDownload, "1");
    if (declined)
      f.host.answers = {false};
    else
      f.host.download_ok[kDownloadUpdate] = false, f.host.offer_error = "Download aborted";
    f.cycle.PerformShot();
    // Clearing the log makes the checks below see only the second probe; the 60 seconds move the
    // probe time forward.
    f.host.log.clear();
    f.host.download_ok[kDownloadUpdate] = true;
    f.host.now += 60;
    f.cycle.PerformShot();
    EXPECT_EQ(f.host.HasPrefix("download 2 "), !declined) << declined << f.host.Dump();
    EXPECT_EQ(f.Original("VersionOriginal"), declined ? "1" : "2") << declined;
  }
}

// ---- Quit requests during the cycle ----

TEST(UpdateCycle, QuitDuringTheNoticeLoopRunsNothing) {
  Fixture f;
  f.store.Set(Key::kShutDownMethod, "Issue a Message Box");
  RecordingHost& h = f.host;
  int notices = 0;
  // The product stays; a quit request arrives while the second notice is open.
  h.on_attention = [&] {
    if (++notices == 2) h.quit_requested = true;
  };
  f.cycle.PerformShot();
  EXPECT_EQ(notices, 2) << h.Dump();
  EXPECT_FALSE(h.HasPrefix("setup ")) << h.Dump();
  EXPECT_FALSE(h.HasPrefix("start ")) << h.Dump();  // neither product nor agent
  EXPECT_TRUE(h.Has("delete C:\\Agent\\upd.exe")) << h.Dump();
  EXPECT_TRUE(h.Has("trace Offer left open: quit requested")) << h.Dump();
  EXPECT_EQ(f.Original("Stamp"), "4");
  EXPECT_EQ(f.Original("VersionOriginal"), "1");
}

// The 1000 ms close time forces at least one Wait, and that Wait raises the quit. The product the
// cycle closed is started again, but the agent is not restarted.
TEST(UpdateCycle, QuitAfterTheProductWasClosedGivesItBack) {
  Fixture f;
  f.host.product_close_ms = 1000;
  f.host.on_wait = [&] { f.host.quit_requested = true; };
  f.cycle.PerformShot();
  const RecordingHost& h = f.host;
  EXPECT_TRUE(h.HasPrefix("close ")) << h.Dump();
  EXPECT_FALSE(h.HasPrefix("setup ")) << h.Dump();
  // Closed by the cycle, started again once it ended.
  EXPECT_TRUE(h.Has("start C:\\Prog\\app.exe show 5")) << h.Dump();
  EXPECT_FALSE(h.HasPrefix("trace .. ReStartAutoUpdateExe")) << h.Dump();
  EXPECT_EQ(f.Original("Stamp"), "4");
}

// The inner Tick inside the box returns false and posts the quit; the outer cycle sees it at its
// next step and leaves the offer open.
TEST(UpdateCycle, AStopThatFallsDueEndsTheCycleAtItsNextStep) {
  // "/STOP=0" while the download question is open: the tick that would
  // carry it out arrives inside the box.
  Fixture f;
  f.state.ShotsLeft = 3;
  f.store.Set(Key::kRequestConfirmationBeforeDownload, "1");
  f.host.answers = {true};
  f.host.on_confirm = [&] {
    f.state.ShotsLeft = 0;
    EXPECT_FALSE(f.cycle.Tick());
  };
  // Requests a probe with check mode 0, so the outer Tick runs a shot and, with it, the download
  // question.
  RequestForceProbe(f.state, 0);
  EXPECT_TRUE(f.cycle.Tick());
  const RecordingHost& h = f.host;
  EXPECT_TRUE(h.HasPrefix("confirm 0 ")) << h.Dump();
  EXPECT_FALSE(h.HasPrefix("download 2")) << h.Dump();
  EXPECT_TRUE(h.Has("trace Offer left open: quit requested")) << h.Dump();
  EXPECT_EQ(f.Original("Stamp"), "4");
  // The agent then ends as asked: the quit was posted by the tick inside the box.
  EXPECT_TRUE(h.Has("post-quit")) << h.Dump();
  // ShotsLeft ends at -1 after the inner tick set it to 0 and the quit was carried out.
  EXPECT_EQ(f.state.ShotsLeft, -1);
}

TEST(UpdateCycle, QuestionsClosedByAPendingQuitAreNoAnswer) {
  // Every box returns at once while a quit is pending: nothing is recorded
  // as declined, and the check question does not count as the probe.
  Fixture f;
  f.host.quit_requested = true;
  f.store.Set(Key::kRequestConfirmationBeforeDownload, "1");
  // Check mode 2 makes this an interactive check, yet the closed check question neither writes the
  // probe time nor records the offer.
  RequestForceProbe(f.state, 2);
  f.cycle.Tick();
  EXPECT_FALSE(f.host.HasPrefix("download")) << f.host.Dump();
  EXPECT_EQ(f.Original("ProbeSecondsLast"), "<missing>");
  EXPECT_EQ(f.Original("Stamp"), "4");
}

// ---- A product that takes its time to close ----

TEST(UpdateCycle, TheProductIsWaitedForUntilItHasEnded) {
  struct Case {
    const char* name;
    bool obeys;
    int64_t close_ms;
    bool restarted;
    int64_t min_waited, max_waited;
  } cases[] = {
      {"ends at once", true, 0, true, 0, 0},
      {"three seconds to close", true, 3000, true, 3000, 3250},
      {"29 seconds", true, 29000, true, 29000, 29250},
      {"ignores the request", false, 0, false, 30000, 30250},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.host.product_obeys = c.obeys;
    f.host.product_close_ms = c.close_ms;
    int64_t clock_at_setup = -1;
    // The clock is captured when the setup starts, so the measured wait covers only the shutdown.
    f.host.on_setup = [&] { clock_at_setup = f.host.clock_ms; };
    const int64_t start = f.host.clock_ms;
    f.cycle.PerformAutoUpdate();
    const RecordingHost& h = f.host;
    // ASSERT stops the row early, because clock_at_setup would be -1 and the range checks would be
    // meaningless.
    ASSERT_GE(clock_at_setup, 0) << c.name;  // the setup runs in every case
    EXPECT_GE(clock_at_setup - start, c.min_waited) << c.name;
    EXPECT_LE(clock_at_setup - start, c.max_waited) << c.name;
    EXPECT_EQ(h.Has("start C:\\Prog\\app.exe show 5"), c.restarted) << c.name << h.Dump();
  }
}

// ---- Interactive checks through the tick ----

TEST(UpdateCycle, InteractiveCheckWithAnOffer) {
  Fixture f;
  f.store.Set(Key::kRequestConfirmationBeforeDownload, "1");
  f.store.Set(Key::kRequestConfirmationBeforeInstall, "1");
  f.store.Set(Key::kInformFinish, "0");
  f.store.Set(Key::kRestartProcess, "0");
  f.store.Set(Key::kOriginalStamp, "5");  // same stamp: only the check lets it through
  f.store.Set(Key::kOriginalProgramName, "Old");
  f.store.Set(AgentFile::kOriginal, kAutoUpdateSection, "s22", "Check PROG_NAME");
  f.state.ShotsLeft = 2;  // no agent restart in this test
  RequestForceProbe(f.state, 2);
  EXPECT_TRUE(f.cycle.Tick());
  const RecordingHost& h = f.host;
  // The check question first, no download or install question, the notice at the end.
  std::vector<std::string> boxes;
  for (const std::string& e : h.log)
    if (e.compare(0, 8, "confirm ") == 0 || e.compare(0, 10, "attention ") == 0)
      boxes.push_back(e);
  const std::vector<std::string> expected = {"confirm 1 Conf Check Old<s24>",
                                             "attention 1 Attn <s16>"};
  EXPECT_EQ(boxes, expected) << h.Dump();
  // The check question is asked before the info file is downloaded.
  EXPECT_LT(h.At("confirm 1"), h.At("download 1"));
  EXPECT_TRUE(h.HasPrefix("setup "));
  EXPECT_TRUE(h.Has("wait 1000"));
  EXPECT_TRUE(h.Has("hide"));
  EXPECT_FALSE(h.HasPrefix("debug TestMode=")) << h.Dump();  // acted: no report
  // After the cycle, both CheckMode and AgentPhase are back at 0.
  EXPECT_EQ(f.state.CheckMode, 0);
  EXPECT_EQ(f.state.AgentPhase, 0);
}

TEST(UpdateCycle, InteractiveCheckRestartQuestion) {
  Fixture f;
  f.store.Set(Key::kInformFinish, "0");
  f.state.ShotsLeft = 2;
  RequestForceProbe(f.state, 2);
  f.cycle.Tick();
  EXPECT_TRUE(f.host.Has("confirm 1 Conf <s16><s17>")) << f.host.Dump();
}

// VersionNew "1" equals the installed version, so no offer passes. Each row expects one report box
// after the window is hidden: an error box for offline or download errors, otherwise an attention
// box. Test mode reports s21 even when offline.
TEST(UpdateCycle, InteractiveCheckWithoutAnOffer) {
  struct Case {
    const char* name;
    bool test_mode, connected, info_ok;
    const char* info_error;
    bool diagnostics;
    const char* debug;
    const char* box;
  } cases[] = {
      {"no connection", false, false, false, "Unable to open", false,
       "debug TestMode=FALSE InternetConnected=FALSE", "error 0 Err <s2><P><P>Offline."},
      {"download error", false, true, false, "File not Found!", false,
       "debug TestMode=FALSE InternetConnected=TRUE", "error 0 Err File not Found!"},
      {"nothing new", false, true, true, "", false,
       "debug TestMode=FALSE InternetConnected=TRUE", "attention 1 Attn <s21>"},
      {"nothing new, diagnostics", false, true, true, "", true,
       "debug TestMode=FALSE InternetConnected=TRUE",
       "attention 1 Attn <s21><P><P>(3 - New version is not higher then old version)   "},
      {"test mode offline", true, false, false, "Unable to open", false,
       "debug TestMode=TRUE InternetConnected=FALSE", "attention 1 Attn <s21>"},
      {"test mode, diagnostics", true, false, false, "x", true,
       "debug TestMode=TRUE InternetConnected=FALSE",
       "attention 1 Attn <s21><P><P>(0 - Error downloading .INFO file)   "},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.store.Set(Key::kVersionNew, "1");  // nothing higher on offer
    f.host.test_mode = c.test_mode;
    f.host.connected = c.connected;
    f.host.connection_error = "Offline.";
    f.host.download_ok[kDownloadInfo] = c.info_ok;
    f.host.info_error = c.info_error;
    f.host.diagnostics = c.diagnostics;
    RequestForceProbe(f.state, 2);
    f.cycle.Tick();
    const RecordingHost& h = f.host;
    EXPECT_TRUE(h.Has(c.debug)) << c.name << "\n" << h.Dump();
    EXPECT_TRUE(h.Has(c.box)) << c.name << "\n" << h.Dump();
    // The report box must follow "hide", so the main window is hidden first.
    EXPECT_LT(h.At("hide"), h.At(c.box)) << c.name;
    EXPECT_FALSE(h.HasPrefix("download 2")) << c.name;
  }
}

// Declining the check question still counts as the probe and resets CheckMode to 0.
TEST(UpdateCycle, DeclinedCheckQuestionCountsAsTheProbe) {
  Fixture f;
  f.host.answers = {false};
  RequestForceProbe(f.state, 2);
  f.cycle.Tick();
  EXPECT_TRUE(f.host.HasPrefix("confirm 1 ")) << f.host.Dump();
  EXPECT_FALSE(f.host.HasPrefix("download")) << f.host.Dump();
  EXPECT_EQ(f.Original("ProbeSecondsLast"), "100000");
  EXPECT_EQ(f.Original("Stamp"), "4");  // no offer was seen, none is recorded
  EXPECT_EQ(f.state.CheckMode, 0);
}

// The override slot makes a scheduled probe ask first. Here the interval is 10 seconds from a last
// probe at 0: a tick 5 seconds after the No asks nothing, and one 15 seconds after asks again.
TEST(UpdateCycle, AskBeforeProbeSlotAsksOnScheduledProbes) {
  Fixture f;
  f.host.overrides.Set(kSlotAskBeforeProbe, 1);
  f.host.answers = {false};
  // A positive timer count lets the tick reach the scheduled probe.
  f.state.AutoUpdateTimerCount = 5;
  f.store.Set(Key::kProbeSecondsInterval, "10");
  f.store.Set(Key::kProbeSecondsLast, "0");
  f.cycle.Tick();
  EXPECT_TRUE(f.host.Has("confirm 1 Conf <s22><s24>")) << f.host.Dump();
  EXPECT_FALSE(f.host.HasPrefix("download"));
  // The No stands until the next due probe, not the next tick.
  f.host.log.clear();
  f.host.now += 5;
  f.cycle.Tick();
  EXPECT_FALSE(f.host.HasPrefix("confirm")) << f.host.Dump();
  f.host.now += 10;
  f.host.answers = {false};
  f.cycle.Tick();
  EXPECT_TRUE(f.host.HasPrefix("confirm 1")) << f.host.Dump();
}

// While a question is open, a nested Tick returns false at once, writes nothing and leaves the
// timer count alone; the guard is cleared when the outer tick returns.
TEST(UpdateCycle, TickWhileAQuestionIsOpenDoesNothing) {
  Fixture f;
  RequestForceProbe(f.state, 2);
  f.host.answers = {false};
  int32_t count_during = 0;
  bool inner_ran = true;
  f.host.on_confirm = [&] {
    count_during = f.state.AutoUpdateTimerCount;
    const size_t entries = f.host.log.size();
    inner_ran = f.cycle.Tick();
    EXPECT_EQ(f.host.log.size(), entries);  // nothing written by the inner tick
    EXPECT_EQ(f.state.AutoUpdateTimerCount, count_during);
  };
  EXPECT_TRUE(f.cycle.Tick());
  EXPECT_FALSE(inner_ran);
  // The guard is released: the next tick runs.
  EXPECT_TRUE(f.cycle.Tick());
}

// The message box font is set before anything else. An interval of 0 disables scheduled probing
// after this one probe, and ShotsLeft moves from 1 to 0. The next tick posts the quit and sets it
// to -1 without downloading.
TEST(UpdateCycle, TickBookkeeping) {
  Fixture f;
  f.store.Set(AgentFile::kOriginal, "MsgBox", "FontName", "Arial");
  f.store.Set(AgentFile::kOriginal, "MsgBox", "FontSize", "9");
  f.store.Set(AgentFile::kOriginal, "MsgBox", "CharSet", "204");
  f.store.Set(Key::kProbeSecondsInterval, "0");  // probe once
  f.state.ShotsLeft = 1;
  f.state.AutoUpdateTimerCount = 0;
  f.host.download_ok[kDownloadInfo] = false;
  f.cycle.Tick();
  EXPECT_EQ(f.host.log.front(), "font Arial 9 204");
  EXPECT_TRUE(f.host.Has("debug AutoUpdateTimerCount=1"));
  EXPECT_TRUE(f.host.Has("debug ShotTimeStatus=2"));
  EXPECT_FALSE(f.state.ScheduledProbeEnabled);
  EXPECT_EQ(f.state.ShotsLeft, 0);
  EXPECT_FALSE(f.host.Has("post-quit"));
  f.host.log.clear();
  f.cycle.Tick();
  EXPECT_TRUE(f.host.Has("post-quit"));
  EXPECT_EQ(f.state.ShotsLeft, -1);
  EXPECT_TRUE(f.host.Has("debug ShotTimeStatus=0")) << f.host.Dump();
  EXPECT_FALSE(f.host.HasPrefix("download"));
}

// ---- Inform ----

TEST(UpdateCycle, AutoInform) {
  // Each row sets the inform name and whether download and display succeed. The installed version
  // moves to "2" only when the page was read and shown; refused names are never read.
  struct Case {
    const char* name;
    const char* inform_name;
    bool download_ok;
    bool shown;
    bool reads;
    const char* version;
  } cases[] = {
      {"page shown", "page.rtf", true, true, true, "2"},
      {"nothing to show", "page.rtf", true, false, true, "1"},
      {"download failed", "page.rtf", false, true, false, "1"},
      {"own file refused", "P.original", true, true, false, "1"},
      {"device refused", "NUL", true, true, false, "1"},
      {"path cut to its name", "..\\..\\page.rtf", true, true, true, "2"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.store.Set(Key::kAutoInform, "1");
    f.store.Set(Key::kNameOfInformFile, c.inform_name);
    f.store.Set(Key::kSizeOfInformFile, "10");
    f.store.Set(Key::kDownloadURL_INFORM, "http://vendor/new");
    f.store.Set(Key::kAutoInformW, "400");
    f.host.sizes["C:\\srv\\page.rtf"] = 10;
    // A size entry under each row's stored name lets the size check pass, so only the name rules
    // decide.
    f.host.sizes[std::string("C:\\srv\\") + StoredFileName(c.inform_name)] = 10;
    f.host.download_ok[kDownloadInform] = c.download_ok;
    f.host.inform_result = c.shown;
    // The expected body keeps the bar inside it, so only the first four bars split off header
    // fields.
    f.host.inform_content = "x|tok|a|b|{\\rtf1 Hello|there}";
    EXPECT_EQ(f.cycle.PerformAutoInform(), std::string(c.version) == "2") << c.name;
    const RecordingHost& h = f.host;
    EXPECT_EQ(h.Has("read C:\\Agent\\page.rtf"), c.reads) << c.name << h.Dump();
    if (c.reads) {
      // With AutoInformW "400" the box is expected at height 360 and width 400, with the inform
      // URL as its address.
      EXPECT_TRUE(h.Has("inform New Version|Download|0|360x400|http://vendor/new|"
                        "{\\rtf1 Hello|there}"))
          << c.name << h.Dump();
    }
    EXPECT_EQ(f.Original("VersionOriginal"), c.version) << c.name;
    EXPECT_TRUE(h.Has(std::string("trace PerformAutoInform() - END ") +
                      (std::string(c.version) == "2" ? "TRUE" : "FALSE")))
        << c.name;
    EXPECT_FALSE(h.HasPrefix("setup ")) << c.name;
    EXPECT_FALSE(h.HasPrefix("post-destroy")) << c.name;
  }
}

// With AutoInform on, the shot takes the inform path after its first step: a kind-3 download in
// phase 2, the page read and shown, and neither the update path nor the agent restart.
TEST(UpdateCycle, AnInformOfferTakesTheInformPath) {
  Fixture f;
  f.store.Set(Key::kAutoInform, "1");
  f.store.Set(Key::kNameOfInformFile, "page.rtf");
  f.store.Set(Key::kSizeOfInformFile, "10");
  f.host.sizes["C:\\srv\\page.rtf"] = 10;
  f.host.inform_content = "x|tok|a|b|Hello";
  f.cycle.PerformShot();
  const RecordingHost& h = f.host;
  EXPECT_LT(h.At("debug ==== PerformShot-1 ===="), h.At("trace PerformAutoInform() - START "));
  const std::vector<std::string> in_order = {
      "debug ==== PerformAutoInform-1 ====", "debug ==== PerformAutoInform-2 ====",
      "notify 41 1", "download 3 C:\\srv page.rtf phase 2", "notify 41 2",
      "debug ==== PerformAutoInform-3 ====", "read C:\\Agent\\page.rtf", "inform ",
      "debug ==== PerformAutoInform-4 ====", "trace PerformAutoInform() - END TRUE",
      "debug ==== PerformShot-2 ===="};
  int last = -1;
  for (const std::string& e : in_order) {
    EXPECT_GT(h.At(e), last) << e << "\n" << h.Dump();
    last = h.At(e);
  }
  EXPECT_FALSE(h.HasPrefix("trace PerformAutoUpdate")) << h.Dump();
  EXPECT_FALSE(h.HasPrefix("trace .. ReStartAutoUpdateExe")) << h.Dump();
}

// ---- A hostile information file ----

// Loads INI text the way the profile functions read it: "[section]" lines,
// "key=value" lines, the first of a repeated key counts, blanks around
// names and values dropped.
void LoadIni(MemoryStore& store, AgentFile file, const std::string& text) {
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const auto trim = [](std::string s) {
      const size_t b = s.find_first_not_of(" \t");
      const size_t e = s.find_last_not_of(" \t");
      // An all-blank string yields an empty result, since find_first_not_of returns npos.
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    line = trim(line);
    if (line.empty()) continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    // Sets a value only while the key reads "<missing>", which keeps the first of a repeated key.
    if (store.Get(file, section, key) == "<missing>")
      store.Set(file, section, key, trim(line.substr(eq + 1)));
  }
}

// Feeds malformed info files: empty, raw bytes, numbers too large for any integer, a value of 1
// MiB, broken section lines, and a name of 300 dots. Every file must still leave the probe time
// recorded and confine any setup or delete path to the agent folder.
TEST(UpdateCycle, HostileInformationFile) {
  std::string binary;
  for (int i = 1; i < 256; ++i) binary += static_cast<char>(i);
  const std::string long_value(1 << 20, 'A');
  const std::vector<std::string> files = {
      "",
      binary + binary,
      "[NewSetup]\nVersionNew=99999999999999999999999\nNameOfUpdateFile=" + long_value +
          "\nDownloadURL_UPDATE=C:\\srv\nSizeOfUpdateFile=-99999999999999999999\n",
      "[NewSetup]\nVersionNew=2\nStamp=5\nDownloadURL_UPDATE=C:\\srv\nNameOfUpdateFile=upd.exe\n"
      "SizeOfUpdateFile=100\nRunningProcess=" + long_value + "\nShutDownMethod=" + binary +
          "\n[General]\nAutoInform=" + long_value + "\n",
      "[NewSetup\nVersionNew=2\n[]\n=\n==\nStamp\n[AutoInform]\nAutoInformW=-2147483649\n",
      "[NewSetup]\nVersionNew=2\nStamp=5\nDownloadURL_UPDATE=C:\\srv\nNameOfUpdateFile=" +
          std::string(300, '.') + "\nSizeOfUpdateFile=100\n",
  };
  for (size_t i = 0; i < files.size(); ++i) {
    Fixture f;
    // Only the settings file's part stays; the information file is the hostile one.
    for (auto it = f.store.values.begin(); it != f.store.values.end();)
      it = std::get<0>(it->first) == AgentFile::kInfo ? f.store.values.erase(it) : std::next(it);
    LoadIni(f.store, AgentFile::kInfo, files[i]);
    // A product that is not running skips the shutdown waits, so a hostile process path or method
    // can only affect the name checks.
    f.host.product_running = false;
    f.state.ShotsLeft = 2;
    f.cycle.PerformShot();
    const RecordingHost& h = f.host;
    // A setup may appear only after the shot got past its first step.
    EXPECT_TRUE(h.Has("debug ==== PerformShot-1 ====") || !h.HasPrefix("setup ")) << i;
    // Whatever ran, ran from the agent's folder under a usable name.
    for (const std::string& e : h.log) {
      if (e.compare(0, 6, "setup ") == 0 || e.compare(0, 7, "delete ") == 0) {
        // The path is everything after the first blank of the log line, so it begins at the file
        // or deleted path.
        const std::string path = e.substr(e.find(' ') + 1);
        EXPECT_EQ(path.compare(0, f.host.folder.size(), f.host.folder), 0) << i << " " << e;
        EXPECT_LT(path.size(), 400u) << i;
      }
    }
    // Every file, readable or not, ends with the probe time written.
    EXPECT_EQ(f.Original("ProbeSecondsLast"), "100000") << i;
  }
}

}  // namespace
}  // namespace au
