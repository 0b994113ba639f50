// The HTTP client under Wine (tools/httpget) against the test server:
// whole files, error pages, short and length-less bodies, aborts and
// partial-file naming.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness/http_server.h"
#include "harness/wine.h"
#include "net/inet_http.h"

namespace {

using harness::HttpResource;
using Mode = HttpResource::Mode;

const char kDateA[] = "Wed, 21 Oct 2015 07:28:00 GMT";
const char kDateB[] = "Thu, 22 Oct 2015 09:30:10 GMT";
const uint32_t kDosA = DosDateTime(2015, 10, 21, 7, 28, 0);
const uint32_t kDosB = DosDateTime(2015, 10, 22, 9, 30, 10);

// Body bytes that do not look like a web page.
std::string Body(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  if (n >= 2) s[0] = 'M', s[1] = 'Z';
  return s;
}

std::map<std::string, std::string> Parse(const std::string& out) {
  std::map<std::string, std::string> m;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "starts=1 start-pos=1 ..." carries several pairs on one line.
    if (line.rfind("starts=", 0) == 0) {
      size_t p = 0;
      while (p < line.size()) {
        size_t sp = line.find(' ', p);
        if (sp == std::string::npos) sp = line.size();
        const std::string kv = line.substr(p, sp - p);
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
        p = sp + 1;
      }
    } else {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && !m.count(line.substr(0, eq)))
        m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    at = end + 1;
  }
  return m;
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

class HttpE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Direct connections to the loopback server only.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy"})
      unsetenv(v);
    ASSERT_TRUE(server_.Start());
  }

  struct Run {
    harness::ProgramResult result;
    std::map<std::string, std::string> out;
  };

  Run Get(const std::vector<std::string>& args) {
    Run r;
    r.result = harness::RunWindowsProgram(harness::WinBin("httpget.exe"), args, 120, dir_.path());
    r.out = Parse(r.result.output);
    return r;
  }
  Run GetFile(const std::string& url, const std::string& name,
              std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"file", url, harness::WinPath(dir_ / name)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Get(args);
  }
  std::string Partial(const std::string& name, uint32_t length, uint32_t dos) {
    return PartialFileName(dir_ / name, length, dos);
  }

  harness::HttpServer server_;
  harness::TempDir dir_;
};

TEST_F(HttpE2E, WholeFileReplacesTargetAndStepsTheBar) {
  const std::string body = Body(500);
  HttpResource r;
  r.body = body;
  r.last_modified = kDateA;
  server_.Put("/dl/setup.exe", r);
  ASSERT_TRUE(harness::WriteFile(dir_ / "setup.exe", "old target"));

  Run run = GetFile(server_.Url("/dl/setup.exe"), "setup.exe");
  ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
  EXPECT_EQ(run.out["error"], "");
  EXPECT_EQ(harness::ReadFile(dir_ / "setup.exe"), body);
  EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"setup.exe"});  // no partial left
  // 500 bytes in chunks of 50: start at 1 of 11, ten steps.
  EXPECT_EQ(run.out["starts"], "1");
  EXPECT_EQ(run.out["start-pos"], "1");
  EXPECT_EQ(run.out["start-max"], "11");
  EXPECT_EQ(run.out["steps"], "10");
  EXPECT_EQ(run.out["last-step"].substr(0, 16), "500/500 BytesArr");
  EXPECT_EQ(run.out["error-page"], "0");

  // A priming request as "HTTP_Connect_2", then the transfer as "HTTP_Connect_3".
  std::vector<std::string> agents;
  for (const auto& q : server_.Requests())
    if (q.path == "/dl/setup.exe") agents.push_back(q.user_agent);
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0], "HTTP_Connect_2");
  EXPECT_EQ(agents[1], "HTTP_Connect_3");
}

TEST_F(HttpE2E, LargerFileShowsKilobytesAndRate) {
  HttpResource r;
  r.body = Body(300000);  // > 102400: KB form, chunks of 8192
  server_.Put("/big.bin", r);
  Run run = GetFile(server_.Url("/big.bin"), "big.bin");
  ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
  EXPECT_EQ(harness::ReadFile(dir_ / "big.bin"), r.body);
  EXPECT_EQ(run.out["start-max"], std::to_string((300000 + 8191) / 8192 + 1));
  EXPECT_EQ(run.out["last-step"].rfind("293.0/293.0 KB", 0), 0u) << run.out["last-step"];
}

