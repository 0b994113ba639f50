// pack release and pack check through the command line, on packages made
// from the real stub.exe: what a release writes (and refuses to write), and
// what an agent would make of the folder, a loopback http server and an
// https one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "agent/au_decision.h"
#include "harness/http_server.h"
#include "harness/tls.h"
#include "harness/wine.h"
#include "ini_text.h"
#include "pack_test_files.h"
#include "package_writer.h"
#include "publisher_crypto.h"

using namespace packtest;

namespace {

// The update location every package built here carries; the author's information file names the
// same value, so the match checks pass, and a newly created information file gets it as
// DownloadURL_UPDATE.
const char kUrl[] = "http://updates.example.com/app";
// The update token the agent and every setup share; a setup or inform file made with any other
// token is refused.
const char kToken[] = "release-secret";

// The tests judge the command's output by fragments, so wording around them may change without
// breaking a case.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file of a folder with its bytes: what "nothing written" compares.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // Maps each file name to its bytes. A missing folder gives an empty map, so "nothing written"
  // also holds when a refused release must not even create the folder.
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  // Only the folder's own entries are read, not those of subfolders.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    files[e.path().filename().string()] = Read(e.path().string());
  return files;
}

// Returns the hex digest, or a text naming the read error, so an unreadable file fails the
// comparison with its reason shown instead of stopping the test.
std::string Sha256Of(const std::string& path) {
  pubsig::Bytes32 d;
  std::string error;
  return pubcrypto::Sha256File(path, &d, &error) ? pubsig::Sha256Hex(d) : "unreadable: " + error;
}

// The author's information file: comments, a key the agent does not know,
// and the offer of 101.
const char kAuthorInfo[] =
    "; App offer, kept by hand\r\n"
    "[NewSetup]\r\n"
    "DownloadURL_UPDATE=http://updates.example.com/app\r\n"
    "NameOfUpdateFile=Setup101.exe\r\n"
    "SizeOfUpdateFile=1\r\n"
    "; the version offered\r\n"
    "VersionNew=101\r\n"
    "Stamp=7\r\n"
    "ValidVersions=100,101\r\n"
    "ShutDownMethod=Using WM_CLOSE\r\n"
    "X-Internal=ticket 42\r\n"
    "\r\n"
    "[General]\r\n"
    "AutoInform=0\r\n";

// Each test starts from a fresh directory holding two key pairs, a keyed agent, an agent without a
// key under plain/, the update setup Setup102.exe, and srv/ with the author's information file.
class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = Read(std::string(WIN_BIN_DIR) + "/stub.exe");
    // Every package is built on this stub, so a missing Windows build stops each test here rather
    // than failing later with unclear errors.
    ASSERT_GT(stub_.size(), 1000u) << "build/win32/stub.exe missing (link the Windows build)";
    // k1 is the agent's key; k2 is a second pair that serves as a foreign key in the refusal
    // cases.
    for (const char* k : {"k1", "k2"}) {
      CliRun r = Pack({"keygen", dir_ / k});
      ASSERT_EQ(r.code, 0) << r.out;
    }
    // Both public keys are cut down to their text without the line end, because they are compared
    // with, and written as, the publisher key a package carries.
    k1_pub_ = Read(dir_ / "k1.pub");
    while (!k1_pub_.empty() && (k1_pub_.back() == '\n' || k1_pub_.back() == '\r')) k1_pub_.pop_back();
    std::string k2 = Read(dir_ / "k2.pub");
    k2_pub_ = k2.substr(0, k2.find('\n'));
    // The empty change keeps Web() as it is; the plain agent differs only by having no publisher
    // key.
    ASSERT_TRUE(Build(dir_ / "App_AU.exe", true, [](packwriter::WebItems&) {}));
    ASSERT_TRUE(Build(dir_ / "plain/App_AU.exe", true, [](packwriter::WebItems& w) { w.publisher_key.reset(); }));
    // A setup that creates an agent with the same web items, so by default it matches the keyed
    // agent.
    ASSERT_TRUE(Build(dir_ / "Setup102.exe", false, [](packwriter::WebItems&) {}));
    std::filesystem::create_directories(Srv());
    // The release folder starts as the author left it: offer 101, Stamp 7.
    Write(Srv() + "/App.INFO", kAuthorInfo);
  }

  // The web items of the keyed agent. A setup built from them unchanged passes every match check;
  // each refusal case changes exactly one of them.
  packwriter::WebItems Web() const {
    packwriter::WebItems w;
    w.update_url = kUrl;
    w.info_file_name = "App.INFO";
    w.agent_file_name = "App_AU.exe";
    w.update_token = kToken;
    w.publisher_key = k1_pub_;
    return w;
  }

  // An agent, or an update setup that creates one, with the web items changed.
  bool Build(const std::string& path, bool agent, const std::function<void(packwriter::WebItems&)>& change,
             const std::string& payload = "MZ engine") {
    packwriter::PackageSpec package;
    package.stub = stub_;
    package.web = Web();
    // The change runs after the defaults are set, so a caller alters only the item under test.
    change(package.web);
    // An agent carries no payload; a setup carries engine.exe. The payload argument lets two
    // setups of the same version differ in their bytes.
    if (agent) {
      package.is_auto_update_agent = true;
    } else {
      package.creates_agent = true;
      package.entries.push_back(packwriter::File("engine.exe*", payload));
    }
    // Creates subfolders such as plain/ and other/ before the package is written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string error;
    const bool ok = packwriter::BuildPackageFile(package, path, &error);
    // EXPECT, not ASSERT, because gtest's ASSERT needs a void function; the result is returned so
    // callers can assert on it.
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  // The folder the agent's update location stands for; releases write here.
  std::string Srv() const { return dir_ / "srv"; }

  // A release signed with k1.key, the agent's key. Tests add further options through With.
  std::vector<std::string> ReleaseArgs(const std::string& setup, const std::string& version) const {
    return {"release", "--agent", dir_ / "App_AU.exe", "--folder", Srv(), "--version", version,
            "--setup", setup, "--key", dir_ / "k1.key"};
  }

  // Takes the arguments by value, so the caller's vector stays unchanged and calls can be nested.
  static std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  Dir dir_;
  std::string stub_, k1_pub_, k2_pub_;
};

