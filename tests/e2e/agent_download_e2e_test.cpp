// The agent's downloads over HTTP under Wine (tools/agentdownload) against
// the test server: the update setup stored in the agent folder and checked
// against the agent's token, the information file fetched into memory and
// written, a web server's error page, and the notice of a failed download;
// then all three kinds over https, and servers whose certificate is refused.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness/http_server.h"
#include "harness/tls.h"
#include "harness/wait.h"
#include "harness/wine.h"
#include "package_writer.h"

namespace {

using harness::HttpResource;

std::string Package(const std::string& token) {
  packwriter::PackageSpec spec;
  spec.web.update_url = "http://x";
  spec.web.info_file_name = "P.INFO";
  spec.web.update_token = token;
  spec.entries.push_back(packwriter::File("engine.exe*", "MZ engine"));
  std::string error;
  const std::string bytes = packwriter::BuildPackage(spec, &error);
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

struct Outcome {
  harness::ProgramResult result;
  std::map<std::string, std::string> out;  // first value of each key
  std::vector<std::string> boxes;
};

class AgentDownloadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy"})
      unsetenv(v);
    ASSERT_TRUE(server_.Start());
  }

  Outcome Download(int kind, const std::string& base, const std::string& name,
               std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {std::to_string(kind), base, name,
                                     harness::WinPath(agent_.path()) + "\\",
                                     packwriter::Scramble("secret")};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome r;
    r.result = harness::RunWindowsProgram(harness::WinBin("agentdownload.exe"), args, 120);
    size_t at = 0;
    const std::string& o = r.result.output;
    while (at < o.size()) {
      size_t end = o.find('\n', at);
      if (end == std::string::npos) end = o.size();
      std::string line = o.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t eq = line.find('=');
      if (eq != std::string::npos) {
        const std::string key = line.substr(0, eq);
        if (key == "box") r.boxes.push_back(line.substr(eq + 1));
        if (!r.out.count(key)) r.out[key] = line.substr(eq + 1);
      }
      at = end + 1;
    }
    return r;
  }

  harness::HttpServer server_;
  harness::TempDir agent_;
};

TEST_F(AgentDownloadE2E, UpdateSetupWithTheAgentsTokenIsStored) {
  HttpResource r;
  r.body = Package("secret");
  server_.Put("/u/setup.exe", r);
  Outcome run = Download(2, server_.Url("/u"), "setup.exe");
  ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
  EXPECT_EQ(run.out["error"], "");
  EXPECT_TRUE(run.boxes.empty()) << run.result.output;
  EXPECT_EQ(harness::ReadFile(agent_ / "setup.exe"), r.body);
  EXPECT_EQ(FilesIn(agent_.path()), std::set<std::string>{"setup.exe"});
  EXPECT_EQ(run.out["status"], "Downloading UPDATE File...");
  EXPECT_NE(run.out["progress-steps"], "0") << "the transfer steps the bar";
}

TEST_F(AgentDownloadE2E, WrongTokenIsDeletedAndShown) {
  HttpResource r;
  r.body = Package("other");
  server_.Put("/u/setup.exe", r);
  Outcome run = Download(2, server_.Url("/u"), "setup.exe");
  EXPECT_EQ(run.result.exit_code, 1) << run.result.output;
  EXPECT_EQ(run.boxes, std::vector<std::string>{"error|Error|Bad Secret Token!"});
  EXPECT_TRUE(FilesIn(agent_.path()).empty());
}

TEST_F(AgentDownloadE2E, ErrorPageInsteadOfTheSetupIsNamed) {
  // Unknown paths answer with the server's 404 page, which the client stores.
  Outcome run = Download(2, server_.Url("/u"), "missing.exe");
  EXPECT_EQ(run.result.exit_code, 1) << run.result.output;
  ASSERT_EQ(run.boxes.size(), 1u) << run.result.output;
  EXPECT_EQ(run.boxes[0], "error|Error|<B>404 File Not Found...</B><P><P>URL:  " +
                              server_.Url("/u/missing.exe") +
                              ".<P><P>Please make sure the file is available and access is "
                              "allowed to this file.");
  EXPECT_TRUE(FilesIn(agent_.path()).empty());
}

