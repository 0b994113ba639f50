// The real stub.exe under Wine: run modes chosen from its own package and
// file name, the single-instance test, and its main window driven from
// outside with the UI driver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/wait.h"
#include "harness/wine.h"
#include "package_writer.h"

namespace {

using harness::FileExists;
using harness::ReadFile;
using harness::RunWindowsProgram;
using harness::TempDir;
using harness::WinBin;
using harness::WinPath;
using harness::WineProcess;

constexpr uint8_t kTrace = 0x10;
constexpr uint8_t kSpanCd = 0x04;

struct Setup {
  Setup(bool is_agent, uint8_t option_bits, const std::string& title = "Stub Start E2E",
        const std::string& args = "", const std::string& more_language = "")
      : agent(is_agent), bits(option_bits), caption(title), engine_args(args),
        language(more_language) {}
  bool agent;
  uint8_t bits;
  std::string caption;
  std::string engine_args;  // after the run mark
  std::string language;     // further "key=value" lines of the language section
  std::string agent_name = "agent.exe";  // web block: the agent's file name
};

// stub.exe + a package with the test engine as run entry.
std::string WriteSetup(const TempDir& dir, const std::string& name, const Setup& s) {
  packwriter::PackageSpec spec;
  spec.stub = ReadFile(WinBin("stub.exe"));
  EXPECT_FALSE(spec.stub.empty());
  std::string err;
  spec.language_block =
      packwriter::LanguageBlockFromText("[English]\ns0=" + s.caption + "\n" + s.language, &err);
  EXPECT_TRUE(err.empty()) << err;
  spec.web.agent_file_name = s.agent_name;
  spec.web.info_file_name = "agent.INFO";
  spec.entries.push_back(packwriter::File("testengine.exe*" + s.engine_args, ReadFile(WinBin("testengine.exe"))));
  spec.option_bits = s.bits;
  spec.is_auto_update_agent = s.agent;
  const std::string path = dir / name;
  EXPECT_TRUE(packwriter::BuildPackageFile(spec, path, &err)) << err;
  chmod(path.c_str(), 0755);
  return path;
}

struct Driven {
  int exit_code;
  std::string output;
};

Driven Drive(const std::vector<std::string>& commands) {
  harness::ProgramResult r = RunWindowsProgram(WinBin("uidriver.exe"), commands, 90);
  return {r.exit_code, r.output};
}

using harness::CountOf;
using harness::Has;

// Value of the first "key=" line of the driver's output.
std::string Value(const std::string& output, const std::string& key) {
  size_t at = output.find(key + "=");
  while (at != std::string::npos && at > 0 && output[at - 1] != '\n')
    at = output.find(key + "=", at + 1);
  if (at == std::string::npos) return "";
  size_t start = at + key.size() + 1;
  size_t end = output.find_first_of("\r\n", start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Bounded wait for something that happens after a process has ended (the
// self-deletion script runs once the program is gone).
bool Eventually(bool (*check)(const std::string&), const std::string& arg) {
  return harness::Eventually([&] { return check(arg); }, 30);
}

bool Missing(const std::string& path) { return !FileExists(path); }

// Closes a main window the way a user would: the first request is refused.
void CloseTwice(const std::string& cls) {
  Driven d = Drive({"wait-window", cls, "send", cls, "16", "0", "0", "window", cls, "send", cls, "16", "0", "0",
                    "wait-gone-window", cls});
  EXPECT_EQ(d.exit_code, 0) << d.output;
  EXPECT_TRUE(Has(d.output, "caption=")) << "still there after the first close:\n" << d.output;
  EXPECT_TRUE(Has(d.output, "window=gone")) << d.output;
}

TEST(StubStartE2E, SetupRunEndsWithCodeZeroAndWritesNoTrace) {
  TempDir dir;
  // The trace bit means nothing in a setup file.
  const std::string setup = WriteSetup(dir, "setup.exe", {false, kTrace});
  harness::ProgramResult r = RunWindowsProgram(setup, {}, 90);
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(FileExists(dir / "X_setup.log"));
}

TEST(StubStartE2E, ProcessEndsWithTheEngineExitCode) {
  TempDir dir;
  const std::string setup = WriteSetup(dir, "setup.exe", {false, 0, "Exit E2E", "/TE_EXIT=7"});
  harness::ProgramResult r = RunWindowsProgram(setup, {"/hide"}, 90);
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 7) << r.output;
}

TEST(StubStartE2E, SetupWithARunningFirstInstanceEndsWithoutAWindow) {
  TempDir dir;
  const std::string setup = WriteSetup(dir, "setup.exe", {false, 0});
  // The holder keeps a window of the class a running setup registers (its
  // full path) and counts that class's windows while the setup runs.
  harness::ProgramResult r = RunWindowsProgram(WinBin("instancehold.exe"), {WinPath(setup)}, 90);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "class=" + WinPath(setup))) << r.output;
  EXPECT_TRUE(Has(r.output, "exit=0")) << r.output;
  EXPECT_TRUE(Has(r.output, "max_windows=1")) << "the second instance made a window:\n"
                                               << r.output;
}

TEST(StubStartE2E, SecondAgentInstanceEndsWhileTheFirstRuns) {
  TempDir dir;
  // An agent file under a name that is neither agent name runs its window
  // directly and keeps it, so a second start meets a live first instance.
  const std::string file = WriteSetup(dir, "renamed.exe", {true, kTrace, "Agent E2E"});
  const std::string cls = ".AutoUpdate.renamed";
  WineProcess first;
  ASSERT_TRUE(first.Start(file, {}, 120));
  Driven seen = Drive({"wait-window", cls, "window", cls});
  ASSERT_EQ(seen.exit_code, 0) << seen.output;
  EXPECT_EQ(Value(seen.output, "caption"), "Agent E2E") << "title from its own package";
  EXPECT_EQ(Value(seen.output, "visible"), "0") << seen.output;

  harness::ProgramResult second = RunWindowsProgram(file, {}, 60);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(first.Running()) << "the first instance must be untouched";

  CloseTwice(cls);
  harness::ProgramResult r = first.Wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);

