/*
 * Checks macro expansion against FakeMachine, a machine whose answers are plain fields and which
 * counts its domain and shell queries. The Macros fixture sets the install folders to "C:\Prog",
 * "C:\Common" and "C:\Aux" before each test and clears them afterwards, because they live in a
 * process-wide static. ExpectTable runs a table of inputs and expected texts through ExpandMacros
 * with the chosen options. The tests cover each macro, the suffix and snapshot rules, date codes,
 * stray brackets, values holding macro names, dot directories, lazy lookups, backslash collapsing,
 * and the growth and replacement limits.
 */
#include "env/macros.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Lead-byte test handed out when dbcs is set; 0x95 falls in its first range, so 0x95 followed by a
// backslash forms one character in the collapse tests.
bool SjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// One machine, user and process described by fields; counts what it is asked.
class FakeMachine : public env::MachineValues {
 public:
  // Answers to FolderPath and SpecialFolder by csidl value; a missing key answers "".
  std::map<int, std::string> folder_path;
  std::map<int, std::string> special;
  // DirectoryExists answers from this set by exact string; "C:\WINDOWS\system" makes the System16
  // macros pick the system folder without its "32".
  std::set<std::string> dirs = {"C:\\WINDOWS", "C:\\WINDOWS\\system", "C:\\Reg\\Fonts"};
  // Keyed by key path, '|' and value name, as RegistryValue builds the lookup; the Fonts entry
  // also appears in dirs, so FontDir uses it.
  std::map<std::string, std::string> registry = {
      {"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
       "Folders|Start Menu",
       "C:\\Menu"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion|ProgramFilesDir",
       "C:\\Program Files"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion|CommonFilesDir",
       "C:\\Program Files\\Common Files"},
      {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
       "Folders|Fonts",
       "C:\\Reg\\Fonts"},
  };
  std::string windows = "C:\\WINDOWS";
  std::string system = "C:\\WINDOWS\\system32";
  // The trailing backslash shows that "<TempDir>" strips it.
  std::string temp = "C:\\Temp\\";
  std::string own = "C:\\Apps\\agent\\X_agent.exe";
  std::string origin = "D:\\Setup\\setup.exe";
  // The blanks around these three values show that the value step trims them.
  std::string logged = " user1 ";
  std::string owner = "Owner Name ";
  std::string organization = " Org Inc";
  std::string computer = "PC1";
  std::string domain = "DOM";
  std::string current_dir = "C:\\Cur";
  env::DateParts now;
  bool dbcs = false;
  // Counters that let tests prove values are fetched only when their macro occurs.
  int domain_asked = 0;
  int shell_asked = 0;

  // 5 March 2026 07:08:09, which makes "<Date=0>" 9560 days after 1 January 2000.
  FakeMachine() {
    now.year = 2026;
    now.month = 3;
    now.day = 5;
    now.hour = 7;
    now.minute = 8;
    now.second = 9;
    now.date_separator = '/';
    now.time_separator = ':';
    now.month_name = "March";
  }

  std::string FolderPath(int csidl) override {
    ++shell_asked;
    auto it = folder_path.find(csidl);
    return it == folder_path.end() ? std::string() : it->second;
  }
  std::string SpecialFolder(int csidl) override {
    ++shell_asked;
    auto it = special.find(csidl);
    return it == special.end() ? std::string() : it->second;
  }
  bool DirectoryExists(const std::string& path) override { return dirs.count(path) != 0; }
  std::string WindowsFolder() override { return windows; }
  std::string RegisteredOwner() override { return owner; }
  // nullptr when dbcs is off, so CollapseBackslashes marks no trail bytes.
  files::LeadBytePredicate LeadByteTest() override { return dbcs ? &SjisLead : nullptr; }
  std::string LoggedUserName() override { return logged; }
  std::string RegisteredOrganization() override { return organization; }
  std::string ComputerName() override { return computer; }
  std::string UserDomain() override {
    ++domain_asked;
    return domain;
  }
  std::string SystemFolder() override { return system; }
  std::string TempFolder() override { return temp; }
  std::string OwnExePath() override { return own; }
  std::string OriginExePath() override { return origin; }
  // A missing entry answers "", as the interface allows for a missing or unreadable value.
  std::string RegistryValue(const std::string& key, const std::string& name) override {
    auto it = registry.find(key + "|" + name);
    return it == registry.end() ? std::string() : it->second;
  }
  env::DateParts Now() override { return now; }
  // "." and ".." resolved over "\"; relative names start at current_dir;
  // a name with '?' cannot be resolved.
  std::string FullPath(const std::string& path) override {
    if (path.find('?') != std::string::npos) return std::string();
    // A path with a drive colon is taken as is; anything else is placed under current_dir, so
    // "x\.." starts from "C:\Cur\x".
    std::string p = path.size() >= 2 && path[1] == ':' ? path : current_dir + "\\" + path;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      size_t next = p.find('\\', start);
      std::string part = p.substr(start, next == std::string::npos ? std::string::npos : next - start);
      if (part == "..") {
        // ".." never removes the first part, so a path cannot climb above its drive: "..\x"
        // resolves to "C:\x".
        if (parts.size() > 1) parts.pop_back();
      } else if (part != "." && !(part.empty() && !parts.empty())) {
        parts.push_back(part);
      }
      if (next == std::string::npos) break;
      start = next + 1;
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
    return out;
  }
};

