// The real agent under Wine when a cycle does not run smoothly: the agent
// ended in the middle of a download, a user who says No, a stop request
// while the agent waits for the user to close the product, a product that
// takes seconds to close, a check request that arrives while the agent
// restarts itself after an update, and an agent in a folder it cannot
// write. Whatever happens, the product ends up updated exactly once, a
// decision of the user stands, and an agent is running afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent_cycle_scaffold.h"

namespace {

using cycle_e2e::CountOf;
using cycle_e2e::Drive;
using cycle_e2e::Eventually;
using cycle_e2e::Has;
using cycle_e2e::Scenario;
using cycle_e2e::Set;
using harness::FileExists;
using harness::ReadFile;
using harness::WinPath;

constexpr char kUpdated[] = "PerformAutoUpdate() - END    Result=TRUE";

// The last "GetOkToPerformAU = ..." of the trace (the text after the "= ").
std::string LastDecision(const std::string& trace) {
  const std::vector<std::string> all = cycle_e2e::Decisions(trace);
  return all.empty() ? std::string() : all.back();
}

// Names in the product folder that start with prefix.
std::vector<std::string> FilesStartingWith(const Scenario& s, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& n : s.FolderFiles())
    if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
  return out;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

TEST(AgentResilienceE2E, EndedMidDownloadResumesAndUpdatesOnce) {
  Scenario s("arkill");
  s.Write();
  // A slow line, so that the agent can be ended while the setup arrives.
  harness::HttpResource slow;
  slow.body = s.setup_bytes;
  slow.mode = harness::HttpResource::Mode::kTrickle;
  slow.trickle_piece = 2048;
  slow.trickle_pause_ms = 20;
  slow.last_modified = "Wed, 21 Oct 2026 07:28:00 GMT";
  s.Serve("update.exe", slow);
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();

  // Ended as a crash or a log-off ends it, once part of the setup is here.
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& n : FilesStartingWith(s, "update.exe."))
      if (harness::ReadFile(s.folder + "/" + n).size() >= 32 * 1024) return true;
    return false;
  }, 90)) << Joined(s.FolderFiles()) << s.Trace();
  ASSERT_EQ(Drive({"kill-window", s.x_class}).exit_code, 0);
  ASSERT_FALSE(FilesStartingWith(s, "update.exe.").empty()) << Joined(s.FolderFiles());
  EXPECT_FALSE(Has(s.Trace(), kUpdated));
  // Nothing was decided: the offer stays open.
  EXPECT_EQ(s.SettingsValue("Stamp"), "1") << s.Settings();
  const size_t requests_before = s.server.Requests().size();

  // The next start takes the offer up again and fetches only the rest.
  harness::HttpResource fast = slow;
  fast.mode = harness::HttpResource::Mode::kNormal;
  s.Serve("update.exe", fast);
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();
  ASSERT_TRUE(s.WaitTrace(kUpdated, 1, 90)) << s.Trace();
  bool resumed = false;
  const std::vector<harness::HttpRequestLog> log = s.server.Requests();
  for (size_t i = requests_before; i < log.size(); ++i)
    if (log[i].path == "/srv/update.exe" && log[i].method == "GET" &&
        log[i].range.compare(0, 6, "bytes=") == 0 && log[i].range.compare(0, 8, "bytes=0-") != 0)
      resumed = true;
  EXPECT_TRUE(resumed) << "the second download asked for the whole file again";
  EXPECT_EQ(CountOf(s.EngineLog(), "cmdline="), 1) << s.EngineLog();
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
  EXPECT_EQ(s.SettingsValue("Stamp"), "2") << s.Settings();
  EXPECT_TRUE(FilesStartingWith(s, "update.exe").empty()) << Joined(s.FolderFiles());
}

TEST(AgentResilienceE2E, ADeclinedOfferStaysClosedUntilANewStamp) {
  Scenario s("ardecl");
  Set(s.info, "NewSetup", "RequestConfirmationBeforeDownload", "1");
  s.Write();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();
  harness::Lines box = s.Box(s.ConfirmCaption(), "can be downloaded", "No");
  ASSERT_EQ(box.exit_code, 0) << box.raw << s.Trace();
  ASSERT_TRUE(s.WaitTrace("Offer recorded: declined")) << s.Trace();
  EXPECT_EQ(s.SettingsValue("Stamp"), "2") << s.Settings();

  // The next probe finds the same offer and asks nothing.
  ASSERT_EQ(s.Request(31, 1), "0");
  ASSERT_TRUE(s.WaitTrace("GetOkToPerformAU = ", 2)) << s.Trace();
  EXPECT_EQ(LastDecision(s.Trace()), "2 - Too early for retesting") << s.Trace();

  // A new stamp opens the question again.
  Set(s.info, "NewSetup", "Stamp", "3");
  s.WriteInfo();
  ASSERT_EQ(s.Request(31, 1), "0");
  box = s.Box(s.ConfirmCaption(), "can be downloaded", "No");
  ASSERT_EQ(box.exit_code, 0) << box.raw << s.Trace();
  ASSERT_TRUE(s.WaitTrace("Offer recorded: declined", 2)) << s.Trace();
  EXPECT_EQ(s.SettingsValue("Stamp"), "3") << s.Settings();
  EXPECT_EQ(s.EngineLog(), "");
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "100");
}