// A decision host that answers the size question from a folder and nothing else.
class FolderDecisionHost : public au::DecisionHost {
 public:
  // Serves the size question for GetOkToPerformAU, comparing what the information file states with
  // the file actually released into the folder.
  explicit FolderDecisionHost(std::string folder) : folder_(std::move(folder)) {}
  // A fixed clock keeps the decision the same on every run.
  int64_t Now() override { return 3900000000; }
  bool TestModeActive() override { return false; }
  std::string TestModeURL() override { return std::string(); }
  bool LocalFileSize(const std::string& path, int64_t* size) override {
    // Keeps the part after the last slash or backslash: "C:\\dl\\Setup102.exe" gives
    // "Setup102.exe". With neither, find_last_of returns npos, npos + 1 wraps to 0, and the whole
    // path is kept.
    const std::string name = path.substr(path.find_last_of("\\/") + 1);
    struct stat st;
    if (stat((folder_ + "/" + name).c_str(), &st) != 0) return false;
    *size = st.st_size;
    return true;
  }
  // Offline, with -1 for any web size, so only the folder can answer.
  bool InternetConnected() override { return false; }
  int32_t HttpFileSize(const std::string&) override { return -1; }
  void Trace(const std::string&) override {}
  void AgentDebug(const std::string&) override {}
  bool SystemRandom(uint32_t*) override { return false; }

 private:
  std::string folder_;
};

