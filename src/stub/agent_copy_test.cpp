/*
 * Table-driven gtest cases for the helpers in agent_copy.h. Each table row gives inputs and the
 * expected result, and failures name the row. The cases pin path building, the copy decision,
 * command-line quoting, retry bounds, /WM_MSG= parsing and the order of planned control messages.
 */
#include "stub/agent_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using agentcopy::ControlInputs;
using agentcopy::ControlMessage;

// The rows cover each separator kind: backslash, a folder name with a blank, a bare drive colon,
// and no separator at all.
TEST(AgentCopy, XCopyPath) {
  EXPECT_EQ(agentcopy::XCopyPath("C:\\Prod\\agent.exe"), "C:\\Prod\\X_agent.exe");
  EXPECT_EQ(agentcopy::XCopyPath("C:\\Program Files\\P\\Agent.EXE"),
            "C:\\Program Files\\P\\X_Agent.EXE");
  EXPECT_EQ(agentcopy::XCopyPath("C:agent.exe"), "C:X_agent.exe");
  EXPECT_EQ(agentcopy::XCopyPath("agent.exe"), "X_agent.exe");
}

// The zz rows show an exact string comparison, with no trimming and no prefix match.
TEST(AgentCopy, ShouldMakeXCopy) {
  struct Case {
    bool agent, running;
    const char* zz;
    bool plain, make;
  } cases[] = {
      {true, false, "", true, true},
      {true, true, "", true, false},      // a copy runs: switches only
      {true, true, "99", true, true},     // the restart path
      {true, true, " 99", true, false},   // exactly "99"
      {true, true, "990", true, false},
      {true, false, "", false, false},    // not under the agent's own name
      {false, false, "99", true, false},  // not an agent
  };
  // The streamed fields identify which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(agentcopy::ShouldMakeXCopy(c.agent, c.running, c.zz, c.plain), c.make)
        << c.agent << c.running << c.zz << c.plain;
}