  const std::string trace = ReadFile(dir / "X_renamed.log");
  EXPECT_EQ(CountOf(trace, "=== START === "), 2) << trace;
  EXPECT_EQ(CountOf(trace, "=== EXIT === "), 2) << trace;
  EXPECT_EQ(CountOf(trace, "DoRunStubWin() --- End"), 2) << trace;
  EXPECT_TRUE(Has(trace, "ThisIs_Plain_AutoUpdate_Exe=FALSE")) << trace;
  EXPECT_TRUE(Has(trace, "ThisIs_X_AutoUpdate_Exe=FALSE")) << trace;
  EXPECT_TRUE(Has(trace, "X_ExeIsRunning=FALSE")) << trace;
  EXPECT_TRUE(Has(trace, "Agent Version=")) << trace;
  // Only the first one had a window to close.
  EXPECT_EQ(CountOf(trace, ".. CloseMainWindow() - Start"), 2) << trace;
  EXPECT_EQ(CountOf(trace, ".. DestroyMainWindow() - Start"), 1) << trace;
  EXPECT_EQ(CountOf(trace, ".. DestroyMainWindow() - End"), 1) << trace;
  EXPECT_TRUE(FileExists(file)) << "a renamed agent is not deleted";
}

TEST(StubStartE2E, EveryWayOfEndingTheLoopDestroysTheWindowOnce) {
  struct Case {
    const char* what;
    const char* message;  // posted to the window; null: closed by a user
  };
  const Case cases[] = {
      {"quit message", "18"},
      // What the agent's restart posts.
      {"posted WM_DESTROY", "2"},
      {"closed twice", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = WriteSetup(dir, "ender.exe", {true, kTrace, "Ender E2E"});
    const std::string cls = ".AutoUpdate.ender";
    WineProcess stub;
    ASSERT_TRUE(stub.Start(file, {}, 60));
    if (c.message) {
      Driven d = Drive({"wait-window", cls, "post", cls, c.message, "0", "0", "wait-gone-window", cls});
      EXPECT_EQ(d.exit_code, 0) << d.output;
    } else {
      CloseTwice(cls);
    }
    harness::ProgramResult r = stub.Wait();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    const std::string trace = ReadFile(dir / "X_ender.log");
    EXPECT_EQ(CountOf(trace, ".. DestroyMainWindow() - Start"), 1) << trace;
    EXPECT_EQ(CountOf(trace, ".. DestroyMainWindow() - End"), 1) << trace;
    EXPECT_EQ(CountOf(trace, "=== EXIT === "), 1) << trace;
  }
}

TEST(StubStartE2E, MainWindowRequestsNotificationsAndClose) {
  TempDir dir;
  const std::string file = WriteSetup(dir, "other.exe", {true, 0});
  const std::string cls = ".AutoUpdate.other";
  WineProcess stub;
  ASSERT_TRUE(stub.Start(file, {}, 120));
  Driven d = Drive({"wait-window", cls, "request", cls, "6", "77", "request", cls, "16", "1",
                    "register", cls, "wait-notify", "50", "wait-notify", "51"});
  ASSERT_EQ(d.exit_code, 0) << d.output;
  EXPECT_EQ(CountOf(d.output, "result=0"), 2) << d.output;
  const std::string window = Value(d.output, "window");
  ASSERT_EQ(window.compare(0, 2, "0x"), 0) << d.output;
  const long long handle = std::strtoll(window.c_str() + 2, nullptr, 16);
  EXPECT_TRUE(Has(d.output, "notify=50," + std::to_string(handle))) << d.output;
  EXPECT_TRUE(Has(d.output, "notify=51,1125")) << d.output;
  CloseTwice(cls);
  harness::ProgramResult r = stub.Wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(FileExists(dir / "X_other.log")) << "trace bit clear: no trace file";
}

TEST(StubStartE2E, RightToLeftPackageSwapsLabelAndActivityBar) {
  struct Case { const char* language; const char* label; const char* activity; };
  const Case cases[] = {
      {"Charset=0\n", "child=Static||0|70,20,340,18", "|416,20,46,13"},
      {"Charset=177\n", "child=Static||0|122,20,340,18", "|70,20,46,13"},
      {"Charset=178\n", "child=Static||0|122,20,340,18", "|70,20,46,13"},
  };
  // The window is hidden, so the driver reports every child as not visible.
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = WriteSetup(dir, "rtl.exe", {true, 0, "RTL", "", c.language});
    const std::string cls = ".AutoUpdate.rtl";
    WineProcess stub;
    ASSERT_TRUE(stub.Start(file, {}, 120));
    Driven d = Drive({"wait-window", cls, "window", cls});
    EXPECT_EQ(d.exit_code, 0) << d.output;
    EXPECT_TRUE(Has(d.output, c.label)) << c.language << d.output;
    EXPECT_TRUE(Has(d.output, "child=msctls_progress32||0|70,38,392,13")) << d.output;
    EXPECT_TRUE(Has(d.output, "child=msctls_progress32||0" + std::string(c.activity)))
        << c.language << d.output;
    CloseTwice(cls);
    EXPECT_EQ(stub.Wait().exit_code, 0);
  }
}