// Neither --stamp nor --rollout is given, so Stamp goes from the author's 7 to 8 and the offered
// setup is copied into the folder.
TEST_F(ReleaseTest, WritesTheOfferAndKeepsTheAuthorsOtherLines) {
  CliRun r = Pack(ReleaseArgs(dir_ / "Setup102.exe", "102"));
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string setup = Read(dir_ / "Setup102.exe");
  // The setup lands in the folder byte for byte under its own name.
  EXPECT_TRUE(Read(Srv() + "/Setup102.exe") == setup);
  // The offer's lines are rewritten where they stand; the comments, the unknown X-Internal key,
  // ValidVersions and ShutDownMethod stay as written; the one new key, SHA256OfUpdateFile, goes at
  // the end of [NewSetup], before its blank line.
  const std::string want = std::string(
      "; App offer, kept by hand\r\n"
      "[NewSetup]\r\n"
      "DownloadURL_UPDATE=http://updates.example.com/app\r\n"
      "NameOfUpdateFile=Setup102.exe\r\n"
      "SizeOfUpdateFile=") + std::to_string(setup.size()) + "\r\n"
      "; the version offered\r\n"
      "VersionNew=102\r\n"
      "Stamp=8\r\n"
      "ValidVersions=100,101\r\n"
      "ShutDownMethod=Using WM_CLOSE\r\n"
      "X-Internal=ticket 42\r\n"
      "SHA256OfUpdateFile=" + Sha256Of(dir_ / "Setup102.exe") + "\r\n"
      "\r\n"
      "[General]\r\n"
      "AutoInform=0\r\n";
  EXPECT_EQ(Read(Srv() + "/App.INFO"), want);
  // Checks the signatures that --key k1.key wrote for both files against k1's public key.
  CliRun v = Pack({"verify", "--pubkey", dir_ / "k1.pub", Srv() + "/App.INFO", Srv() + "/Setup102.exe"});
  EXPECT_EQ(v.code, 0) << v.out;

  // The agent's decision over what was written: an installation of 101 updates.
  initext::IniTextStore store;
  store.info = initext::IniText(Read(Srv() + "/App.INFO"));
  // An installation of version 101 whose stamp, 7, is the one the old offer had.
  store.original = initext::IniText("[OriginalSetup]\r\nVersionOriginal=101\r\nStamp=7\r\n");
  au::TransientOverrides overrides;
  au::AgentSettings settings(store, overrides);
  FolderDecisionHost host(Srv());
  int32_t code = -1;
  std::string text;
  au::AgentState state;
  EXPECT_TRUE(au::GetOkToPerformAU(state, settings, host, true, &code, &text));
  // Code and text joined so a failure shows both.
  EXPECT_EQ(std::to_string(code) + " - " + text, "6 - OK");
}

// Each case has one fault; the release must exit with 1, name that fault, say "nothing written"
// and leave the folder as it was.
TEST_F(ReleaseTest, RefusalsNameTheFaultAndWriteNothing) {
  const auto setup_with = [&](const std::string& name, std::function<void(packwriter::WebItems&)> change) {
    EXPECT_TRUE(Build(dir_ / name, false, change));
    return dir_ / name;
  };
  const std::string good = Read(dir_ / "Setup102.exe");
  // Three files that must not pass as packages: random bytes, the first half of a real setup, and
  // a setup missing its last 10 bytes.
  Write(dir_ / "Noise.exe", std::string(5000, 'x'));
  Write(dir_ / "Half.exe", good.substr(0, good.size() / 2));
  Write(dir_ / "Cut.exe", good.substr(0, good.size() - 10));
  // A correctly made inform file, but with a token that is not the agent's.
  ASSERT_EQ(Pack({"inform", "-q", "-o", dir_ / "Other.inform", "--update-token", "other", "--body", "x"}).code, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"foreign token",
       ReleaseArgs(setup_with("Tok.exe", [](packwriter::WebItems& w) { w.update_token = "other"; }), "102"),
       "update token is not the agent's"},
      {"other update location",
       ReleaseArgs(setup_with("Url.exe", [](packwriter::WebItems& w) { w.update_url = "http://elsewhere/app"; }), "102"),
       "update location (--update-url) is \"http://elsewhere/app\""},
      {"other information file",
       ReleaseArgs(setup_with("Info.exe", [](packwriter::WebItems& w) { w.info_file_name = "Other.INFO"; }), "102"),
       "information file (--info-file)"},
      {"other agent file name",
       ReleaseArgs(setup_with("Agent.exe", [](packwriter::WebItems& w) { w.agent_file_name = "Other_AU.exe"; }), "102"),
       "agent file name (--agent-file)"},
      {"other publisher key",
       ReleaseArgs(setup_with("Key.exe", [&](packwriter::WebItems& w) { w.publisher_key = k2_pub_; }), "102"),
       "its publisher key"},
      {"no publisher key in the setup",
       ReleaseArgs(setup_with("NoKey.exe", [](packwriter::WebItems& w) { w.publisher_key.reset(); }), "102"),
       "its publisher key (none)"},
      {"lower version", ReleaseArgs(dir_ / "Setup102.exe", "100"), "VersionNew 100 is not above 101"},
      {"same version", ReleaseArgs(dir_ / "Setup102.exe", "101"), "VersionNew 101 is not above 101"},
      {"not a package", ReleaseArgs(dir_ / "Noise.exe", "102"), "not a package"},
      {"half a package", ReleaseArgs(dir_ / "Half.exe", "102"), "not a package"},
      {"trailer cut", ReleaseArgs(dir_ / "Cut.exe", "102"), "not a package"},
      {"keyed agent without key",
       {"release", "--agent", dir_ / "App_AU.exe", "--folder", Srv(), "--version", "102", "--setup",
        dir_ / "Setup102.exe"},
       "give --key NAME.key"},
      {"another key",
       {"release", "--agent", dir_ / "App_AU.exe", "--folder", Srv(), "--version", "102", "--setup",
        dir_ / "Setup102.exe", "--key", dir_ / "k2.key"},
       "the agent would refuse every file signed with it"},
      {"key for an agent without one",
       {"release", "--agent", dir_ / "plain/App_AU.exe", "--folder", Srv(), "--version", "102", "--setup",
        dir_ / "Setup102.exe", "--key", dir_ / "k1.key"},
       "the agent has no publisher key"},
      {"inform file of another token",
       {"release", "--agent", dir_ / "App_AU.exe", "--folder", Srv(), "--version", "102", "--inform",
        dir_ / "Other.inform", "--key", dir_ / "k1.key"},
       "its token is not the agent's"},
  };
  // One snapshot serves every case, so a write by any case fails that case's own check.
  const auto before = Snapshot(Srv());
  for (const Case& c : cases) {
    CliRun r = Pack(c.args);
    EXPECT_EQ(r.code, 1) << c.name << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << c.name << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, "nothing written")) << c.name << "\n" << r.out;
    // Lower and same version are both refused because the author's file already offers 101.
    EXPECT_TRUE(Snapshot(Srv()) == before) << c.name << ": the folder changed";
  }
}

