// The real agent's update cycle under Wine: the plain agent starts its X_
// copy, a probe fetches the ".INFO" file from the test server (or a local
// folder), the decision, the questions, the download and its token check,
// the product stand-in stopped by the offered method, the update setup's
// engine (testengine) run, the new version recorded, the product and the
// agent started again.
#include <gtest/gtest.h>

#include <time.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "agent_cycle_scaffold.h"
#include "package_writer.h"

namespace {

using cycle_e2e::CountOf;
using cycle_e2e::Drive;
using cycle_e2e::Eventually;
using cycle_e2e::Has;
using cycle_e2e::Decisions;
using cycle_e2e::Scenario;
using cycle_e2e::Set;
using harness::FileExists;
using harness::ReadFile;
using harness::WinPath;


// The engine's logged command line ("" before it ran).
std::string EngineCommandLine(const Scenario& s) {
  const std::string log = s.EngineLog();
  const size_t at = log.find("cmdline=");
  if (at == std::string::npos) return "";
  return log.substr(at + 8, log.find_first_of("\r\n", at) - at - 8);
}

bool EngineRan(const Scenario& s) {
  return Eventually([&] { return Has(s.EngineLog(), "\nend\r\n"); }, 60);
}

// A box's text as the driver reads it: questions and notices the user
// did not ask for (mode 0) carry their caption as a heading.
std::string Headed(const std::string& caption, const std::string& message) {
  return caption + "\\r\\n\\r\\n" + message + "\\r\\n";
}

constexpr char kUpdated[] = "PerformAutoUpdate() - END    Result=TRUE";
constexpr char kNotUpdated[] = "PerformAutoUpdate() - END    Result=FALSE";

// A stop far away keeps a completed update from restarting the agent.
constexpr long kManyTicks = 100000;

TEST(AgentCycleE2E, SilentScheduledUpdateStopsRunsRecordsAndRestarts) {
  cycle_e2e::FolderOptions where;
  where.blank_in_folder = true;  // program paths the agent starts hold a blank
  Scenario s("acsilent", where);
  Set(s.settings, "OriginalSetup", "ProbeSecondsInterval", "3600");  // due since long ago
  s.Write();
  s.StartProduct();
  ASSERT_TRUE(s.ProductRunning()) << ReadFile(s.product_log);
  s.StartListener();
  ASSERT_NE(s.listener_window, 0) << ReadFile(s.listener_log);
  {
    // The agent ends itself after the update: its self-deletion takes turns.
    harness::SelfDeleteLock lock;
    ASSERT_TRUE(s.StartAgent({"/WM_MSG=" + std::to_string(s.listener_window) + ":" +
                              std::to_string(cycle_e2e::kNotifyMessage)}))
        << s.Trace();

    ASSERT_TRUE(s.WaitTrace("GetOkToPerformAU = ")) << s.Trace();
    std::string trace = s.Trace();
    EXPECT_EQ(Decisions(trace), std::vector<std::string>{"6 - OK"}) << trace;
    // The probe comes with the fourth tick, about four seconds after the
    // copy's window, never before the third.
    const int started = cycle_e2e::TraceSecondOf(trace, " X WinMain");
    const int probed =
        cycle_e2e::TraceSecondOf(trace, "Download START: " + s.server.Url("/srv") + "\\acsilent.INFO");
    ASSERT_GE(started, 0) << trace;
    ASSERT_GE(probed, 0) << trace;
    EXPECT_GE(probed - started, 3) << trace;
    EXPECT_LE(probed - started, 9) << trace;

    // "Using WM_CLOSE": the product got the close request and ended by it.
    ASSERT_TRUE(Eventually([&] { return !s.ProductRunning(); }, 60)) << s.Trace();
    EXPECT_EQ(s.ProductExitCode(), 11) << ReadFile(s.product_log);
    EXPECT_TRUE(Has(ReadFile(s.product_log), "WM_CLOSE wParam=15 lParam=255")) << ReadFile(s.product_log);

    ASSERT_TRUE(EngineRan(s)) << s.Trace();
    const std::string cmd = EngineCommandLine(s);
    EXPECT_TRUE(Has(cmd, " /OriginalInfoFile=\"" + WinPath(s.info_file) + "\"")) << cmd;
    EXPECT_TRUE(Has(cmd + " ", " /AutoUpdateProg ")) << cmd;
    EXPECT_TRUE(Has(s.EngineLog(), "\nshow=0\r\n")) << "a background update runs hidden\n"
                                                    << s.EngineLog();

    ASSERT_TRUE(s.WaitTrace(kUpdated)) << s.Trace();
    EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
    EXPECT_EQ(s.SettingsValue("Stamp"), "2") << s.Settings();
    EXPECT_NE(s.SettingsValue("ReAskSecondsLast"), "0") << s.Settings();
    EXPECT_NE(s.SettingsValue("ProbeSecondsLast"), "0") << s.Settings();
    EXPECT_FALSE(FileExists(s.folder + "/update.exe")) << "the downloaded setup is deleted";

    // The product is started again (by its bare path, so it reads its
    // arguments from the file beside it).
    EXPECT_TRUE(Eventually([&] { return Has(ReadFile(s.restart_log), "ready pid="); }))
        << "product not started again\n" << s.Trace();

    // The agent hands over to a fresh one and ends.
    ASSERT_TRUE(s.WaitTrace(".. PostMessage(WM_DESTROY)")) << s.Trace();
    trace = s.Trace();
    EXPECT_TRUE(Has(trace, ".. WinExec - \"" + WinPath(s.agent_file) +
                               "\" /_ZZ=99 /WAIT=10 /TRANSIENT=|255|255|255|255|255|255|255|255|"))
        << trace;
    EXPECT_EQ(Drive({"--timeout", "30", "wait-gone-window", s.x_class}).exit_code, 0) << s.Trace();
  }

  // Observers heard each step begin and end, in order.
  const std::string heard = ReadFile(s.listener_log);
  size_t at = 0;
  for (const char* n : {"40 lParam=1", "40 lParam=2", "41 lParam=1", "41 lParam=2", "42 lParam=1",
                        "42 lParam=2"}) {
    const size_t next = heard.find(std::string("MSG 32777 wParam=") + n, at);
    EXPECT_NE(next, std::string::npos) << "notification " << n << " missing or out of order\n" << heard;
    if (next != std::string::npos) at = next;
  }

  // Ten seconds later the fresh agent's copy is running.
  harness::Lines back = Drive({"--timeout", "40", "wait-window", s.x_class}, 90);
  EXPECT_EQ(back.exit_code, 0) << back.raw << s.Trace();
  EXPECT_TRUE(s.WaitTrace("Create X_ File ", 2)) << s.Trace();
}

// ---- Download and install questions ---------------------------------------

struct QuestionCase {
  const char* label;
  const char* tag;
  const char* download_answer;
  const char* install_answer;  // "" = the install question must not come
  bool updates;
};

void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.label; }

