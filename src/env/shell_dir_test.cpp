/*
 * Drives the fallback chains of shell_dir with FakeShell, a ShellAnswers whose maps say what each
 * query answers and which directories exist. ModernShell builds a machine where every query
 * answers and every folder exists. Other tests start from an empty FakeShell, holding only the
 * Windows folder text and an owner, and add entries to force each fallback. kOps fixes the order
 * of the fourteen operations so ExpectAll checks a whole row at once, and expectation vectors must
 * follow that order.
 */
#include "env/shell_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using env::ShellAnswers;

// Shift-JIS lead bytes: a 0x5C after one of them is a trailing byte.
bool SjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A machine described by tables: what each query answers and which
// directories exist. Unlisted queries answer "" (not found).
class FakeShell : public ShellAnswers {
 public:
  // Keys include the flag bits as passed. An entry stored without kCreate is never found by a
  // query that adds it.
  std::map<int, std::string> folder_path;   // by csidl as passed, flags included
  std::map<int, std::string> special;       // by csidl
  // Matched as exact strings, so a path with and without a trailing backslash are different
  // directories.
  std::set<std::string> dirs;
  std::string windows = "C:\\WINDOWS";
  std::string owner = "Ann";
  // Switches LeadByteTest between SjisLead and nullptr.
  bool dbcs = false;

  std::string FolderPath(int csidl) override { return Lookup(folder_path, csidl); }
  std::string SpecialFolder(int csidl) override { return Lookup(special, csidl); }
  bool DirectoryExists(const std::string& path) override {
    // Being asked about "" fails the test, which enforces the rule that Exists keeps.
    EXPECT_FALSE(path.empty()) << "asked whether \"\" exists";
    return dirs.count(path) != 0;
  }
  std::string WindowsFolder() override { return windows; }
  std::string RegisteredOwner() override { return owner; }
  files::LeadBytePredicate LeadByteTest() override { return dbcs ? &SjisLead : nullptr; }

 private:
  // A missing key answers "", the shell's not-found.
  static std::string Lookup(const std::map<int, std::string>& m, int csidl) {
    auto it = m.find(csidl);
    return it == m.end() ? std::string() : it->second;
  }
};

const int kCreate = env::kCsidlFlagCreate;

// A current system: the shell answers everything and every folder exists.
FakeShell ModernShell() {
  FakeShell s;
  s.folder_path = {
      {env::kCsidlPersonal | kCreate, "C:\\Users\\user1\\Documents"},
      {env::kCsidlCommonAppData | kCreate, "C:\\ProgramData"},
      {env::kCsidlAppData | kCreate, "C:\\Users\\user1\\AppData\\Roaming"},
      {env::kCsidlLocalAppData | kCreate, "C:\\Users\\user1\\AppData\\Local"},
      {env::kCsidlCommonDocuments | kCreate, "C:\\Users\\Public\\Documents"},
  };
  s.special = {
      {env::kCsidlStartMenu, "C:\\Users\\user1\\Start"},
      {env::kCsidlCommonStartMenu, "C:\\ProgramData\\Start"},
      {env::kCsidlPrograms, "C:\\Users\\user1\\Start\\Programs"},
      {env::kCsidlCommonPrograms, "C:\\ProgramData\\Start\\Programs"},
      {env::kCsidlDesktopDirectory, "C:\\Users\\user1\\Desktop"},
      {env::kCsidlCommonDesktopDirectory, "C:\\Users\\Public\\Desktop"},
  };
  // Every answer is made an existing directory.
  for (const auto& p : s.folder_path) s.dirs.insert(p.second);
  for (const auto& p : s.special) s.dirs.insert(p.second);
  s.dirs.insert({"C:", "C:\\Users", "C:\\Users\\user1", "C:\\WINDOWS"});
  return s;
}

