// debugsend.exe --expand: the macros of a stored path expanded on the
// machine the program runs on, under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/wine.h"

namespace {

using harness::RunWindowsProgram;
using harness::WinBin;
using harness::WinPath;

// Splits the output at each '\n', drops a trailing '\r', and keeps only lines starting with
// "expanded=", minus that prefix, in output order. For example, "sent=0\r\nexpanded=C:\\Prog"
// yields {"C:\\Prog"}, because a last line without a newline still counts.
std::vector<std::string> ExpandedLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 9, "expanded=") == 0) lines.push_back(line.substr(9));
    start = end + 1;
  }
  return lines;
}

// Lowers ASCII letters only, so Windows paths whose case may differ can be compared.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// An empty string counts as not digits.
bool IsDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

TEST(ExpandE2E, DebugSendExpandsOnThisMachine) {
  const std::vector<std::string> texts = {
      "<InstallDir>app.exe", "<WinDir>\\\\system",           "<Date=6>.log",
      "<Date=9>",            "<OriginDir>\\a",                "<InstallDir>..\\Other\\a.exe",
      "<SrcDir>",            "|<InstallDir>|<InstallAuxDir>|", "X<Dummy>Y",
      "<ComputerName>"};
  std::vector<std::string> args = {"--macro-folders", "C:\\Prog", "C:\\Common", "C:\\Aux",
                                   "--origin-exe", "D:\\Media\\setup.exe"};
  // Each text goes in its own --expand pair. The index checks below rely on one expanded= line per
  // text, in this order.
  for (const std::string& t : texts) {
    args.push_back("--expand");
    args.push_back(t);
  }
  harness::ProgramResult r = RunWindowsProgram(WinBin("debugsend.exe"), args, 90);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("sent=0"), std::string::npos) << r.output;
  const std::vector<std::string> got = ExpandedLines(r.output);
  ASSERT_EQ(got.size(), texts.size()) << r.output;

  EXPECT_EQ(got[0], "C:\\Prog\\app.exe");
  EXPECT_EQ(Lower(got[1]), "c:\\windows\\system");
  // "<Date=6>.log" must give a ten-character yyyy-mm-dd date plus ".log", which is 14 characters.
  ASSERT_EQ(got[2].size(), 14u) << got[2];
  EXPECT_TRUE(IsDigits(got[2].substr(0, 4)) && got[2][4] == '-' && IsDigits(got[2].substr(5, 2)) &&
              got[2][7] == '-' && IsDigits(got[2].substr(8, 2)) && got[2].substr(10) == ".log")
      << got[2];
  // Unknown or out-of-range macros such as <Date=9> and <Dummy> stay as written.
  EXPECT_EQ(got[3], "<Date=9>");
  EXPECT_EQ(got[4], "D:\\Media\\a");
  // C:\\Prog\\..\\Other\\a.exe collapses to C:\\Other\\a.exe.
  EXPECT_EQ(got[5], "C:\\Other\\a.exe");
  std::string bin_dir = WinPath(WinBin("debugsend.exe"));
  // Cutting at the last backslash leaves the folder that holds debugsend.exe.
  bin_dir.erase(bin_dir.rfind('\\'));
  EXPECT_EQ(Lower(got[6]), Lower(bin_dir));
  EXPECT_EQ(got[7], "|C:\\Prog|C:\\Aux|");
  EXPECT_EQ(got[8], "X<Dummy>Y");
  EXPECT_FALSE(got[9].empty());
  EXPECT_EQ(got[9].find('<'), std::string::npos) << got[9];
}

TEST(ExpandE2E, OriginIsFixedByItsFirstUse) {
  // Without --origin-exe the origin is the running program.
  harness::ProgramResult r = RunWindowsProgram(
      WinBin("debugsend.exe"), {"--expand", "<OriginDir>", "--origin-exe", "D:\\x.exe"}, 60);
  // <OriginDir> is expanded before --origin-exe is seen, so the origin is already the running
  // program. The later option is refused with exit code 2, yet the expansion is still printed.
  EXPECT_EQ(r.exit_code, 2) << r.output;
  const std::vector<std::string> got = ExpandedLines(r.output);
  ASSERT_EQ(got.size(), 1u) << r.output;
  std::string bin_dir = WinPath(WinBin("debugsend.exe"));
  bin_dir.erase(bin_dir.rfind('\\'));
  EXPECT_EQ(Lower(got[0]), Lower(bin_dir));
  EXPECT_NE(r.output.find("--origin-exe: the origin program was fixed"), std::string::npos)
      << r.output;
}

}  // namespace