// The transient value passes through unchanged. Quotes appear only for a blank or a tab in the
// path, and /TRANSIENTx= always comes before /SleepX=.
TEST(AgentCopy, CommandLine) {
  struct Case {
    const char* x_path;
    const char* transient;
    const char* delay;
    const char* line;
  } cases[] = {
      {"C:\\P\\X_agent.exe", "", "", "C:\\P\\X_agent.exe"},
      {"C:\\P\\X_agent.exe", "|255|1|255|255|0|255|255|255|", "",
       "C:\\P\\X_agent.exe /TRANSIENTx=|255|1|255|255|0|255|255|255|"},
      {"C:\\P\\X_agent.exe", "", "30", "C:\\P\\X_agent.exe /SleepX=30"},
      {"C:\\P\\X_agent.exe", "|1|", "5", "C:\\P\\X_agent.exe /TRANSIENTx=|1| /SleepX=5"},
      {"C:\\Program Files\\P\\X_agent.exe", "", "5",
       "\"C:\\Program Files\\P\\X_agent.exe\" /SleepX=5"},
      {"C:\\Program Files\\P\\X_agent.exe", "|255|1|", "",
       "\"C:\\Program Files\\P\\X_agent.exe\" /TRANSIENTx=|255|1|"},
      {"C:\\Tab\tFolder\\X_agent.exe", "", "", "\"C:\\Tab\tFolder\\X_agent.exe\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(agentcopy::XCopyCommandLine(c.x_path, agentcopy::XCopyTail(c.transient, c.delay)),
              c.line);
}

// The rows sit on both sides of kXCopyRetryMs and at the largest uint32. A folder failure is never
// retried, even at 0 ms.
TEST(AgentCopy, HeldCopyIsRetriedForABoundedTime) {
  using agentcopy::XCopyFailure;
  struct Case {
    XCopyFailure failure;
    uint32_t elapsed_ms;
    bool retry;
  } cases[] = {
      {XCopyFailure::kHeld, 0, true},
      {XCopyFailure::kHeld, agentcopy::kXCopyRetryMs - 1, true},
      {XCopyFailure::kHeld, agentcopy::kXCopyRetryMs, false},
      {XCopyFailure::kHeld, 0xFFFFFFFFu, false},
      // Waiting does not give a folder rights it lacks.
      {XCopyFailure::kFolder, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(agentcopy::RetryXCopy(c.failure, c.elapsed_ms), c.retry)
        << static_cast<int>(c.failure) << " " << c.elapsed_ms;
  // Only checks that the folder appears somewhere in the text.
  EXPECT_NE(agentcopy::FolderNotWritableText("C:\\Program Files\\P").find("C:\\Program Files\\P"),
            std::string::npos);
}

// 4294967295 needs more than 32 bits but fits int64; a third item is ignored. The 20-digit value
// exceeds ParseDecimal's 18-digit cap and yields 0.
TEST(AgentCopy, ParseWmMsg) {
  struct Case {
    const char* value;
    const char* wrapped;
    int64_t window, message;
  } cases[] = {
      {"1234:5678", ":1234:5678:", 1234, 5678},
      {"abc", ":abc:", 0, 0},
      {"1234", ":1234:", 1234, 0},
      {"x:77", ":x:77:", 0, 77},
      {"4294967295:1", ":4294967295:1:", 4294967295LL, 1},
      {"12:34:56", ":12:34:56:", 12, 34},
      {"99999999999999999999:1", ":99999999999999999999:1:", 0, 1},  // too long: no number
  };
  for (const Case& c : cases) {
    const agentcopy::WmMsgTarget t = agentcopy::ParseWmMsg(c.value);
    EXPECT_EQ(t.wrapped, c.wrapped);
    EXPECT_EQ(t.window, c.window) << c.value;
    EXPECT_EQ(t.message, c.message) << c.value;
  }
}

// Renders each message as "message(wparam,lparam)[trace]" on its own line, so one string
// comparison checks order and every field.
std::string Describe(const std::vector<ControlMessage>& ms) {
  std::string s;
  for (const ControlMessage& m : ms)
    s += std::to_string(m.message) + "(" + std::to_string(m.wparam) + "," +
         std::to_string(m.lparam) + ")[" + m.trace + "]\n";
  return s;
}

TEST(AgentCopy, PlanControlMessages) {
  const std::string x = "C:\\P\\X_agent.exe";
  // Every case shares one X_ path; exists defaults to true, so only the last case turns the file
  // off.
  auto In = [&](int64_t stop, const char* wm, int64_t test, bool running, bool exists = true) {
    ControlInputs in;
    in.stop = stop;
    in.wm_msg = wm;
    in.test = test;
    in.x_running = running;
    in.x_file_exists = exists;
    in.x_path = x;
    return in;
  };
  // The expected strings fix the posted message numbers at 1123, 1124 and 1125. Rows cover each
  // switch alone, both values of x_running with /TEST=, all three switches together in posting
  // order, and no X_ file.
  struct Case {
    const char* what;
    ControlInputs in;
    std::string plan;
  } cases[] = {
      {"nothing given", In(-1, "", -1, true), ""},
      {"stop", In(0, "", -1, true),
       "1123(0,0)[PostProcessMessage(wm_ShutDown) to: " + x + "]\n"},
      {"wm_msg", In(-1, "1234:5678", -1, true),
       "1124(1234,5678)[PostProcessMessage(wm_LocalMsg) to: " + x + " - :1234:5678:]\n"},
      {"test on a running copy", In(-1, "", 1, true),
       "1125(31,1)[PostProcessMessage(wm_AgentMsg) to: " + x +
           " - AU_PerformUpdateCycle (1)]\n"},
      {"test on the copy this run started: stop two ticks later", In(-1, "", 1, false),
       "1125(31,1)[PostProcessMessage(wm_AgentMsg) to: " + x +
           " - AU_PerformUpdateCycle (1)]\n1123(2,0)[]\n"},
      {"test 0 never adds the stop", In(-1, "", 0, false),
       "1125(31,0)[PostProcessMessage(wm_AgentMsg) to: " + x +
           " - AU_PerformUpdateCycle (0)]\n"},
      {"all three in order", In(5, "1:2", 2, true),
       "1123(5,0)[PostProcessMessage(wm_ShutDown) to: " + x + "]\n"
       "1124(1,2)[PostProcessMessage(wm_LocalMsg) to: " + x + " - :1:2:]\n"
       "1125(31,2)[PostProcessMessage(wm_AgentMsg) to: " + x +
           " - AU_PerformUpdateCycle (2)]\n"},
      {"no X_ file: nothing", In(5, "1:2", 2, false, false), ""},
  };
  // The row's description names the failing case.
  for (const Case& c : cases)
    EXPECT_EQ(Describe(agentcopy::PlanControlMessages(c.in)), c.plan) << c.what;
}

}  // namespace