TEST_F(HttpE2E, UrlSchemes) {
  HttpResource r;
  r.body = Body(64);
  server_.Put("/f.bin", r);
  const std::string hostpath = "127.0.0.1:" + std::to_string(server_.port()) + "/f.bin";
  for (const std::string& url : {hostpath, "HTTP://" + hostpath, "http://" + hostpath}) {
    Run run = Get({"mem", url, "--no-bar"});
    EXPECT_EQ(run.result.exit_code, 0) << url << "\n" << run.result.output;
    EXPECT_EQ(run.out["content-size"], "64") << url;
  }
  // An https URL keeps its scheme (and fails here: this server speaks plain HTTP).
  Run tls = Get({"mem", "https://" + hostpath, "--no-bar"});
  EXPECT_EQ(tls.result.exit_code, 1);
  EXPECT_EQ(tls.out["error"], "Unable to open Internet Connection: https://" + hostpath);
}

TEST_F(HttpE2E, MemoryDownloadWritesNoFile) {
  HttpResource r;
  r.body = Body(20000);
  server_.Put("/info.txt", r);
  harness::TempDir out;
  Run run = Get({"mem", server_.Url("/info.txt"), "--save", harness::WinPath(out / "saved")});
  ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
  EXPECT_EQ(harness::ReadFile(out / "saved"), r.body);
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

TEST_F(HttpE2E, FileSize) {
  HttpResource plain;
  plain.body = Body(12345);
  server_.Put("/plain", plain);
  HttpResource chunked = plain;
  chunked.mode = Mode::kChunked;
  server_.Put("/chunked", chunked);
  // A closed port: bind one, then let it go.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const int closed_port = ntohs(a.sin_port);
  close(s);

  const std::string hostpath = "127.0.0.1:" + std::to_string(server_.port()) + "/plain";
  const std::pair<std::string, std::string> cases[] = {
      {server_.Url("/plain"), "12345"},
      // Without a scheme the size query opens it with "http://" in front, as
      // the download does; a capital scheme gets no second one.
      {hostpath, "12345"},
      {"HTTP://" + hostpath, "12345"},
      {server_.Url("/chunked"), "-1"},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/x", "-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Get({"size", c.first}).out["size"], c.second) << c.first;

  // The size without the body: 8 MiB would come over the wire for the
  // question and again for the download. A server that ignores ranges
  // still answers HEAD; an error status is no size.
  HttpResource big;
  big.body = Body(8u << 20);
  big.ranges = HttpResource::Ranges::kIgnore;
  server_.Put("/big", big);
  HttpResource gone;
  gone.status = 404;
  gone.body = Body(300);
  server_.Put("/gone", gone);
  const size_t seen = server_.Requests().size();
  EXPECT_EQ(Get({"size", server_.Url("/big")}).out["size"], std::to_string(8u << 20));
  EXPECT_EQ(Get({"size", server_.Url("/gone")}).out["size"], "-1");
  const auto requests = server_.Requests();
  ASSERT_GT(requests.size(), seen);
  for (size_t i = seen; i < requests.size(); ++i)
    EXPECT_LE(requests[i].body_bytes, 1u) << requests[i].method << " " << requests[i].path;
}

TEST_F(HttpE2E, ErrorPagesAreDownloadedAndRecognised) {
  HttpResource welcome;
  welcome.body = "<html><head><title>Welcome</title></head><body>Parked domain</body></html>";
  welcome.content_type = "text/html";
  server_.Put("/welcome/setup.exe", welcome);
  HttpResource binary;
  binary.body = "MZ 404 but no title at all";
  server_.Put("/binary/setup.exe", binary);

  struct Case {
    std::string path;
    bool error_page;
  } cases[] = {{"/missing/setup.exe", true}, {"/welcome/setup.exe", true}, {"/binary/setup.exe", false}};
  for (const auto& c : cases) {
    const std::string url = server_.Url(c.path);
    Run run = GetFile(url, "setup.exe");
    EXPECT_EQ(run.result.exit_code, 0) << c.path << "\n" << run.result.output;
    EXPECT_EQ(run.out["error-page"], c.error_page ? "1" : "0") << c.path;
    if (c.error_page)
      EXPECT_EQ(run.out["describe"],
                "<B>404 File Not Found...</B><P><P>URL:  " + url +
                    ".<P><P>Please make sure the file is available and access is allowed to this file.");
    else
      EXPECT_EQ(run.out["describe"], "Bad Secret Token!");
  }
}

TEST_F(HttpE2E, ShortBodyNeverReplacesTarget) {
  HttpResource r;
  r.body = Body(1000);
  r.mode = Mode::kShort;
  r.short_by = 400;
  r.last_modified = kDateA;
  server_.Put("/setup.exe", r);
  ASSERT_TRUE(harness::WriteFile(dir_ / "setup.exe", "old target"));

  Run run = GetFile(server_.Url("/setup.exe"), "setup.exe");
  EXPECT_EQ(run.result.exit_code, 1) << run.result.output;
  EXPECT_EQ(run.out["error"].rfind("setup.exe --- Error downloading file", 0), 0u) << run.out["error"];
  EXPECT_EQ(harness::ReadFile(dir_ / "setup.exe"), "old target");
  EXPECT_EQ(harness::ReadFile(Partial("setup.exe", 1000, kDosA)), r.body.substr(0, 600));

  Run mem = Get({"mem", server_.Url("/setup.exe")});
  EXPECT_EQ(mem.result.exit_code, 1) << mem.result.output;
  EXPECT_EQ(mem.out["content-size"], "0");
}

TEST_F(HttpE2E, NoLengthNeverReplacesTarget) {
  HttpResource r;
  r.body = Body(5000);
  r.mode = Mode::kChunked;
  r.last_modified = kDateA;
  server_.Put("/setup.exe", r);
  ASSERT_TRUE(harness::WriteFile(dir_ / "setup.exe", "old target"));

  Run run = GetFile(server_.Url("/setup.exe"), "setup.exe");
  EXPECT_EQ(run.result.exit_code, 1) << run.result.output;
  EXPECT_EQ(run.out["error"], "setup.exe --- Error downloading file (the server sent no file length)");
  EXPECT_EQ(harness::ReadFile(dir_ / "setup.exe"), "old target");
  // The body was read to its end into the partial file (length taken as 2^32 - 1).
  EXPECT_EQ(harness::ReadFile(Partial("setup.exe", 0xFFFFFFFFu, kDosA)), r.body);

  // Into memory the body has no partial file to be mistaken for the whole
  // one: it is read to its end (chunked coding marks the end).
  harness::TempDir out;
  Run mem = Get({"mem", server_.Url("/setup.exe"), "--save", harness::WinPath(out / "saved")});
  EXPECT_EQ(mem.result.exit_code, 0) << mem.result.output;
  EXPECT_EQ(mem.out["content-size"], "5000");
  EXPECT_TRUE(harness::ReadFile(out / "saved") == r.body);
}

// A download into memory holds at most 4 MiB: a server that announces
// 4,000,000,000 bytes and streams ends the transfer with an error text, and
// the process lives on to report it.
TEST_F(HttpE2E, MemoryDownloadOverTheCapFails) {
  HttpResource huge;
  huge.mode = Mode::kEndless;
  huge.announced_length = 4000000000u;
  server_.Put("/huge.INFO", huge);
  HttpResource over;
  over.body = Body(kMaxMemoryDownload + 1);
  server_.Put("/over.INFO", over);
  HttpResource endless;  // no length at all
  endless.mode = Mode::kEndless;
  server_.Put("/endless.INFO", endless);
  HttpResource at;
  at.body = Body(kMaxMemoryDownload);
  server_.Put("/at.INFO", at);

  const std::pair<std::string, std::string> failing[] = {
      {"/huge.INFO", InetErrorTooLarge("huge.INFO")},
      {"/over.INFO", InetErrorTooLarge("over.INFO")},
      {"/endless.INFO", InetErrorTooLarge("endless.INFO")},
  };
  for (const auto& c : failing) {
    Run run = Get({"mem", server_.Url(c.first), "--no-bar"});
    EXPECT_EQ(run.result.exit_code, 1) << c.first << "\n" << run.result.output;
    EXPECT_FALSE(run.result.timed_out) << c.first;
    EXPECT_EQ(run.out["error"], c.second) << c.first;
    EXPECT_EQ(run.out["content-size"], "0") << c.first;
  }
  // Exactly the cap still fits.
  harness::TempDir out;
  Run run = Get({"mem", server_.Url("/at.INFO"), "--no-bar", "--save", harness::WinPath(out / "at")});
  EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
  EXPECT_EQ(run.out["content-size"], std::to_string(kMaxMemoryDownload));
  EXPECT_EQ(harness::ReadFile(out / "at"), at.body);
}

TEST_F(HttpE2E, CloseRequestAbortsAndKeepsTarget) {
  HttpResource r;
  r.body = Body(400000);
  r.mode = Mode::kTrickle;
  r.trickle_piece = 8192;
  r.trickle_pause_ms = 20;
  r.last_modified = kDateA;
  server_.Put("/setup.exe", r);
  ASSERT_TRUE(harness::WriteFile(dir_ / "setup.exe", "old target"));

  // WM_CLOSE to the program's own window after the second step; the window
  // procedure sets the abort flag while the transfer pumps messages.
  Run run = GetFile(server_.Url("/setup.exe"), "setup.exe", {"--abort-after-steps", "2"});
  EXPECT_EQ(run.result.exit_code, 1) << run.result.output;
  EXPECT_EQ(run.out["error"], "Download Aborted");
  EXPECT_EQ(run.out["aborted"], "1");
  EXPECT_EQ(harness::ReadFile(dir_ / "setup.exe"), "old target");
  const std::string partial = harness::ReadFile(Partial("setup.exe", 400000, kDosA));
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), r.body.size());
  EXPECT_EQ(partial, r.body.substr(0, partial.size()));
  // The transfer loop dispatches the close request before its next read, so
  // the flag is seen right after the read that made that step: nothing more
  // is read, and the bar went one step per chunk of what was read.
  EXPECT_EQ(run.out["size-at-close"], std::to_string(partial.size())) << run.result.output;
  EXPECT_EQ(run.out["steps"], std::to_string(DownloadStepsCovered(0, partial.size(), 8192)));
  EXPECT_GE(std::atol(run.out["steps"].c_str()), 2);
}