// A doubt makes the release exit with 1 and write nothing; the same command with --force succeeds.
TEST_F(ReleaseTest, WarningsRefuseWithoutForceAndPassWithIt) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {"ValidVersions without the previous version", [] {}, {"--valid-versions", "100"},
       "ValidVersions=100 leaves out 101"},
      {"unchanged stamp", [] {}, {"--stamp", "7"}, "Stamp 7 is unchanged"},
      {"signature older than its file",
       [&] {
         // A stray signed file in the folder, unrelated to this release.
         Write(Srv() + "/Old.exe", "old setup");
         Write(Srv() + "/Old.exe.sig", "ecdsa-p256-sha256:0:0");
         const auto now = std::filesystem::last_write_time(Srv() + "/Old.exe");
         // The signature is made an hour older than its file, so the folder check reports it as
         // stale.
         std::filesystem::last_write_time(Srv() + "/Old.exe.sig", now - std::chrono::hours(1));
       },
       {}, "Old.exe.sig is older than Old.exe"},
  };
  for (const Case& c : cases) {
    // The folder is rebuilt for each case: after a forced release VersionNew is 102, and the next
    // case, also at 102, would be refused as "not above 102" instead of warned about.
    std::filesystem::remove_all(Srv());
    std::filesystem::create_directories(Srv());
    Write(Srv() + "/App.INFO", kAuthorInfo);
    c.prepare();
    const auto before = Snapshot(Srv());
    CliRun r = Pack(With(ReleaseArgs(dir_ / "Setup102.exe", "102"), c.extra));
    EXPECT_EQ(r.code, 1) << c.name << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << c.name << "\n" << r.out;
    EXPECT_TRUE(Snapshot(Srv()) == before) << c.name << ": the folder changed";
    CliRun forced = Pack(With(With(ReleaseArgs(dir_ / "Setup102.exe", "102"), c.extra), {"--force"}));
    EXPECT_EQ(forced.code, 0) << c.name << "\n" << forced.out;
    // The forced release really wrote the new offer.
    EXPECT_EQ(initext::IniText(Read(Srv() + "/App.INFO")).Get("NewSetup", "VersionNew"), "102") << c.name;
  }
}