TEST(AgentResilienceE2E, AStopDuringTheCloseNoticeEndsTheAgentWithoutTheUpdate) {
  Scenario s("arstop");
  Set(s.info, "NewSetup", "ShutDownMethod", "Issue a Message Box");
  s.Write();
  s.StartProduct();
  ASSERT_TRUE(s.ProductRunning()) << ReadFile(s.product_log);
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();
  // The notice asks the user to close the product, who does not.
  harness::Lines notice = s.Box(s.AttentionCaption(), "Please close", "", 90);
  ASSERT_EQ(notice.exit_code, 0) << notice.raw << s.Trace();

  {
    harness::SelfDeleteLock lock;
    harness::RunWindowsProgram(s.agent_file, {"/STOP=0"}, 60);
    EXPECT_EQ(Drive({"--timeout", "30", "wait-gone-window", s.x_class}).exit_code, 0)
        << "the agent did not end\n" << s.Trace();
  }
  const std::string trace = s.Trace();
  EXPECT_TRUE(Has(trace, "Offer left open: quit requested")) << trace;
  EXPECT_FALSE(Has(trace, "PerformAutoUpdate-10")) << trace;
  EXPECT_EQ(s.EngineLog(), "") << "the update ran";
  EXPECT_TRUE(s.ProductRunning()) << ReadFile(s.product_log);
  EXPECT_EQ(s.SettingsValue("Stamp"), "1") << s.Settings();
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "100") << s.Settings();
  EXPECT_TRUE(FilesStartingWith(s, "update.exe").empty()) << Joined(s.FolderFiles());
}

TEST(AgentResilienceE2E, AProductThatTakesSecondsToCloseIsUpdatedAndStartedAgain) {
  cycle_e2e::FolderOptions where;
  where.blank_in_folder = true;
  Scenario s("arslow", where);
  // Saves its state for three seconds after the close request, then
  // destroys its window as ordinary programs do.
  s.product_args = "/closetime=3000";
  s.Write();
  s.StartProduct();
  ASSERT_TRUE(s.ProductRunning()) << ReadFile(s.product_log);
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();
  ASSERT_TRUE(s.WaitTrace(kUpdated, 1, 90)) << s.Trace();
  const std::string product = ReadFile(s.product_log);
  EXPECT_TRUE(Has(product, "closing")) << product;
  EXPECT_EQ(s.ProductExitCode(), 11) << ReadFile(s.product_log);
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
  // Stopped by the cycle, so started again.
  EXPECT_TRUE(Eventually([&] { return Has(ReadFile(s.restart_log), "ready pid="); }))
      << "product not started again\n" << s.Trace();
}

TEST(AgentResilienceE2E, ACheckDuringTheAgentRestartLeavesAnAgentRunning) {
  Scenario s("arrest");
  s.Write();
  harness::SelfDeleteLock lock;
  ASSERT_TRUE(s.StartAgent()) << s.Trace();
  ASSERT_EQ(s.Request(31, 1), "0");
  // After the update the agent hands over to a fresh one, which waits ten
  // seconds before it writes its X_ copy; a check arrives meanwhile.
  ASSERT_TRUE(s.WaitTrace(".. PostMessage(WM_DESTROY)", 1, 90)) << s.Trace();
  const int ends_before = CountOf(s.Trace(), "CreateAndRun_X_Exe() --- End");
  harness::RunWindowsProgram(s.agent_file, {"/TEST=1"}, 120);

  // Both plain agents are done, and the one the restart made runs (only it
  // carries the override list).
  ASSERT_TRUE(Eventually([&] {
    return CountOf(s.Trace(), "CreateAndRun_X_Exe() --- End") >= ends_before + 2;
  }, 120)) << s.Trace();
  EXPECT_TRUE(Eventually([&] {
    return Has(s.Trace(), "TRANSIENTx=") &&
           Drive({"count-windows", s.x_class}).Get("count") == "1";
  }, 60)) << "no agent left running\n" << s.Trace();
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
}

// Makes a folder take no new file (existing files stay writable), and
// gives it back at the end.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const std::string& folder) : folder_(folder) {
    ok_ = std::system(("chattr +i '" + folder_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~ImmutableFolder() {
    if (ok_) std::system(("chattr -i '" + folder_ + "'").c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string folder_;
  bool ok_ = false;
};

TEST(AgentResilienceE2E, AnAgentInAFolderItCannotWriteSaysSo) {
  Scenario s("arro");
  s.Write();
  // The trace is there before: the folder takes no new file, not even that.
  harness::WriteFile(s.trace_file, "");
  ImmutableFolder locked(s.folder);
  if (!locked.ok()) GTEST_SKIP() << "this file system cannot make a folder read-only for root";

  harness::RunWindowsProgram(s.agent_file, {}, 60);
  const std::string expected = "Agent folder not writable: " + WinPath(s.folder);
  EXPECT_TRUE(Eventually([&] { return Has(s.Trace(), expected); }, 30)) << s.Trace();
  EXPECT_EQ(CountOf(s.Trace(), "Agent folder not writable"), 1) << s.Trace();
  EXPECT_FALSE(FileExists(s.x_file));

  harness::ProgramResult view =
      harness::RunWindowsProgram(harness::WinBin("agentview.exe"), {WinPath(s.agent_file)}, 60);
  EXPECT_TRUE(Has(view.output, "AgentFolderWritable=FALSE")) << view.output;
}

}  // namespace
