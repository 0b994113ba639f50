// The debug viewer receiving real debug lines from another Windows program,
// and the trace log beside it, under Wine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/wine.h"
#include "setupstub_version.h"
#include "package_writer.h"

namespace {

using harness::FileExists;
using harness::ReadFile;
using harness::RunWindowsProgram;
using harness::TempDir;
using harness::WinBin;
using harness::WinPath;
using harness::WineProcess;

// One viewer at a time: tests run in parallel share the Wine session, and a
// second viewer would refuse to start or take the other test's lines. Not
// inherited: Wine's helper processes outlive the test and would keep it.
class ViewerLock {
 public:
  ViewerLock() : fd_(open(WINE_STATE_DIR "/debugview.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~ViewerLock() {
    if (fd_ >= 0) close(fd_);
  }
  ViewerLock(const ViewerLock&) = delete;
  ViewerLock& operator=(const ViewerLock&) = delete;

 private:
  int fd_;
};

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// A copy of the sender under another name, so its trace file lands in `dir`.
std::string CopySender(const TempDir& dir, const std::string& name) {
  std::string path = dir / name;
  EXPECT_TRUE(harness::WriteFile(path, ReadFile(WinBin("debugsend.exe"))));
  chmod(path.c_str(), 0755);
  return path;
}

// Console output of the Windows programs, with their CR LF line ends as LF.
std::string Lf(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

std::string Line300() {
  std::string line;
  for (int i = 0; i < 300; ++i) line += static_cast<char>('A' + i % 26);
  return line;
}

TEST(DebugViewE2E, ViewerJoinsLinesAndNothingDependsOnIt) {
  ViewerLock lock;
  TempDir dir;
  std::string agent = CopySender(dir, "agent.exe");
  std::string blocked = CopySender(dir, "blocked.exe");
  // The trace file of blocked.exe cannot be written: a folder has its name.
  ASSERT_EQ(mkdir((dir / "X_blocked.log").c_str(), 0755), 0);

  // Leftovers of an earlier run would take our lines.
  RunWindowsProgram(WinBin("debugsend.exe"), {"--close-viewer"}, 60);

  // No viewer: the program runs and traces as usual.
  harness::ProgramResult alone = RunWindowsProgram(agent, {"--trace", "without viewer"}, 60);
  EXPECT_EQ(alone.exit_code, 0) << alone.output;
  EXPECT_NE(alone.output.find("sent=1"), std::string::npos) << alone.output;

  std::string out_file = dir / "viewer.txt";
  WineProcess viewer;
  ASSERT_TRUE(viewer.Start(WinBin("debugview.exe"), {"--out", WinPath(out_file)}, 120));

  const std::string long_line = Line300();
  harness::ProgramResult sent = RunWindowsProgram(
      agent,
      {"--wait-viewer", "60", "--trace", long_line, "short line", "--agent",
       " ==== STUB START ====> cmd<", "--part", "abc", "--part", "def", "ghi", "",
       std::string(127, 'x'), std::string(128, 'y'), "--version", WinPath(dir / "none.exe")},
      90);
  EXPECT_EQ(sent.exit_code, 0) << sent.output;
  harness::ProgramResult unwritable =
      RunWindowsProgram(blocked, {"--wait-viewer", "60", "--trace", "trace file unwritable"}, 90);
  EXPECT_EQ(unwritable.exit_code, 0) << unwritable.output;
  EXPECT_NE(unwritable.output.find("sent=1"), std::string::npos) << unwritable.output;

  harness::ProgramResult closed = RunWindowsProgram(WinBin("debugsend.exe"), {"--close-viewer"}, 60);
  EXPECT_EQ(closed.exit_code, 0) << closed.output;
  harness::ProgramResult viewed = viewer.Wait();
  EXPECT_EQ(viewed.exit_code, 0) << viewed.output;
  EXPECT_FALSE(viewed.timed_out);

  std::vector<std::string> lines = SplitCrLf(ReadFile(out_file));
  EXPECT_TRUE(Contains(lines, long_line)) << "300-character line not received whole";
  EXPECT_TRUE(Contains(lines, "short line"));
  EXPECT_TRUE(Contains(lines, "abcdefghi"));
  EXPECT_TRUE(Contains(lines, ""));
  EXPECT_TRUE(Contains(lines, std::string(127, 'x')));
  EXPECT_TRUE(Contains(lines, std::string(128, 'y')));
  EXPECT_TRUE(Contains(lines, "trace file unwritable"));
  EXPECT_FALSE(Contains(lines, "without viewer"));
  bool agent_line = false;
  for (const std::string& l : lines) {
    std::size_t at = l.find(" ==== STUB START ====> cmd<");
    if (at != std::string::npos && at > 0 && at + 27 == l.size() &&
        l.find_first_not_of("0123456789") == at)
      agent_line = true;
  }
  EXPECT_TRUE(agent_line) << "no process-id line";
  // A failed version read is reported on the channel.
  const std::string report = " ---  [ Method = Utils.GetExeVersion() ]  [ Remark = " +
                             WinPath(dir / "none.exe") + " ]  [ ErrMsg = ";
  bool reported = false;
  for (const std::string& l : lines) reported = reported || l.compare(0, report.size(), report) == 0;
  EXPECT_TRUE(reported) << "no version failure report";

  // The trace file got the lines of both runs; the blocked one stayed a folder.
  std::vector<std::string> trace = SplitCrLf(ReadFile(dir / "X_agent.log"));
  ASSERT_EQ(trace.size(), 8u);
  EXPECT_EQ(trace[0].substr(23), "   without viewer");
  EXPECT_EQ(trace[1].substr(23), "   " + long_line);
  EXPECT_EQ(trace[3].substr(23), "    ==== STUB START ====> cmd<");
  struct stat st;
  ASSERT_EQ(stat((dir / "X_blocked.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(DebugViewE2E, UsageText) {
  harness::ProgramResult r = RunWindowsProgram(WinBin("debugview.exe"), {"--help"}, 60);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("Usage: debugview.exe"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(".KDebug."), std::string::npos);
  harness::ProgramResult bad = RunWindowsProgram(WinBin("debugview.exe"), {"--bogus"}, 60);
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.output.find("unknown option: --bogus"), std::string::npos) << bad.output;
}

TEST(DebugViewE2E, StubCarriesItsVersion) {
  harness::ProgramResult r =
      RunWindowsProgram(WinBin("debugsend.exe"), {"--version", WinPath(WinBin("stub.exe"))}, 60);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string out = Lf(r.output);
  EXPECT_NE(out.find(std::string("file=") + SETUPSTUB_VERSION + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("file3x2=001.000\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("product=") + SETUPSTUB_VERSION + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("product1x3=1.0.0\n"), std::string::npos) << out;
}

// What the viewer is for: following a real setup run by process id.
TEST(DebugViewE2E, SetupRunIsFollowedByProcessId) {
  TempDir dir;
  packwriter::PackageSpec spec;
  spec.stub = ReadFile(WinBin("stub.exe"));
  ASSERT_FALSE(spec.stub.empty());
  std::string err;
  spec.language_block = packwriter::LanguageBlockFromText("[English]\ns0=Viewer E2E\n", &err);
  ASSERT_TRUE(err.empty()) << err;
  spec.entries.push_back(packwriter::File("testengine.exe*", ReadFile(WinBin("testengine.exe"))));
  const std::string setup = dir / "setup.exe";
  ASSERT_TRUE(packwriter::BuildPackageFile(spec, setup, &err)) << err;
  chmod(setup.c_str(), 0755);

  ViewerLock lock;
  RunWindowsProgram(WinBin("debugsend.exe"), {"--close-viewer"}, 60);
  std::string out_file = dir / "viewer.txt";
  WineProcess viewer;
  ASSERT_TRUE(viewer.Start(WinBin("debugview.exe"), {"--out", WinPath(out_file)}, 120));
  harness::ProgramResult ready = RunWindowsProgram(WinBin("debugsend.exe"), {"--wait-viewer", "60"}, 90);
  ASSERT_EQ(ready.exit_code, 0) << ready.output;

  harness::ProgramResult run = RunWindowsProgram(setup, {"/probe"}, 90);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  RunWindowsProgram(WinBin("debugsend.exe"), {"--close-viewer"}, 60);
  EXPECT_EQ(viewer.Wait().exit_code, 0);

  // "<pid> ==== STUB START ====> <command line><" ... "<pid> ==== STUB END ====> ...<"
  std::string start_pid, end_pid;
  for (const std::string& l : SplitCrLf(ReadFile(out_file))) {
    std::size_t digits = l.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos) continue;
    std::string rest = l.substr(digits);
    bool ours = rest.find(WinPath(setup)) != std::string::npos && rest.back() == '<' &&
                rest.find("/probe") != std::string::npos;
    if (ours && rest.compare(0, 23, " ==== STUB START ====> ") == 0) start_pid = l.substr(0, digits);
    if (ours && rest.compare(0, 21, " ==== STUB END ====> ") == 0) end_pid = l.substr(0, digits);
  }
  EXPECT_FALSE(start_pid.empty()) << ReadFile(out_file);
  EXPECT_EQ(start_pid, end_pid) << ReadFile(out_file);
}

}  // namespace
