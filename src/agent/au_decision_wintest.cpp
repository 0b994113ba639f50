// The update decision over real INI files: a hostile information file
// (binary bytes, over-long values, no sections, numbers out of range) gives
// the defaults, and a sound one is decided through the system's profile
// functions.
#include "agent/au_decision_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/au_files_win.h"
#include "sys/files_win.h"
#include "sys/temp_tree_wintest.h"

namespace au {
namespace {

// A real host, but the clock fixed and no network.
class OfflineHost : public WinDecisionHost {
 public:
  // The clock is fixed, so stamp and re-ask arithmetic does not depend on when the test runs.
  int64_t Now() override { return 1000; }
  bool TestModeActive() override { return false; }
  bool InternetConnected() override { return false; }
  // Offline, no offer can be sized over HTTP. LocalFileSize is not overridden, so sizes of drive
  // URLs come from the real file attributes.
  int32_t HttpFileSize(const std::string&) override { return -1; }
  bool SystemRandom(uint32_t* value) override { return SystemRandomNumber(value); }
  void Trace(const std::string& line) override { traces.push_back(line); }
  void AgentDebug(const std::string&) override {}
  std::vector<std::string> traces;
};

// code is the expected result code. Only 6 makes GetOkToPerformAU return true.
struct InfoCase {
  const char* name;
  std::string info;
  int32_t code;
};

TEST(AgentDecisionWin, InformationFilesFromTheDisk) {
  wintest::TempTree t("audecision_");
  const AgentPaths p = AgentPathsFor(t / "agent.exe", "P.INFO");
  // The installed side is version 105 with stamp 7, and every offer below names 106 with stamp 8.
  ASSERT_TRUE(files::SaveFile(p.OriginalPath(),
                              "[OriginalSetup]\r\nVersionOriginal=105\r\nStamp=7\r\n"));
  // 4000 bytes matches SizeOfUpdateFile=4000 in the sound offer, so the 4100 case differs by
  // exactly 100 and gets code 5 instead of 6.
  ASSERT_TRUE(files::SaveFile(t / "setup.exe", std::string(4000, 'x')));
  // The download URL is the temp folder, so the update is found on the drive and sized through
  // ExistingFileSize.
  const std::string up = "DownloadURL_UPDATE=" + t.path() + "\r\nNameOfUpdateFile=setup.exe\r\n";
  std::string binary = "[NewSetup]\r\nVersionNew=";
  // 37 is odd, so i*37 cycles through all 256 byte values every 256 steps, including NULs and line
  // breaks, across 4096 bytes.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 37);
  binary += "\r\nStamp=8\r\n";
  const InfoCase cases[] = {
      {"a sound offer",
       "[NewSetup]\r\nVersionNew=106\r\nStamp=8\r\nSizeOfUpdateFile=4000\r\n" + up, 6},
      {"the same offer with a size 100 off",
       "[NewSetup]\r\nVersionNew=106\r\nStamp=8\r\nSizeOfUpdateFile=4100\r\n" + up, 5},
      {"empty file: no version offered", "", 3},
      {"no sections", "VersionNew=106\r\nStamp=8\r\n", 3},
      {"binary bytes", binary, 3},
      {"over-long version", "[NewSetup]\r\nStamp=8\r\nVersionNew=" + std::string(50000, '9'),
       3},
      {"version out of range",
       "[NewSetup]\r\nStamp=8\r\nVersionNew=99999999999999999999999\r\n", 3},
      {"over-long valid list without the version",
       "[NewSetup]\r\nStamp=8\r\nVersionNew=106\r\nValidVersions=" + std::string(40000, '1') +
           "\r\n" + up,
       4},
  };
  // Each case rewrites the information file and builds a new store, settings and host, so no value
  // read for one case carries into the next.
  for (const InfoCase& c : cases) {
    ASSERT_TRUE(files::SaveFile(p.InfoPath(), c.info)) << c.name;
    IniFileStore store(p);
    TransientOverrides overrides;
    AgentSettings settings(store, overrides);
    OfflineHost host;
    int32_t code = -1;
    std::string text;
    // This uses a default AgentState rather than the process state, with the information file
    // marked as downloaded.
    EXPECT_EQ(GetOkToPerformAU(AgentState(), settings, host, true, &code, &text), c.code == 6)
        << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    // The text must be the one that belongs to the code, not just any message.
    EXPECT_EQ(text, OkToPerformAUText(c.code)) << c.name;
  }
}

TEST(AgentDecisionWin, FileSizesOfDriveFilesOnly) {
  wintest::TempTree t("audecsize_");
  ASSERT_TRUE(files::SaveFile(t / "f.bin", std::string(1234, 'x')));
  // The directory has attributes on disk and must still be refused by the directory-bit check.
  CreateDirectoryA((t / "folder").c_str(), nullptr);
  int64_t size = -1;
  EXPECT_TRUE(ExistingFileSize(t / "f.bin", &size));
  EXPECT_EQ(size, 1234);
  EXPECT_FALSE(ExistingFileSize(t / "folder", &size));
  EXPECT_FALSE(ExistingFileSize(t / "missing", &size));
  EXPECT_FALSE(ExistingFileSize("", &size));
}

}  // namespace
}  // namespace au