class AgentCycleQuestionsE2E : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(AgentCycleQuestionsE2E, AnswersDecideAndAreNotAskedAgain) {
  const QuestionCase& c = GetParam();
  Scenario s(c.tag);
  Set(s.info, "NewSetup", "RequestConfirmationBeforeDownload", "1");
  Set(s.info, "NewSetup", "RequestConfirmationBeforeInstall", "1");
  s.Write();
  s.StartProduct();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();
  const std::string offered = std::string("Offered ") + c.tag;

  // While the question is open nothing is recorded: an agent ended now
  // must offer the update again.
  ASSERT_EQ(s.Box(s.ConfirmCaption(), "can be downloaded", "").exit_code, 0) << s.Trace();
  EXPECT_EQ(s.SettingsValue("Stamp"), "1") << s.Settings();
  EXPECT_EQ(s.SettingsValue("ReAskSecondsLast"), "0") << s.Settings();
  harness::Lines download = s.Box(s.ConfirmCaption(), "can be downloaded", c.download_answer);
  ASSERT_EQ(download.exit_code, 0) << download.raw << s.Trace();
  EXPECT_EQ(download.Get("text"),
            Headed(s.ConfirmCaption(), "A new version of " + offered +
                                           " can be downloaded.\\r\\nDownload it now? You will be "
                                           "asked before it is installed."));
  EXPECT_EQ(download.Get("buttons"), "Yes|No");