TEST(StubStartE2E, PlainAgentOpensNoWindow) {
  TempDir dir;
  // A name of its own: the X_ copy it starts must not meet the one of
  // XCopyMarksItsTraceAndDeletesItself, which may run beside it.
  ::Setup s(true, kTrace);
  s.agent_name = "plainagent.exe";
  const std::string file = WriteSetup(dir, "plainagent.exe", s);
  harness::ProgramResult r = RunWindowsProgram(file, {}, 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  const std::string trace = ReadFile(dir / "X_plainagent.log");
  EXPECT_TRUE(Has(trace, "ThisIs_Plain_AutoUpdate_Exe=TRUE")) << trace;
  EXPECT_FALSE(Has(trace, "DestroyMainWindow")) << trace;
  EXPECT_TRUE(FileExists(file));
  // The window belongs to the X_ copy it started, which deletes itself.
  harness::SelfDeleteLock lock;
  CloseTwice(".AutoUpdate.X_plainagent");
  EXPECT_TRUE(Eventually(Missing, dir / "X_plainagent.exe"));
}

TEST(StubStartE2E, SpanCdFirstLevelOnlyCopiesAndStartsTheSecondLevel) {
  TempDir dir;
  // Without the span-CD bit this agent file would keep its own window open.
  const std::string file = WriteSetup(dir, "cdagent.exe", {true, kTrace | kSpanCd});
  harness::ProgramResult r = RunWindowsProgram(file, {}, 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  const std::string trace = ReadFile(dir / "X_cdagent.log");
  EXPECT_TRUE(Has(trace, "DoRunStubWin() --- End")) << trace;
  EXPECT_FALSE(Has(trace, "DestroyMainWindow")) << trace;
  // The copy it started runs as the second level, window and all.
  CloseTwice(".AutoUpdate.Y_cdagent");
}

TEST(StubStartE2E, XCopyMarksItsTraceAndDeletesItself) {
  TempDir dir;
  const std::string file = WriteSetup(dir, "X_agent.exe", {true, kTrace});
  const std::string cls = ".AutoUpdate.X_agent";
  WineProcess stub;
  ASSERT_TRUE(stub.Start(file, {}, 120));
  ASSERT_EQ(Drive({"wait-window", cls}).exit_code, 0);
  harness::SelfDeleteLock lock;
  CloseTwice(cls);
  EXPECT_EQ(stub.Wait().exit_code, 0);
  const std::string trace = ReadFile(dir / "X_agent.log");
  EXPECT_TRUE(Has(trace, " X ThisIs_X_AutoUpdate_Exe=TRUE")) << trace;
  EXPECT_TRUE(Has(trace, " X CheckTestMode")) << trace;
  EXPECT_TRUE(Has(trace, " X WinMain")) << trace;
  EXPECT_TRUE(Has(trace, " X DeleteMySelf")) << trace;
  EXPECT_TRUE(Eventually(Missing, file)) << "the X_ copy removes itself";
}

TEST(StubStartE2E, SecondCdLevelDeletesItselfAndItsFolder) {
  TempDir dir;
  const std::string folder = dir / "copy";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  TempDir holder;  // the file lives in a folder of its own
  const std::string file = WriteSetup(dir, "copy/lvl2.exe", {true, 0});
  const std::string cls = ".AutoUpdate.lvl2";
  WineProcess stub;
  ASSERT_TRUE(stub.Start(file, {"/SpanCdLvl=2"}, 120, holder.path()));
  ASSERT_EQ(Drive({"wait-window", cls}).exit_code, 0);
  harness::SelfDeleteLock lock;
  CloseTwice(cls);
  EXPECT_EQ(stub.Wait().exit_code, 0);
  EXPECT_TRUE(Eventually(Missing, file)) << "the second level removes itself";
  EXPECT_TRUE(Eventually(Missing, folder)) << "and its folder";
}

}  // namespace