// A close request from outside (another thread posts it while the transfer
// runs, no bar pumping on its behalf): the transfer loop's own dispatch sees
// it, and at most one more read happens. Counted in bytes, not time: the
// server is slow so the download is surely still running.
TEST_F(HttpE2E, CloseRequestDuringBigDownloadStopsWithinOneRead) {
  HttpResource r;
  r.body = Body(32u << 20);
  r.mode = Mode::kTrickle;  // about 6 MiB/s: five seconds or more for the whole
  r.trickle_piece = 65536;
  r.trickle_pause_ms = 10;
  r.last_modified = kDateA;
  server_.Put("/big.exe", r);

  Run run = GetFile(server_.Url("/big.exe"), "big.exe", {"--no-bar", "--close-after-ms", "300"});
  EXPECT_EQ(run.result.exit_code, 1) << run.result.output;
  EXPECT_EQ(run.out["error"], "Download Aborted");
  ASSERT_TRUE(run.out.count("size-at-close"))
      << "the close request was not seen\n" << run.result.output;
  EXPECT_FALSE(harness::FileExists(dir_ / "big.exe"));
  const std::string partial = harness::ReadFile(Partial("big.exe", r.body.size(), kDosA));
  const long long at_close = std::atoll(run.out["size-at-close"].c_str());
  EXPECT_LT(partial.size(), r.body.size());
  EXPECT_GE(static_cast<long long>(partial.size()), at_close);
  EXPECT_LE(static_cast<long long>(partial.size()) - at_close,
            static_cast<long long>(kDownloadBlockSize))
      << run.result.output;
  EXPECT_EQ(partial, r.body.substr(0, partial.size()));
}

