// The plain agent under Wine: it makes and starts its X_ copy, and a second
// start while the copy runs turns its control switches into messages that
// the copy acts on. The product stand-in plays the registered notification
// target and logs what reaches it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/driver_output.h"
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

// Each test names its agent differently: the X_ copy's window class
// (".AutoUpdate.X_" + name) is its single-instance key on the one desktop,
// and tests run side by side.
struct Agent {
  std::string name;  // base name
  std::string file, x_file, trace_file, x_class;
};

// stub.exe as the agent name + ".exe" with the trace log on.
Agent WriteAgent(const TempDir& dir, const std::string& name) {
  Agent a;
  a.name = name;
  a.file = dir / (name + ".exe");
  a.x_file = dir / ("X_" + name + ".exe");
  a.trace_file = dir / ("X_" + name + ".log");
  a.x_class = ".AutoUpdate.X_" + name;
  packwriter::PackageSpec spec;
  spec.stub = ReadFile(WinBin("stub.exe"));
  EXPECT_FALSE(spec.stub.empty());
  std::string err;
  spec.language_block = packwriter::LanguageBlockFromText("[English]\ns0=Agent Copy E2E\n", &err);
  EXPECT_TRUE(err.empty()) << err;
  spec.web.agent_file_name = name + ".exe";
  spec.web.info_file_name = name + ".INFO";
  spec.entries.push_back(packwriter::File("testengine.exe*", ReadFile(WinBin("testengine.exe"))));
  spec.option_bits = kTrace;
  spec.is_auto_update_agent = true;
  EXPECT_TRUE(packwriter::BuildPackageFile(spec, a.file, &err)) << err;
  chmod(a.file.c_str(), 0755);
  return a;
}

harness::Lines Drive(const std::vector<std::string>& commands) {
  harness::ProgramResult r = RunWindowsProgram(WinBin("uidriver.exe"), commands, 90);
  return harness::ParseLines(r.output, r.exit_code);
}

using harness::CountOf;
using harness::Eventually;
using harness::Has;

// Closes the X_ copy's window the way a user would (the first request is
// refused), waits until it is gone and has deleted its file.
void CloseXCopy(const Agent& a) {
  harness::SelfDeleteLock lock;
  const std::string& c = a.x_class;
  harness::Lines d =
      Drive({"wait-window", c, "send", c, "16", "0", "0", "send", c, "16", "0", "0", "wait-gone-window", c});
  EXPECT_EQ(d.exit_code, 0) << d.raw;
  EXPECT_TRUE(Eventually([&] { return !FileExists(a.x_file); })) << "the X_ copy deletes itself";
}

// The stand-in as notification target: its log tells its window handle.
struct Listener {
  explicit Listener(const TempDir& dir) : log(dir / "listener.log") {
    EXPECT_TRUE(process.Start(WinBin("productstandin.exe"),
                              {"/log=" + WinPath(log), "/class=AgentCopyE2EListener", "/life=240000"}, 280));
    Eventually([&] { return Has(ReadFile(log), "ready pid="); });
    const std::string text = ReadFile(log);
    const size_t at = text.find("window=");
    if (at != std::string::npos) window = std::strtoll(text.c_str() + at + 7, nullptr, 10);
  }
  std::string log;
  long long window = 0;
  WineProcess process;
};