class Macros : public ::testing::Test {
 protected:
  void SetUp() override { env::SetMacroFolders("C:\\Prog", "C:\\Common", "C:\\Aux"); }
  // Resets the shared folders so that no test sees another test's values.
  void TearDown() override { env::SetMacroFolders("", "", ""); }
  // The agent's call: suffix "\", both options on.
  std::string Expand(const std::string& text) { return env::ExpandMacros(m, text, "\\", true, true); }
  FakeMachine m;
};

struct Case {
  const char* text;
  const char* expected;
};

// t is unused; each row's text is streamed into its failure message, so a failing row names
// itself.
void ExpectTable(Macros* t, const std::vector<Case>& cases, FakeMachine& m, bool dots,
                 bool folders, const std::string& suffix = "\\") {
  (void)t;
  for (const Case& c : cases)
    EXPECT_EQ(env::ExpandMacros(m, c.text, suffix, dots, folders), c.expected) << c.text;
}

// The expected values follow from the fake: "<RunTimeDir_1>x" is an empty value plus the suffix,
// "<InstallDrive>a" gets no suffix because drives are plain values, and "<System16 Directory>"
// drops "32" because "C:\WINDOWS\system" is in dirs.
TEST_F(Macros, EveryMacro) {
  ExpectTable(this, {
      {"X<Dummy>Y", "X<Dummy>Y"},
      {"<LoggedUserName>", "user1"},
      {"<UserName>/<CompanyName>", "Owner Name/Org Inc"},
      {"<ComputerName>@<CurrentDomainName>", "PC1@DOM"},
      {"<LastExecutableExitCode>,<ReqFreeDiskSpaceMB>", "0,0"},
      {"a<EnteredUserName><EnteredCompanyName><EnteredSerialNum><EnteredStartProgramMenu>"
       "<VendorCompanyName><ProjectName><ProgramDescriptiveName><ProgramVersion>"
       "<SelectedLanguage>b",
       "ab"},
      {"<UnInstallExePath>x", "x"},
      {"<Application Folder>a", "C:\\Prog\\a"},
      {"<Common Folder>a", "C:\\Common\\a"},
      {"<Auxiliary Folder>", "C:\\Aux"},
      {"<Windows Directory>a", "C:\\WINDOWS\\a"},
      {"<System Directory>a", "C:\\WINDOWS\\system32\\a"},
      {"<System16 Directory>", "C:\\WINDOWS\\system"},
      {"<InstallDir>app.exe", "C:\\Prog\\app.exe"},
      {"<InstallCommonDir>a", "C:\\Common\\a"},
      {"<InstallAuxDir>a", "C:\\Aux\\a"},
      {"<AbsoluteDir>E:\\x", "E:\\x"},
      {"<WinDir>a", "C:\\WINDOWS\\a"},
      {"<WinSysDir>a", "C:\\WINDOWS\\system32\\a"},
      {"<WinSys32Dir>", "C:\\WINDOWS\\system32"},
      {"<WinSys16Dir>a", "C:\\WINDOWS\\system\\a"},
      {"<InstallDrive>a", "C:\\a"},
      {"<WinDrive>|<WinSysDrive>|<OriginDrive>", "C:\\|C:\\|D:\\"},
      {"<InstallDisk><WinDisk><WinSysDisk><OriginDisk>", "C:C:C:D:"},
      {"<StartMenuDir>a", "C:\\Menu\\a"},
      {"<ProgramFilesDir>\\App", "C:\\Program Files\\App"},
      {"<CommonFilesDir>x", "C:\\Program Files\\Common Files\\x"},
      {"<FontDir>", "C:\\Reg\\Fonts"},
      {"<SrcDir>a", "C:\\Apps\\agent\\a"},
      {"<OriginDir>a", "D:\\Setup\\a"},
      {"<TempDir>f", "C:\\Temp\\f"},
      {"<ServiceDir>", "C:\\Apps\\agent"},
      {"<RunTimeDir_1>x", "\\x"},
      {"a<RunTimeDir_8>", "a"},
      {"<RunTimeDir_9>x", "<RunTimeDir_9>x"},
      {"<RunTimeDir_01>x", "<RunTimeDir_01>x"},
  }, m, true, true);
}