// The first release writes Stamp 8 and copies the setup; later runs with the same file and version
// change only RolloutPercent.
TEST_F(ReleaseTest, RolloutAloneKeepsStampAndVersion) {
  ASSERT_EQ(Pack(With(ReleaseArgs(dir_ / "Setup102.exe", "102"), {"--rollout", "10"})).code, 0);
  const std::string setup_before = Read(Srv() + "/Setup102.exe");
  // Zero pauses the release; it is still a rollout change and needs no --force.
  for (const char* percent : {"50", "0", "100"}) {
    CliRun r = Pack(With(ReleaseArgs(dir_ / "Setup102.exe", "102"), {"--rollout", percent}));
    ASSERT_EQ(r.code, 0) << percent << "\n" << r.out;
    const initext::IniText info(Read(Srv() + "/App.INFO"));
    EXPECT_EQ(info.Get("NewSetup", "VersionNew"), "102") << percent;
    EXPECT_EQ(info.Get("NewSetup", "Stamp"), "8") << percent;
    EXPECT_EQ(info.Get("NewSetup", "RolloutPercent"), percent);
    // The folder already holds the same bytes, so the setup is not copied again.
    EXPECT_TRUE(Read(Srv() + "/Setup102.exe") == setup_before) << percent;
    // Each rollout rewrite must leave a valid signature on the information file.
    CliRun v = Pack({"verify", "--pubkey", dir_ / "k1.pub", Srv() + "/App.INFO", Srv() + "/Setup102.exe"});
    EXPECT_EQ(v.code, 0) << percent << "\n" << v.out;
  }
  // Another file under the same version is no rollout of this release.
  ASSERT_TRUE(Build(dir_ / "other/Setup102.exe", false, [](packwriter::WebItems&) {}, "MZ other engine"));
  CliRun r = Pack(With(ReleaseArgs(dir_ / "other/Setup102.exe", "102"), {"--rollout", "60"}));
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "VersionNew 102 is not above 102")) << r.out;
}

