// A Windows program that schedules its own deletion: once it has ended, the
// "_DEL_ME_.BAT" script run by Wine's cmd removes the file (and, when asked,
// its folder).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness/wine.h"

namespace {

namespace fs = std::filesystem;

// Polls until path is gone; the script retries about once a second, so this
// allows it many rounds.
bool GoneWithin(const std::string& path, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (harness::FileExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

TEST(DeleteMySelfE2E, RemovesTheProgramAndOptionallyItsFolder) {
  struct Case {
    bool remove_folder, short_names;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("remove_folder=" + std::to_string(c.remove_folder) +
                 " short_names=" + std::to_string(c.short_names));
    harness::TempDir dir;
    // Blanks in both names: quoting (or 8.3 names) must carry them.
    const std::string folder = dir / ("app folder " + std::to_string(++n));
    const std::string exe = folder + "/self delete test.exe";
    fs::create_directories(folder);
    fs::copy_file(harness::WinBin("sys_self_delete.exe"), exe);
    harness::SelfDeleteLock lock;
    std::vector<std::string> args;
    if (c.remove_folder) args.push_back("remove-folder");
    if (c.short_names) args.push_back("short-names");
    harness::ProgramResult r = harness::RunWindowsProgram(exe, args, 60, dir.path());
    ASSERT_FALSE(r.timed_out) << r.output;
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(GoneWithin(exe, 60));
    if (c.remove_folder) {
      EXPECT_TRUE(GoneWithin(folder, 30));
    } else {
      EXPECT_TRUE(fs::is_directory(folder));
    }
    EXPECT_TRUE(fs::is_directory(dir.path()));  // nothing above the folder is touched
  }
}

}  // namespace