TEST_F(Macros, ShellFolderMacros) {
  // folder_path keys are combined with kCsidlFlagCreate and special keys are not; the fake matches
  // keys exactly.
  const int c = env::kCsidlFlagCreate;
  m.folder_path = {{env::kCsidlPersonal | c, "C:\\Users\\u1\\Documents"},
                   {env::kCsidlAppData | c, "C:\\Users\\u1\\Roaming"},
                   {env::kCsidlLocalAppData | c, "C:\\Users\\u1\\Local"},
                   {env::kCsidlCommonAppData | c, "C:\\All\\Data"},
                   {env::kCsidlCommonDocuments | c, "C:\\All\\Docs"}};
  m.special = {{env::kCsidlStartMenu, "C:\\SM"},         {env::kCsidlPrograms, "C:\\SM\\P"},
               {env::kCsidlDesktopDirectory, "C:\\DT"},  {env::kCsidlCommonStartMenu, "C:\\ASM"},
               {env::kCsidlCommonPrograms, "C:\\ASM\\P"}, {env::kCsidlCommonDesktopDirectory, "C:\\ADT"}};
  // Every path the fake answers, plus the listed parent folders, is entered as an existing
  // directory.
  for (const auto& p : m.folder_path) m.dirs.insert(p.second);
  for (const auto& p : m.special) m.dirs.insert(p.second);
  m.dirs.insert({"C:\\Users\\u1", "C:\\Users", "C:\\All"});
  // Dots are off here; in the last row the blank after the macro drops the suffix.
  ExpectTable(this, {
      {"<UserDir>x", "C:\\Users\\u1\\x"},
      {"<UserAppDataDir>x", "C:\\Users\\u1\\Roaming\\x"},
      {"<UserLocalAppDataDir>", "C:\\Users\\u1\\Local"},
      {"<MyDocumentsDir>x", "C:\\Users\\u1\\Documents\\x"},
      {"<UserStartMenuDir>x", "C:\\SM\\x"},
      {"<UserStartProgramMenuDir>x", "C:\\SM\\P\\x"},
      {"<UserDesktopDir>x", "C:\\DT\\x"},
      {"<DocumentsAndSettingsDir>x", "C:\\Users\\x"},
      {"<AllUsersDir>x", "C:\\All\\x"},
      {"<AllUsersAppDataDir>x", "C:\\All\\Data\\x"},
      {"<AllUsersDocumentsDir>x", "C:\\All\\Docs\\x"},
      {"<AllUsersStartMenuDir>x", "C:\\ASM\\x"},
      {"<AllUsersStartProgramMenuDir>x", "C:\\ASM\\P\\x"},
      {"<AllUsersDesktopDir> x", "C:\\ADT x"},
  }, m, false, true);
}