TEST_F(ReleaseTest, InformReleaseIsWhatTheAgentShows) {
  // An inform file under the agent's token, offered in place of a setup.
  ASSERT_EQ(Pack({"inform", "-q", "-o", dir_ / "News102.inform", "--update-token", kToken, "--body", "new"}).code, 0);
  CliRun r = Pack({"release", "--agent", dir_ / "App_AU.exe", "--folder", Srv(), "--version", "102",
                   "--inform", dir_ / "News102.inform", "--key", dir_ / "k1.key"});
  ASSERT_EQ(r.code, 0) << r.out;
  const initext::IniText info(Read(Srv() + "/App.INFO"));
  // The author's AutoInform=0 becomes 1, and [AutoInform] names the file, its size and its
  // SHA-256.
  EXPECT_EQ(info.Get("General", "AutoInform"), "1");
  EXPECT_EQ(info.Get("AutoInform", "NameOfInformFile"), "News102.inform");
  EXPECT_EQ(info.Get("AutoInform", "SizeOfInformFile"), std::to_string(Read(dir_ / "News102.inform").size()));
  EXPECT_EQ(info.Get("AutoInform", "SHA256OfInformFile"), Sha256Of(dir_ / "News102.inform"));
  // check asks, as the agent would, what an installation of 101 makes of the folder.
  CliRun c = Pack({"check", dir_ / "App_AU.exe", "--from", Srv(), "--installed", "101"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_TRUE(Has(c.out, "installed 101:  6 - OK")) << c.out;
  EXPECT_TRUE(Has(c.out, "inform file News102.inform")) << c.out;
}

TEST_F(ReleaseTest, MissingInformationFileIsCreated) {
  const std::string folder = dir_ / "new/srv";
  // "plain/../Setup102.exe" resolves to the keyed setup, while the plain agent has no key, so the
  // key match fails.
  CliRun r = Pack({"release", "--agent", dir_ / "plain/App_AU.exe", "--folder", folder, "--version", "5",
                   "--setup", dir_ / "plain/../Setup102.exe", "--valid-versions", "3,4", "--ask-download", "0"});
  // The plain agent has no key, and this setup carries one: refused.
  EXPECT_EQ(r.code, 1) << r.out;
  // A refused release does not even create its folder.
  EXPECT_FALSE(Exists(folder));
  // A setup without a key matches the plain agent.
  ASSERT_TRUE(Build(dir_ / "plain/Setup5.exe", false, [](packwriter::WebItems& w) { w.publisher_key.reset(); }));
  r = Pack({"release", "--agent", dir_ / "plain/App_AU.exe", "--folder", folder, "--version", "5", "--setup",
            dir_ / "plain/Setup5.exe", "--valid-versions", "3,4", "--ask-download", "0"});
  ASSERT_EQ(r.code, 0) << r.out;
  const initext::IniText info(Read(folder + "/App.INFO"));
  EXPECT_EQ(info.Get("NewSetup", "VersionNew"), "5");
  // With no information file to take a stamp from, the first Stamp is 1.
  EXPECT_EQ(info.Get("NewSetup", "Stamp"), "1");
  EXPECT_EQ(info.Get("NewSetup", "DownloadURL_UPDATE"), kUrl);
  // --ask-download 0 is written as RequestConfirmationBeforeDownload=0.
  EXPECT_EQ(info.Get("NewSetup", "RequestConfirmationBeforeDownload"), "0");
  // No --key was given and the agent has no key, so nothing is signed.
  EXPECT_FALSE(Exists(folder + "/App.INFO.sig"));
  // "3-5" checks the versions 3, 4 and 5; exit code 3 when not every one of them updates.
  CliRun c = Pack({"check", dir_ / "plain/App_AU.exe", "--from", folder, "--installed", "3-5"});
  EXPECT_EQ(c.code, 3) << c.out;
  for (const char* line : {"installed 3:    6 - OK", "installed 4:    6 - OK",
                           "installed 5:    3 - New version is not higher then old version"})
    EXPECT_TRUE(Has(c.out, line)) << line << "\n" << c.out;
}

// At rollout 30, buckets 0 to 29 take the offer and 30 to 99 wait.
TEST_F(ReleaseTest, CheckShowsRolloutBucketsAndVersionsOverAFolder) {
  ASSERT_EQ(Pack(With(ReleaseArgs(dir_ / "Setup102.exe", "102"), {"--rollout", "30"})).code, 0);
  struct Case {
    std::vector<std::string> extra;
    int code;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--installed", "101", "--bucket", "29"}, 0, {"installed 101:  6 - OK", "signature:  good"}},
      {{"--installed", "101", "--bucket", "30"}, 3, {"installed 101:  7 - Not yet: outside the staged rollout"}},
      {{"--installed", "101", "--bucket", "99", "--interactive"}, 0, {"installed 101:  6 - OK"}},
      {{"--installed", "101"}, 0, {"bucket 0 assumed", "buckets 0..29 take it", "installed 101:  6 - OK"}},
      {{"--installed", "99-101", "--installed", "102", "--bucket", "5"},
       3,
       {"installed 99:   4 - \"Valid for version\" mismatch", "installed 100:  6 - OK", "installed 101:  6 - OK",
        "installed 102:  3 - New version is not higher then old version", "2 of 4 installed versions update"}},
  };
  // In the last case, 99 is not in ValidVersions (100,101) and 102 is not above 102, so 2 of the 4
  // versions update and the exit code is 3.
  for (const Case& c : cases) {
    CliRun r = Pack(With({"check", dir_ / "App_AU.exe", "--from", Srv()}, c.extra));
    EXPECT_EQ(r.code, c.code) << r.out;
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
  }
  // Paused: no bucket takes it, not even on an interactive check.
  ASSERT_EQ(Pack(With(ReleaseArgs(dir_ / "Setup102.exe", "102"), {"--rollout", "0"})).code, 0);
  CliRun r = Pack({"check", dir_ / "App_AU.exe", "--from", Srv(), "--installed", "101", "--interactive"});
  EXPECT_EQ(r.code, 3) << r.out;
  EXPECT_TRUE(Has(r.out, "paused")) << r.out;
  EXPECT_TRUE(Has(r.out, "7 - Not yet: outside the staged rollout")) << r.out;
}

// The released folder is served over loopback http, with one served file changed per case; check
// must judge the bytes it fetches, not the folder.
TEST_F(ReleaseTest, CheckOverHttpJudgesTheServedFiles) {
  ASSERT_EQ(Pack(ReleaseArgs(dir_ / "Setup102.exe", "102")).code, 0);
  const auto files = Snapshot(Srv());
  std::string tampered = files.at("Setup102.exe");
  // Flips the lowest bit of the middle byte: same size, different SHA-256.
  tampered[tampered.size() / 2] ^= 1;
  // Intact bytes plus 500 more, so only the size disagrees with the offer.
  std::string bigger = files.at("Setup102.exe") + std::string(500, 'z');
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;  // served path -> body ("" = not served)
    int code;
    std::vector<const char*> lines;
  } cases[] = {
      {"as released", {}, 0, {"information:  http://127.0.0.1", "SHA-256:    good", "the agent takes it"}},
      {"setup changed after signing", {{"Setup102.exe", tampered}}, 4,
       {"SHA-256:    DIFFERS from the offer's", "the agent REFUSES it"}},
      {"setup larger than stated", {{"Setup102.exe", bigger}}, 4, {"5 - Download file size error"}},
      {"information file unsigned", {{"App.INFO.sig", ""}}, 4, {"NOT FETCHED", "0 - Error downloading .INFO file"}},
      {"no information file", {{"App.INFO", ""}}, 4, {"NOT FETCHED", "File Not Found"}},
  };
  // A fresh server per case, so no file from an earlier case stays served.
  for (const Case& c : cases) {
    harness::HttpServer server;
    ASSERT_TRUE(server.Start());
    for (const auto& f : files) {
      auto changed = c.changes.find(f.first);
      const std::string body = changed == c.changes.end() ? f.second : changed->second;
      // An empty body leaves the path unserved, so a request for it fails.
      if (body.empty()) continue;
      harness::HttpResource res;
      res.body = body;
      server.Put("/app/" + f.first, res);
    }
    // The served path /app stands where the folder stood in the other tests.
    CliRun r = Pack({"check", dir_ / "App_AU.exe", "--from", server.Url("/app"), "--installed", "101"});
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out;
    for (const char* line : c.lines) EXPECT_TRUE(Has(r.out, line)) << c.name << ": " << line << "\n" << r.out;
  }
}

// The folder is served over https with a certificate from a test authority; check trusts the
// server only when --cacert names that authority.
TEST_F(ReleaseTest, CheckOverHttpsTrustsOnlyTheGivenAuthority) {
  ASSERT_EQ(Pack(With(ReleaseArgs(dir_ / "Setup102.exe", "102"), {"--rollout", "40"})).code, 0);
  const std::string certs = dir_ / "certs";
  std::filesystem::create_directories(certs);
  // The authority is made with openssl; without openssl the test stops here.
  const harness::CertFiles ca = harness::MakeCertAuthority(certs, "ca", "Release Test CA");
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test authority";
  const harness::CertFiles server_cert =
      harness::WithChain(harness::MakeServerCert(ca, certs, "server", {"127.0.0.1"}), ca);
  ASSERT_TRUE(server_cert.ok());
  // The server's root holds the folder at /app, as the agent's location names it.
  const std::string root = dir_ / "www";
  std::filesystem::create_directories(root);
  // A link, not a copy, so the server shows exactly what the release wrote.
  std::filesystem::create_directory_symlink(Srv(), root + "/app");
  harness::TlsServer tls;
  // On failure the TLS server's error log is shown.
  ASSERT_TRUE(tls.Start(root, server_cert, dir_ / "nginx")) << tls.ErrorLog();
  const std::string from = tls.Url("/app");
  struct Case {
    std::vector<std::string> extra;
    int code;
    std::vector<const char*> lines;
  } cases[] = {
      {{"--cacert", ca.cert, "--installed", "100-101", "--bucket", "39"},
       0,
       {"information:  https://127.0.0.1", "signature good", "installed 100:  6 - OK", "installed 101:  6 - OK",
        "signature:  good", "every installed version given updates"}},
      {{"--cacert", ca.cert, "--installed", "101", "--bucket", "40"}, 3, {"7 - Not yet: outside the staged rollout"}},
      // Without the authority the server is not trusted: nothing is fetched.
      {{"--installed", "101"}, 4, {"NOT FETCHED: Unable to open Internet Connection", "certificate"}},
  };
  // Rollout 40: bucket 39 takes the offer and bucket 40 does not.
  for (const Case& c : cases) {
    CliRun r = Pack(With({"check", dir_ / "App_AU.exe", "--from", from}, c.extra));
    EXPECT_EQ(r.code, c.code) << r.out;
    for (const char* line : c.lines) EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
  }
}

// Bad arguments exit with 2 and name the option. The paths need not exist, since these errors are
// reported before any file is read.
TEST(PackReleaseCli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"release", "--folder", "x", "--version", "2", "--setup", "s"}, "release needs --agent"},
      {{"release", "--agent", "a", "--folder", "x", "--version", "2"}, "one of --setup FILE or --inform FILE"},
      {{"release", "--agent", "a", "--folder", "x", "--version", "0", "--setup", "s"}, "--version 0: expected 1.."},
      {{"release", "--agent", "a", "--folder", "x", "--version", "2", "--setup", "s", "--rollout", "101"},
       "--rollout 101: expected 0..100"},
      {{"release", "--agent", "a", "--folder", "x", "--version", "2", "--setup", "s", "--ask-install", "yes"},
       "--ask-install takes 0 or 1"},
      {{"check", "a"}, "check needs --installed"},
      {{"check", "a", "--installed", "5-3"}, "--installed 5-3: expected a version"},
      {{"check", "a", "--installed", "5", "--bucket", "100"}, "--bucket 100: expected 0..99"},
  };
  for (const Case& c : cases) {
    CliRun r = Pack(c.args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << c.message << "\n" << r.out;
  }
  CliRun help = Pack({"--help"});
  // The help text must mention both commands and their options.
  for (const char* opt : {"pack release", "pack check", "--rollout", "--valid-versions", "--installed", "--bucket",
                          "--cacert", "--interactive", "--force-install"})
    EXPECT_TRUE(Has(help.out, opt)) << opt;
}

