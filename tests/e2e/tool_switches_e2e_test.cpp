// Every Windows tool answers --help (its usage) and --version (its name and
// the build's version) on its output with exit code 0, before it reads its
// own command line: one start per tool and switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness/wine.h"
#include "setupstub_version.h"

namespace {

using harness::ProgramResult;
using harness::RunWindowsProgram;
using harness::WinBin;

struct Tool {
  const char* name;  // file name without ".exe", the name --version gives
};

const Tool kTools[] = {
    {"uidriver"},      {"debugview"},     {"debugsend"},     {"agentview"},    {"testengine"},
    {"msgboxdemo"},    {"informdemo"},    {"httpget"},       {"agentdownload"}, {"certtrust"},
    {"instancehold"},  {"productstandin"}, {"extract_bench"}, {"process_bench"},
};

std::string WithoutCr(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

class ToolSwitchesE2E : public ::testing::TestWithParam<Tool> {};

TEST_P(ToolSwitchesE2E, VersionGivesNameAndBuildVersion) {
  const std::string name = GetParam().name;
  ProgramResult r = RunWindowsProgram(WinBin(name + ".exe"), {"--version"}, 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(WithoutCr(r.output), name + " " + SETUPSTUB_VERSION + "\n");
}

TEST_P(ToolSwitchesE2E, HelpGivesUsage) {
  const std::string name = GetParam().name;
  ProgramResult r = RunWindowsProgram(WinBin(name + ".exe"), {"--help"}, 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string out = WithoutCr(r.output);
  EXPECT_NE(out.find(name), std::string::npos) << "the usage names the tool:\n" << out;
  // A usage, not a one-line answer or a complaint about the command line.
  EXPECT_GE(std::count(out.begin(), out.end(), '\n'), 3) << out;
  EXPECT_NE(out.rfind("error=", 0), 0u) << out;
  EXPECT_EQ(out.find("unknown option"), std::string::npos) << out;
  EXPECT_EQ(out.find(SETUPSTUB_VERSION), std::string::npos) << "help is not the version:\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolSwitchesE2E, ::testing::ValuesIn(kTools),
                         [](const ::testing::TestParamInfo<Tool>& info) {
                           return std::string(info.param.name);
                         });

// debugsend's --version takes a file to read the version resource of; only
// without one (last on the line) is it the tool's own version.
TEST(DebugsendSwitchesE2E, VersionWithoutFileAfterOtherArgumentsIsItsOwn) {
  ProgramResult r = RunWindowsProgram(WinBin("debugsend.exe"), {"--short", "C:\\", "--version"}, 60);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(WithoutCr(r.output).find(std::string("\ndebugsend ") + SETUPSTUB_VERSION + "\n"),
            std::string::npos)
      << r.output;
}

}  // namespace
