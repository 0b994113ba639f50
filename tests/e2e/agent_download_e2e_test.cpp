// The agent's downloads over HTTP under Wine (tools/agentdownload) against
// the test server: the update setup stored in the agent folder and checked
// against the agent's token, the information file fetched into memory and
// written, a web server's error page, and the notice of a failed download.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness/http_server.h"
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

  // A web server's error page: not taken, its text kept, the page written.
  Outcome page = Download(1, server_.Url("/u"), "Other.INFO");
  EXPECT_EQ(page.result.exit_code, 1) << page.result.output;
  EXPECT_EQ(page.out["error"].rfind("<B>404 File Not Found...</B>", 0), 0u) << page.out["error"];
  EXPECT_EQ(harness::ReadFile(agent_ / "Other.INFO"), harness::HttpServer::NotFoundPage());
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

}  // namespace
