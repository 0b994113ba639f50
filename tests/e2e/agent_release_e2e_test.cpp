// What a publisher's release meets in the field, with the real agent under
// Wine: a third-party installer as the update's engine (counted by its exit
// code when the update setup says so, and told apart when not), an older
// release served under the new release's name, and a staged rollout that
// reaches only the installations whose bucket lies below its percentage.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent_cycle_scaffold.h"
#include "harness/wine.h"
#include "package/publisher_sig.h"
#include "package_writer.h"
#include "publisher_crypto.h"

namespace {

using cycle_e2e::CountOf;
using cycle_e2e::Decisions;
using cycle_e2e::Has;
using cycle_e2e::Scenario;
using cycle_e2e::Set;
using harness::FileExists;
using harness::ReadFile;
using harness::WinBin;
using harness::WinPath;

constexpr long kManyTicks = 100000;
constexpr char kUpdated[] = "PerformAutoUpdate() - END    Result=TRUE";
constexpr char kNotUpdated[] = "PerformAutoUpdate() - END    Result=FALSE";

std::string Sha256Hex(const std::string& path) {
  pubsig::Bytes32 digest{};
  std::string error;
  EXPECT_TRUE(pubcrypto::Sha256File(path, &digest, &error)) << error;
  return pubsig::Sha256Hex(digest);
}

// Serves `setup` as the update and offers exactly its size.
void OfferSetup(Scenario& s, const std::string& setup) {
  s.setup_bytes = setup;
  s.Serve(s.update_file, setup);
  Set(s.info, "NewSetup", "SizeOfUpdateFile", std::to_string(setup.size()));
  s.WriteInfo();
}

std::string BuildSetup(packwriter::PackageSpec spec) {
  spec.stub = ReadFile(WinBin("stub.exe"));
  spec.web.update_token = cycle_e2e::kToken;
  std::string error;
  const std::string bytes = packwriter::BuildPackage(spec, &error);
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

// ---- A third-party installer as the engine --------------------------------

// An installer made by makensis: silent, writes a file into the folder of
// the program that started it (the agent's, so the product's), and ends
// with the given code. It knows nothing of the completion atom.
std::string NsisInstaller(const std::string& dir, int exit_code) {
  const std::string script = dir + "/engine.nsi";
  harness::WriteFile(script,
                     "Unicode true\n"
                     "!include FileFunc.nsh\n"
                     "Name \"Third-party engine\"\n"
                     "OutFile \"" + dir + "/nsis_engine.exe\"\n"
                     "SilentInstall silent\n"
                     "RequestExecutionLevel user\n"
                     "Section\n"
                     "  ${GetParameters} $R0\n"
                     "  ${GetOptions} $R0 \"/OriginExe=\" $R1\n"
                     "  ${GetParent} $R1 $R2\n"
                     "  FileOpen $0 \"$R2\\nsis_installed.txt\" w\n"
                     "  FileWrite $0 \"installed by the third-party engine\"\n"
                     "  FileClose $0\n"
                     "  SetErrorLevel " + std::to_string(exit_code) + "\n"
                     "SectionEnd\n");
  const std::string cmd = "makensis -V2 '" + script + "' >'" + dir + "/makensis.log' 2>&1";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir + "/makensis.log");
  return ReadFile(dir + "/nsis_engine.exe");
}

struct EngineCase {
  const char* name;
  const char* tag;
  bool nsis;                // else the test engine, without removing the atom
  int exit_code;            // the engine's
  const char* count_codes;  // --count-exit-codes of the update setup ("" = none)
  bool counted;
  const char* why;          // the trace line of a run that did not count
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class EngineContractE2E : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineContractE2E, RunCountsOnlyAsTheUpdateSetupSays) {
  const EngineCase& c = GetParam();
  Scenario s(c.tag);
  s.Write();
  packwriter::PackageSpec spec;
  if (c.nsis) {
    spec.entries.push_back(packwriter::File("setup.exe* /S", NsisInstaller(s.logs, c.exit_code)));
  } else {
    spec.entries.push_back(packwriter::File(
        "testengine.exe*/TE_LOG=" + WinPath(s.engine_log) + " /TE_EXIT=" +
            std::to_string(c.exit_code),
        ReadFile(WinBin("testengine.exe"))));
  }
  if (*c.count_codes) spec.web.success_exit_codes = std::string(c.count_codes);
  OfferSetup(s, BuildSetup(spec));

  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();
  ASSERT_TRUE(s.WaitTrace("PerformAutoUpdate() - END", 1, 90)) << s.Trace();
  const std::string trace = s.Trace();
  EXPECT_TRUE(Has(trace, c.counted ? kUpdated : kNotUpdated)) << trace;
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), c.counted ? "101" : "100") << s.Settings();
  if (c.nsis) {
    EXPECT_TRUE(FileExists(s.folder + "/nsis_installed.txt")) << "the installer ran";
  }
  if (*c.why) {
    EXPECT_TRUE(Has(trace, c.why)) << trace;
  }
  if (c.counted) {
    EXPECT_FALSE(Has(trace, "Run did not count")) << trace;
  }
  s.CloseAgent();
}

