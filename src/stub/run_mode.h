// Run-mode decision of the program body: which job this process does, chosen
// from what its own package says and what its file is called. Pure functions;
// the Win32 side (stub_start_win) gathers the inputs (own path, trailer flags,
// switches, window lookups) and carries the plan out.
#pragma once
#include <cstdint>
#include <string>

namespace runmode {

constexpr uint8_t kOptionIsSpanCd = 0x04;
constexpr uint8_t kOptionTrace = 0x10;

// File name of a Windows path (after the last '\', '/' or ':').
std::string FileNameOf(const std::string& path);
// File name without its last extension ("a.b.exe" -> "a.b", "agent" -> "agent").
std::string BaseNameOf(const std::string& path);

// Process-wide start flags.
struct StartFlags {
  bool auto_update_prog = false;  // trailer byte IsAutoUpdateAgent non-zero
  bool trace_enabled = false;     // agent AND option bit 0x10; never for a setup file
  std::string trace_marker = "   ";  // " X " in the agent's X_ copy
};
StartFlags DecideStartFlags(const std::string& exe_path, bool is_agent,
                            uint8_t option_bits, const std::string& agent_file_name);

// Main window class and key of the single-instance test: ".AutoUpdate." +
// base name for an agent, the full path (as given) for a setup.
std::string StubWindowClassFor(const std::string& exe_path, bool is_agent);
// Class of the agent's running X_ copy: ".AutoUpdate.X_" + agent base name.
std::string XExeWindowClass(const std::string& agent_file_name);

// The running file is the agent file itself / its "X_" copy. Names trimmed and
// compared without regard to (ASCII) case. An empty agent name never matches.
bool IsPlainAgentExe(bool is_agent, const std::string& exe_path,
                     const std::string& agent_file_name);
bool IsXAgentExe(bool is_agent, const std::string& exe_path,
                 const std::string& agent_file_name);

enum class RunMode {
  kAlreadyRunning,   // a window of our class exists: no window, no work
  kPlainAgent,       // copy self to X_ and start it (CreateAndRun_X_Exe)
  kXAgent,           // CheckTestMode forced, main window, then delete self
  kSpanCdFirstLevel, // copy to the temporary folder and restart there
  kMainWindow,       // setup run, or an agent file under any other name
};

struct RunModeInputs {
  std::string exe_path;         // running executable's full path
  bool is_agent = false;        // trailer IsAutoUpdateAgent
  uint8_t option_bits = 0;      // trailer OptionBits
  std::string agent_file_name;  // web block item 2 (empty without header blocks)
  int64_t span_cd_level = 1;    // switch "/SpanCdLvl=" (default 1)
  bool x_running = false;       // a window of XExeWindowClass exists
  bool instance_running = false;  // a window of StubWindowClassFor exists
};

struct RunPlan {
  RunMode mode = RunMode::kMainWindow;
  std::string window_class;
  bool plain_agent = false;
  bool x_agent = false;
  // After the main window closes: delete the running file (and its folder).
  bool delete_self = false;
  bool delete_folder = false;
  // The plain agent hands its control switches on, also when another
  // instance was found.
  bool handle_params = false;
};

RunPlan DecideRunMode(const RunModeInputs& in);

const char* RunModeName(RunMode mode);

}  // namespace runmode
