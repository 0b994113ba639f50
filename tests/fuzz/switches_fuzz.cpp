// The command line: switch readers and rewriters, and the run-mode decision
// that the program body takes from its own path and the agent name.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "stub/run_mode.h"
#include "stub/start_flags.h"
#include "sys/switches.h"

namespace {

// One name is picked per input as bits % 10; the list holds one entry without its leading slash,
// plain flags, and value switches ending in "=".
const char* const kNames[] = {"/SpanCdLvl=", "SpanCdLvl", "/OriginExe=", "/TRANSIENT=", "/TH_ID=",
                              "/hide", "/AutoUpdateProg", "/STOP", "/CHECK", "/x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lines: executable path, agent name, a switch name, the command line.
  fuzz::Bytes in(data, size);
  // The one flag byte feeds several decisions: bit 0 is is_agent, it is shifted into two
  // option-bit values, and bits 6 and 7 say which instances run.
  const uint8_t bits = in.Byte();
  const auto parts = fuzz::Split(in.here(), in.left(), '\n', 4);
  const std::string& exe = parts[0];
  const std::string& agent = parts[1];
  const std::string& name = parts[2];
  const std::string& line = parts[3];

  const std::string args = ArgumentText(line, exe);
  FUZZ_CHECK(args.size() <= line.size(), "arguments longer than the command line");
  // Every reader and rewriter runs twice: on the input's own switch name and on the fixed name
  // picked from kNames.
  for (const std::string& n : {name, std::string(kNames[bits % 10])}) {
    const std::string text = SwitchText(line, exe, n, "def");
    FUZZ_CHECK(text == "def" || text.size() <= line.size(), "a value longer than the line");
    SwitchNumber(line, exe, n, -7);
    SwitchPresent(line, exe, n);
    const std::string once = RemoveSwitch(line, n);
    FUZZ_CHECK(once.size() <= line.size(), "RemoveSwitch grew the line");
    const std::string all = RemoveSwitchEverywhere(line, n);
    // Removing every occurrence may not leave more text than removing only the first.
    FUZZ_CHECK(all.size() <= once.size(), "RemoveSwitchEverywhere grew the line");
  }
  int64_t number;
  ParseSwitchNumber(name, &number);
  ParseSwitchNumber(line, &number);
  const std::string quoted = QuoteProgramPath(exe);
  // At most a pair of quotes is added, none when the path already needs none.
  FUZZ_CHECK(quoted.size() <= exe.size() + 2, "quoting added more than two quotes");

  // The run mode taken from the same texts.
  runmode::FileNameOf(exe);
  runmode::BaseNameOf(exe);
  const bool is_agent = (bits & 1) != 0;
  // The shift keeps the low five bits in bits 3 to 7; for example 0x25 << 3 is 0x128, stored as
  // 0x28.
  runmode::DecideStartFlags(exe, is_agent, uint8_t(bits << 3), agent);
  runmode::StubWindowClassFor(exe, is_agent);
  runmode::XExeWindowClass(agent);
  runmode::IsPlainAgentExe(is_agent, exe, agent);
  runmode::IsXAgentExe(is_agent, exe, agent);
  runmode::RunModeInputs ri;
  ri.exe_path = exe;
  ri.is_agent = is_agent;
  // Shifted by one instead; 0x81 becomes 0x02, so bit 7 drops out.
  ri.option_bits = uint8_t(bits << 1);
  ri.agent_file_name = agent;
  // Defaults to 1 when the line carries no /SpanCdLvl= value.
  ri.span_cd_level = SwitchNumber(line, exe, "/SpanCdLvl=", 1);
  ri.x_running = (bits & 0x40) != 0;
  ri.instance_running = (bits & 0x80) != 0;
  const runmode::RunPlan plan = runmode::DecideRunMode(ri);
  FUZZ_CHECK(runmode::RunModeName(plan.mode) != nullptr, "a run mode without a name");
  // Deleting the folder is only allowed together with deleting the program file.
  if (plan.delete_folder) FUZZ_CHECK(plan.delete_self, "a folder deleted without its file");
  return 0;
}