// "<InstallDir>..\Other\a.exe" expands to "C:\Prog\..\Other\a.exe", which dot resolution turns
// into "C:\Other\a.exe"; in "<InstallDir>\\srv" the suffix and the two written backslashes
// collapse to one.
TEST_F(Macros, EdgeCasesOfTheSuffixAndSnapshotRules) {
  ExpectTable(this, {
      {"<InstallDir>", "C:\\Prog"},
      {"<InstallDir> -x", "C:\\Prog -x"},
      {"|<InstallDir>|", "|C:\\Prog|"},
      {"|<InstallDir>|<InstallDir>a|", "|C:\\Prog|C:\\Proga|"},  // first occurrence decides
      {"<INSTALLDIR>app.exe", "C:\\Prog\\app.exe"},
      {"<installdir>app.exe", "C:\\Prog\\app.exe"},
      // 4c changed the text, so the old install-folder macro is dropped.
      {"<Application Folder><InstallDir>x", "C:\\Prog\\x"},
      {"<Windows Directory><InstallCommonDir><InstallAuxDir>x", "C:\\WINDOWS\\x"},
      // "<WinDir>" comes after the drop: no drop.
      {"<WinDir><InstallAuxDir>x", "C:\\WINDOWS\\C:\\Aux\\x"},
      // So does the removal of "<UnInstallExePath>".
      {"<UnInstallExePath><InstallDir>x", "x"},
      // Value macros come before the snapshot: no drop.
      {"<UserName>\\<InstallDir>x", "Owner Name\\C:\\Prog\\x"},
      {"<WinDir>\\\\system", "C:\\WINDOWS\\system"},
      {"<InstallDir>..\\Other\\a.exe", "C:\\Other\\a.exe"},
      // Backslashes collapse only when step 4 changed the text.
      {"C:\\\\a\\\\b", "C:\\\\a\\\\b"},
      {"<Dummy>C:\\\\a", "<Dummy>C:\\\\a"},
      {"<UserName>C:\\\\a", "Owner NameC:\\\\a"},
      {"<AbsoluteDir>C:\\\\a\\\\b", "C:\\a\\b"},
      {"<InstallDir>\\\\srv", "C:\\Prog\\srv"},
  }, m, true, true);
}

// "<Date=6<InstallDir>" fails the date check because '<' follows the code, and "<InstallDir>" then
// ends the text, so it gets no suffix.
TEST_F(Macros, DateMacro) {
  ExpectTable(this, {
      {"<Date=6>.log", "2026-03-05.log"},
      {"<date=1>", "05-03-26"},
      {"x<Date=#>", "x05/March/2026"},
      {"<Date=7>", "2026-03-05 07:08:09"},
      {"<Date=0>", "9560"},
      {"<Date=9>", "<Date=9>"},
      {"<Date=1><Date=2>", "05-03-26<Date=2>"},  // only the first
      {"<Date=9><Date=2>", "<Date=9><Date=2>"},  // the first decides
      // At the end of the text, without its ">", or with more behind the code.
      {"a<Date=", "a<Date="},
      {"a<Date=6", "a<Date=6"},
      {"a<Date=>", "a<Date=>"},
      {"a<Date=6x>", "a<Date=6x>"},
      {"<Date=6<InstallDir>", "<Date=6C:\\Prog"},
  }, m, false, true);
}

// In "<<InstallDir>>" the macro is followed by '>', which is neither a blank nor a list separator,
// so the suffix stays.
TEST_F(Macros, UnclosedAndStrayBrackets) {
  ExpectTable(this, {
      {"", ""},
      {"<", "<"},
      {"a<b", "a<b"},
      {"<InstallDir", "<InstallDir"},
      {"<<InstallDir>>", "<C:\\Prog\\>"},
      {">InstallDir<", ">InstallDir<"},
      {"<Install Dir>", "<Install Dir>"},
  }, m, true, true);
}

TEST_F(Macros, ValuesHoldingMacroNames) {
  // A value holding its own name is inserted once.
  m.logged = "<LoggedUserName>";
  EXPECT_EQ(Expand("<LoggedUserName>/<LoggedUserName>"), "<LoggedUserName>/<LoggedUserName>");
  // The install folder holds its own name; the inserted copy is not expanded again, and the suffix
  // still follows it.
  env::SetMacroFolders("C:\\<InstallDir>", "", "");
  EXPECT_EQ(Expand("<InstallDir>x"), "C:\\<InstallDir>\\x");
  // A value naming a later macro: that step still finds it in the text.
  m.logged = "<WinDir>";
  EXPECT_EQ(Expand("<LoggedUserName>x"), "C:\\WINDOWS\\x");
  // An earlier macro in a later value stays as written.
  m.computer = "<LoggedUserName>";
  EXPECT_EQ(Expand("<ComputerName>"), "<LoggedUserName>");
}

TEST_F(Macros, OptionsOff) {
  ExpectTable(this, {
      {"<InstallDir>x", "<InstallDir>x"},
      {"<UserName>", "Owner Name"},
      {"<Date=6>", "2026-03-05"},
      {"C:\\a\\..\\b", "C:\\a\\..\\b"},
  }, m, false, false);
  // With an empty suffix, a directory macro is joined straight to the text that follows it.
  ExpectTable(this, {
      {"<InstallDir>app", "C:\\Progapp"},  // no suffix
      {"C:\\a\\..\\b", "C:\\b"},           // no "<": straight to the dots
  }, m, true, true, "");
}

