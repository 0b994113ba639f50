// The product stand-in under Wine, driven from outside as the agent's
// update cycle will drive the real product: its window, what it logs, and
// the exit code that says how it ended.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "harness/driver_output.h"
#include "harness/wait.h"
#include "harness/wine.h"

namespace {

using harness::ReadFile;
using harness::RunWindowsProgram;
using harness::TempDir;
using harness::WinBin;
using harness::WinPath;
using harness::WineProcess;

// Classes of their own: other tests run stand-ins beside these.
const char kMainClass[] = "ProcessE2EStandIn";
// Kept apart from kMainClass, so a wait-window in one test never finds the other test's window
// when both run at once.
const char kQuitClass[] = "ProcessE2EStandInQuit";

using harness::Eventually;
using harness::Has;

// Gives the driver 90 seconds; the exit code goes into the parsed lines, so callers check
// exit_code and print raw on failure.
harness::Lines Drive(const std::vector<std::string>& commands) {
  harness::ProgramResult r = RunWindowsProgram(WinBin("uidriver.exe"), commands, 90);
  return harness::ParseLines(r.output, r.exit_code);
}

TEST(ProcessE2E, StandInShowsItsTitledWindowAndEndsByClose) {
  TempDir dir;
  const std::string log = dir / "prod.log";
  WineProcess prod;
  ASSERT_TRUE(prod.Start(WinBin("productstandin.exe"),
                         {"/log=" + WinPath(log), "/title=Running Product", std::string("/class=") + kMainClass}, 120));
  harness::Lines w = Drive({"wait-window", kMainClass, "window", kMainClass});
  ASSERT_EQ(w.exit_code, 0) << w.raw;
  EXPECT_EQ(w.Get("caption"), "Running Product");
  EXPECT_EQ(w.Get("visible"), "1");
  // The log line checked below echoes wParam 15 and lParam 255, which shows that this very post
  // was handled.
  harness::Lines p = Drive({"post", kMainClass, "16", "15", "255"});
  EXPECT_EQ(p.exit_code, 0) << p.raw;
  harness::ProgramResult r = prod.Wait();
  // Exit code 11 marks an end by close, set against 12 for quit and 13 for the lifetime further
  // down.
  EXPECT_EQ(r.exit_code, 11) << ReadFile(log);
  EXPECT_TRUE(Has(ReadFile(log), "WM_CLOSE wParam=15 lParam=255\r\n")) << ReadFile(log);
  EXPECT_TRUE(Has(ReadFile(log), "exit code=11\r\n")) << ReadFile(log);
}

TEST(ProcessE2E, StandInIgnoringCloseEndsByQuitOrItsLifetime) {
  TempDir dir;
  const std::string log = dir / "prod.log";
  {
    WineProcess prod;
    ASSERT_TRUE(prod.Start(WinBin("productstandin.exe"), {"/log=" + WinPath(log), "/ignoreclose", std::string("/class=") + kQuitClass},
                           120));
    ASSERT_EQ(Drive({"wait-window", kQuitClass, "post", kQuitClass, "16", "15", "255"}).exit_code,
              0);
    // Waits until the log shows the close arrived; a Running() check before that could pass only
    // because the message was still pending.
    EXPECT_TRUE(Eventually([&] { return Has(ReadFile(log), "WM_CLOSE"); })) << ReadFile(log);
    EXPECT_TRUE(prod.Running()) << "WM_CLOSE is ignored on request";
    ASSERT_EQ(Drive({"post", kQuitClass, "18", "15", "255"}).exit_code, 0);
    EXPECT_EQ(prod.Wait().exit_code, 12) << ReadFile(log);
    EXPECT_TRUE(Has(ReadFile(log), "WM_QUIT wParam=15 lParam=255\r\n")) << ReadFile(log);
  }
  // Without a window only its lifetime ends it.
  harness::ProgramResult r = RunWindowsProgram(
      WinBin("productstandin.exe"), {"/log=" + WinPath(dir / "nowin.log"), "/nowindow", "/life=500"},
      60);
  // With no window there is nothing to post to, so only the lifetime given by /life= can end it,
  // with 13.
  EXPECT_EQ(r.exit_code, 13);
  EXPECT_TRUE(Has(ReadFile(dir / "nowin.log"), "ready pid=")) << ReadFile(dir / "nowin.log");
  // window=0 in the log shows that /nowindow really left it without a window.
  EXPECT_TRUE(Has(ReadFile(dir / "nowin.log"), " window=0\r\n")) << ReadFile(dir / "nowin.log");
}

}  // namespace