  if (*c.install_answer) {
    harness::Lines install = s.Box(s.ConfirmCaption(), "update is here", c.install_answer);
    ASSERT_EQ(install.exit_code, 0) << install.raw << s.Trace();
    EXPECT_EQ(install.Get("text"),
              Headed(s.ConfirmCaption(), "The " + offered + " update is here. Install it now?"));
    EXPECT_EQ(install.Get("buttons"), "Yes|No");
  }

  if (c.updates) {
    ASSERT_TRUE(EngineRan(s)) << s.Trace();
    ASSERT_TRUE(s.WaitTrace(kUpdated)) << s.Trace();
    EXPECT_EQ(s.ProductExitCode(), 11);
    EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
    EXPECT_EQ(s.SettingsValue("Stamp"), "2") << s.Settings();
    return;
  }
  ASSERT_TRUE(s.WaitTrace(kNotUpdated)) << s.Trace();
  // The answer is recorded: this offer is not asked again.
  EXPECT_EQ(s.SettingsValue("Stamp"), "2") << s.Settings();
  EXPECT_NE(s.SettingsValue("ReAskSecondsLast"), "0") << s.Settings();
  EXPECT_TRUE(s.ProductRunning()) << "a declined update stops nothing\n" << ReadFile(s.product_log);
  EXPECT_FALSE(Has(ReadFile(s.product_log), "WM_CLOSE")) << ReadFile(s.product_log);
  EXPECT_EQ(s.EngineLog(), "") << "a declined update runs nothing";
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "100") << s.Settings();

  // The next probe finds the same stamp: no question this time.
  ASSERT_EQ(s.Request(31, 1), "0");
  ASSERT_TRUE(s.WaitTrace("GetOkToPerformAU = ", 2)) << s.Trace();
  const std::string trace = s.Trace();
  EXPECT_EQ(Decisions(trace), (std::vector<std::string>{"6 - OK", "2 - Too early for retesting"}))
      << trace;
  EXPECT_EQ(CountOf(trace, "PerformAutoUpdate() - START"), 1) << trace;
}

INSTANTIATE_TEST_SUITE_P(
    AgentCycleE2E, AgentCycleQuestionsE2E,
    ::testing::Values(QuestionCase{"YesYes", "acqyy", "Yes", "Yes", true},
                      QuestionCase{"DownloadNo", "acqn", "No", "", false},
                      QuestionCase{"InstallNo", "acqyn", "Yes", "No", false}),
    [](const ::testing::TestParamInfo<QuestionCase>& i) { return std::string(i.param.label); });

// ---- Interactive check ----------------------------------------------------

