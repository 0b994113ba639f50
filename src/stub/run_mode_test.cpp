/*
 * Table tests of the run-mode functions: path splitting, window classes, the agent-name
 * predicates, the start flags and the whole DecideRunMode table. Each loop streams its case's path
 * or description into the failure message, so a failed row names itself.
 */
#include "stub/run_mode.h"

#include <gtest/gtest.h>

namespace runmode {
namespace {

TEST(RunModeNames, FileAndBaseName) {
  struct Case { const char* path; const char* file; const char* base; };
  // The rows cover a drive-relative path, a dot in a folder name, forward slashes, and the empty
  // path, which gives an empty name and base.
  const Case cases[] = {
      {"C:\\Prog\\agent.exe", "agent.exe", "agent"},
      {"C:\\Prog\\a.b.exe", "a.b.exe", "a.b"},
      {"Z:/tmp/setup.exe", "setup.exe", "setup"},
      {"C:agent", "agent", "agent"},
      {"C:\\dir.d\\noext", "noext", "noext"},
      {"plain.exe", "plain.exe", "plain"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameOf(c.path), c.file) << c.path;
    EXPECT_EQ(BaseNameOf(c.path), c.base) << c.path;
  }
}

TEST(RunModeClasses, WindowClassBySetupOrAgent) {
  EXPECT_EQ(StubWindowClassFor("C:\\Dl\\Setup.EXE", false), "C:\\Dl\\Setup.EXE");
  EXPECT_EQ(StubWindowClassFor("C:\\P\\agent.exe", true), ".AutoUpdate.agent");
  // An X_ copy's own class equals XExeWindowClass of the agent name, so the plain agent's window
  // lookup finds the running copy.
  EXPECT_EQ(StubWindowClassFor("C:\\P\\X_agent.exe", true), ".AutoUpdate.X_agent");
  EXPECT_EQ(XExeWindowClass("agent.exe"), ".AutoUpdate.X_agent");
  // Only the last extension goes, so the dot inside "up.date" stays.
  EXPECT_EQ(XExeWindowClass("up.date.exe"), ".AutoUpdate.X_up.date");
}

TEST(RunModePredicates, AgentNames) {
  struct Case {
    bool is_agent; const char* path; const char* agent; bool plain; bool x;
  };
  // The rows cover trimming of the agent name and case folding on either side. They also cover an
  // empty agent name, which never matches even for a file called "X_", and a foreign prefix.
  const Case cases[] = {
      {true, "C:\\P\\agent.exe", "agent.exe", true, false},
      {true, "C:\\P\\AGENT.EXE", " agent.exe ", true, false},
      {true, "C:\\P\\X_agent.exe", "agent.exe", false, true},
      {true, "C:\\P\\x_Agent.exe", "agent.exe", false, true},
      {true, "C:\\P\\other.exe", "agent.exe", false, false},
      {false, "C:\\P\\agent.exe", "agent.exe", false, false},  // not an agent file
      {true, "C:\\P\\X_", "", false, false},                   // no header blocks
      {true, "C:\\P\\agent.exe", "", false, false},
      {true, "C:\\P\\Y_agent.exe", "agent.exe", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainAgentExe(c.is_agent, c.path, c.agent), c.plain) << c.path;
    EXPECT_EQ(IsXAgentExe(c.is_agent, c.path, c.agent), c.x) << c.path;
  }
}

TEST(RunModeStartFlags, TraceOnlyForAgentsWithBit0x10) {
  struct Case {
    bool is_agent; uint8_t bits; const char* path; bool trace; const char* marker;
  };
  // 0xEF has every bit except 0x10, so it gives no trace. A setup file named "X_agent.exe" keeps
  // the three-blank marker, because only agents take the X_ test.
  const Case cases[] = {
      {true, 0x10, "C:\\P\\agent.exe", true, "   "},
      {true, 0xFF, "C:\\P\\X_agent.exe", true, " X "},
      {true, 0xEF, "C:\\P\\agent.exe", false, "   "},
      {true, 0x00, "C:\\P\\X_agent.exe", false, " X "},
      {false, 0x10, "C:\\P\\setup.exe", false, "   "},
      {false, 0xFF, "C:\\P\\X_agent.exe", false, "   "},  // setup named like a copy
  };
  for (const Case& c : cases) {
    // The agent name is fixed at "agent.exe" for every row.
    StartFlags f = DecideStartFlags(c.path, c.is_agent, c.bits, "agent.exe");
    EXPECT_EQ(f.auto_update_prog, c.is_agent) << c.path;
    EXPECT_EQ(f.trace_enabled, c.trace) << c.path << " bits " << int(c.bits);
    EXPECT_EQ(f.trace_marker, c.marker) << c.path;
  }
}

TEST(RunModeDecision, Table) {
  // Each row holds a description and the RunModeInputs fields in their order. It then holds the
  // expected mode, the two deletion flags, the hand-on flag and the window class.
  struct Case {
    const char* what;
    bool is_agent; uint8_t bits; const char* path; const char* agent;
    int64_t level; bool x_running; bool instance;
    RunMode mode; bool del_self; bool del_folder; bool handle_params;
    const char* window_class;  // main window class and single-instance key
  };
  const char* setup = "C:\\Dl\\setup.exe";
  // The rows with x_running set but no open instance show that x_running does not change the mode.
  // The level rows show that level 2 deletes both file and folder with or without bit 0x04, and
  // that the level is read from its low 32 bits.
  const Case cases[] = {
      {"plain setup", false, 0, setup, "", 1, false, false,
       RunMode::kMainWindow, false, false, false,
       "C:\\Dl\\setup.exe"},
      {"same setup started twice: second ends", false, 0, setup, "", 1, false, true,
       RunMode::kAlreadyRunning, false, false, false,
       "C:\\Dl\\setup.exe"},
      {"plain agent copies itself", true, 0, "C:\\P\\agent.exe", "agent.exe", 1, false, false,
       RunMode::kPlainAgent, false, false, true,
       ".AutoUpdate.agent"},
      {"plain agent while X_ runs still copies (decided inside)", true, 0,
       "C:\\P\\agent.exe", "agent.exe", 1, true, false,
       RunMode::kPlainAgent, false, false, true,
       ".AutoUpdate.agent"},
      {"second plain agent still hands its switches on", true, 0,
       "C:\\P\\agent.exe", "agent.exe", 1, true, true,
       RunMode::kAlreadyRunning, false, false, true,
       ".AutoUpdate.agent"},
      {"X_ copy runs the window and deletes itself", true, 0,
       "C:\\P\\X_agent.exe", "agent.exe", 1, true, false,
       RunMode::kXAgent, true, false, false,
       ".AutoUpdate.X_agent"},
      {"second X_ copy ends", true, 0, "C:\\P\\X_agent.exe", "agent.exe", 1, true, true,
       RunMode::kAlreadyRunning, false, false, false,
       ".AutoUpdate.X_agent"},
      {"agent under a foreign name runs the window directly", true, 0,
       "C:\\P\\renamed.exe", "agent.exe", 1, false, false,
       RunMode::kMainWindow, false, false, false,
       ".AutoUpdate.renamed"},
      {"agent without header blocks", true, 0, "C:\\P\\agent.exe", "", 1, false, false,
       RunMode::kMainWindow, false, false, false,
       ".AutoUpdate.agent"},
      {"span-CD bit, level 1: only copies", false, 0x04, setup, "", 1, false, false,
       RunMode::kSpanCdFirstLevel, false, false, false,
       "C:\\Dl\\setup.exe"},
      {"span-CD level 2 without the bit deletes itself and folder", false, 0, setup, "", 2,
       false, false, RunMode::kMainWindow, true, true, false,
       "C:\\Dl\\setup.exe"},
      {"span-CD level 2 with the bit", false, 0x04, setup, "", 2, false, false,
       RunMode::kMainWindow, true, true, false,
       "C:\\Dl\\setup.exe"},
      {"span-CD level 3 is an ordinary run", false, 0x04, setup, "", 3, false, false,
       RunMode::kMainWindow, false, false, false,
       "C:\\Dl\\setup.exe"},
      {"level 1 in the low 32 bits", false, 0x04, setup, "", 0x100000001LL, false, false,
       RunMode::kSpanCdFirstLevel, false, false, false,
       "C:\\Dl\\setup.exe"},
      {"plain agent wins over the span-CD bit", true, 0x04, "C:\\P\\agent.exe", "agent.exe",
       1, false, false, RunMode::kPlainAgent, false, false, true,
       ".AutoUpdate.agent"},
      // The class is the path as the system reports it, case and all; an
      // agent's is its base name without the last extension only.
      {"setup path in mixed case", false, 0, "C:\\Dl\\My Setup.EXE", "", 1, false, false,
       RunMode::kMainWindow, false, false, false,
       "C:\\Dl\\My Setup.EXE"},
      {"agent with dots in its name", true, 0, "C:\\P\\Up.Date.exe", "agent.exe", 1, false,
       false, RunMode::kMainWindow, false, false, false,
       ".AutoUpdate.Up.Date"},
      {"second level already running ends", false, 0, setup, "", 2, false, true,
       RunMode::kAlreadyRunning, false, false, false,
       "C:\\Dl\\setup.exe"},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh RunModeInputs, so no field carries over from the row before.
    RunModeInputs in;
    in.exe_path = c.path;
    in.is_agent = c.is_agent;
    in.option_bits = c.bits;
    in.agent_file_name = c.agent;
    in.span_cd_level = c.level;
    in.x_running = c.x_running;
    in.instance_running = c.instance;
    RunPlan p = DecideRunMode(in);
    // The modes are compared by name so that a failure shows them readably; this relies on each
    // mode having its own name.
    EXPECT_EQ(RunModeName(p.mode), std::string(RunModeName(c.mode))) << c.what;
    EXPECT_EQ(p.delete_self, c.del_self) << c.what;
    EXPECT_EQ(p.delete_folder, c.del_folder) << c.what;
    EXPECT_EQ(p.handle_params, c.handle_params) << c.what;
    // This is the class used both to register the main window and for the single-instance lookup.
    EXPECT_EQ(p.window_class, c.window_class) << c.what;
  }
}

}  // namespace
}  // namespace runmode