// A download aborted at about 40% and run again. The second run asks only
// for the rest when the partial file is a proper prefix of the same copy and
// appends it only when the answer is exactly that rest; in every case the
// target ends up byte for byte the server's file and no partial file is left.
TEST_F(HttpE2E, SecondRunResumesOnlyWhatItCanTrust) {
  using Ranges = HttpResource::Ranges;
  const std::string resumed = "resume";  // stands for "bytes=<partial size>-"
  struct Case {
    const char* name;
    Ranges ranges;              // how the second run's server answers ranges
    bool new_copy;              // the file changed in between (other bytes, new date)
    bool overlong_partial;      // the partial file is made longer than the file
    std::vector<std::string> transfer_ranges;  // Range headers of the second run's transfers
    bool appends;
  } cases[] = {
      {"honoured", Ranges::kHonour, false, false, {resumed}, true},
      {"ignored", Ranges::kIgnore, false, false, {resumed}, false},
      {"wrong start", Ranges::kWrongStart, false, false, {resumed, ""}, false},
      {"wrong total", Ranges::kWrongTotal, false, false, {resumed, ""}, false},
      {"new copy", Ranges::kHonour, true, false, {""}, false},
      {"overlong partial", Ranges::kHonour, false, true, {""}, false},
  };
  const uint32_t size = 200000;  // chunks of 8192: 25 steps
  const std::string body = Body(size);
  std::string other = body;
  for (char& c : other) c = static_cast<char>(c ^ 0x5A);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    const std::string target = dir / "setup.exe";
    HttpResource r;
    r.body = body;
    r.mode = Mode::kTrickle;
    r.trickle_piece = 8192;
    r.trickle_pause_ms = 20;
    r.last_modified = kDateA;
    const std::string path = std::string("/resume/") + std::to_string(&c - cases) + "/setup.exe";
    server_.Put(path, r);
    std::vector<std::string> args = {"file", server_.Url(path), harness::WinPath(target),
                                     "--abort-after-steps", "10"};
    Run first = Get(args);
    ASSERT_EQ(first.out["error"], "Download Aborted") << first.result.output;
    const std::string partial_a = PartialFileName(target, size, kDosA);
    std::string partial = harness::ReadFile(partial_a);
    ASSERT_GT(partial.size(), 0u);
    ASSERT_LT(partial.size(), body.size());
    ASSERT_EQ(partial, body.substr(0, partial.size()));
    if (c.overlong_partial) {
      partial = body + "tail";
      ASSERT_TRUE(harness::WriteFile(partial_a, partial));
    }

    r.mode = Mode::kNormal;
    r.ranges = c.ranges;
    if (c.new_copy) {
      r.body = other;
      r.last_modified = kDateB;
    }
    server_.Put(path, r);
    const size_t seen = server_.Requests().size();
    args.resize(3);
    Run second = Get(args);
    EXPECT_EQ(second.result.exit_code, 0) << second.result.output;
    EXPECT_EQ(second.out["error"], "");
    EXPECT_TRUE(harness::ReadFile(target) == r.body) << "the target is not the server's file";
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"setup.exe"});

    std::vector<std::string> ranges;
    const auto requests = server_.Requests();
    for (size_t i = seen; i < requests.size(); ++i) {
      if (requests[i].user_agent != "HTTP_Connect_3") continue;
      ranges.push_back(requests[i].range);
      if (!requests[i].range.empty()) {
        EXPECT_EQ(requests[i].if_range, kDateA);
      }
    }
    std::vector<std::string> expected;
    for (const std::string& e : c.transfer_ranges)
      expected.push_back(e == resumed ? "bytes=" + std::to_string(partial.size()) + "-" : e);
    EXPECT_EQ(ranges, expected);
    // A resumed bar starts where the partial file ends.
    EXPECT_EQ(second.out["start-pos"],
              std::to_string(c.appends ? DownloadProgressStart(partial.size(), 8192) : 1));
    EXPECT_EQ(second.out["last-step"].rfind("195.3/195.3 KB", 0), 0u) << second.out["last-step"];
  }
}

