// The web setup under Wine: a small stub.exe whose package names a full
// setup file on the test HTTP server (or beside it), checks the file's
// download token and runs the test engine packed in it. Message boxes are
// read and answered with the UI driver while the stub runs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "harness/http_server.h"
#include "harness/tls.h"
#include "harness/wait.h"
#include "harness/wine.h"
#include "package_writer.h"
#include "publisher_crypto.h"

namespace {

using harness::FileExists;
using harness::HttpResource;
using harness::ReadFile;
using harness::TempDir;
using harness::WinBin;
using harness::WinPath;
using harness::WineProcess;
using Mode = HttpResource::Mode;

constexpr char kToken[] = "Token of release 7.1";
constexpr int kEngineExit = 42;
// Exit codes of a web setup whose engine did not run.
constexpr int kExitDownloadFailed = 206;
constexpr int kExitDownloadAborted = 207;
constexpr int kExitBadToken = 208;
constexpr int kExitBadSignature = 210;
// Trailer byte that marks a file as an auto-update agent.
constexpr size_t kAgentByteFromEnd = kTrailerSize - PackageTrailer::kIsAutoUpdateAgent;

using harness::Has;

// Value of the first "key=" line of the driver's output.
std::string Value(const std::string& output, const std::string& key) {
  size_t at = output.find(key + "=");
  while (at != std::string::npos && at > 0 && output[at - 1] != '\n')
    at = output.find(key + "=", at + 1);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 1;
  const size_t end = output.find_first_of("\r\n", start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The Windows temporary folder of the tests' Wine prefix, as a Linux path.
std::string WineTempFolder() {
  const std::string users = std::string(WINE_STATE_DIR) + "/prefix/drive_c/users";
  for (const std::string& user : FilesIn(users)) {
    if (user == "Public") continue;
    for (const char* sub : {"/Temp", "/AppData/Local/Temp"}) {
      const std::string t = users + "/" + user + sub;
      struct stat st;
      if (stat(t.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return t;
    }
  }
  return "";
}

// The engine lists the files beside it: "file=NAME SIZE[ DATE]".
bool Listed(const std::string& log, const std::string& name, size_t size) {
  const std::string line = "\nfile=" + name + " " + std::to_string(size);
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    const char next = at + line.size() < log.size() ? log[at + line.size()] : '\0';
    if (next == ' ' || next == '\r') return true;
  }
  return false;
}

struct Driven {
  int exit_code;
  std::string output;
};

// The UI driver on the message box whose text contains `contains`.
Driven DriveBox(const std::string& contains, const std::vector<std::string>& commands) {
  std::vector<std::string> args = {"--timeout", "60", "--contains", contains};
  args.insert(args.end(), commands.begin(), commands.end());
  harness::ProgramResult r = harness::RunWindowsProgram(WinBin("uidriver.exe"), args, 90);
  return {r.exit_code, r.output};
}

Driven Drive(const std::vector<std::string>& commands) {
  harness::ProgramResult r = harness::RunWindowsProgram(WinBin("uidriver.exe"), commands, 90);
  return {r.exit_code, r.output};
}

void Pause(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

struct WebOptions {
  std::string location;          // DownloadLocation
  std::string size = "3145728";  // DownloadSize: 3.00 MB
  bool confirm = true;           // ConfirmDownload
  bool always = false;           // AlwaysDownload
  std::string agent;             // CreatesAgent with this AgentFileName
  std::string signature;         // bytes after the package (behind the end pointer)
  std::string publisher_key;     // key text: the setup file must carry its signature
  std::string sha256;            // hex: the one setup file this web setup takes
};

WebOptions NoQuestion() {
  WebOptions o;
  o.confirm = false;
  o.size = "0";
  return o;
}

class WebSetupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Direct connections to the loopback server only.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy"})
      unsetenv(v);
    ASSERT_TRUE(server_.Start());
    temp_ = WineTempFolder();
    ASSERT_FALSE(temp_.empty()) << "no temporary folder in the Wine prefix";
    // One download name per test: nothing of an earlier test can answer.
    name_ = std::string("full_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".exe";
    for (char& c : name_)
      if (c == '/') c = '_';
    RemoveFetched();
  }
  void TearDown() override { RemoveFetched(); }

  // The fetched file and its partial files in the Wine temporary folder.
  void RemoveFetched() {
    for (const std::string& f : FilesIn(temp_))
      if (f.compare(0, name_.size(), name_) == 0) unlink((temp_ + "/" + f).c_str());
  }
  std::string Fetched() const { return temp_ + "/" + name_; }
  std::string Log() const { return dir_ / "engine.log"; }

  // A full setup: the test engine (logging, exit code 42) and one data file.
  std::string FullSetup(const std::string& token) {
    packwriter::PackageSpec spec;
    spec.stub = ReadFile(WinBin("stub.exe"));
    EXPECT_FALSE(spec.stub.empty());
    spec.download = packwriter::DownloadItems{};
    spec.download->download_token = token;
    spec.entries.push_back(packwriter::File(
        "testengine.exe*/TE_LOG=" + WinPath(Log()) + " /TE_EXIT=" + std::to_string(kEngineExit),
        ReadFile(WinBin("testengine.exe"))));
    spec.entries.push_back(packwriter::File("payload.txt", "payload 123"));
    std::string err;
    std::string bytes = packwriter::BuildPackage(spec, &err);
    EXPECT_FALSE(bytes.empty()) << err;
    return bytes;
  }

  // The web setup "web.exe" in the test folder.
  std::string WriteWebSetup(const WebOptions& o) {
    packwriter::PackageSpec spec;
    spec.stub = ReadFile(WinBin("stub.exe"));
    std::string err;
    spec.language_block = packwriter::LanguageBlockFromText("[English]\ns0=Web E2E\n", &err);
    spec.is_web_setup = true;
    spec.confirm_download = o.confirm;
    spec.creates_agent = !o.agent.empty();
    spec.web.agent_file_name = o.agent;
    packwriter::DownloadItems d;
    d.location = o.location.empty() ? server_.Url("/dl") : o.location;
    d.file_name = name_;
    d.always_download = o.always;
    d.download_token = kToken;
    d.download_size = o.size;
    d.sha256 = o.sha256;
    spec.download = d;
    if (!o.publisher_key.empty()) spec.web.publisher_key = o.publisher_key;
    if (!o.signature.empty()) {
      spec.set_end_pointer = true;
      spec.append_data = o.signature;
    }
    const std::string path = dir_ / "web.exe";
    EXPECT_TRUE(packwriter::BuildPackageFile(spec, path, &err)) << err;
    chmod(path.c_str(), 0755);
    return path;
  }

  void Serve(const std::string& body, Mode mode = Mode::kNormal) {
    HttpResource r;
    r.body = body;
    r.mode = mode;
    r.short_by = 1000;
    r.trickle_piece = 1024;
    r.trickle_pause_ms = 50;
    server_.Put("/dl/" + name_, r);
  }

  // Requests for the setup file: (user agent) in order.
  std::vector<std::string> SetupRequests() const {
    std::vector<std::string> agents;
    for (const auto& q : server_.Requests())
      if (q.path == "/dl/" + name_) agents.push_back(q.user_agent);
    return agents;
  }

  // The stub runs to its end without any box; false when it had to be killed.
  harness::ProgramResult RunQuietly(const std::string& exe, const std::vector<std::string>& args) {
    return harness::RunWindowsProgram(exe, args, 60);
  }

  harness::HttpServer server_;
  TempDir dir_;
  std::string temp_;
  std::string name_;
};

// Dates the file today at 02:10:10: a time of day no other test's setup
// has, so that its setup temporary folder gets the plain name (a run beside
// another of the same word takes the next one).
void GiveOwnTimeOfDay(const std::string& path) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = 2;
  t.tm_min = 10;
  t.tm_sec = 10;
  t.tm_isdst = -1;
  struct utimbuf times;
  times.actime = times.modtime = mktime(&t);
  utime(path.c_str(), &times);
}

// The setup temporary folder of an executable: "SETUP_" + the time-of-day
// word of its local DOS date-time (Wine runs in this process's time zone).
std::string SetupFolderOf(const std::string& temp, const std::string& exe) {
  struct stat st;
  if (stat(exe.c_str(), &st) != 0) return "";
  struct tm t;
  localtime_r(&st.st_mtime, &t);
  const unsigned word = (unsigned(t.tm_hour) << 11) | (unsigned(t.tm_min) << 5) | unsigned(t.tm_sec / 2);
  return temp + "/SETUP_" + std::to_string(word);
}

TEST_F(WebSetupE2E, AsksDownloadsChecksTokenAndRunsEngineWithAgentCopy) {
  const std::string full = FullSetup(kToken);
  Serve(full);
  WebOptions o;
  o.agent = "webagent.exe";
  o.signature = std::string(600, 'S');  // a signature after the package is not copied
  const std::string web = WriteWebSetup(o);
  GiveOwnTimeOfDay(web);
  const std::string web_bytes = ReadFile(web);

  WineProcess stub;
  ASSERT_TRUE(stub.Start(web, {}, 120));
  Driven seen = DriveBox("INTERNET DOWNLOAD", {"wait-box", "read"});
  ASSERT_EQ(seen.exit_code, 0) << seen.output;
  EXPECT_EQ(Value(seen.output, "caption"), "Confirm");
  EXPECT_TRUE(Has(Value(seen.output, "text"), "Size: 3.00 MB")) << seen.output;
  EXPECT_EQ(Value(seen.output, "buttons"), "Yes|No");
  EXPECT_TRUE(SetupRequests().empty()) << "nothing is fetched before the answer";

  // The agent copy is in the setup temporary folder before the download:
  // this file up to its package end, marked as an agent, with its date.
  const std::string folder = SetupFolderOf(temp_, web);
  ASSERT_TRUE(FileExists(folder + "/" + o.agent)) << "no agent copy in " << folder;
  const std::string agent = ReadFile(folder + "/" + o.agent);
  ASSERT_EQ(agent.size(), web_bytes.size() - o.signature.size());
  std::string expected = web_bytes.substr(0, agent.size());
  EXPECT_EQ(expected[expected.size() - kAgentByteFromEnd], 0);
  expected[expected.size() - kAgentByteFromEnd] = 1;
  EXPECT_TRUE(agent == expected) << "agent copy differs from the marked own image";
  struct stat own_st, agent_st;
  ASSERT_EQ(stat(web.c_str(), &own_st), 0);
  ASSERT_EQ(stat((folder + "/" + o.agent).c_str(), &agent_st), 0);
  EXPECT_EQ(agent_st.st_mtime, own_st.st_mtime);

  Driven yes = DriveBox("INTERNET DOWNLOAD", {"wait-box", "click", "Yes", "wait-gone"});
  EXPECT_EQ(yes.exit_code, 0) << yes.output;
  harness::ProgramResult r = stub.Wait();
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, kEngineExit) << "the engine's exit code is the setup's";

  const std::string log = ReadFile(Log());
  EXPECT_TRUE(Listed(log, "payload.txt", 11)) << log;
  EXPECT_TRUE(Has(log, "file=testengine.exe ")) << log;
  EXPECT_TRUE(Listed(log, o.agent, agent.size())) << log;
  EXPECT_TRUE(Has(log, "/OriginExe=\"" + WinPath(web) + "\"")) << log;

  const std::vector<std::string> agents = SetupRequests();
  ASSERT_FALSE(agents.empty());
  EXPECT_EQ(agents.back(), "HTTP_Connect_3");
  EXPECT_FALSE(FileExists(Fetched())) << "the downloaded file is deleted after the run";
  EXPECT_FALSE(FileExists(folder)) << "the setup temporary folder is removed";
  EXPECT_EQ(FilesIn(dir_.path()).size(), 2u) << "only web.exe and the engine log";
}

TEST_F(WebSetupE2E, LocalCopyBesideIsRunWithoutQuestionOrDownload) {
  const std::string full = FullSetup(kToken);
  Serve(full);
  const std::string web = WriteWebSetup({});  // ConfirmDownload set: must not be asked
  ASSERT_TRUE(harness::WriteFile(dir_ / name_, full));

  harness::ProgramResult r = RunQuietly(web, {});
  EXPECT_FALSE(r.timed_out) << "a box was left open";
  EXPECT_EQ(r.exit_code, kEngineExit);
  EXPECT_TRUE(Listed(ReadFile(Log()), "payload.txt", 11)) << ReadFile(Log());
  EXPECT_TRUE(SetupRequests().empty());
  EXPECT_EQ(ReadFile(dir_ / name_), full) << "a local copy is never deleted";
  EXPECT_FALSE(FileExists(Fetched()));
}

// ---- Setup files signed by their publisher --------------------------------

enum class SigFault { kNone, kChangedAfterSigning, kLocalWithoutSignature };

struct SigCase {
  const char* name;
  SigFault fault;
};

void PrintTo(const SigCase& c, std::ostream* os) { *os << c.name; }

class SignedWebSetup : public WebSetupE2E, public ::testing::WithParamInterface<SigCase> {
 protected:
  // `pack keygen` in the test folder; the key text.
  std::string MakeKey() {
    EXPECT_EQ(harness::RunHostProgram({harness::NativeBin("tools/pack/pack"), "keygen", dir_ / "pub"},
                                      dir_ / "keygen.log"),
              0)
        << ReadFile(dir_ / "keygen.log");
    std::string text = ReadFile(dir_ / "pub.pub");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // The ".sig" that `pack sign` makes for bytes.
  std::string SignatureOf(const std::string& bytes) {
    const std::string file = dir_ / "to_sign.bin";
    EXPECT_TRUE(harness::WriteFile(file, bytes));
    EXPECT_EQ(harness::RunHostProgram(
                  {harness::NativeBin("tools/pack/pack"), "sign", "--key", dir_ / "pub.key", file},
                  dir_ / "sign.log"),
              0)
        << ReadFile(dir_ / "sign.log");
    return ReadFile(file + ".sig");
  }
};

TEST_P(SignedWebSetup, OnlyASetupFileItsPublisherSignedRuns) {
  const SigCase& c = GetParam();
  WebOptions o = NoQuestion();
  o.publisher_key = MakeKey();
  const std::string full = FullSetup(kToken);
  const std::string sig = SignatureOf(full);
  std::string served = full;
  if (c.fault == SigFault::kChangedAfterSigning) served[served.size() - 100] ^= 1;
  Serve(served);
  HttpResource r;
  r.body = sig;
  server_.Put("/dl/" + name_ + ".sig", r);
  const std::string web = WriteWebSetup(o);
  if (c.fault == SigFault::kLocalWithoutSignature) {
    ASSERT_TRUE(harness::WriteFile(dir_ / name_, full));
  }

  WineProcess stub;
  ASSERT_TRUE(stub.Start(web, {}, 120));
  if (c.fault != SigFault::kNone) {
    // By its caption too: a keyed agent's box beside it has the same text.
    Driven seen = Drive({"--timeout", "60", "--title", "Error", "--contains",
                         "Bad Publisher Signature!", "wait-box", "read", "click", "0", "wait-gone"});
    EXPECT_EQ(seen.exit_code, 0) << seen.output;
  }
  harness::ProgramResult res = stub.Wait();
  EXPECT_FALSE(res.timed_out) << res.output;
  EXPECT_FALSE(FileExists(Fetched())) << "a fetched file is deleted after the run or refusal";
  if (c.fault == SigFault::kNone) {
    EXPECT_EQ(res.exit_code, kEngineExit);
    EXPECT_TRUE(Listed(ReadFile(Log()), "payload.txt", 11)) << ReadFile(Log());
    return;
  }
  EXPECT_EQ(res.exit_code, kExitBadSignature);
  EXPECT_FALSE(FileExists(Log())) << "the engine ran";
  if (c.fault == SigFault::kLocalWithoutSignature) {
    EXPECT_EQ(ReadFile(dir_ / name_), full) << "a local copy is never deleted";
    EXPECT_TRUE(SetupRequests().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(WebSetupE2E, SignedWebSetup,
                         ::testing::Values(SigCase{"Good", SigFault::kNone},
                                           SigCase{"ChangedAfterSigning",
                                                   SigFault::kChangedAfterSigning},
                                           SigCase{"LocalWithoutSignature",
                                                   SigFault::kLocalWithoutSignature}),
                         [](const ::testing::TestParamInfo<SigCase>& i) {
                           return std::string(i.param.name);
                         });

struct TokenCase {
  const char* name;
  bool local;  // the foreign file lies beside the web setup; else it is fetched
  // The file carries this setup's own token but is not the one the web
  // setup was built for (an older release under the same name).
  bool other_release = false;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class WrongToken : public WebSetupE2E, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(WrongToken, BadSecretTokenAndNothingRuns) {
  WebOptions options;
  std::string foreign;
  if (GetParam().other_release) {
    foreign = FullSetup(kToken);
    // Bound to the release it was built with, which is not the one served.
    const std::string built_with = dir_ / "release2.exe";
    ASSERT_TRUE(harness::WriteFile(built_with, foreign + "release 2"));
    pubsig::Bytes32 digest{};
    std::string error;
    ASSERT_TRUE(pubcrypto::Sha256File(built_with, &digest, &error)) << error;
    options.sha256 = pubsig::Sha256Hex(digest);
  } else {
    foreign = FullSetup("Token of another product");
  }
  Serve(foreign);
  const std::string web = WriteWebSetup(options);
  if (GetParam().local) {
    ASSERT_TRUE(harness::WriteFile(dir_ / name_, foreign));
  }

  WineProcess stub;
  ASSERT_TRUE(stub.Start(web, {}, 120));
  if (!GetParam().local) {
    Driven yes = DriveBox("INTERNET DOWNLOAD", {"wait-box", "click", "Yes", "wait-gone"});
    ASSERT_EQ(yes.exit_code, 0) << yes.output;
  }
  Driven seen = DriveBox("Bad Secret Token!", {"wait-box", "read", "click", "0", "wait-gone"});
  EXPECT_EQ(seen.exit_code, 0) << seen.output;
  EXPECT_EQ(Value(seen.output, "caption"), "Error");
  harness::ProgramResult r = stub.Wait();
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, kExitBadToken);
  EXPECT_FALSE(FileExists(Log())) << "the engine ran";
  EXPECT_FALSE(FileExists(Fetched())) << "a fetched file is deleted";
  if (GetParam().local) {
    EXPECT_EQ(ReadFile(dir_ / name_), foreign) << "a local copy is never deleted";
    EXPECT_TRUE(SetupRequests().empty());
  } else {
    EXPECT_FALSE(SetupRequests().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(WebSetupE2E, WrongToken,
                         ::testing::Values(TokenCase{"Fetched", false}, TokenCase{"Local", true},
                                           TokenCase{"OtherReleaseFetched", false, true},
                                           TokenCase{"OtherReleaseLocal", true, true}),
                         [](const ::testing::TestParamInfo<TokenCase>& i) {
                           return std::string(i.param.name);
                         });

// "/hide": no question and no window, but the error box still comes; the
// server's error page gives the 404 text rather than the token message.
// Error boxes are answered by clicking OK: a box of a hidden run need not
// have the keyboard focus, so a key could go nowhere.
TEST_F(WebSetupE2E, HiddenRunShowsTheErrorPageMessageOnly) {
  // Nothing served: a 404 page comes back. A location that names its scheme
  // (in capitals) is fetched as it stands.
  WebOptions o;
  o.location = "HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/dl";
  const std::string web = WriteWebSetup(o);
  WineProcess stub;
  ASSERT_TRUE(stub.Start(web, {"/hide"}, 120));
  Driven seen = DriveBox("404 File Not Found", {"wait-box", "read"});
  ASSERT_EQ(seen.exit_code, 0) << seen.output;
  const Driven window = Drive({"window", WinPath(web)});
  const Driven ok = DriveBox("404 File Not Found", {"wait-box", "click", "0", "wait-gone"});
  EXPECT_EQ(ok.exit_code, 0) << ok.output;
  harness::ProgramResult r = stub.Wait();
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, kExitDownloadFailed) << "an error page is a failed download";

  EXPECT_EQ(Value(seen.output, "caption"), "Error");
  const std::string text = Value(seen.output, "text");
  EXPECT_TRUE(Has(text, "404 File Not Found...")) << text;
  EXPECT_TRUE(Has(text, "URL:  " + o.location + "/" + name_ + ".")) << text;
  EXPECT_TRUE(Has(text, "Please make sure the file is available")) << text;
  EXPECT_TRUE(Has(Value(seen.output, "bold"), "404 File Not Found...")) << seen.output;
  EXPECT_EQ(window.exit_code, 0) << window.output;
  EXPECT_EQ(Value(window.output, "visible"), "0") << window.output;
  EXPECT_FALSE(SetupRequests().empty());
  EXPECT_FALSE(FileExists(Fetched())) << "the fetched page is deleted";
  EXPECT_FALSE(FileExists(Log()));
}

TEST_F(WebSetupE2E, AnsweringNoFetchesNothing) {
  Serve(FullSetup(kToken));
  const std::string web = WriteWebSetup({});
  WineProcess stub;
  ASSERT_TRUE(stub.Start(web, {}, 60));
  Driven no = DriveBox("INTERNET DOWNLOAD", {"wait-box", "click", "No", "wait-gone"});
  EXPECT_EQ(no.exit_code, 0) << no.output;
  harness::ProgramResult r = stub.Wait();
  EXPECT_FALSE(r.timed_out) << "an error box followed the No";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(SetupRequests().empty());
  EXPECT_FALSE(FileExists(Fetched()));
  EXPECT_FALSE(FileExists(Log()));
}

// The setup file over https from nginx, whose certificate the tests' Wine
// prefix trusts: fetched, checked and run like one over plain HTTP.
TEST_F(WebSetupE2E, HttpsDownloadRunsTheSetup) {
  std::string why;
  const harness::CertFiles ca = harness::TrustedTestAuthority(&why);
  ASSERT_TRUE(ca.ok()) << why;
  const harness::CertFiles cert = harness::MakeServerCert(ca, dir_.path(), "server", {"127.0.0.1"});
  ASSERT_TRUE(cert.ok());
  TempDir www;
  ASSERT_EQ(mkdir((www / "dl").c_str(), 0755), 0);
  ASSERT_TRUE(harness::WriteFile(www / ("dl/" + name_), FullSetup(kToken)));
  harness::TlsServer tls;
  ASSERT_TRUE(tls.Start(www.path(), cert, dir_ / "nginx")) << tls.ErrorLog();

  WebOptions o = NoQuestion();
  o.location = tls.Url("/dl");
  const std::string web = WriteWebSetup(o);
  harness::ProgramResult r = RunQuietly(web, {});
  EXPECT_FALSE(r.timed_out) << "a box was left open";
  EXPECT_EQ(r.exit_code, kEngineExit) << r.output;
  EXPECT_TRUE(Listed(ReadFile(Log()), "payload.txt", 11)) << ReadFile(Log());
  EXPECT_TRUE(Has(ReadFile(dir_ / "nginx/access.log"), "GET /dl/" + name_ + " ")) << "not fetched over https";
  EXPECT_FALSE(FileExists(Fetched())) << "the downloaded file is deleted after the run";
}

// A server certificate the prefix does not trust: the download fails with a
// text that names the certificate, nothing is written and nothing runs.
TEST_F(WebSetupE2E, HttpsServerWithAnUntrustedCertificateRunsNothing) {
  std::string why;
  const harness::CertFiles ca = harness::TrustedTestAuthority(&why);
  ASSERT_TRUE(ca.ok()) << why;
  TempDir www;
  ASSERT_EQ(mkdir((www / "dl").c_str(), 0755), 0);
  ASSERT_TRUE(harness::WriteFile(www / ("dl/" + name_), FullSetup(kToken)));
  for (const harness::RefusedCert& c : harness::RefusedServerCerts(ca, dir_.path())) {
    SCOPED_TRACE(c.problem);
    ASSERT_TRUE(c.cert.ok());
    harness::TlsServer tls;
    ASSERT_TRUE(tls.Start(www.path(), c.cert, dir_ / "nginx")) << tls.ErrorLog();
    WebOptions o = NoQuestion();
    o.location = tls.Url("/dl");
    const std::string web = WriteWebSetup(o);
    ASSERT_TRUE(harness::WriteFile(Fetched(), "older file"));

    WineProcess stub;
    ASSERT_TRUE(stub.Start(web, {}, 120));
    Driven seen = DriveBox("Unable to open Internet Connection", {"wait-box", "read", "click", "0", "wait-gone"});
    EXPECT_EQ(seen.exit_code, 0) << seen.output;
    EXPECT_TRUE(Has(Value(seen.output, "text"),
                    "Unable to open Internet Connection: " + o.location + "/" + name_ + " (" + c.problem + ")"))
        << seen.output;
    harness::ProgramResult r = stub.Wait();
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, kExitDownloadFailed);
    EXPECT_EQ(ReadFile(Fetched()), "older file") << "the earlier file was replaced";
    EXPECT_FALSE(FileExists(Log())) << "the engine ran";
    EXPECT_FALSE(Has(ReadFile(dir_ / "nginx/access.log"), "GET /dl/")) << "a request got through";
  }
}

struct CutCase {
  const char* name;
  Mode mode;
  const char* detail;  // in the error text
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class IncompleteBody : public WebSetupE2E, public ::testing::WithParamInterface<CutCase> {};

// A body that ends short or comes without a length never replaces the
// target and never runs, even though it holds a whole package up front.
TEST_P(IncompleteBody, NeverReplacesTheTargetNorRuns) {
  const std::string full = FullSetup(kToken);
  Serve(full, GetParam().mode);
  const std::string web = WriteWebSetup(NoQuestion());
  ASSERT_TRUE(harness::WriteFile(Fetched(), "older file"));

  WineProcess stub;
  ASSERT_TRUE(stub.Start(web, {}, 120));
  Driven seen =
      DriveBox(name_ + " --- Error downloading file", {"wait-box", "read", "click", "0", "wait-gone"});
  EXPECT_EQ(seen.exit_code, 0) << seen.output;
  EXPECT_TRUE(Has(Value(seen.output, "text"), GetParam().detail)) << seen.output;
  harness::ProgramResult r = stub.Wait();
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, kExitDownloadFailed);
  EXPECT_EQ(ReadFile(Fetched()), "older file");
  EXPECT_FALSE(FileExists(Log())) << "the engine ran";
}

INSTANTIATE_TEST_SUITE_P(
    WebSetupE2E, IncompleteBody,
    ::testing::Values(CutCase{"Short", Mode::kShort, "received "}, CutCase{"NoLength", Mode::kChunked, "no file length"}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

TEST_F(WebSetupE2E, ClosingTheWindowAbortsTheDownload) {
  const std::string body(1 << 20, 'x');  // about 50 s at the trickle's pace
  Serve(body, Mode::kTrickle);
  const std::string web = WriteWebSetup(NoQuestion());
  ASSERT_TRUE(harness::WriteFile(Fetched(), "older file"));
  const std::string partial = Fetched() + "." + std::to_string(body.size());

  WineProcess stub;
  ASSERT_TRUE(stub.Start(web, {}, 120));
  // Close once the first bytes have landed in the partial file.
  bool started = false;
  for (int i = 0; i < 600 && !started && stub.Running(); ++i) {
    struct stat st;
    started = stat(partial.c_str(), &st) == 0 && st.st_size > 0;
    if (!started) Pause(100);
  }
  ASSERT_TRUE(started) << "no partial file " << partial;
  const std::string cls = WinPath(web);
  Driven close = Drive({"window", cls, "post", cls, "16", "0", "0"});
  EXPECT_EQ(close.exit_code, 0) << close.output;
  EXPECT_EQ(Value(close.output, "visible"), "1") << "the download shows the main window";
  EXPECT_TRUE(Has(close.output, "|Downloading File...|")) << close.output;
  // 1 MiB in reads of 8192 bytes: a range of 129 steps on the main window's bar.
  const std::string bar = Value(close.output, "progress");
  EXPECT_TRUE(bar.size() > 7 && bar.compare(bar.size() - 7, 7, "/0..129") == 0 && bar[0] != '0')
      << close.output;

  Driven seen = DriveBox("Download Aborted", {"wait-box", "read", "click", "0", "wait-gone"});
  EXPECT_EQ(seen.exit_code, 0) << seen.output;
  EXPECT_EQ(Value(seen.output, "caption"), "Error");
  harness::ProgramResult r = stub.Wait();
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, kExitDownloadAborted);
  EXPECT_EQ(ReadFile(Fetched()), "older file") << "the target is untouched";
  struct stat st;
  ASSERT_EQ(stat(partial.c_str(), &st), 0) << "the partial file stays";
  EXPECT_GT(st.st_size, 0);
  EXPECT_LT(st.st_size, static_cast<off_t>(body.size()));
  EXPECT_FALSE(FileExists(Log()));
}

}  // namespace