INSTANTIATE_TEST_SUITE_P(
    AgentReleaseE2E, EngineContractE2E,
    ::testing::Values(
        EngineCase{"NsisCountedByExitCode", "arnsis", true, 0, "0", true, ""},
        EngineCase{"NsisFailedExitCode", "arnsisf", true, 2, "0,3010", false,
                   "Run did not count: the engine ended without removing the completion atom, "
                   "and its exit code 2 is not one of 0,3010"},
        EngineCase{"AtomLeftInPlace", "aratom", false, 0, "", false,
                   "Run did not count: the engine ended without removing the completion atom "
                   "(exit code 0)"}),
    [](const ::testing::TestParamInfo<EngineCase>& i) { return std::string(i.param.name); });

// ---- An older release under the new name ----------------------------------

// Both releases carry the product's token and are the publisher's own; the
// offer names the SHA-256 of the new one, and the old one is refused before
// it can roll the product back.
TEST(AgentReleaseE2E, OlderReleaseUnderTheNewNameIsRefused) {
  Scenario s("arold");
  s.Write();
  packwriter::PackageSpec old_release;
  old_release.entries.push_back(packwriter::File(
      "testengine.exe*/TE_LOG=" + WinPath(s.engine_log) + " /TE_ATOM",
      ReadFile(WinBin("testengine.exe"))));
  old_release.entries.push_back(packwriter::File("payload.txt", "release 1"));
  packwriter::PackageSpec new_release = old_release;
  new_release.entries.back() = packwriter::File("payload.txt", "release 2");
  const std::string new_path = s.logs + "/new_release.exe";
  harness::WriteFile(new_path, BuildSetup(new_release));
  Set(s.info, "NewSetup", "SHA256OfUpdateFile", Sha256Hex(new_path));
  OfferSetup(s, BuildSetup(old_release));

  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();
  harness::Lines box = s.Box(s.ErrorCaption(), "Bad Secret Token!", "OK");
  EXPECT_EQ(box.exit_code, 0) << box.raw << s.Trace();
  ASSERT_TRUE(s.WaitTrace("PerformAutoUpdate() - END")) << s.Trace();
  const std::string trace = s.Trace();
  EXPECT_TRUE(Has(trace, "SHA-256 of update.exe differs from the offer's")) << trace;
  EXPECT_EQ(ReadFile(s.engine_log), "") << "the older release ran";
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "100");
  EXPECT_FALSE(FileExists(s.folder + "/update.exe")) << "the refused file is deleted";
  s.CloseAgent();
}

// ---- Staged rollouts -------------------------------------------------------

// Requests for the update setup; with bodies_only, only those that carried
// more than the size query's first byte.
int UpdateRequests(const Scenario& s, bool bodies_only = false) {
  int n = 0;
  for (const auto& r : s.server.Requests())
    if (Has(r.path, "/" + s.update_file) && !Has(r.path, ".sig") &&
        (!bodies_only || r.body_bytes > 1))
      ++n;
  return n;
}

