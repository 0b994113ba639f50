/*
 * Runs the stub process. StubProgramBody opens the package reader on its own file, sets the start
 * flags from it, writes the start lines and calls DoRunStubWin. DoRunStubWin gathers the run-mode
 * inputs from the reader, the switches and window lookups, names the main window class, and
 * carries out the one mode DecideRunMode picks. The reader in g_own_info is shared with
 * OwnFileInfo and freed when the body ends.
 */
#include "stub/stub_start_win.h"

#include <windows.h>

#include <memory>
#include <string>

#include "env/macros_win.h"
#include "package/stub_setup_win.h"
#include "stub/agent_copy_win.h"
#include "stub/entry_points_win.h"
#include "stub/run_mode.h"
#include "stub/start_flags.h"
#include "stub/stub_win_win.h"
#include "sys/switches_win.h"
#include "sys/files_win.h"
#include "sys/kdebug.h"
#include "sys/win64_win.h"

namespace {

std::unique_ptr<TGFileInfo> g_own_info;

const char* TrueFalse(bool b) { return b ? "TRUE" : "FALSE"; }

bool TopLevelWindowOfClass(const std::string& window_class) {
  // Matches any top-level window of the class, whatever its title.
  return FindWindowA(window_class.c_str(), nullptr) != nullptr;
}

}  // namespace

const TGFileInfo& OwnFileInfo() {
  // Opens the reader again when called before the body opened it or after it was freed.
  if (!g_own_info) g_own_info.reset(new TGFileInfo(OwnExePath()));
  return *g_own_info;
}

void DoRunStubWin() {
  WriteTrace("DoRunStubWin() --- Start");
  const TGFileInfo& info = OwnFileInfo();

  runmode::RunModeInputs in;
  in.exe_path = OwnExePath();
  in.is_agent = ThisIs_AutoUpdateProg;
  in.option_bits = info.Trailer().OptionBits();
  in.agent_file_name = info.AgentFileName();
  in.span_cd_level = SwitchNumber("/SpanCdLvl=", 1);

  // This must be set before the instance lookup below and before RunMainWindow registers the class
  // under it.
  StubWindowClass = runmode::StubWindowClassFor(in.exe_path, in.is_agent);

  in.x_running = TopLevelWindowOfClass(runmode::XExeWindowClass(in.agent_file_name));
  WriteTrace(std::string("X_ExeIsRunning=") + TrueFalse(in.x_running));
  WriteTrace(std::string("ThisIs_Plain_AutoUpdate_Exe=") +
             TrueFalse(runmode::IsPlainAgentExe(in.is_agent, in.exe_path, in.agent_file_name)));
  WriteTrace(std::string("ThisIs_X_AutoUpdate_Exe=") +
             TrueFalse(runmode::IsXAgentExe(in.is_agent, in.exe_path, in.agent_file_name)));

  // The origin macros name the program the user first started, which a CD
  // copy or an agent restart hands on by switch.
  env::SetMacroOriginExe(SwitchText("/OriginExe=", ""));

  // Looked up before this process creates its own window, so only another process's window can
  // count.
  in.instance_running = TopLevelWindowOfClass(StubWindowClass);
  const runmode::RunPlan plan = runmode::DecideRunMode(in);

  switch (plan.mode) {
    case runmode::RunMode::kAlreadyRunning:
      break;
    case runmode::RunMode::kPlainAgent:
      CreateAndRun_X_Exe(in.x_running);
      break;
    case runmode::RunMode::kXAgent:
      CheckAgentFolderWritable();
      WriteTrace("CheckTestMode");
      CheckTestMode(true);
      ApplyTransientSwitch();
      WriteTrace("WinMain");
      RunMainWindow();
      WriteTrace("DeleteMySelf");
      // The X_ copy deletes only its file, never its folder.
      files::DeleteMySelf(false, false);
      break;
    case runmode::RunMode::kSpanCdFirstLevel:
      // The copy's result becomes the process exit code.
      SetStubExitCode(RunSpanCdCopy());
      break;
    case runmode::RunMode::kMainWindow:
      RunMainWindow();
      if (plan.delete_self) files::DeleteMySelf(plan.delete_folder, false);
      break;
  }

  // This comes after the switch, so it runs for kAlreadyRunning too.
  if (plan.handle_params) HandleParamOK(in.x_running);
  WriteTrace("DoRunStubWin() --- End");
}

uint32_t StubProgramBody() {
  const std::string command_line = GetCommandLineA();
  AgentDebugLine(" ==== STUB START ====> " + command_line + "<");

  const std::string exe_path = OwnExePath();
  // The reader is opened directly here, replacing any reader OwnFileInfo made earlier.
  g_own_info.reset(new TGFileInfo(exe_path));
  const runmode::StartFlags flags =
      runmode::DecideStartFlags(exe_path, g_own_info->IsAutoUpdateAgent(),
                                g_own_info->Trailer().OptionBits(),
                                g_own_info->AgentFileName());
  // These are published before the first WriteTrace, so the start lines below already follow this
  // file's trace setting.
  ThisIs_AutoUpdateProg = flags.auto_update_prog;
  TraceEnabled = flags.trace_enabled;
  TraceMarker = flags.trace_marker;

  WriteTrace("");
  WriteTrace("");
  WriteTrace("=== START === " + exe_path);
  WriteTrace("CommandLine=" + command_line);
  WriteTrace("Agent Version=" + GetExeVersion(exe_path));
  AgentDebugLine(std::string(" ==== ThisIs_AutoUpdateProg=") + TrueFalse(ThisIs_AutoUpdateProg));

  DoRunStubWin();

  // Any later OwnFileInfo call opens the reader again.
  g_own_info.reset();
  AgentDebugLine(" ==== STUB END ====> " + command_line + "<");
  AgentDebugLine("");
  WriteTrace("=== EXIT === " + exe_path);
  WriteTrace("");
  return StubExitCode();
}
