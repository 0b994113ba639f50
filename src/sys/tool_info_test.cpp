/*
 * Table tests for ReadAsk, where each case's arguments follow a fixed program name, and for
 * AnswerText's texts.
 */
#include "sys/tool_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setupstub_version.h"

namespace {

using toolinfo::Ask;

TEST(ToolInfo, ReadAsk_OnlyALoneSwitchCounts) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    Ask want;
  };
  // Any count other than one argument gives kNone. The match is exact and case-sensitive, so
  // "--HELP", "--versions" and an empty argument are not asks.
  const Case cases[] = {
      {{}, Ask::kNone},
      {{"--help"}, Ask::kHelp},
      {{"-h"}, Ask::kHelp},
      {{"/?"}, Ask::kHelp},
      {{"--version"}, Ask::kVersion},
      {{"--version", "file.exe"}, Ask::kNone},  // a tool's own use of the switch
      {{"wait-box", "--help"}, Ask::kNone},
      {{"--HELP"}, Ask::kNone},
      {{"--versions"}, Ask::kNone},
      {{""}, Ask::kNone},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"tool.exe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const char* a : c.args) line += std::string(" [") + a + "]";
    // The failure message lists the arguments in brackets, so an empty argument still shows as
    // "[]".
    EXPECT_EQ(toolinfo::ReadAsk(static_cast<int>(argv.size()), argv.data()), c.want) << line;
  }
}

TEST(ToolInfo, AnswerText_HelpIsTheUsageEndedByALineEnd) {
  EXPECT_EQ(toolinfo::AnswerText(Ask::kHelp, "uidriver", "Usage: x"), "Usage: x\n");
  // This usage already ends in a line end, so nothing is added.
  EXPECT_EQ(toolinfo::AnswerText(Ask::kHelp, "uidriver", "Usage: x\r\n"), "Usage: x\r\n");
  EXPECT_EQ(toolinfo::AnswerText(Ask::kVersion, "uidriver", "Usage: x"),
            std::string("uidriver ") + SETUPSTUB_VERSION + "\n");
  EXPECT_EQ(toolinfo::AnswerText(Ask::kNone, "uidriver", "Usage: x"), "");
}

}  // namespace