// pack.exe under Wine: the same commands with CNG and the agent's WinINet
// code. Its release writes what the native one writes (the signatures
// aside, which ECDSA makes anew each time) and both tools accept them.
class PackExeRelease : public ReleaseTest {
 protected:
  // Gives the Windows pack.exe 60 seconds; a timeout becomes -1, which no expected exit code
  // matches.
  static CliRun PackExe(const std::vector<std::string>& args) {
    const harness::ProgramResult r = harness::RunWindowsProgram(harness::WinBin("pack.exe"), args, 60);
    return {r.timed_out ? -1 : r.exit_code, r.output};
  }
  // Paths converted to the form the Windows program reads.
  std::vector<std::string> WinReleaseArgs(const std::string& folder, const std::string& version) const {
    return {"release", "--agent", harness::WinPath(dir_ / "App_AU.exe"), "--folder", harness::WinPath(folder),
            "--version", version, "--setup", harness::WinPath(dir_ / "Setup102.exe"),
            "--key", harness::WinPath(dir_ / "k1.key")};
  }
};

// The native pack and pack.exe release the same setup into two folders; the unsigned files must
// match byte for byte, and each tool must accept what the other wrote.
TEST_F(PackExeRelease, ReleasesAndChecksAsTheNativePackDoes) {
  // The native release into a copy of the folder, for comparison.
  const std::string native_srv = dir_ / "native_srv";
  std::filesystem::create_directories(native_srv);
  Write(native_srv + "/App.INFO", kAuthorInfo);
  CliRun r = Pack({"release", "--agent", dir_ / "App_AU.exe", "--folder", native_srv, "--version", "102",
                   "--setup", dir_ / "Setup102.exe", "--key", dir_ / "k1.key", "--stamp", "8"});
  ASSERT_EQ(r.code, 0) << r.out;

  // A version not above the offered one is refused, nothing written.
  const auto before = Snapshot(Srv());
  r = PackExe(WinReleaseArgs(Srv(), "100"));
  EXPECT_EQ(r.code, 1) << r.out;
  // pack.exe must refuse version 100 with the same message as the native tool, leaving srv
  // untouched.
  EXPECT_TRUE(Has(r.out, "release refused: nothing written")) << r.out;
  EXPECT_EQ(Snapshot(Srv()), before);

  r = PackExe(With(WinReleaseArgs(Srv(), "102"), {"--stamp", "8"}));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "checked as the agent would")) << r.out;
  const auto ours = Snapshot(Srv()), native = Snapshot(native_srv);
  // App.INFO and Setup102.exe, each with its .sig.
  ASSERT_EQ(ours.size(), 4u);
  // The .sig files are left out because ECDSA signatures differ on every run.
  for (const char* f : {"App.INFO", "Setup102.exe"}) EXPECT_EQ(ours.at(f), native.at(f)) << f;
  // The native tool accepts the signatures pack.exe wrote; here --pubkey takes the key text itself
  // instead of a file path.
  r = Pack({"verify", "--pubkey", k1_pub_, Srv() + "/App.INFO", Srv() + "/Setup102.exe"});
  EXPECT_EQ(r.code, 0) << r.out;

  // check: the folder, then a loopback server with the setup changed.
  r = PackExe({"check", harness::WinPath(dir_ / "App_AU.exe"), "--installed", "101", "--from",
               harness::WinPath(Srv())});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "signature:  good")) << r.out;
  EXPECT_TRUE(Has(r.out, "the agent takes it")) << r.out;
  harness::HttpServer server;
  ASSERT_TRUE(server.Start());
  for (const auto& f : ours) {
    harness::HttpResource res;
    res.body = f.second;
    // The served setup gets one flipped bit, while the information file and its signature stay
    // intact, so the signature check passes but the hash check fails.
    if (f.first == "Setup102.exe") res.body[res.body.size() / 2] ^= 1;
    server.Put("/app/" + f.first, res);
  }
  r = PackExe({"check", harness::WinPath(dir_ / "App_AU.exe"), "--installed", "101", "--from",
               server.Url("/app")});
  // Exit code 4, as in the native http cases where a fetched file fails.
  EXPECT_EQ(r.code, 4) << r.out;
  for (const char* line : {"information:  http://127.0.0.1", "signature good", "SHA-256:    DIFFERS from the offer's",
                           "the agent REFUSES it"})
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
}

}  // namespace