TEST(AgentCycleE2E, InteractiveCheckAsksFirstThenNoDownloadQuestionAndTellsTheEnd) {
  Scenario s("acchk");
  Set(s.settings, "OriginalSetup", "ProbeSecondsInterval", "-1");  // no scheduled probe
  Set(s.info, "NewSetup", "RequestConfirmationBeforeDownload", "1");
  Set(s.info, "NewSetup", "RequestConfirmationBeforeInstall", "1");
  Set(s.info, "NewSetup", "RestartProcess", "0");
  s.Write();
  s.StartProduct();
  ASSERT_TRUE(s.StartAgent()) << s.Trace();
  ASSERT_EQ(s.Request(30, kManyTicks), "0");
  ASSERT_EQ(s.Request(31, 2), "0");

  harness::Lines check = s.Box(s.ConfirmCaption(), "Look for an update", "");
  ASSERT_EQ(check.exit_code, 0) << check.raw << s.Trace();
  EXPECT_EQ(check.Get("text"), "Look for an update of Installed acchk\\r\\nat its update site\\r\\nnow?");
  EXPECT_EQ(check.Get("buttons"), "Yes|No");
  EXPECT_EQ(Decisions(s.Trace()), std::vector<std::string>{}) << "the question comes before the probe";
  ASSERT_EQ(s.Box(s.ConfirmCaption(), "Look for an update", "Yes").exit_code, 0);

  // No download or install question: the update runs and its end is told,
  // although the offer does not ask for that.
  harness::Lines finish = s.Box(s.AttentionCaption(), "has been updated", "OK", 60);
  ASSERT_EQ(finish.exit_code, 0) << finish.raw << s.Trace();
  EXPECT_EQ(finish.Get("text"), "Offered acchk has been updated.");
  EXPECT_TRUE(EngineRan(s)) << s.Trace();
  ASSERT_TRUE(s.WaitTrace(kUpdated)) << s.Trace();
  EXPECT_EQ(Decisions(s.Trace()), std::vector<std::string>{"6 - OK"}) << s.Trace();
  EXPECT_EQ(s.ProductExitCode(), 11);
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
  s.CloseAgent();
  EXPECT_EQ(ReadFile(s.restart_log), "") << "RestartProcess 0: the product stays closed";
}

// ---- A setup with the wrong token -----------------------------------------

TEST(AgentCycleE2E, WrongTokenIsShownAndNothingIsTouched) {
  Scenario s("actoken");
  s.setup_token = "Token of somebody else";
  s.Write();
  s.StartProduct();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();

  harness::Lines box = s.Box(s.ErrorCaption(), "Bad Secret Token!", "OK");
  ASSERT_EQ(box.exit_code, 0) << box.raw << s.Trace();
  EXPECT_EQ(box.Get("text"), Headed(s.ErrorCaption(), "Bad Secret Token!"));
  ASSERT_TRUE(s.WaitTrace(kNotUpdated)) << s.Trace();
  EXPECT_TRUE(Has(s.Trace(), "ERROR: Bad Secret Token!")) << s.Trace();
  EXPECT_TRUE(s.ProductRunning());
  EXPECT_FALSE(Has(ReadFile(s.product_log), "WM_CLOSE")) << ReadFile(s.product_log);
  EXPECT_EQ(s.EngineLog(), "");
  EXPECT_FALSE(FileExists(s.folder + "/update.exe")) << "the setup with the wrong token is deleted";
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "100") << s.Settings();
}

// ---- Shut-down methods ----------------------------------------------------