// FakeMachine resolves relative paths under "C:\Cur". "|C:\a\..\b" is resolved as one whole text,
// so it becomes "C:\Cur\|C:\a\..\b" and then "C:\Cur\|C:\b".
TEST_F(Macros, DotDirs) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"C:\\a\\..\\b", "C:\\b"},
      {"..\\x", "C:\\x"},
      {"x\\..", "C:\\Cur"},
      {"C:\\a..b\\c", "C:\\a..b\\c"},  // no "\.." nor "..\"
      {"|C:\\a\\..\\b|C:\\c\\.|x\\..\\y|", "|C:\\b|C:\\c\\.|C:\\Cur\\y|"},
      {",..\\a,,", ",C:\\a,,"},
      {"|C:\\a\\..\\b", "C:\\Cur\\|C:\\b"},  // not a list: resolved whole
      {";C:\\a\\..\\b;", "C:\\Cur\\;C:\\b;"},  // other separators: whole text
      {"C:\\a\\..\\?", "C:\\a\\..\\?"},  // unresolvable: as written
      {"|C:\\?\\..|C:\\a\\..|", "|C:\\?\\..|C:|"},
  };
  for (const auto& c : cases) EXPECT_EQ(env::ResolveDotDirs(m, c.text), c.expected) << c.text;
}

// The first text names no domain or shell macro, so neither counter moves; one domain macro then
// asks for the domain exactly once.
TEST_F(Macros, ValuesAreAskedForOnlyWhenUsed) {
  Expand("<InstallDir>x<WinDir><Date=6><UserName>");
  EXPECT_EQ(m.domain_asked, 0);
  EXPECT_EQ(m.shell_asked, 0);
  Expand("<CurrentDomainName><UserDir>");
  EXPECT_EQ(m.domain_asked, 1);
  EXPECT_GT(m.shell_asked, 0);
}

// With the registry empty, "<StartMenuDir>a" becomes "" plus the suffix plus "a", that is "\a".
TEST_F(Macros, MissingValuesAreEmpty) {
  m.registry.clear();
  m.logged = "";
  m.domain = "";
  ExpectTable(this, {
      {"<StartMenuDir>a", "\\a"},
      {"[<CurrentDomainName>]", "[]"},
      {"<ProgramFilesDir> x", " x"},
      {"<FontDir>x", "C:\\WINDOWS\\Fonts\\x"},  // registry value missing
  }, m, false, true);
  // A registry folder that is missing from dirs is treated like a missing value, so FontDir falls
  // back to the Windows folder.
  m.registry["HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
             "Folders|Fonts"] = "C:\\NoSuchFolder";
  EXPECT_EQ(Expand("<FontDir>"), "C:\\WINDOWS\\Fonts");
}

// The three cases are: both candidates exist and the one without "32" wins; only "System" under
// the Windows folder exists; neither exists and the system folder itself is used. The fake's
// exact-string lookup makes "system" and "System" different directories.
TEST_F(Macros, System16FolderChoices) {
  struct {
    std::set<std::string> dirs;
    const char* expected;
  } cases[] = {
      {{"C:\\WINDOWS\\system", "C:\\WINDOWS\\System"}, "C:\\WINDOWS\\system"},
      {{"C:\\WINDOWS\\System"}, "C:\\WINDOWS\\System"},
      {{}, "C:\\WINDOWS\\system32"},
  };
  for (const auto& c : cases) {
    m.dirs = c.dirs;
    EXPECT_EQ(Expand("<WinSys16Dir>"), c.expected);
  }
  // Only the last "32" goes.
  m.system = "C:\\W32\\sys32";
  m.dirs = {"C:\\W32\\sys"};
  EXPECT_EQ(Expand("<System16 Directory>"), "C:\\W32\\sys");
}

// The Windows folder "C:\" is stripped to "C:", so "<WinDrive>" has only two characters to give;
// an executable in the root gives "C:" as its folder.
TEST_F(Macros, FoldersWithTrailingBackslashes) {
  m.windows = "C:\\";
  m.temp = "C:\\T\\";
  m.own = "C:\\prog.exe";
  ExpectTable(this, {
      {"<WinDir>a", "C:\\a"},
      {"<WinDrive>", "C:"},
      {"<TempDir>", "C:\\T"},
      {"<SrcDir>a", "C:\\a"},
  }, m, false, true);
}

