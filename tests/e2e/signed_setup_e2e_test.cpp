// Code-signed setups: a setup, a web setup and an agent built with
// "pack build --end-pointer", then signed with osslsigncode and a test
// code-signing certificate. The signature verifies against the test
// authority, the files still run under Wine, and the agent copies written
// from a signed file leave the signature behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness/tls.h"
#include "harness/wait.h"
#include "harness/wine.h"
#include "package/byte_source.h"
#include "package/pack_x.h"

namespace {

using harness::FileExists;
using harness::Has;
using harness::LinuxPathOfDriveC;
using harness::ReadFile;
using harness::TempDir;
using harness::WinBin;
using harness::WinPath;
using harness::WineProcess;

constexpr int kEngineExit = 42;
// Where signing writes in the header area of an image whose PE header is at
// 256 (PE32): the image checksum and the security directory entry.
constexpr size_t kPeChecksumAt = 256 + 24 + 64;
constexpr size_t kSecurityDirAt = 256 + 24 + 96 + 4 * 8;

std::string Pack() { return harness::NativeBin("tools/pack/pack"); }

uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}

// The first "key=" value of a log.
std::string LogValue(const std::string& log, const std::string& key) {
  size_t at = log.find(key + "=");
  while (at != std::string::npos && at > 0 && log[at - 1] != '\n') at = log.find(key + "=", at + 1);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 1;
  return log.substr(start, log.find_first_of("\r\n", start) - start);
}

class SignedSetupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = harness::MakeCertAuthority(dir_.path(), "ca", "Signing Test CA");
    ASSERT_TRUE(ca_.ok()) << ReadFile(dir_ / "ca.openssl.log");
    signer_ = harness::MakeCodeSigningCert(ca_, dir_.path(), "signer", "Setup Stub Test Publisher");
    ASSERT_TRUE(signer_.ok()) << ReadFile(dir_ / "signer.openssl.log");
    ASSERT_TRUE(harness::WriteFile(dir_ / "payload.txt", "payload 123"));
  }

  // pack build with the end pointer; the options after the output name.
  void Build(const std::string& out, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {Pack(), "build", "--quiet", "-o", out, "--stub", WinBin("stub.exe"),
                                     "--end-pointer"};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_EQ(harness::RunHostProgram(argv, dir_ / "pack.log"), 0) << ReadFile(dir_ / "pack.log");
  }

  // Signs in into out and checks what signing changed: the header area's
  // checksum and security directory, and bytes after the package end.
  void Sign(const std::string& in, const std::string& out) {
    ASSERT_EQ(harness::RunHostProgram({"osslsigncode", "sign", "-certs", signer_.cert, "-key", signer_.key,
                                       "-h", "sha256", "-n", "Signed Setup E2E", "-in", in, "-out", out},
                                      dir_ / "sign.log"),
              0)
        << ReadFile(dir_ / "sign.log");
    chmod(out.c_str(), 0755);
    const std::string before = ReadFile(in), after = ReadFile(out);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(U32At(after, 252), before.size()) << "the end pointer is the unsigned file's end";
    EXPECT_NE(U32At(after, kSecurityDirAt), 0u) << "no security directory written";
    for (size_t i = 0; i < before.size(); ++i) {
      const bool header_field = (i >= kPeChecksumAt && i < kPeChecksumAt + 4) ||
                                (i >= kSecurityDirAt && i < kSecurityDirAt + 8);
      if (!header_field && before[i] != after[i]) {
        ADD_FAILURE() << "signing changed byte " << i << " of the package";
        break;
      }
    }
  }

  void Verify(const std::string& file) {
    const std::string log = dir_ / "verify.log";
    EXPECT_EQ(harness::RunHostProgram({"osslsigncode", "verify", "-CAfile", ca_.cert, "-in", file}, log), 0)
        << ReadFile(log);
    EXPECT_TRUE(Has(ReadFile(log), "Signature verification: ok")) << ReadFile(log);
  }

  // The engine entry: logs into engine.log, stays 4 s, exits with 42.
  std::vector<std::string> Engine() const {
    return {"--add-as", WinBin("testengine.exe"),
            "engine.exe* /TE_LOG=" + WinPath(dir_ / "engine.log") + " /TE_SLEEP=4000 /TE_EXIT=" +
                std::to_string(kEngineExit)};
  }

  // Runs a setup; while its engine runs, returns the bytes of `agent` in
  // the engine's folder (the setup temporary folder).
  std::string RunAndTakeAgent(const std::string& setup, const std::string& agent) {
    WineProcess run;
    EXPECT_TRUE(run.Start(setup, {}, 120));
    const std::string log = dir_ / "engine.log";
    EXPECT_TRUE(harness::Eventually([&] { return Has(ReadFile(log), "\nend"); }, 60))
        << "the engine never started";
    const std::string exe = LogValue(ReadFile(log), "exe");
    const std::string folder = LinuxPathOfDriveC(exe.substr(0, exe.find_last_of('\\')));
    const std::string copy = ReadFile(folder + "/" + agent);
    harness::ProgramResult r = run.Wait();
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, kEngineExit) << r.output;
    EXPECT_TRUE(Has(ReadFile(log), "file=payload.txt 11")) << ReadFile(log);
    return copy;
  }

  TempDir dir_;
  harness::CertFiles ca_, signer_;
};

