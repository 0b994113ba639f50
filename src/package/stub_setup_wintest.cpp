// The setup temporary folder under Wine: the first free name of the run's
// time word, held for the run so that a second run of the same word (another
// setup, or an agent's update) never empties it under a running engine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "package/stub_setup.h"
#include "package/stub_setup_win.h"
#include "sys/files_win.h"
#include "sys/temp_tree_wintest.h"
#include "sys/win_handle.h"

namespace {

constexpr uint32_t kWord = 0x5A210000u | 1234u;  // any date, time word 1234
const char kElsewhere[] = "C:\\windows\\system32\\setup.exe";

using files::FileExists;
using files::FolderExists;

TEST(SetupTempFolder, HeldNamesAreSkippedAndLeftOversEmptied) {
  wintest::TempTree temp("stf");
  const std::string first = temp / "SETUP_1234";
  const std::string second = temp / "SETUP_1234_1";

  KernelHandle hold1;
  ASSERT_EQ(setup::TakeSetupTempFolder(temp.path(), kWord, kElsewhere, hold1), first);
  EXPECT_TRUE(hold1);
  ASSERT_TRUE(files::SaveFile(first + "\\engine.exe", "MZ-first"));

  // A second run while the first holds its folder: the next name, and the
  // first run's files stay.
  KernelHandle hold2;
  EXPECT_EQ(setup::TakeSetupTempFolder(temp.path(), kWord, kElsewhere, hold2), second);
  EXPECT_TRUE(hold2);
  EXPECT_EQ(files::LoadFile(first + "\\engine.exe"), "MZ-first");
  EXPECT_TRUE(FolderExists(second));

  // Once the first run is gone, its left-overs are emptied for the next one.
  hold1.reset();
  KernelHandle hold3;
  EXPECT_EQ(setup::TakeSetupTempFolder(temp.path(), kWord, kElsewhere, hold3), first);
  EXPECT_TRUE(FolderExists(first));
  EXPECT_FALSE(FileExists(first + "\\engine.exe")) << "left-over of an ended run kept";

  // The holder's own removal at the end of its run still works.
  hold3.reset();
  EXPECT_TRUE(files::DeleteFolderTree(first, false));
}

TEST(SetupTempFolder, OwnProgramInsideKeepsItsFolder) {
  // A CD set's second level runs from inside the folder its first level
  // took; the first level may still hold it while the second starts.
  wintest::TempTree temp("stf");
  KernelHandle level1;
  const std::string folder = setup::TakeSetupTempFolder(temp.path(), kWord, kElsewhere, level1);
  ASSERT_TRUE(level1);
  const std::string copy = folder + "\\Y_setup.exe";
  ASSERT_TRUE(files::SaveFile(copy, "MZ"));
  ASSERT_TRUE(files::SaveFile(folder + "\\stale.txt", "old"));

  KernelHandle level2;
  EXPECT_EQ(setup::TakeSetupTempFolder(temp.path(), kWord, copy, level2), folder);
  EXPECT_FALSE(FolderExists(temp / "SETUP_1234_1")) << "a second folder was made";
  EXPECT_FALSE(FileExists(folder + "\\stale.txt"));
}

TEST(SetupTempFolder, FileInTheWayGivesTheNextName) {
  wintest::TempTree temp("stf");
  ASSERT_TRUE(files::SaveFile(temp / "SETUP_1234", "not a folder"));
  KernelHandle hold;
  EXPECT_EQ(setup::TakeSetupTempFolder(temp.path(), kWord, kElsewhere, hold), temp / "SETUP_1234_1");
  EXPECT_EQ(files::LoadFile(temp / "SETUP_1234"), "not a folder");
}

}  // namespace