using Op = std::string (*)(ShellAnswers&, bool);
struct Operation {
  const char* name;
  Op op;
};
const Operation kOps[] = {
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

// Expected results in kOps order.
void ExpectAll(FakeShell& shell, const std::vector<std::string>& expected, const char* what) {
  // Guards the indexing below against a vector of the wrong length.
  ASSERT_EQ(expected.size(), sizeof kOps / sizeof kOps[0]);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(kOps[i].op(shell, false), expected[i]) << what << ": " << kOps[i].name;
}

TEST(ShellDir, ModernShellAnswersEveryRow) {
  FakeShell s = ModernShell();
  ExpectAll(s,
            {"C:\\Users\\user1", "C:\\Users", "C:", "C:\\Users\\user1\\AppData\\Roaming",
             "C:\\Users\\user1\\AppData\\Local", "C:\\ProgramData", "C:\\Users\\user1\\Documents",
             "C:\\Users\\Public\\Documents", "C:\\Users\\user1\\Start", "C:\\ProgramData\\Start",
             "C:\\Users\\user1\\Start\\Programs", "C:\\ProgramData\\Start\\Programs",
             "C:\\Users\\user1\\Desktop", "C:\\Users\\Public\\Desktop"},
            "modern");
}

TEST(ShellDir, ShellThatAnswersNothingWithProfile) {
  FakeShell s;
  s.dirs = {"C:\\WINDOWS", "C:\\WINDOWS\\Profiles\\Ann"};
  const std::string p = "C:\\WINDOWS\\Profiles\\Ann";
  // The profile folder exists, so per-user rows build on it and common rows on the Windows folder.
  ExpectAll(s,
            {p, p, "C:\\WINDOWS", p + "\\Application Data", p + "\\Application Data",
             "C:\\WINDOWS\\Application Data", p + "\\My Documents", "C:\\WINDOWS\\Documents",
             // start menu and desktop: the user's folder is not there, so all users'
             "C:\\WINDOWS\\Start Menu", "C:\\WINDOWS\\Start Menu",
             "C:\\WINDOWS\\Start Menu\\Programs", "C:\\WINDOWS\\Start Menu\\Programs",
             "C:\\WINDOWS\\Desktop", "C:\\WINDOWS\\Desktop"},
            "no shell, profile");
  // Once the profile has its own start menu and desktop, they are taken.
  s.dirs.insert({p + "\\Start Menu", p + "\\Start Menu\\Programs", p + "\\Desktop"});
  // With the children in place, the user rows take them. The all-users row is unchanged because it
  // never looks at the user's folder.
  EXPECT_EQ(env::GetUserStartMenuDir(s, false), p + "\\Start Menu");
  EXPECT_EQ(env::GetUserStartProgramMenuDir(s, false), p + "\\Start Menu\\Programs");
  EXPECT_EQ(env::GetUserDesktopDir(s, false), p + "\\Desktop");
  EXPECT_EQ(env::GetAllUsersDesktopDir(s, false), "C:\\WINDOWS\\Desktop");
}

TEST(ShellDir, ShellThatAnswersNothingWithoutProfile) {
  // ProfileFallbackDir finds no profile and returns "C:\WINDOWS" unchecked, so every row builds on
  // that.
  FakeShell s;  // not even the Windows folder "exists": last fallbacks are untested
  ExpectAll(s,
            {"C:\\WINDOWS", "C:\\WINDOWS", "C:\\WINDOWS", "C:\\WINDOWS\\Application Data",
             "C:\\WINDOWS\\Application Data", "C:\\WINDOWS\\Application Data",
             "C:\\WINDOWS\\My Documents", "C:\\WINDOWS\\Documents", "C:\\WINDOWS\\Start Menu",
             "C:\\WINDOWS\\Start Menu", "C:\\WINDOWS\\Start Menu\\Programs",
             "C:\\WINDOWS\\Start Menu\\Programs", "C:\\WINDOWS\\Desktop", "C:\\WINDOWS\\Desktop"},
            "no shell, no profile");
}

TEST(ShellDir, FallbackTable) {
  struct Case {
    const char* what;
    Op op;
    std::map<int, std::string> folder_path;
    std::map<int, std::string> special;
    std::set<std::string> dirs;
    std::string expected;
  };
  const std::string docs = "C:\\Users\\u\\Documents";
  // Each case runs on a fresh FakeShell holding only its own answers and directories.
  const Case cases[] = {
      // Documents reported but missing: profile fallback (here the Windows folder).
      {"docs missing", &env::GetUserDir, {{env::kCsidlPersonal | kCreate, docs}}, {}, {}, "C:\\WINDOWS"},
      // Documents there, parent missing.
      {"parent missing", &env::GetUserDir, {{env::kCsidlPersonal | kCreate, docs}}, {}, {docs}, "C:\\WINDOWS"},
      {"grandparent missing", &env::GetDocumentsAndSettingsDir,
       {{env::kCsidlPersonal | kCreate, docs}}, {}, {docs, "C:\\Users\\u"}, "C:\\WINDOWS"},
      {"grandparent there", &env::GetDocumentsAndSettingsDir,
       {{env::kCsidlPersonal | kCreate, docs}}, {}, {docs, "C:\\Users\\u", "C:\\Users"}, "C:\\Users"},
      // A trailing backslash in the shell's answer does not make it its own parent.
      {"answer ends in backslash", &env::GetUserDir,
       {{env::kCsidlPersonal | kCreate, docs + "\\"}}, {}, {docs + "\\", "C:\\Users\\u"}, "C:\\Users\\u"},
      {"common data missing", &env::GetAllUsersDir,
       {{env::kCsidlCommonAppData | kCreate, "C:\\PD"}}, {}, {}, "C:\\WINDOWS"},
      // The folder-path query is asked with the create flag; without it there is no answer.
      {"asked without create", &env::GetMyDocumentsDir, {{env::kCsidlPersonal, docs}}, {}, {docs},
       "C:\\WINDOWS\\My Documents"},
      {"special missing, user dir has it", &env::GetUserDesktopDir,
       {{env::kCsidlPersonal | kCreate, docs}}, {{env::kCsidlDesktopDirectory, "C:\\Gone"}},
       {docs, "C:\\Users\\u", "C:\\Users\\u\\Desktop"}, "C:\\Users\\u\\Desktop"},
      {"special missing, all users", &env::GetUserDesktopDir,
       {{env::kCsidlPersonal | kCreate, docs}, {env::kCsidlCommonAppData | kCreate, "C:\\All\\Data"}},
       {}, {docs, "C:\\Users\\u", "C:\\All\\Data", "C:\\All"}, "C:\\All\\Desktop"},
      {"all users programs", &env::GetAllUsersStartProgramMenuDir,
       {{env::kCsidlCommonAppData | kCreate, "C:\\All\\Data"}}, {}, {"C:\\All\\Data", "C:\\All"},
       "C:\\All\\Start Menu\\Programs"},
  };
  // No state carries over between cases, since a new shell is built each time.
  for (const Case& c : cases) {
    FakeShell s;
    s.folder_path = c.folder_path;
    s.special = c.special;
    s.dirs = c.dirs;
    EXPECT_EQ(c.op(s, false), c.expected) << c.what;
  }
}

// With an empty owner, the candidate is "C:\WINDOWS\Profiles\", which does not exist. The fallback
// then returns the Windows folder, and the final flag strips its trailing backslash.
TEST(ShellDir, ProfileFallback) {
  FakeShell s;
  EXPECT_EQ(env::ProfileFallbackDir(s, false), "C:\\WINDOWS");
  s.dirs.insert("C:\\WINDOWS\\Profiles\\Ann");
  EXPECT_EQ(env::ProfileFallbackDir(s, false), "C:\\WINDOWS\\Profiles\\Ann");
  EXPECT_EQ(env::ProfileFallbackDir(s, true), "C:\\WINDOWS\\Profiles\\Ann\\");
  // A Windows folder reported with its backslash gets no second one.
  s.windows = "C:\\WINDOWS\\";
  EXPECT_EQ(env::ProfileFallbackDir(s, false), "C:\\WINDOWS\\Profiles\\Ann");
  s.owner = "";
  EXPECT_EQ(env::ProfileFallbackDir(s, false), "C:\\WINDOWS");
}

TEST(ShellDir, BackslashFlagOnEveryRow) {
  FakeShell modern = ModernShell();
  // Answers with a trailing backslash of their own.
  FakeShell slashed = ModernShell();
  // The special-folder answers gain their own trailing backslash.
  for (auto& p : slashed.special) p.second += "\\";
  // These are registered as existing so they are taken rather than fallen back from.
  for (const auto& p : slashed.special) slashed.dirs.insert(p.second);
  FakeShell empty;
  for (FakeShell* s : {&modern, &slashed, &empty}) {
    for (const Operation& o : kOps) {
      // Checked on three machines: all answers, answers with their own backslash, and no answers.
      const std::string with = o.op(*s, true), without = o.op(*s, false);
      ASSERT_GE(with.size(), 2u) << o.name;
      EXPECT_EQ(with.back(), '\\') << o.name;
      // Rules out a doubled backslash at the end. The size check above keeps this index valid.
      EXPECT_NE(with[with.size() - 2], '\\') << o.name << ": " << with;
      EXPECT_NE(without.back(), '\\') << o.name << ": " << without;
      EXPECT_EQ(with, without + "\\") << o.name;
    }
  }
}

TEST(ShellDir, DoubleByteTrailingBackslashStays) {
  FakeShell s;
  s.dbcs = true;
  // The folder name ends in the character 0x95 0x5C.
  const std::string dbcs_dir = "C:\\Users\\\x95\\";
  // Under SjisLead, 0x95 is a lead byte. The final 0x5C is its trail byte and stays with flag off,
  // and flag on appends a real backslash.
  s.folder_path = {{env::kCsidlAppData | kCreate, dbcs_dir}};
  s.dirs = {dbcs_dir};
  EXPECT_EQ(env::GetUserAppDataDir(s, false), dbcs_dir);
  EXPECT_EQ(env::GetUserAppDataDir(s, true), dbcs_dir + "\\");
}

TEST(ShellDir, ParentFolder) {
  struct Case {
    const char* path;
    bool dbcs;
    const char* parent;
  } cases[] = {
      {"C:\\Users\\user1\\Documents", false, "C:\\Users\\user1"},
      {"C:\\Users\\user1\\", false, "C:\\Users"},
      {"C:\\Users", false, "C:"},
      {"C:\\", false, "C:"},
      {"\\\\srv\\share\\x", false, "\\\\srv\\share"},
      {"name", false, ""},
      {"", false, ""},
      // 0x95 0x5C is one character, not a separator.
      {"C:\\a\\b\x95\\c", true, "C:\\a"},
      {"C:\\a\\b\x95\\c", false, "C:\\a\\b\x95"},
  };
  // The last two rows use the same bytes with and without the lead-byte test, so the results
  // differ only by how 0x5C is read.
  for (const Case& c : cases)
    EXPECT_EQ(env::ParentFolder(c.path, c.dbcs ? &SjisLead : nullptr), c.parent) << c.path;
}

}  // namespace