TEST_F(SignedSetupE2E, SignedSetupVerifiesRunsAndWritesAnUnsignedAgent) {
  const std::string plain = dir_ / "plain.exe", setup = dir_ / "signed setup.exe";
  std::vector<std::string> options = Engine();
  options.insert(options.end(), {"--creates-agent", "--agent-file", "agent.exe", "--update-url",
                                 "http://127.0.0.1:1/u", "--info-file", "product.INFO",
                                 "--update-token", "token 1", dir_ / "payload.txt"});
  Build(plain, options);
  Sign(plain, setup);
  Verify(setup);

  // The checksum rule and the trailer as the stub reads them.
  PackageTrailer t;
  ASSERT_TRUE(ReadTrailer(setup, &t));
  EXPECT_TRUE(ChecksumAccepted(FileChecksum(setup, t.TrailerLength()), t.PackageChecksum()));
  TGFileInfo info(setup);
  EXPECT_EQ(info.AgentFileName(), "agent.exe");

  // The agent the run writes: the image and header blocks up to the first
  // entry, end pointer cleared, and a fresh agent trailer; no signature.
  const std::string agent = RunAndTakeAgent(setup, "agent.exe");
  const std::string signed_bytes = ReadFile(setup);
  const uint32_t header_end = info.Trailer().PackageStart();
  ASSERT_EQ(agent.size(), header_end + kTrailerSize);
  std::string expected = signed_bytes.substr(0, header_end);
  expected.replace(252, 4, std::string(4, '\0'));
  EXPECT_TRUE(agent.compare(0, header_end, expected) == 0) << "the agent's image differs";
  MemorySource agent_src(agent);
  PackageTrailer at;
  ASSERT_TRUE(ReadTrailer(agent_src, &at));
  EXPECT_EQ(at.IsAutoUpdateAgent(), 1);
  EXPECT_EQ(agent.find(signed_bytes.substr(U32At(signed_bytes, kSecurityDirAt), 64)), std::string::npos)
      << "the signature went into the agent";
}

TEST_F(SignedSetupE2E, SignedWebSetupVerifiesRunsAndItsAgentCopyDropsTheSignature) {
  // The full setup lies beside the web setup: no download needed.
  const std::string full = dir_ / "full.exe";
  std::vector<std::string> full_options = Engine();
  full_options.insert(full_options.end(), {"--download-token", "token 9", dir_ / "payload.txt"});
  Build(full, full_options);
  const std::string plain = dir_ / "plainweb.exe", web = dir_ / "web.exe";
  Build(plain, {"--web-setup", "--creates-agent", "--agent-file", "webagent.exe", "--update-url",
                "http://127.0.0.1:1/u", "--info-file", "web.INFO", "--update-token", "token 1",
                "--download-location",
                "http://127.0.0.1:1/dl", "--download-file", "full.exe", "--download-token", "token 9"});
  Sign(plain, web);
  Verify(web);

  // The agent copy: this file cut at its package end (the signature
  // dropped), marked as an agent in its trailer.
  const std::string agent = RunAndTakeAgent(web, "webagent.exe");
  const std::string signed_bytes = ReadFile(web);
  const uint32_t end = U32At(signed_bytes, 252);
  ASSERT_EQ(agent.size(), end);
  std::string expected = signed_bytes.substr(0, end);
  expected[end - (kTrailerSize - PackageTrailer::kIsAutoUpdateAgent)] = 1;
  EXPECT_TRUE(agent == expected) << "the agent copy differs from the marked image";
}

TEST_F(SignedSetupE2E, SignedAgentVerifiesAndRuns) {
  const std::string plain = dir_ / "plainagent.exe", agent = dir_ / "signedagent.exe";
  Build(plain, {"--agent", "--trace", "--agent-file", "signedagent.exe", "--info-file",
                "signedagent.INFO", "--update-url", "http://127.0.0.1:1/u", "--update-token",
                "token 1"});
  Sign(plain, agent);
  Verify(agent);
  TGFileInfo info(agent);
  EXPECT_TRUE(info.IsAutoUpdateAgent()) << "the trailer is found behind the signature";

  // The plain agent starts its X_ copy; the copy reads its own package
  // through the end pointer, takes its turn and quits two ticks later.
  harness::SelfDeleteLock lock;
  harness::ProgramResult r = harness::RunWindowsProgram(agent, {"/TEST=1"}, 60);
  EXPECT_FALSE(r.timed_out);
  const std::string trace = ReadFile(dir_ / "X_signedagent.log");
  EXPECT_TRUE(Has(trace, "   WinExec: " + WinPath(dir_ / "X_signedagent.exe") + "\r\n")) << trace;
  EXPECT_TRUE(Has(trace, " X CheckTestMode")) << "the X_ copy never ran its tick\n" << trace;
  EXPECT_TRUE(harness::Eventually([&] { return !FileExists(dir_ / "X_signedagent.exe"); }, 60))
      << "the X_ copy did not end and delete itself";
}

}  // namespace