TEST(AgentCopyE2E, PlainAgentStartsTheCopyAndASecondStartPostsTheSwitches) {
  TempDir dir;
  const Agent a = WriteAgent(dir, "copyagent");
  const std::string& agent = a.file;
  const std::string& x_file = a.x_file;
  const std::string& trace_file = a.trace_file;
  const char* kXClass = a.x_class.c_str();

  harness::ProgramResult first = RunWindowsProgram(agent, {}, 60);
  EXPECT_FALSE(first.timed_out);
  EXPECT_EQ(first.exit_code, 0);
  harness::Lines seen = Drive({"wait-window", kXClass});
  ASSERT_EQ(seen.exit_code, 0) << "the X_ copy owns its window\n" << seen.raw;
  EXPECT_TRUE(FileExists(x_file));
  EXPECT_FALSE(FileExists(x_file + ".part"));
  std::string trace = ReadFile(trace_file);
  EXPECT_TRUE(Has(trace, "CreateAndRun_X_Exe() --- Start")) << trace;
  EXPECT_TRUE(Has(trace, "Wait 0 SEC")) << trace;
  EXPECT_TRUE(Has(trace, "   Create X_ File \r\n")) << trace;
  EXPECT_TRUE(Has(trace, "   WinExec: " + WinPath(x_file) + "\r\n")) << trace;
  EXPECT_TRUE(Has(trace, "CreateAndRun_X_Exe() --- End")) << trace;
  EXPECT_TRUE(Has(trace, "HandleParamOK() --- Start")) << trace;
  EXPECT_FALSE(Has(trace, "PostProcessMessage")) << "no switches, nothing posted\n" << trace;
  EXPECT_TRUE(Eventually([&] { return Has(ReadFile(trace_file), " X WinMain"); })) << trace;

  // The second start meets the running copy: no copy, the switches posted.
  Listener listener(dir);
  ASSERT_NE(listener.window, 0) << ReadFile(listener.log);
  const std::string wm_msg = std::to_string(listener.window) + ":32777";
  harness::ProgramResult second =
      RunWindowsProgram(agent, {"/WM_MSG=" + wm_msg, "/STOP=600", "/TEST=0"}, 60);
  EXPECT_FALSE(second.timed_out);
  trace = ReadFile(trace_file);
  EXPECT_EQ(CountOf(trace, "Create X_ File "), 1) << trace;
  EXPECT_TRUE(Has(trace, "X_ExeIsRunning=TRUE")) << trace;
  const std::string x = WinPath(x_file);
  EXPECT_TRUE(Has(trace, "   PostProcessMessage(wm_ShutDown) to: " + x + "\r\n")) << trace;
  EXPECT_TRUE(Has(trace, "   PostProcessMessage(wm_LocalMsg) to: " + x + " - :" + wm_msg + ":\r\n"))
      << trace;
  EXPECT_TRUE(Has(trace, "   PostProcessMessage(wm_AgentMsg) to: " + x +
                             " - AU_PerformUpdateCycle (0)\r\n"))
      << trace;

  // The copy registered the listener and answered with its window and the
  // request message number.
  const std::string x_window = Drive({"wait-window", kXClass}).Get("window");
  ASSERT_EQ(x_window.compare(0, 2, "0x"), 0) << x_window;
  const long long x_handle = std::strtoll(x_window.c_str() + 2, nullptr, 16);
  EXPECT_TRUE(Eventually([&] {
    return Has(ReadFile(listener.log), "MSG 32777 wParam=51 lParam=1125");
  })) << ReadFile(listener.log);
  EXPECT_TRUE(Has(ReadFile(listener.log),
                  "MSG 32777 wParam=50 lParam=" + std::to_string(x_handle)))
      << ReadFile(listener.log);

  CloseXCopy(a);
  trace = ReadFile(trace_file);
  EXPECT_TRUE(Has(trace, " X DeleteMySelf")) << trace;
}

TEST(AgentCopyE2E, TransientAndDelayAreHandedToTheCopy) {
  TempDir dir;
  const Agent a = WriteAgent(dir, "transagent");
  const std::string& agent = a.file;
  const char* kXClass = a.x_class.c_str();
  const std::string list = "|255|1|255|255|0|255|255|255|";
  harness::ProgramResult r = RunWindowsProgram(agent, {"/TRANSIENT=" + list, "/DELAY=4"}, 60);
  EXPECT_FALSE(r.timed_out);
  const std::string& trace_file = a.trace_file;
  std::string trace = ReadFile(trace_file);
  EXPECT_TRUE(Has(trace, "   WinExec: " + WinPath(a.x_file) + " /TRANSIENTx=" + list +
                             " /SleepX=4\r\n"))
      << trace;
  // With arguments the plain agent waited for the copy to run.
  ASSERT_EQ(Drive({"wait-window", kXClass}).exit_code, 0);
  // The copy applies the list it was started with.
  EXPECT_TRUE(Eventually([&] { return Has(ReadFile(trace_file), " X TRANSIENTx=" + list); }))
      << ReadFile(trace_file);
  CloseXCopy(a);
}

TEST(AgentCopyE2E, RestartWaitsAndTriesTheCopyWhileTheOldOneRuns) {
  TempDir dir;
  const Agent a = WriteAgent(dir, "restartagent");
  const std::string& agent = a.file;
  const std::string& x_file = a.x_file;
  const char* kXClass = a.x_class.c_str();
  RunWindowsProgram(agent, {}, 60);
  ASSERT_EQ(Drive({"wait-window", kXClass}).exit_code, 0);
  const std::string before = ReadFile(x_file);

  WineProcess restart;
  ASSERT_TRUE(restart.Start(agent, {"/_ZZ=99", "/WAIT=2"}, 120));
  // The running copy's file is in use: the copy fails, is traced, and the
  // restart keeps trying while the old file stays whole.
  ASSERT_TRUE(Eventually([&] {
    return Has(ReadFile(a.trace_file), "Create X_ File: waiting for the running copy to go");
  }, 60)) << ReadFile(a.trace_file);
  EXPECT_TRUE(Has(ReadFile(a.trace_file), "   Wait 2 SEC\r\n")) << ReadFile(a.trace_file);
  EXPECT_EQ(ReadFile(x_file), before);
  EXPECT_FALSE(FileExists(x_file + ".part"));

  {
    // The old copy goes away (and deletes its file): the restart writes the
    // copy again and starts it, so an agent runs afterwards.
    harness::SelfDeleteLock lock;
    harness::Lines d = Drive({"send", kXClass, "16", "0", "0", "send", kXClass, "16", "0", "0",
                              "wait-gone-window", kXClass});
    ASSERT_EQ(d.exit_code, 0) << d.raw;
    harness::ProgramResult r = restart.Wait();
    EXPECT_FALSE(r.timed_out);
  }
  const std::string trace = ReadFile(a.trace_file);
  EXPECT_GE(CountOf(trace, "Create X_ File \r\n"), 3) << trace;  // first copy, failed try, success
  harness::Lines d = Drive({"wait-window", kXClass});
  EXPECT_EQ(d.exit_code, 0) << "no agent after the restart\n" << d.raw << trace;
  EXPECT_FALSE(FileExists(x_file + ".part"));
  CloseXCopy(a);
}