// Two installations meet a release at 30%: bucket 20 is asked and says No,
// bucket 40 is not yet reached and hears nothing. Raised to 100% (same
// stamp, same version), bucket 40 is asked and updated, and bucket 20 is not
// asked again.
TEST(AgentReleaseE2E, RolloutReachesBucketsBelowItsPercentageAndAsksNobodyTwice) {
  Scenario in("arin"), out("arout");
  for (Scenario* s : {&in, &out}) {
    Set(s->info, "NewSetup", "RequestConfirmationBeforeDownload", "1");
    Set(s->info, "NewSetup", "RestartProcess", "0");
    Set(s->info, "NewSetup", "RolloutPercent", "30");
  }
  Set(in.settings, "OriginalSetup", "RolloutBucket", "20");
  Set(out.settings, "OriginalSetup", "RolloutBucket", "40");
  in.Write();
  out.Write();

  ASSERT_TRUE(in.StartAgentAndProbe()) << in.Trace();
  ASSERT_TRUE(out.StartAgentAndProbe()) << out.Trace();
  ASSERT_EQ(in.Box(in.ConfirmCaption(), "can be downloaded", "No").exit_code, 0) << in.Trace();
  ASSERT_TRUE(in.WaitTrace("Offer recorded: declined")) << in.Trace();
  ASSERT_TRUE(out.WaitTrace("GetOkToPerformAU = ")) << out.Trace();
  EXPECT_EQ(Decisions(out.Trace()),
            std::vector<std::string>{"7 - Not yet: outside the staged rollout"});
  EXPECT_TRUE(Has(out.Trace(), "RolloutPercent=30 RolloutBucket=40")) << out.Trace();
  EXPECT_EQ(UpdateRequests(out), 0) << "not even its size is asked outside the rollout";
  EXPECT_EQ(out.SettingsValue("Stamp"), "1") << "the offer stays open for later";

  // Raised to everyone: only the percentage changes.
  for (Scenario* s : {&in, &out}) {
    Set(s->info, "NewSetup", "RolloutPercent", "100");
    s->WriteInfo();
    ASSERT_EQ(s->Request(31, 1), "0") << s->Trace();
  }
  ASSERT_EQ(out.Box(out.ConfirmCaption(), "can be downloaded", "Yes").exit_code, 0)
      << out.Trace();
  ASSERT_TRUE(out.WaitTrace(kUpdated, 1, 60)) << out.Trace();
  EXPECT_EQ(out.SettingsValue("VersionOriginal"), "101");
  EXPECT_EQ(out.SettingsValue("RolloutBucket"), "40") << "the bucket is kept";
  ASSERT_TRUE(in.WaitTrace("GetOkToPerformAU = ", 2)) << in.Trace();
  EXPECT_EQ(Decisions(in.Trace()),
            (std::vector<std::string>{"6 - OK", "2 - Too early for retesting"}));
  EXPECT_EQ(UpdateRequests(in, true), 0) << "a No stands";
  EXPECT_EQ(in.SettingsValue("VersionOriginal"), "100");
  in.CloseAgent();
  out.CloseAgent();
}

// "Check for updates" by the user reaches an installation outside a staged
// rollout; its bucket is drawn from the system's random source and kept.
TEST(AgentReleaseE2E, InteractiveCheckReachesAnyBucket) {
  Scenario s("archk");
  Set(s.info, "NewSetup", "RolloutPercent", "1");
  Set(s.info, "NewSetup", "RestartProcess", "0");
  s.Write();
  ASSERT_TRUE(s.StartAgent()) << s.Trace();
  ASSERT_EQ(s.Request(30, kManyTicks), "0");
  ASSERT_EQ(s.Request(31, 2), "0");
  ASSERT_EQ(s.Box(s.ConfirmCaption(), "Look for an update", "Yes").exit_code, 0) << s.Trace();
  ASSERT_EQ(s.Box(s.AttentionCaption(), "has been updated", "OK", 60).exit_code, 0)
      << s.Trace();
  ASSERT_TRUE(s.WaitTrace(kUpdated)) << s.Trace();
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101");
  const std::string bucket = s.SettingsValue("RolloutBucket");
  ASSERT_FALSE(bucket.empty()) << s.Settings();
  EXPECT_GE(std::stoi(bucket), 0);
  EXPECT_LT(std::stoi(bucket), 100);
  EXPECT_TRUE(Has(s.Trace(), "RolloutBucket drawn: " + bucket)) << s.Trace();
  s.CloseAgent();
}

}  // namespace