// A partial file's name sums length and date in 32 bits: a copy re-uploaded
// an hour later and 2048 bytes shorter has the same one, as does a copy
// that differs only in its tag. The record beside the partial file tells
// them apart, and the second run fetches the new copy whole.
TEST_F(HttpE2E, ChangedCopyUnderTheSamePartialNameStartsFresh) {
  const char kHourLater[] = "Wed, 21 Oct 2015 08:28:00 GMT";
  const uint32_t size = 200000;
  const std::string body = Body(size);
  std::string shorter = body.substr(0, size - 2048);
  for (char& c : shorter) c = static_cast<char>(c ^ 0x5A);
  std::string retagged = body;
  for (char& c : retagged) c = static_cast<char>(c ^ 0x33);
  struct Case {
    const char* name;
    std::string second_body, second_date, first_tag, second_tag;
  } cases[] = {
      {"an hour later, 2048 bytes shorter", shorter, kHourLater, "", ""},
      {"same length and date, another tag", retagged, kDateA, "\"one\"", "\"two\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::TempDir dir;
    const std::string target = dir / "setup.exe";
    const std::string partial_name = PartialFileName(target, size, kDosA);
    ASSERT_EQ(PartialFileName(target, static_cast<uint32_t>(c.second_body.size()),
                              c.second_date == kDateA ? kDosA : DosDateTime(2015, 10, 21, 8, 28, 0)),
              partial_name);
    HttpResource r;
    r.body = body;
    r.mode = Mode::kTrickle;
    r.trickle_piece = 8192;
    r.trickle_pause_ms = 20;
    r.last_modified = kDateA;
    r.etag = c.first_tag;
    const std::string path = std::string("/changed/") + std::to_string(&c - cases) + "/setup.exe";
    server_.Put(path, r);
    std::vector<std::string> args = {"file", server_.Url(path), harness::WinPath(target),
                                     "--abort-after-steps", "10"};
    Run first = Get(args);
    ASSERT_EQ(first.out["error"], "Download Aborted") << first.result.output;
    const std::string partial = harness::ReadFile(partial_name);
    ASSERT_GT(partial.size(), 0u);
    ASSERT_LT(partial.size(), c.second_body.size());
    EXPECT_EQ(harness::ReadFile(PartialIdentityFile(partial_name)),
              PartialIdentityText(size, kDateA, c.first_tag));

    r.body = c.second_body;
    r.mode = Mode::kNormal;
    r.last_modified = c.second_date;
    r.etag = c.second_tag;
    server_.Put(path, r);
    const size_t seen = server_.Requests().size();
    args.resize(3);
    Run second = Get(args);
    EXPECT_EQ(second.result.exit_code, 0) << second.result.output;
    EXPECT_TRUE(harness::ReadFile(target) == c.second_body) << "the target mixes two copies";
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"setup.exe"});
    const auto requests = server_.Requests();
    for (size_t i = seen; i < requests.size(); ++i)
      if (requests[i].user_agent == "HTTP_Connect_3") {
        EXPECT_EQ(requests[i].range, "") << "asked to append to the other copy's bytes";
      }
  }
}

