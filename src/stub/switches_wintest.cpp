/*
 * Runs the Windows switch and locale helpers inside the live test process: its own program path,
 * the argument text without the program name, the defaults returned for a switch that is absent,
 * and the lookup of the system language.
 */
#include "sys/switches_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "ui/slang_id.h"

namespace {

// ASCII-only lower-casing, enough to compare the file name and the ".exe" suffix.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

TEST(SwitchesWinTest, OwnExePathIsThisProgram) {
  const std::string path = OwnExePath();
  ASSERT_GT(path.size(), 3u);
  EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
  const std::string lower = Lower(path);
  EXPECT_EQ(lower.substr(lower.size() - 4), ".exe") << path;
}

TEST(SwitchesWinTest, LiveCommandLineLosesTheProgramName) {
  const std::string path = OwnExePath();
  // The program name is everything after the last backslash of the path.
  const std::string name = Lower(path.substr(path.find_last_of('\\') + 1));
  EXPECT_EQ(Lower(ArgumentText()).find(name), std::string::npos) << GetCommandLineA();
  EXPECT_FALSE(SwitchPresent("/NoSuchSwitchEver"));
  EXPECT_EQ(SwitchText("/NoSuchSwitchEver=", "d"), "d");
  EXPECT_EQ(SwitchNumber("/NoSuchSwitchEver=", -5), -5);
}

TEST(SwitchesWinTest, SystemLanguageIsInTheTable) {
  const int id = PrimaryLanguageIdOfLocale(ThreadLocaleId());
  EXPECT_EQ(id, PRIMARYLANGID(LANGIDFROMLCID(GetThreadLocale())));
  EXPECT_FALSE(SystemLanguageName().empty()) << "primary language " << id;
}

}  // namespace