TEST(AgentCopyE2E, FailedCopyLeavesTheOldCopyWholeAndIsTraced) {
  TempDir dir;
  const Agent a = WriteAgent(dir, "failagent");
  // An old X_ copy from an earlier run, and a folder where the copy would
  // be written first: the copy cannot be made.
  ASSERT_TRUE(harness::WriteFile(a.x_file, ReadFile(a.file)));
  chmod(a.x_file.c_str(), 0755);
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, a.x_file.c_str(), old_times, 0), 0);
  ASSERT_EQ(mkdir((a.x_file + ".part").c_str(), 0755), 0);

  harness::ProgramResult r = RunWindowsProgram(a.file, {}, 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  const std::string trace = ReadFile(a.trace_file);
  EXPECT_TRUE(Has(trace, "   Create X_ File \r\n")) << trace;
  EXPECT_TRUE(Has(trace, "   Create X_ File failed: ")) << trace;
  struct stat st;
  ASSERT_EQ(stat(a.x_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000) << "the old X_ file was rewritten";
  // The old copy is whole, so it is the one that starts.
  CloseXCopy(a);
}

TEST(AgentCopyE2E, TestWithoutARunningCopyStartsItAndRequestsACycle) {
  TempDir dir;
  const Agent a = WriteAgent(dir, "cycleagent");
  harness::ProgramResult r = RunWindowsProgram(a.file, {"/TEST=1"}, 60);
  EXPECT_FALSE(r.timed_out);
  const std::string trace = ReadFile(a.trace_file);
  EXPECT_TRUE(Has(trace, "X_ExeIsRunning=FALSE")) << trace;
  EXPECT_TRUE(Has(trace, "   WinExec: " + WinPath(a.x_file) + "\r\n")) << trace;
  // With an argument the plain agent waited for the copy before posting.
  EXPECT_TRUE(Has(trace, "   PostProcessMessage(wm_AgentMsg) to: " + WinPath(a.x_file) +
                             " - AU_PerformUpdateCycle (1)\r\n"))
      << trace;
  EXPECT_LT(trace.find(" X CheckTestMode"), trace.find("PostProcessMessage(wm_AgentMsg)"))
      << "the copy ran before the request was posted\n" << trace;
  // The copy acted on the request: a probe (this agent has no update
  // address, so it looks for its information file nowhere and decides on
  // nothing fetched) after the post, then the end two ticks later.
  ASSERT_TRUE(Eventually([&] { return Has(ReadFile(a.trace_file), "GetOkToPerformAU = "); }))
      << "the copy never probed\n" << ReadFile(a.trace_file);
  const std::string probed = ReadFile(a.trace_file);
  const size_t post = probed.find("PostProcessMessage(wm_AgentMsg)");
  const size_t probe = probed.find("Download START: \\cycleagent.INFO");
  EXPECT_NE(probe, std::string::npos) << probed;
  EXPECT_LT(post, probe) << "the probe came before the request\n" << probed;
  EXPECT_LT(probe, probed.find("GetOkToPerformAU = 0")) << probed;
  harness::SelfDeleteLock lock;
  harness::Lines d = Drive({"--timeout", "30", "wait-gone-window", a.x_class});
  EXPECT_EQ(d.exit_code, 0) << d.raw;
  EXPECT_TRUE(Eventually([&] { return !FileExists(a.x_file); })) << "the X_ copy deletes itself";
}

TEST(AgentCopyE2E, TestWithoutARunningCopyStopsTwoTicksLater) {
  TempDir dir;
  const Agent a = WriteAgent(dir, "testagent");
  const char* kXClass = a.x_class.c_str();
  harness::ProgramResult r = RunWindowsProgram(a.file, {"/TEST=1"}, 60);
  EXPECT_FALSE(r.timed_out);
  const std::string trace = ReadFile(a.trace_file);
  EXPECT_TRUE(Has(trace, "PostProcessMessage(wm_AgentMsg) to: " + WinPath(a.x_file) +
                             " - AU_PerformUpdateCycle (1)"))
      << trace;
  harness::Lines d = Drive({"--timeout", "30", "wait-gone-window", kXClass});
  EXPECT_EQ(d.exit_code, 0) << "the fresh copy quits two ticks later\n" << d.raw;
}

}  // namespace