// A resumed body that breaks off is an error like any short body: the
// target stays, the partial file keeps the bytes that came (a longer prefix
// of the same copy), and the next run asks from its new end.
TEST_F(HttpE2E, BrokenResumeKeepsItsBytesForTheNextRun) {
  ASSERT_TRUE(harness::WriteFile(dir_ / "setup.exe", "old target"));
  HttpResource r;
  r.body = Body(10000);
  r.last_modified = kDateA;
  const std::string partial = Partial("setup.exe", 10000, kDosA);

  // 4000 bytes, then 4000 + (6000 - 3000) bytes, then the rest.
  const size_t short_by[] = {6000, 3000, 0};
  std::vector<std::string> expected_ranges;
  std::vector<size_t> sizes;
  for (size_t cut : short_by) {
    r.short_by = cut;
    r.mode = cut ? Mode::kShort : Mode::kNormal;
    server_.Put("/setup.exe", r);
    const std::string before = harness::ReadFile(partial);
    expected_ranges.push_back(before.empty() ? "" : "bytes=" + std::to_string(before.size()) + "-");
    Run run = GetFile(server_.Url("/setup.exe"), "setup.exe");
    if (cut) {
      EXPECT_EQ(run.result.exit_code, 1) << run.result.output;
      EXPECT_EQ(harness::ReadFile(dir_ / "setup.exe"), "old target");
      const std::string now = harness::ReadFile(partial);
      EXPECT_EQ(now.size(), before.empty() ? 4000u : 7000u);
      EXPECT_TRUE(now == r.body.substr(0, now.size()));
    } else {
      EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
      EXPECT_TRUE(harness::ReadFile(dir_ / "setup.exe") == r.body);
      EXPECT_FALSE(harness::FileExists(partial));
    }
  }
  std::vector<std::string> ranges;
  for (const auto& q : server_.Requests())
    if (q.user_agent == "HTTP_Connect_3") ranges.push_back(q.range);
  EXPECT_EQ(ranges, expected_ranges);
}