struct StopCase {
  const char* label;
  const char* tag;
  const char* method;
  const char* product_line;  // what the product logged ("" = no message reached it)
  int exit_code;             // the product's; -1 = it keeps running
  bool restarted;
  bool waits;                // the one-second wait for the product's end
  bool local;                // the update location is a local folder
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class AgentCycleStopE2E : public ::testing::TestWithParam<StopCase> {};

TEST_P(AgentCycleStopE2E, ProductIsStoppedByTheMethodAndTheSetupRuns) {
  const StopCase& c = GetParam();
  Scenario s(c.tag);
  s.local_update_url = c.local;
  Set(s.info, "NewSetup", "ShutDownMethod", c.method);
  s.Write();
  s.StartProduct();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();

  ASSERT_TRUE(EngineRan(s)) << s.Trace();
  ASSERT_TRUE(s.WaitTrace(kUpdated)) << s.Trace();
  const std::string trace = s.Trace();
  EXPECT_TRUE(Has(trace, "Shut Down Process() - START  (" + WinPath(s.product_file) +
                             ")  Method: " + c.method))
      << trace;
  const std::string log = ReadFile(s.product_log);
  if (c.exit_code < 0) {
    EXPECT_TRUE(s.ProductRunning()) << log;
    EXPECT_FALSE(Has(log, "WM_CLOSE") || Has(log, "WM_QUIT")) << "nothing was sent\n" << log;
  } else {
    EXPECT_TRUE(Eventually([&] { return !s.ProductRunning(); })) << log;
    EXPECT_EQ(s.ProductExitCode(), c.exit_code) << ReadFile(s.product_log);
    if (*c.product_line) {
      EXPECT_TRUE(Has(log, c.product_line)) << log;
    }
  }
  if (c.waits) {
    EXPECT_GE(cycle_e2e::TraceSecondOf(trace, "Shut Down Process() - END") -
                  cycle_e2e::TraceSecondOf(trace, "Shut Down Process() - START"),
              1)
        << "a method other than \"Don't Shut Down\" waits a second for the end\n" << trace;
  }
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
  if (c.local) {
    EXPECT_TRUE(s.server.Requests().empty()) << "a local update location needs no HTTP";
  }

  if (c.restarted) {
    EXPECT_TRUE(Eventually([&] { return Has(ReadFile(s.restart_log), "ready pid="); })) << trace;
  } else {
    s.CloseAgent();
    EXPECT_EQ(ReadFile(s.restart_log), "") << "a product that was not stopped is not started again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    AgentCycleE2E, AgentCycleStopE2E,
    ::testing::Values(
        StopCase{"WmQuit", "acquit", "Using WM_QUIT", "WM_QUIT wParam=15 lParam=255", 12, true, false, false},
        StopCase{"Terminate", "acterm", "Using Terminate Process", "", 0, true, false, false},
        StopCase{"DontShutDown", "acdont", "Don't Shut Down", "", -1, false, false, true},
        StopCase{"Misspelt", "acmiss", "using WM_CLOSE", "", -1, false, true, false}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.label); });

TEST(AgentCycleE2E, MessageBoxMethodRepeatsItsNoticeUntilTheProductIsClosed) {
  Scenario s("acmbox");
  Set(s.info, "NewSetup", "ShutDownMethod", "Issue a Message Box");
  s.Write();
  s.StartProduct();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();

  const std::string notice =
      Headed(s.AttentionCaption(), "Please close acmboxprod.exe so that the update can go on.");
  harness::Lines first = s.Box(s.AttentionCaption(), "Please close", "OK");
  ASSERT_EQ(first.exit_code, 0) << first.raw << s.Trace();
  EXPECT_EQ(first.Get("text"), notice);
  // The product still runs: the notice comes again.
  harness::Lines again = s.Box(s.AttentionCaption(), "Please close", "");
  ASSERT_EQ(again.exit_code, 0) << again.raw << s.Trace();
  EXPECT_EQ(again.Get("text"), notice);
  EXPECT_EQ(s.EngineLog(), "") << "the setup waits for the product";

  ASSERT_EQ(Drive({"post", s.product_class, "16", "0", "0"}).exit_code, 0);
  EXPECT_EQ(s.ProductExitCode(), 11);
  harness::Lines last = s.Box(s.AttentionCaption(), "Please close", "OK");
  ASSERT_EQ(last.exit_code, 0) << last.raw;
  ASSERT_TRUE(EngineRan(s)) << s.Trace();
  ASSERT_TRUE(s.WaitTrace(kUpdated)) << s.Trace();
  EXPECT_FALSE(Has(ReadFile(s.product_log), "WM_CLOSE wParam=15")) << "the agent itself sent nothing";
  EXPECT_TRUE(Eventually([&] { return Has(ReadFile(s.restart_log), "ready pid="); }))
      << "stopped while the agent waited: started again\n" << s.Trace();
}

// ---- Test mode from the registry ------------------------------------------

// Sets the user's AutoUpdate test-mode values for the life of the object.
class TestModeValues {
 public:
  explicit TestModeValues(const std::string& url) {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    static const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    char date[32];
    snprintf(date, sizeof date, "%02d-%s-%04d", t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900);
    Put("TestMode", "1");
    Put("TestModeDate", date);
    Put("TestModeURL", url);
  }
  ~TestModeValues() {
    harness::RunWindowsProgram("reg", {"delete", kKey, "/f"}, 60);
  }

