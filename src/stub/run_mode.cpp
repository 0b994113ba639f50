/*
 * Decides, from its arguments alone, which job the stub process does. The path helpers cut a
 * Windows path down to its file name. The agent predicates compare that name with the package's
 * agent name, either bare or with "X_" in front. DecideRunMode adds the instance test, the option
 * bits and the span-CD level to build a RunPlan.
 */
#include "stub/run_mode.h"

namespace runmode {
namespace {

// Every byte up to and including space counts as a blank, control characters too; the unsigned
// cast keeps bytes from 0x80 up from being trimmed as well.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only A to Z are folded to lower case; every other byte must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool NameMatches(bool is_agent, const std::string& exe_path, const std::string& prefix,
                 const std::string& agent_file_name) {
  if (!is_agent) return false;
  const std::string agent = Trim(agent_file_name);
  // Without header blocks the agent name is empty; "X_" alone must not match.
  if (agent.empty()) return false;
  // For example, "x_Agent.exe" is compared with "X_" + the trimmed " agent.exe ", which is
  // "X_agent.exe"; the two are equal once folded.
  return SameNameNoCase(Trim(FileNameOf(exe_path)), prefix + agent);
}

}  // namespace

std::string FileNameOf(const std::string& path) {
  // ':' splits too, so "C:agent" yields "agent"; with no separator the whole path comes back, the
  // empty path included.
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string BaseNameOf(const std::string& path) {
  std::string name = FileNameOf(path);
  // The dot is searched for in the file name only, so "C:\dir.d\noext" keeps "noext".
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

StartFlags DecideStartFlags(const std::string& exe_path, bool is_agent,
                            uint8_t option_bits, const std::string& agent_file_name) {
  StartFlags f;
  f.auto_update_prog = is_agent;
  f.trace_enabled = is_agent && (option_bits & kOptionTrace) != 0;
  // IsXAgentExe is false for any setup file, so a setup's marker stays three blanks whatever the
  // file is called.
  if (IsXAgentExe(is_agent, exe_path, agent_file_name)) f.trace_marker = " X ";
  return f;
}

std::string StubWindowClassFor(const std::string& exe_path, bool is_agent) {
  return is_agent ? ".AutoUpdate." + BaseNameOf(exe_path) : exe_path;
}

std::string XExeWindowClass(const std::string& agent_file_name) {
  return ".AutoUpdate.X_" + BaseNameOf(agent_file_name);
}

bool IsPlainAgentExe(bool is_agent, const std::string& exe_path,
                     const std::string& agent_file_name) {
  return NameMatches(is_agent, exe_path, "", agent_file_name);
}

bool IsXAgentExe(bool is_agent, const std::string& exe_path,
                 const std::string& agent_file_name) {
  return NameMatches(is_agent, exe_path, "X_", agent_file_name);
}

RunPlan DecideRunMode(const RunModeInputs& in) {
  RunPlan p;
  p.window_class = StubWindowClassFor(in.exe_path, in.is_agent);
  p.plain_agent = IsPlainAgentExe(in.is_agent, in.exe_path, in.agent_file_name);
  p.x_agent = IsXAgentExe(in.is_agent, in.exe_path, in.agent_file_name);
  // This follows the name test, not the mode: a plain agent that finds an open instance still
  // hands its switches on.
  p.handle_params = p.plain_agent;
  // Numeric switches count with their low 32 bits.
  const int32_t level = static_cast<int32_t>(in.span_cd_level);
  // The first match wins: an open instance beats the agent names, and the agent names beat the
  // span-CD bit. A level of 0x100000001 reads as 1.
  if (in.instance_running) {
    p.mode = RunMode::kAlreadyRunning;
  } else if (p.plain_agent) {
    p.mode = RunMode::kPlainAgent;
  } else if (p.x_agent) {
    p.mode = RunMode::kXAgent;
    p.delete_self = true;
  } else if (level == 1 && (in.option_bits & kOptionIsSpanCd) != 0) {
    p.mode = RunMode::kSpanCdFirstLevel;
  } else {
    // Level 1 without bit 0x04, and levels 3 and up, are ordinary runs.
    p.mode = RunMode::kMainWindow;
    // The second CD level is a temporary copy: it removes itself and its
    // folder whatever the option bits say.
    if (level == 2) {
      p.delete_self = true;
      p.delete_folder = true;
    }
  }
  return p;
}

const char* RunModeName(RunMode mode) {
  switch (mode) {
    case RunMode::kAlreadyRunning: return "AlreadyRunning";
    case RunMode::kPlainAgent: return "PlainAgent";
    case RunMode::kXAgent: return "XAgent";
    case RunMode::kSpanCdFirstLevel: return "SpanCdFirstLevel";
    case RunMode::kMainWindow: return "WinMain";
  }
  // This is reached only for a value outside the five enumerators.
  return "?";
}

}  // namespace runmode