// Bytes held in the prefix's WinINet URL cache.
uint64_t UrlCacheBytes() {
  namespace fs = std::filesystem;
  const std::string users = std::string(WINE_STATE_DIR) + "/prefix/drive_c/users";
  uint64_t total = 0;
  for (const std::string& name : harness::FolderEntries(users)) {
    std::error_code ec;
    const fs::path cache = fs::path(users) / name / "AppData/Local/Microsoft/Windows/INetCache";
    for (fs::recursive_directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

// A download keeps no second copy of the file in the URL cache. The bare
// read loop with cache writing on shows that the measure sees such a copy.
TEST_F(HttpE2E, DownloadLeavesTheUrlCacheAlone) {
  HttpResource r;
  r.body = Body(4u << 20);
  server_.Put("/cached.bin", r);
  server_.Put("/client.bin", r);

  const uint64_t before = UrlCacheBytes();
  Run cached = Get({"plain", server_.Url("/cached.bin"), harness::WinPath(dir_ / "cached.bin"),
                    "--cache-write"});
  ASSERT_EQ(cached.result.exit_code, 0) << cached.result.output;
  const uint64_t after_cached = UrlCacheBytes();
  ASSERT_GE(after_cached, before + r.body.size()) << "the cache folder is not where WinINet writes";

  Run run = GetFile(server_.Url("/client.bin"), "client.bin");
  ASSERT_EQ(run.result.exit_code, 0) << run.result.output;
  EXPECT_EQ(harness::ReadFile(dir_ / "client.bin"), r.body);
  EXPECT_LT(UrlCacheBytes(), after_cached + r.body.size() / 2);
}

TEST_F(HttpE2E, NewServerDateUsesNewPartialAndRemovesOld) {
  HttpResource r;
  r.body = Body(2000);
  r.mode = Mode::kShort;
  r.short_by = 500;
  r.last_modified = kDateA;
  server_.Put("/setup.exe", r);
  ASSERT_TRUE(harness::WriteFile(dir_ / "setup.exe.bak", "not a partial file"));
  ASSERT_TRUE(harness::WriteFile(dir_ / "setup.exe", "old target"));

  const std::string partial_a = Partial("setup.exe", 2000, kDosA);
  const std::string partial_b = Partial("setup.exe", 2000, kDosB);
  ASSERT_NE(partial_a, partial_b);
  EXPECT_EQ(GetFile(server_.Url("/setup.exe"), "setup.exe").result.exit_code, 1);
  EXPECT_TRUE(harness::FileExists(partial_a));

  r.last_modified = kDateB;
  server_.Put("/setup.exe", r);
  EXPECT_EQ(GetFile(server_.Url("/setup.exe"), "setup.exe").result.exit_code, 1);
  EXPECT_FALSE(harness::FileExists(partial_a));
  EXPECT_TRUE(harness::FileExists(partial_b));

  r.mode = Mode::kNormal;
  server_.Put("/setup.exe", r);
  Run run = GetFile(server_.Url("/setup.exe"), "setup.exe");
  EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
  EXPECT_EQ(harness::ReadFile(dir_ / "setup.exe"), r.body);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"setup.exe", "setup.exe.bak"}));
}

TEST_F(HttpE2E, FailuresBeforeTheBody) {
  HttpResource empty;
  server_.Put("/empty.exe", empty);  // Content-Length: 0
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x.exe";
  close(s);

  const std::pair<std::string, std::string> cases[] = {
      {server_.Url("/empty.exe"), server_.Url("/empty.exe") + " --- File Not Found !"},
      {dead, "Unable to open Internet Connection: " + dead},
  };
  for (const auto& c : cases) {
    Run run = GetFile(c.first, "x.exe");
    EXPECT_EQ(run.result.exit_code, 1) << run.result.output;
    EXPECT_EQ(run.out["error"], c.second);
    EXPECT_TRUE(FilesIn(dir_.path()).empty());
  }
}

TEST_F(HttpE2E, ConnectionCheck) {
  Run run = Get({"check"});
  EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
  EXPECT_EQ(run.out["connected"], "1");
}

}  // namespace
