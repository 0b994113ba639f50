/*
 * Checks the Win32 shell answers against the running system. One test calls both shell queries
 * directly. Another runs every folder operation in kOps on the live answers, with and without a
 * trailing backslash. A third compares the documents and user folders with a direct
 * SHGetFolderPathA call. The last builds answers on library names that fail, and checks that each
 * query returns empty and that the operations fall back to paths under the Windows folder.
 */
#include "env/shell_dir_win.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using Op = std::string (*)(env::ShellAnswers&, bool);
// Pairs each operation that takes the answers explicitly with a name printed on failure, so one
// loop can test all of them.
const struct {
  const char* name;
  Op op;
} kOps[] = {
    {"UserDir", &env::GetUserDir},
    {"DocumentsAndSettingsDir", &env::GetDocumentsAndSettingsDir},
    {"AllUsersDir", &env::GetAllUsersDir},
    {"UserAppDataDir", &env::GetUserAppDataDir},
    {"UserLocalAppDataDir", &env::GetUserLocalAppDataDir},
    {"AllUsersAppDataDir", &env::GetAllUsersAppDataDir},
    {"MyDocumentsDir", &env::GetMyDocumentsDir},
    {"AllUsersDocumentsDir", &env::GetAllUsersDocumentsDir},
    {"UserStartMenuDir", &env::GetUserStartMenuDir},
    {"AllUsersStartMenuDir", &env::GetAllUsersStartMenuDir},
    {"UserStartProgramMenuDir", &env::GetUserStartProgramMenuDir},
    {"AllUsersStartProgramMenuDir", &env::GetAllUsersStartProgramMenuDir},
    {"UserDesktopDir", &env::GetUserDesktopDir},
    {"AllUsersDesktopDir", &env::GetAllUsersDesktopDir},
};

TEST(ShellDirWin, BothQueriesAnswer) {
  env::ShellQueries q(env::kShellLibrary, env::kFolderLibrary);
  // The create flag makes the documents folder exist even on a fresh profile, so the existence
  // check tests the query rather than the account.
  const std::string docs = q.FolderPath(env::kCsidlPersonal | env::kCsidlFlagCreate);
  EXPECT_TRUE(env::DirectoryExists(docs)) << docs;
  const std::string desktop = q.SpecialFolder(env::kCsidlDesktopDirectory);
  EXPECT_TRUE(env::DirectoryExists(desktop)) << desktop;
}

TEST(ShellDirWin, EveryFolderExistsAndEndsAsFlagged) {
  for (const auto& o : kOps) {
    const std::string with = o.op(env::LiveShell(), true);
    const std::string without = o.op(env::LiveShell(), false);
    EXPECT_TRUE(env::DirectoryExists(without)) << o.name << ": " << without;
    // Two characters at least are needed before the second-to-last one can be read.
    ASSERT_GE(with.size(), 2u) << o.name;
    EXPECT_EQ(with.back(), '\\') << o.name;
    // The flag adds exactly one backslash; a doubled one at the end fails here.
    EXPECT_NE(with[with.size() - 2], '\\') << o.name << ": " << with;
    EXPECT_NE(without.back(), '\\') << o.name << ": " << without;
    EXPECT_EQ(with, without + "\\") << o.name;
  }
}

// Against the system's own answer, asked here without the module's
// run-time binding: the documents folder, and the user's folder above it.
TEST(ShellDirWin, LiveFunctionsMatchTheSystemsAnswer) {
  char buf[MAX_PATH] = {};
  // The fourth argument is 0, the current path, as the module's FolderPath asks for; MAX_PATH is
  // the buffer size this call writes into.
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
  const std::string docs = buf;
  ASSERT_FALSE(docs.empty());
  // The user folder is cut at the last backslash, which needs the path not to end in one.
  ASSERT_NE(docs.back(), '\\');
  EXPECT_EQ(env::GetMyDocumentsDir(false), docs);
  EXPECT_EQ(env::GetMyDocumentsDir(true), docs + "\\");
  // For example, C:\Users\x\Documents gives C:\Users\x; the test expects the documents folder to
  // sit directly in the user's folder.
  const std::string user = docs.substr(0, docs.find_last_of('\\'));
  EXPECT_EQ(env::GetUserDir(false), user);
  EXPECT_EQ(env::GetUserDir(true), user + "\\");
}

TEST(ShellDirWin, MissingLibrariesOrEntryPointsMeanNotFound) {
  // One row fails at LoadLibraryA, the other at GetProcAddress; both must look the same to the
  // operations.
  struct {
    const char* shell;
    const char* folder;
  } cases[] = {
      {"no_such_shell_lib.dll", "no_such_folder_lib.dll"},
      {"kernel32.dll", "kernel32.dll"},  // loaded, but no such entry points
  };
  // The expected fallback paths are built from this folder, so the test cannot run without it.
  const std::string windows = env::WindowsFolderPath();
  ASSERT_FALSE(windows.empty());
  for (const auto& c : cases) {
    // Each row builds its own answers, so binding starts fresh with that row's library names.
    env::WinShellAnswers shell(c.shell, c.folder);
    EXPECT_EQ(shell.FolderPath(env::kCsidlPersonal), "") << c.shell;
    EXPECT_EQ(shell.SpecialFolder(env::kCsidlDesktopDirectory), "") << c.shell;
    // Every row falls back to the old layout under the Windows folder.
    const std::string profile = env::ProfileFallbackDir(shell, false);
    EXPECT_EQ(env::GetMyDocumentsDir(shell, false), profile + "\\My Documents") << c.shell;
    // With no shell answer, the all-users folder is the Windows folder itself, and its desktop is
    // a Desktop folder under it.
    EXPECT_EQ(env::GetAllUsersDir(shell, false), windows) << c.shell;
    EXPECT_EQ(env::GetAllUsersDesktopDir(shell, true), windows + "\\Desktop\\") << c.shell;
  }
}

}  // namespace