 private:
  static constexpr const char* kKey = "HKCU\\Software\\Delvanor\\Tarsen\\AutoUpdate";
  void Put(const std::string& name, const std::string& value) {
    harness::ProgramResult r = harness::RunWindowsProgram(
        "reg", {"add", kKey, "/v", name, "/t", "REG_SZ", "/d", value, "/f"}, 60);
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
};

TEST(AgentCycleE2E, TestModeFetchesFromTheLocalFolderOnly) {
  Scenario s("actest");
  s.Write();
  TestModeValues values(WinPath(s.server_folder));
  s.StartProduct();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();

  ASSERT_TRUE(EngineRan(s)) << s.Trace();
  ASSERT_TRUE(s.WaitTrace(kUpdated)) << s.Trace();
  const std::string trace = s.Trace();
  EXPECT_TRUE(Has(trace, "TestMode=TRUE")) << trace;
  EXPECT_TRUE(Has(trace, "Download START: " + WinPath(s.server_folder) + "\\actest.INFO")) << trace;
  EXPECT_TRUE(s.server.Requests().empty()) << "test mode fetches from files only";
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
}

// ---- A hostile information file -------------------------------------------

TEST(AgentCycleE2E, HostileUpdateFileNameStaysInTheAgentFolder) {
  cycle_e2e::FolderOptions where;
  where.subfolders = "a/b";
  Scenario s("achost", where);
  s.update_file = "x.exe";
  Set(s.info, "NewSetup", "NameOfUpdateFile", "..\\..\\x.exe");
  s.Write();
  // A setup the offer points at, two levels up: it must be neither run,
  // nor replaced, nor deleted.
  packwriter::PackageSpec outside;
  outside.stub = ReadFile(harness::WinBin("stub.exe"));
  outside.web.update_token = cycle_e2e::kToken;
  outside.entries.push_back(packwriter::File(
      "testengine.exe*/TE_LOG=" + WinPath(s.logs + "/outside.log"),
      ReadFile(harness::WinBin("testengine.exe"))));
  std::string err;
  const std::string outside_bytes = packwriter::BuildPackage(outside, &err);
  ASSERT_FALSE(outside_bytes.empty()) << err;
  ASSERT_TRUE(harness::WriteFile(s.root / "x.exe", outside_bytes));
  const auto listing = [&] {
    std::vector<std::string> r = harness::FolderEntries(s.root.path());
    for (const std::string& n : harness::FolderEntries(s.root / "a")) r.push_back("a/" + n);
    for (const std::string& n : harness::FolderEntries(s.server_folder)) r.push_back("update/" + n);
    return std::set<std::string>(r.begin(), r.end());
  };
  const std::set<std::string> before = listing();

  s.StartProduct();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> d = Decisions(s.Trace());
    return (!d.empty() && d[0] != "6 - OK") || Has(s.Trace(), "PerformAutoUpdate() - END");
  }, 60)) << s.Trace();
  s.CloseAgent();

  EXPECT_EQ(ReadFile(s.root / "x.exe"), outside_bytes) << "the file outside was replaced or deleted";
  EXPECT_FALSE(FileExists(s.logs + "/outside.log")) << "the file outside was run";
  EXPECT_EQ(listing(), before) << "something was written outside the agent folder\n" << s.Trace();
}

}  // namespace
