/*
 * Table tests of the command-line builder, the start-error text and NUL-bounded appending, none of
 * which need Windows.
 */
#include "sys/exec_pipe.h"

#include <gtest/gtest.h>

namespace {

// A program path with a blank gets trimmed and quoted; one already holding a double quote is kept
// even when its parameters follow inside it; blanks in the parameters never cause quoting.
TEST(BuildCommandLine, Table) {
  struct Case {
    const char* program;
    const char* parameters;
    const char* line;
  } cases[] = {
      {"tasklist.exe", "/FO csv", "tasklist.exe /FO csv"},
      {"tasklist.exe", "", "tasklist.exe"},
      {"C:\\Program Files\\A\\b.exe", "", "\"C:\\Program Files\\A\\b.exe\""},
      {"C:\\Program Files\\A\\b.exe", "-x", "\"C:\\Program Files\\A\\b.exe\" -x"},
      {"  C:\\Program Files\\b.exe  ", "", "\"C:\\Program Files\\b.exe\""},
      {"\"C:\\Program Files\\b.exe\"", "-y", "\"C:\\Program Files\\b.exe\" -y"},  // unchanged
      {"\"C:\\Program Files\\b.exe\" -q", "", "\"C:\\Program Files\\b.exe\" -q"},
      {"C:\\tools\\x.exe", "a b", "C:\\tools\\x.exe a b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(execpipe::BuildCommandLine(c.program, c.parameters), c.line) << c.program;
}

TEST(StartErrorText, CutsTheCommandLine) {
  EXPECT_EQ(execpipe::StartErrorText("C:\\missing.exe /x", "File not found"),
            "C:\\missing.exe /x --- File not found");
  // A 300-character line keeps only its first 256 characters before " --- ".
  const std::string long_line(300, 'a');
  EXPECT_EQ(execpipe::StartErrorText(long_line, "E"), std::string(256, 'a') + " --- E");
  EXPECT_EQ(execpipe::StartErrorText(std::string(32766, 'a'), "E"),
            std::string(256, 'a') + " --- E");
  // One character over kMaxCommandLine drops both the line and the system text.
  EXPECT_EQ(execpipe::StartErrorText(std::string(32767, 'a'), "E"), "Command line is too long");
}

TEST(AppendUpToNul, Table) {
  std::string t = "x";
  execpipe::AppendUpToNul(t, "abc\0def", 7);
  EXPECT_EQ(t, "xabc");
  execpipe::AppendUpToNul(t, "gh", 2);
  EXPECT_EQ(t, "xabcgh");
  // A chunk starting with NUL adds nothing, and each call looks only at its own chunk, so earlier
  // text stays.
  execpipe::AppendUpToNul(t, "\0z", 2);
  EXPECT_EQ(t, "xabcgh");
}

}  // namespace
