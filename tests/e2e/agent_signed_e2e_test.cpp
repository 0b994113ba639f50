// An agent whose package carries its publisher's key, under Wine: the
// ".INFO" file and the update setup are signed with `pack sign` and served
// with their ".sig" files from the loopback server. Only an offer whose
// every file verifies is run; a changed byte, a missing signature or one
// made with another key leaves the product and its folder as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "agent_cycle_scaffold.h"
#include "harness/tls.h"

namespace {

using cycle_e2e::Eventually;
using cycle_e2e::Has;
using cycle_e2e::Scenario;
using cycle_e2e::Set;
using harness::FileExists;
using harness::ReadFile;

constexpr char kUpdated[] = "PerformAutoUpdate() - END    Result=TRUE";
constexpr long kManyTicks = 100000;

std::string Pack() { return harness::NativeBin("tools/pack/pack"); }

// `pack keygen` into folder/name: the private key file and the key text.
struct KeyPair {
  std::string key_file, text;
};
KeyPair MakeKey(const std::string& folder, const std::string& name) {
  const std::string stem = folder + "/" + name;
  EXPECT_EQ(harness::RunHostProgram({Pack(), "keygen", stem}, stem + ".log"), 0)
      << ReadFile(stem + ".log");
  std::string text = ReadFile(stem + ".pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return {stem + ".key", text};
}

// Signs a file of the update location and serves its ".sig" beside it.
void Sign(Scenario& s, const KeyPair& key, const std::string& name) {
  const std::string file = s.server_folder + "/" + name;
  const std::string log = s.logs + "/sign.log";
  ASSERT_EQ(harness::RunHostProgram({Pack(), "sign", "--key", key.key_file, file}, log), 0)
      << ReadFile(log);
  s.Serve(name + ".sig", ReadFile(file + ".sig"));
}

enum class Fault { kNone, kSetupChanged, kSetupUnsigned, kSetupOtherKey, kInfoChanged };

struct SignedCase {
  const char* label;
  const char* tag;
  Fault fault;
  const char* trace;  // the signature line the trace must hold
};

void PrintTo(const SignedCase& c, std::ostream* os) { *os << c.label; }

class AgentSignedE2E : public ::testing::TestWithParam<SignedCase> {};

TEST_P(AgentSignedE2E, OnlyAnOfferWhoseEveryFileVerifiesIsRun) {
  const SignedCase& c = GetParam();
  Scenario s(c.tag);
  const KeyPair key = MakeKey(s.root.path(), "publisher");
  s.publisher_key = key.text;
  s.Write();
  const std::string info = c.tag + std::string(".INFO");
  Sign(s, key, info);
  switch (c.fault) {
    case Fault::kNone:
    case Fault::kInfoChanged:
      Sign(s, key, s.update_file);
      break;
    case Fault::kSetupChanged: {
      Sign(s, key, s.update_file);
      std::string changed = s.setup_bytes;
      changed[changed.size() / 2] ^= 1;
      s.Serve(s.update_file, changed);
      break;
    }
    case Fault::kSetupUnsigned:
      break;
    case Fault::kSetupOtherKey:
      Sign(s, MakeKey(s.root.path(), "stranger"), s.update_file);
      break;
  }
  if (c.fault == Fault::kInfoChanged) {
    // Signed as written, then offered a version more: the signature no
    // longer fits.
    Set(s.info, "NewSetup", "VersionNew", "102");
    s.WriteInfo();
  }
  s.StartProduct();
  ASSERT_TRUE(s.StartAgentAndProbe()) << s.Trace();

  if (c.fault == Fault::kNone) {
    ASSERT_TRUE(Eventually([&] { return Has(s.EngineLog(), "\nend\r\n"); }, 60)) << s.Trace();
    ASSERT_TRUE(s.WaitTrace(kUpdated)) << s.Trace();
    EXPECT_TRUE(Has(s.Trace(), "signature good: " + info + ".sig")) << s.Trace();
    EXPECT_TRUE(Has(s.Trace(), c.trace)) << s.Trace();
    EXPECT_EQ(s.SettingsValue("VersionOriginal"), "101") << s.Settings();
    return;
  }
  if (c.fault == Fault::kInfoChanged) {
    // Counts as no information file: nothing is offered, nothing shown.
    ASSERT_TRUE(s.WaitTrace(c.trace)) << s.Trace();
    s.CloseAgent();
    for (const auto& q : s.server.Requests())
      EXPECT_FALSE(Has(q.path, s.update_file)) << "fetched " << q.path;
    EXPECT_EQ(ReadFile(s.info_file), "") << "a failed information file is left empty";
  } else {
    harness::Lines box = s.Box(s.ErrorCaption(), "Bad Publisher Signature!", "OK");
    ASSERT_EQ(box.exit_code, 0) << box.raw << s.Trace();
    ASSERT_TRUE(s.WaitTrace("PerformAutoUpdate() - END    Result=FALSE")) << s.Trace();
    EXPECT_TRUE(Has(s.Trace(), c.trace)) << s.Trace();
    EXPECT_FALSE(FileExists(s.folder + "/" + s.update_file)) << "the refused setup is deleted";
  }
  EXPECT_TRUE(s.ProductRunning());
  EXPECT_FALSE(Has(ReadFile(s.product_log), "WM_CLOSE")) << ReadFile(s.product_log);
  EXPECT_EQ(s.EngineLog(), "");
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "100") << s.Settings();
}

INSTANTIATE_TEST_SUITE_P(
    AgentSignedE2E, AgentSignedE2E,
    ::testing::Values(
        SignedCase{"AllSigned", "asgood", Fault::kNone, "signature good: update.exe.sig"},
        SignedCase{"SetupChangedAfterSigning", "aschg", Fault::kSetupChanged,
                   "ERROR: signature check failed: update.exe.sig does not match update.exe"},
        SignedCase{"SetupWithoutSignature", "asnosig", Fault::kSetupUnsigned,
                   "ERROR: signature check failed: update.exe.sig is missing"},
        SignedCase{"SetupSignedWithAnotherKey", "asother", Fault::kSetupOtherKey,
                   "ERROR: signature check failed: update.exe.sig was made with another key"},
        SignedCase{"InfoChangedAfterSigning", "asinfo", Fault::kInfoChanged,
                   "ERROR: signature check failed: asinfo.INFO.sig does not match asinfo.INFO"}),
    [](const ::testing::TestParamInfo<SignedCase>& i) { return std::string(i.param.label); });

// Without ECDSA in the system (bcrypt.dll switched off for the agent) a
// keyed agent cannot check anything: an interactive check says so, and
// nothing is fetched beyond the information file.
TEST(AgentSignedE2E, SystemWithoutEcdsaRefusesAndSaysSo) {
  Scenario s("asnocng");
  const KeyPair key = MakeKey(s.root.path(), "publisher");
  s.publisher_key = key.text;
  Set(s.settings, "OriginalSetup", "ProbeSecondsInterval", "-1");
  s.Write();
  Sign(s, key, "asnocng.INFO");
  Sign(s, key, s.update_file);
  s.StartProduct();
  setenv("WINE_EXTRA_DLLOVERRIDES", "bcrypt=d", 1);
  const bool started = s.StartAgent();
  unsetenv("WINE_EXTRA_DLLOVERRIDES");
  ASSERT_TRUE(started) << s.Trace();
  ASSERT_EQ(s.Request(30, kManyTicks), "0");
  ASSERT_EQ(s.Request(31, 2), "0");
  ASSERT_EQ(s.Box(s.ConfirmCaption(), "Look for an update", "Yes").exit_code, 0) << s.Trace();
  harness::Lines box = s.Box(s.ErrorCaption(), "cannot check the publisher", "OK");
  EXPECT_EQ(box.exit_code, 0) << box.raw << s.Trace();
  EXPECT_TRUE(s.WaitTrace("ERROR: signature check failed: this system offers no ECDSA P-256 to "
                          "check asnocng.INFO.sig"))
      << s.Trace();
  s.CloseAgent();
  for (const auto& q : s.server.Requests())
    EXPECT_FALSE(Has(q.path, s.update_file)) << "fetched " << q.path;
  EXPECT_EQ(s.EngineLog(), "");
  EXPECT_EQ(s.SettingsValue("VersionOriginal"), "100") << s.Settings();
}

}  // namespace