TEST_F(AgentDownloadE2E, InformationFileIntoMemoryThenWritten) {
  HttpResource r;
  r.body = "[NewSetup]\r\nVersionNew=106\r\n";
  server_.Put("/u/P.INFO", r);
  Outcome run = Download(1, server_.Url("/u"), "P.INFO");
  ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
  EXPECT_EQ(harness::ReadFile(agent_ / "P.INFO"), r.body);
  EXPECT_EQ(FilesIn(agent_.path()), std::set<std::string>{"P.INFO"});

  // A web server's error page: not taken, its text kept, and the file the
  // decision reads left empty (an older offer in it is gone as well).
  ASSERT_TRUE(harness::WriteFile(agent_ / "Other.INFO", r.body));
  Outcome page = Download(1, server_.Url("/u"), "Other.INFO");
  EXPECT_EQ(page.result.exit_code, 1) << page.result.output;
  EXPECT_EQ(page.out["error"].rfind("<B>404 File Not Found...</B>", 0), 0u) << page.out["error"];
  EXPECT_TRUE(harness::FileExists(agent_ / "Other.INFO"));
  EXPECT_EQ(harness::ReadFile(agent_ / "Other.INFO"), "");
  EXPECT_TRUE(page.boxes.empty());
}

TEST_F(AgentDownloadE2E, FailedTransferIsNoticedOnlyWithConfirmation) {
  // A closed port: bind one, then let it go.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/u";
  close(s);

  Outcome quiet = Download(2, base, "setup.exe");
  EXPECT_EQ(quiet.result.exit_code, 1) << quiet.result.output;
  EXPECT_FALSE(quiet.out["error"].empty());
  EXPECT_TRUE(quiet.boxes.empty()) << quiet.result.output;

  Outcome told = Download(2, base, "setup.exe", {"--confirm"});
  EXPECT_EQ(told.result.exit_code, 1) << told.result.output;
  EXPECT_EQ(told.boxes, std::vector<std::string>{"attention|Attention|Unable to Download File!<P><P>" +
                                                 base + "/setup.exe"});
  EXPECT_EQ(told.out["window"], "show");
  EXPECT_TRUE(FilesIn(agent_.path()).empty());
}

// nginx over https with a certificate of the tests' trusted authority for
// the loopback, serving the three files an agent fetches.
class AgentHttpsE2E : public AgentDownloadE2E {
 protected:
  void SetUp() override {
    AgentDownloadE2E::SetUp();
    std::string why;
    ca_ = harness::TrustedTestAuthority(&why);
    ASSERT_TRUE(ca_.ok()) << why;
    ASSERT_EQ(mkdir((www_ / "u").c_str(), 0755), 0);
    ASSERT_TRUE(harness::WriteFile(www_ / "u/P.INFO", info_));
    ASSERT_TRUE(harness::WriteFile(www_ / "u/setup.exe", setup_));
    ASSERT_TRUE(harness::WriteFile(www_ / "u/news.txt", inform_));
  }
  bool Serve(const harness::CertFiles& cert) {
    return cert.ok() && tls_.Start(www_.path(), cert, work_ / "nginx");
  }

  harness::CertFiles ca_;
  harness::TempDir www_, work_;
  harness::TlsServer tls_;
  const std::string info_ = "[NewSetup]\r\nVersionNew=107\r\n";
  const std::string setup_ = Package("secret");
  const std::string inform_ = "Inform|" + packwriter::Scramble("secret") + "|1.0|today|{\\rtf1 news}";
};