// The non-default separators '.' and '_' and a non-ASCII month name show that each is copied as
// given; codes after '7', letters, '-' and '\0' all give "".
TEST(DateMacroText, EveryCode) {
  env::DateParts d;
  d.year = 2026;
  d.month = 3;
  d.day = 5;
  d.hour = 17;
  d.minute = 8;
  d.second = 9;
  d.date_separator = '.';
  d.time_separator = '_';
  d.month_name = "M\xe4rz";
  const Case cases[] = {
      {"#", "05.M\xe4rz.2026"}, {"0", "9560"},       {"1", "05-03-26"},   {"2", "03-05-26"},
      {"3", "26-03-05"},          {"4", "05-03-2026"}, {"5", "03-05-2026"}, {"6", "2026-03-05"},
      {"7", "2026-03-05 17_08_09"}, {"8", ""},         {"a", ""},           {"-", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(env::DateMacroText(c.text[0], d), c.expected) << c.text;
  EXPECT_EQ(env::DateMacroText('\0', d), "");
}

// Traced: 2100-03-01 is 100 years with 25 leap days (2000 through 2096) plus 59 days for January
// and February, giving 36584; 1900-01-01 is 100 years with 24 leap days, giving 36524; 1999-12-31
// 12:00 is 43200 s before 2000 and truncates to 0.
TEST(DateMacroText, DaysSince2000) {
  struct {
    int y, mo, d, h, mi;
    const char* expected;
  } cases[] = {
      {2000, 1, 1, 0, 0, "0"},     {2000, 1, 1, 23, 59, "0"},  {2000, 1, 2, 0, 0, "1"},
      {2000, 3, 1, 0, 0, "60"},    // leap year
      {2100, 3, 1, 0, 0, "36584"},  // 2100 is no leap year
      // Before 2000 the difference is absolute, the fraction dropped.
      {1999, 12, 31, 12, 0, "0"},  {1999, 12, 30, 12, 0, "1"}, {1999, 12, 30, 0, 0, "2"},
      {1900, 1, 1, 0, 0, "36524"},
  };
  for (const auto& c : cases) {
    env::DateParts d;
    d.year = c.y;
    d.month = c.mo;
    d.day = c.d;
    d.hour = c.h;
    d.minute = c.mi;
    EXPECT_EQ(env::DateMacroText('0', d), c.expected) << c.y << "-" << c.mo << "-" << c.d;
  }
}

// "<X>|" starts with '<' and ends with '|', so it is not a list. In "a<X>b<x>" the lowercase name
// matches too, and the "b" after the first occurrence keeps the suffix for both.
TEST(ReplaceDirMacro, SuffixRule) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"<X>a", "V\\a"},
      {"<X>", "V"},
      {"<X> a", "V a"},
      {"|<X>|", "|V|"},
      {",<X>,", ",V,"},
      {"a<X>b<x>", "aV\\bV\\"},  // the first occurrence decides for all
      {"a<X> b<X>c", "aV bVc"},
      {"<X>|", "V\\|"},      // not a list
      {"x<X>x", "xV\\x"},    // a letter is no separator
      {"<<X><", "<V\\<"},   // nor is '<'
      {"a<Y>", "a<Y>"},     // no such macro
      {"", ""},
      {"<X", "<X"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(env::ReplaceDirMacro(c.text, "<X>", "V", "\\"), c.expected) << c.text;
  EXPECT_EQ(env::ReplaceDirMacro("<X>a", "<X>", "V", ""), "Va");
  // Inserted values are not searched again.
  EXPECT_EQ(env::ReplaceDirMacro("<X><X>", "<X>", "<X><X>", ""), "<X><X><X><X>");
}

// With dbcs on, 0x95 takes the next backslash as its trail byte, so that backslash no longer
// pairs; with dbcs off, the same bytes collapse.
TEST(CollapseBackslashes, Table) {
  struct {
    const char* text;
    bool dbcs;
    const char* expected;
  } cases[] = {
      {"", false, ""},
      {"\\\\", false, "\\\\"},
      {"C:\\\\A\\\\B", false, "C:\\A\\B"},
      {"\\\\server\\share", false, "\\\\server\\share"},
      {"\\\\\\server", false, "\\\\server"},
      {"C:\\\\\\\\A", false, "C:\\A"},
      {"C:\\A\\\\", false, "C:\\A\\\\"},  // the last two characters stay
      {"C:\\A\\\\\\", false, "C:\\A\\\\"},
      {"X\\\\", false, "X\\"},            // the rest began with a pair
      {"a\\\\b\\\\c", false, "a\\b\\c"},
      // A list keeps a pair right behind every separator, the first included.
      {"|\\\\srv\\a|\\\\srv\\b|", false, "|\\\\srv\\a|\\\\srv\\b|"},
      {"|a\\\\b|c|", false, "|a\\b|c|"},
      // 0x95 0x5C is one character: its 0x5C does not pair.
      {"C:\\A\x95\\\\B", true, "C:\\A\x95\\\\B"},
      {"C:\\A\x95\\\\B", false, "C:\\A\x95\\B"},
      {"\x95\\\\x", true, "\x95\\\\x"},
      {"\x95\\\\x", false, "\x95\\x"},
      {"\x95", true, "\x95"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(env::CollapseBackslashes(c.text, c.dbcs ? &SjisLead : nullptr), c.expected)
        << c.text;
}

// Hostile inputs: every expansion ends, stays bounded, and comes back
// unchanged when it would not.
TEST_F(Macros, BoundedResults) {
  // Long input, many macros: expanded in one pass each.
  std::string many;
  // 20000 occurrences stay below kMaxReplacements (65536) and grow the text by 3 characters each
  // (value plus suffix against the name), 60000 in all, well within kMaxGrowth.
  for (int i = 0; i < 20000; ++i) many += "<WinDir>a";
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "C:\\WINDOWS\\a";
  EXPECT_EQ(Expand(many), expected);

  // A long registry value many times over would pass the growth limit.
  const std::string big(10000, 'p');
  // 200 copies of a 10000-character value would need about 2,000,000 more characters, past
  // kMaxGrowth (1,048,576), so the text comes back as written; the blank after each copy drops the
  // suffix.
  m.registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion|ProgramFilesDir"] =
      big;
  std::string pf;
  for (int i = 0; i < 200; ++i) pf += "<ProgramFilesDir> ";
  EXPECT_EQ(Expand(pf), pf);
  EXPECT_EQ(env::ReplaceDirMacro(pf, "<ProgramFilesDir>", big, "\\"), pf);
  // Within the limit it is expanded.
  EXPECT_EQ(Expand("<ProgramFilesDir>\\a"), big + "\\a");

  // Values that name the next macro many times: growth multiplies per step.
  std::string fan;
  // Traced: the two "<UserName>" become 400 "<CompanyName>" of 13 characters each; replacing them
  // with the 2800-character organization would need 400 × 2800 = 1,120,000 characters, over the
  // limit of 20 + 1,048,576, so the CompanyName step overflows.
  for (int i = 0; i < 200; ++i) fan += "<CompanyName>";
  m.owner = fan;
  fan.clear();
  for (int i = 0; i < 200; ++i) fan += "<ComputerName>";
  m.organization = fan;
  m.computer = std::string(100, 'c');
  const std::string chain = "<UserName><UserName>";
  EXPECT_EQ(Expand(chain), chain);

  // Too many replacements, even ones that shrink the text.
  std::string removals;
  // 65537 removals exceed kMaxReplacements even though the text shrinks; dropping one 13-character
  // name leaves exactly 65536, which is allowed.
  for (size_t i = 0; i <= env::kMaxReplacements; ++i) removals += "<AbsoluteDir>";
  EXPECT_EQ(Expand(removals), removals);
  removals.erase(0, 13);
  EXPECT_EQ(Expand(removals), "");
}

TEST_F(Macros, LongTextsOfBrackets) {
  // Many '<' and near-miss names: nothing to replace, text unchanged.
  std::string text;
  // Each "<Date=" is followed by '<' instead of a code and '>', and "<InstallDi" never completes a
  // name, so nothing changes.
  for (int i = 0; i < 50000; ++i) text += "<InstallDi<Date=<";
  EXPECT_EQ(Expand(text), text);
  const std::string backslashes(100000, '\\');
  // Every pair before the last two characters is dropped, leaving "C" and two backslashes, and the
  // front-pair rule then removes one more.
  EXPECT_EQ(env::CollapseBackslashes("C" + backslashes, nullptr), "C\\");
}

}  // namespace