TEST_F(AgentHttpsE2E, AllThreeDownloadsOverHttps) {
  ASSERT_TRUE(Serve(harness::MakeServerCert(ca_, work_.path(), "server", {"127.0.0.1", "localhost"})))
      << tls_.ErrorLog();
  const struct {
    int kind;
    std::string name, body;
  } cases[] = {{1, "P.INFO", info_}, {2, "setup.exe", setup_}, {3, "news.txt", inform_}};
  for (const auto& c : cases) {
    Outcome run = Download(c.kind, tls_.Url("/u"), c.name);
    EXPECT_EQ(run.result.exit_code, 0) << c.name << "\n" << run.result.output;
    EXPECT_EQ(run.out["error"], "") << c.name;
    EXPECT_TRUE(run.boxes.empty()) << run.result.output;
    EXPECT_EQ(harness::ReadFile(agent_ / c.name), c.body) << c.name;
  }
  // The name form of the loopback works as well.
  const std::string by_name = "https://localhost:" + std::to_string(tls_.port()) + "/u";
  Outcome named = Download(1, by_name, "P.INFO");
  EXPECT_EQ(named.result.exit_code, 0) << named.result.output;
  EXPECT_GE(harness::CountOf(harness::ReadFile(work_ / "nginx/access.log"), "GET /u/P.INFO "), 2)
      << "the information file was not fetched from nginx both times";
}

// A certificate from an authority the prefix does not trust, or one for
// another name: the download fails with a text naming the certificate, and
// the copy already in the agent folder stays as it was.
TEST_F(AgentHttpsE2E, RefusedCertificateReplacesNothing) {
  ASSERT_TRUE(harness::WriteFile(agent_ / "setup.exe", "older setup"));
  for (const harness::RefusedCert& c : harness::RefusedServerCerts(ca_, work_.path())) {
    SCOPED_TRACE(c.problem);
    ASSERT_TRUE(Serve(c.cert)) << tls_.ErrorLog();
    const std::string base = tls_.Url("/u");
    Outcome run = Download(2, base, "setup.exe", {"--confirm"});
    EXPECT_EQ(run.result.exit_code, 1) << run.result.output;
    EXPECT_EQ(run.out["error"],
              "Unable to open Internet Connection: " + base + "/setup.exe (" + c.problem + ")");
    EXPECT_EQ(run.boxes, std::vector<std::string>{"attention|Attention|Unable to Download File!<P><P>" +
                                                   base + "/setup.exe"});
    EXPECT_EQ(harness::ReadFile(agent_ / "setup.exe"), "older setup");
    EXPECT_EQ(FilesIn(agent_.path()), std::set<std::string>{"setup.exe"});
  }
  EXPECT_EQ(harness::ReadFile(work_ / "nginx/access.log").find("GET "), std::string::npos)
      << "a request got through";
}

// Trust is the prefix's: an authority added with certtrust is accepted
// until it is removed again. This authority is this test's own, so no other
// test sees it come and go.
TEST_F(AgentHttpsE2E, AuthorityIsTrustedOnlyWhileAdded) {
  const harness::CertFiles own = harness::MakeCertAuthority(work_.path(), "own", "Own CA");
  ASSERT_TRUE(Serve(harness::WithChain(harness::MakeServerCert(own, work_.path(), "server", {"127.0.0.1"}), own)))
      << tls_.ErrorLog();
  const std::string cert = harness::WinPath(own.cert);
  const std::string untrusted = "Unable to open Internet Connection: " + tls_.Url("/u/P.INFO") +
                                " (the server's security certificate is not from a trusted authority)";
  const struct {
    const char* command;
    const char* present;
    std::string error;
  } steps[] = {
      {"has", "present=0", untrusted},
      {"add", "present=1", ""},
      {"remove", "present=0", untrusted},
  };
  for (const auto& s : steps) {
    harness::ProgramResult r = harness::RunWindowsProgram(harness::WinBin("certtrust.exe"), {s.command, cert}, 60);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(s.present), std::string::npos) << s.command << ": " << r.output;
    Outcome run = Download(1, tls_.Url("/u"), "P.INFO");
    EXPECT_EQ(run.out["error"], s.error) << s.command;
  }
}

}  // namespace
