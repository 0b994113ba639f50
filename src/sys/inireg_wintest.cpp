/*
 * Tests the Windows INI, registry, account-name and window-text helpers against real objects:
 * files in a temporary folder, a temporary key under HKEY_CURRENT_USER\Software, and a window of a
 * class registered for one test. The cache test gives CachedIniReader CountingRead as its file
 * read, so the global counter shows how many lookups reached the file. Registry tests write raw
 * typed values through TestKey and read them back by three spellings of the key path. Account
 * tests compare the helpers with environment variables only when those are set.
 */
#include "sys/inireg_win.h"

#include <gtest/gtest.h>

#include <string>

#include "sys/files_win.h"
#include "sys/temp_tree_wintest.h"
#include "sys/win_handle.h"

namespace {

using wintest::kLongAgo;
using wintest::SetWriteTime;
using wintest::Unique;

// A fresh folder of this module's tests, removed with everything in it.
class TempTree : public wintest::TempTree {
 public:
  TempTree() : wintest::TempTree("sysini_") {}
};

// Returns empty when the variable is missing, empty or needs 1024 bytes or more; on a too-small
// buffer GetEnvironmentVariableA returns the size it needs, so the n < sizeof buf check drops
// truncated values.
std::string EnvVar(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// The read behind a CachedIniReader under test: counts the file reads.
int g_file_reads = 0;
std::string CountingRead(const std::string& file, const std::string& section,
                         const std::string& key) {
  // Shared by every test; callers measure a difference, so counts left by earlier tests do not
  // matter.
  ++g_file_reads;
  return inireg::ReadIniString(file, section, key, "");
}

// Reads a key `times` times; the file reads this took.
int FileReadsFor(inireg::CachedIniReader& reader, const std::string& file, const char* section,
                 const char* key, const std::string& want, int times) {
  // Snapshot the counter so the result counts only this call's reads; each lookup passes "dflt" as
  // the default and must return want.
  const int before = g_file_reads;
  for (int i = 0; i < times; ++i) EXPECT_EQ(reader.Read(file, section, key, "dflt"), want) << key;
  return g_file_reads - before;
}

TEST(IniWin, CachedReaderOpensTheFileOnlyWhenItChanged) {
  TempTree t;
  const std::string f = t / "cached.ini";
  ASSERT_TRUE(files::SaveFile(f, "[Main]\r\nA=one\r\nB=  two  \r\nEmpty=\r\n"));
  // An old write time lets the reader trust its cache; the last section shows that a just-written
  // file is read on every lookup.
  ASSERT_TRUE(SetWriteTime(f, kLongAgo));
  inireg::CachedIniReader reader(&CountingRead);

  // Each key is read from the file once; the profile functions' rules hold.
  EXPECT_EQ(FileReadsFor(reader, f, "Main", "A", "one", 50), 1);
  // Surrounding blanks are trimmed: "  two  " reads as "two".
  EXPECT_EQ(FileReadsFor(reader, f, "Main", "B", "two", 50), 1);
  // Names match regardless of case; the differently cased pair costs one file read of its own and
  // finds the same value.
  EXPECT_EQ(FileReadsFor(reader, f, "mAIN", "a", "one", 50), 1);
  // An empty value reads as the default, and that answer is cached: one file read for 50 lookups,
  // as for the missing key below.
  EXPECT_EQ(FileReadsFor(reader, f, "Main", "Empty", "dflt", 50), 1);
  EXPECT_EQ(FileReadsFor(reader, f, "Main", "None", "dflt", 50), 1);
  // The cached empty value still yields whatever default this call passes, blanks kept, so the
  // default is applied per lookup rather than stored.
  EXPECT_EQ(reader.Read(f, "Main", "Empty", " kept blanks "), " kept blanks ");
  // An empty section never reaches the file: zero reads, default returned.
  EXPECT_EQ(FileReadsFor(reader, f, "", "A", "dflt", 5), 0);

  // Another program changes the file: the next read sees it, once. (Each
  // write time differs: Wine's profile functions keep a file's sections
  // until its write time changes.)
  const int64_t second = 10000000;
  // Each step changes the file in one way, then expects exactly one file read across 20 lookups;
  // the "same size" step shows the reader notices a new write time even when the size is
  // unchanged.
  struct Change {
    const char* what;
    const char* content;  // nullptr: the file is deleted
    int64_t time;
    const char* a;
  } changes[] = {
      {"same size", "[Main]\r\nA=ONE\r\nB=  two  \r\nEmpty=\r\n", kLongAgo + second, "ONE"},
      {"other size", "[Main]\r\nA=three\r\n", kLongAgo + 2 * second, "three"},
      {"deleted", nullptr, 0, "dflt"},
      {"made again", "[Main]\r\nA=four\r\n", kLongAgo + 3 * second, "four"},
  };
  for (const Change& c : changes) {
    if (c.content) {
      ASSERT_TRUE(files::SaveFile(f, c.content)) << c.what;
      ASSERT_TRUE(SetWriteTime(f, c.time)) << c.what;
    } else {
      // After deletion the lookup must read once and return the default; recreating the file must
      // again be noticed.
      ASSERT_TRUE(DeleteFileA(f.c_str())) << c.what;
    }
    EXPECT_EQ(FileReadsFor(reader, f, "Main", "A", c.a, 20), 1) << c.what;
  }

  // A write by this process that leaves size and time as they were is
  // seen once the reader forgets the file.
  ASSERT_TRUE(inireg::WriteIniString(f, "Main", "A", "five"));
  // "five" has the same length as "four" and the time is restored to the previous stamp, so size
  // and time both match the cached state.
  ASSERT_TRUE(SetWriteTime(f, kLongAgo + 3 * second));
  // Nothing reveals the change, so the reader answers the stale "four" from its cache without
  // touching the file.
  EXPECT_EQ(FileReadsFor(reader, f, "Main", "A", "four", 1), 0) << "the stamp did not change";
  // Forget drops only this file's cached entries; ForgetAll below drops every file's, and each is
  // followed by exactly one read.
  reader.Forget(f);
  EXPECT_EQ(FileReadsFor(reader, f, "Main", "A", "five", 20), 1);
  reader.ForgetAll();
  EXPECT_EQ(FileReadsFor(reader, f, "Main", "A", "five", 20), 1);

  // Just written: the file clock may not tell a second write of the same
  // size, so every read goes to the file.
  ASSERT_TRUE(files::SaveFile(f, "[Main]\r\nA=six\r\n"));
  // No old write time was set after this save, so the reader reads the file on each of the 3
  // lookups.
  EXPECT_EQ(FileReadsFor(reader, f, "Main", "A", "six", 3), 3);
}

TEST(IniWin, ReadTable) {
  TempTree t;
  const std::string f = t / "settings.ini";
  ASSERT_TRUE(files::SaveFile(f,
                              "[Main]\r\n"
                              "Flag=1\r\n"
                              "Empty=\r\n"
                              "Num=42\r\n"
                              "Neg=-7\r\n"
                              "Bad=12abc\r\n"
                              "Padded=  text  \r\n"
                              "[Other]\r\n"
                              "Num=5\r\n"));
  // The empty-section and empty-key cases return the default, as does an empty value; "Other/Num"
  // shows keys are looked up within their own section.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"Main", "Flag", "1"},      {"Main", "Empty", "dflt"},  // empty reads as missing
      {"Main", "None", "dflt"},   {"Nope", "Flag", "dflt"},  {"", "Flag", "dflt"},
      {"Main", "", "dflt"},       {"Main", "Padded", "text"}, {"Other", "Num", "5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inireg::ReadIniString(f, c.section, c.key, "dflt"), c.value)
        << c.section << "/" << c.key;
  // The default itself comes back untrimmed.
  EXPECT_EQ(inireg::ReadIniString(f, "Main", "Empty", " spaced default "), " spaced default ");

  struct IntCase {
    const char* key;
    int64_t value;
  } ints[] = {{"Num", 42}, {"Neg", -7}, {"Bad", 99}, {"Flag", 1}, {"Empty", 99}, {"None", 99}};
  for (const IntCase& c : ints)
    EXPECT_EQ(inireg::ReadIniInt(f, "Main", c.key, 99), c.value) << c.key;
}

TEST(IniWin, UnreadableFilesGiveDefaults) {
  TempTree t;
  EXPECT_EQ(inireg::ReadIniString(t / "missing.ini", "A", "B", "d"), "d");
  // A folder path cannot be read as a file and gives the default.
  EXPECT_EQ(inireg::ReadIniString(t.path(), "A", "B", "d"), "d");  // a folder
  EXPECT_EQ(inireg::ReadIniInt(t / "missing.ini", "A", "B", -5), -5);
  std::string junk;
  // 4096 bytes from a fixed formula, so the content is the same on every run; reading it must
  // still give the default.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 97) & 0xFF);
  ASSERT_TRUE(files::SaveFile(t / "junk.ini", junk));
  EXPECT_EQ(inireg::ReadIniString(t / "junk.ini", "Main", "Flag", "d"), "d");
}

TEST(IniWin, LongValuesComeBackWhole) {
  TempTree t;
  const std::string f = t / "long.ini";
  // 20000 characters, far beyond a small fixed buffer; the read must return all of them.
  const std::string value(20000, 'v');
  ASSERT_TRUE(files::SaveFile(f, "[S]\r\nK=" + value + "\r\n"));
  EXPECT_EQ(inireg::ReadIniString(f, "S", "K", ""), value);
}

TEST(IniWin, WriteAndReadBack) {
  TempTree t;
  const std::string f = t / "w.ini";
  EXPECT_TRUE(inireg::WriteIniString(f, "Sec", "Text", "hello world"));
  // 9000000000 does not fit in 32 bits, so this checks the 64-bit round trip.
  EXPECT_TRUE(inireg::WriteIniInt(f, "Sec", "Big", 9000000000LL));
  EXPECT_TRUE(inireg::WriteIniInt(f, "Sec", "Neg", -12));
  EXPECT_EQ(inireg::ReadIniString(f, "Sec", "Text", ""), "hello world");
  EXPECT_EQ(inireg::ReadIniInt(f, "Sec", "Big", 0), 9000000000LL);
  EXPECT_EQ(inireg::ReadIniInt(f, "Sec", "Neg", 0), -12);
  // Writing an existing key replaces its value.
  EXPECT_TRUE(inireg::WriteIniString(f, "Sec", "Text", "changed"));
  EXPECT_EQ(inireg::ReadIniString(f, "Sec", "Text", ""), "changed");

  // g is never created: an empty section, key or file path makes a write return false, and the
  // final check confirms no file appeared.
  const std::string g = t / "never.ini";
  EXPECT_FALSE(inireg::WriteIniString(g, "", "K", "v"));
  EXPECT_FALSE(inireg::WriteIniString(g, "S", "", "v"));
  EXPECT_FALSE(inireg::WriteIniString("", "S", "K", "v"));
  EXPECT_FALSE(inireg::WriteIniInt(g, "", "K", 1));
  EXPECT_EQ(GetFileAttributesA(g.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A key under HKEY_CURRENT_USER\Software for one test, deleted afterwards.
class TestKey {
 public:
  // Unique keeps parallel or repeated runs apart; if creation fails, key_ stays invalid, which
  // tests check through valid().
  TestKey() : subkey_("Software\\" + Unique("SetupStubSysTest_")) {
    RegCreateKeyExA(HKEY_CURRENT_USER, subkey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    key_.receive(), nullptr);
  }
  ~TestKey() {
    // The handle is closed before the key is deleted.
    key_.reset();
    RegDeleteKeyA(HKEY_CURRENT_USER, subkey_.c_str());
  }
  // The bytes go in as given, so callers add any terminating NULs themselves.
  bool Set(const char* name, DWORD type, const std::string& data) {
    return RegSetValueExA(key_.get(), name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
  }
  const std::string& subkey() const { return subkey_; }
  bool valid() const { return key_.valid(); }

 private:
  std::string subkey_;
  RegKey key_;
};

TEST(RegistryWin, ValuesByType) {
  TestKey k;
  ASSERT_TRUE(k.valid());
  using std::string;
  // Strings with embedded NULs need the explicit length; the reader must not return the
  // terminator.
  ASSERT_TRUE(k.Set("Str", REG_SZ, string("hello\0", 6)));
  // DWORD values come back as unsigned decimal text, as the cases below expect.
  ASSERT_TRUE(k.Set("AllBits", REG_DWORD, string("\xff\xff\xff\xff", 4)));
  ASSERT_TRUE(k.Set("Small", REG_DWORD, string("\x2a\x00\x00\x00", 4)));
  // A multi-string reads back with inner NULs shown as "<0>" and its final double terminator
  // dropped.
  ASSERT_TRUE(k.Set("Multi", REG_MULTI_SZ, string("a\0bc\0\0", 6)));
  ASSERT_TRUE(k.Set("Expand", REG_EXPAND_SZ, string("%TEMP%\\x\0", 9)));
  // Binary data reads back as text up to its first NUL, giving "AB".
  ASSERT_TRUE(k.Set("Bin", REG_BINARY, string("AB\0C", 4)));
  ASSERT_TRUE(k.Set("Empty", REG_SZ, string("\0", 1)));
  // Larger than the reader's buffer, so every spelling must return the default (see "Big" in the
  // cases).
  ASSERT_TRUE(k.Set("Big", REG_SZ, string(12000, 'b') + '\0'));  // beyond the 10240-byte buffer
  ASSERT_TRUE(k.Set("Edge", REG_SZ, string(10240, 'e') + '\0'));  // exactly fits
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"Str", "hello"},   {"AllBits", "4294967295"}, {"Small", "42"},  {"Multi", "a<0>bc"},
      {"Expand", "%TEMP%\\x"}, {"Bin", "AB"},        {"Empty", ""},    {"Big", "dflt"},
      {"Missing", "dflt"},
  };
  // The full root name, a lowercase short root, and no root at all must all reach the same
  // HKEY_CURRENT_USER key.
  const std::string paths[] = {"HKEY_CURRENT_USER\\" + k.subkey(), "hkcu\\" + k.subkey(),
                               k.subkey()};
  for (const std::string& path : paths)
    for (const Case& c : cases) {
      EXPECT_EQ(inireg::ReadRegistryString(path, c.name, "dflt"), c.text) << path << " " << c.name;
      // The same text is expected with the fourth argument true, including "%TEMP%\\x" coming back
      // as stored.
      EXPECT_EQ(inireg::ReadRegistryString(path, c.name, "dflt", true), c.text) << c.name;
    }
  // The value that exactly fits must come back whole.
  EXPECT_EQ(inireg::ReadRegistryString(k.subkey(), "Edge", "dflt"), string(10240, 'e'));
}

TEST(RegistryWin, MissingKeysGiveTheDefault) {
  // A missing key under either root gives the default rather than failing.
  EXPECT_EQ(inireg::ReadRegistryString("HKCU\\Software\\" + Unique("NoSuchKey_"), "V", "d"), "d");
  EXPECT_EQ(inireg::ReadRegistryString("HKLM\\SOFTWARE\\" + Unique("NoSuchKey_"), "V", "d"), "d");
}

TEST(RegistryWin, SystemKeys) {
  const std::string key = inireg::GetWindowsCurrentVersionKey();
  EXPECT_EQ(key, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  const std::string build = inireg::ReadRegistryString(key, "CurrentBuildNumber", "");
  ASSERT_FALSE(build.empty());
  // The build number must be digits only.
  EXPECT_EQ(build.find_first_not_of("0123456789"), std::string::npos) << build;

  // The owner falls back to the user name only when the value is missing
  // (a value that is there but empty stays empty).
  const std::string owner = inireg::GetRegisteredOwner();
  // Owner and organization come back trimmed.
  EXPECT_EQ(owner, files::TrimText(owner));
  // "\x01" serves as a default no real owner would have, so getting it back means the value is
  // absent.
  if (inireg::ReadRegistryString(key, "RegisteredOwner", "\x01") == "\x01") {
    EXPECT_EQ(owner, inireg::GetUserName());
  }
  const std::string org = inireg::GetRegisteredOrganization();
  EXPECT_EQ(org, files::TrimText(org));
}

TEST(AccountsWin, Names) {
  const std::string user = inireg::GetUserName();
  ASSERT_FALSE(user.empty());
  const std::string env_user = EnvVar("USERNAME");
  // The variables may be unset in some environments; compare only when they are present.
  if (!env_user.empty()) {
    EXPECT_EQ(user, env_user);
  }
  const std::string computer = inireg::GetComputerName();
  ASSERT_FALSE(computer.empty());
  const std::string env_computer = EnvVar("COMPUTERNAME");
  if (!env_computer.empty()) {
    EXPECT_EQ(computer, env_computer);
  }
  EXPECT_FALSE(inireg::GetUserDomain().empty());
  // An unknown or empty account name gives an empty domain.
  EXPECT_EQ(inireg::GetAccountDomain(Unique("no_such_account_")), "");
  EXPECT_EQ(inireg::GetAccountDomain(""), "");
}

// Leaves every message to the default handling; the test only needs a window that exists.
LRESULT CALLBACK TestWndProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcA(h, m, w, l);
}

TEST(WindowsWin, ClassNameAndText) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = TestWndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = ".SysFilesTestWindow.";
  ASSERT_NE(RegisterClassA(&wc), 0) << GetLastError();
  const std::string long_text(50000, 't');
  // Cleared so a failure message after CreateWindowExA shows that call's error.
  SetLastError(0);
  WindowHandle w(CreateWindowExA(0, wc.lpszClassName, "short", WS_POPUP, 0, 0, 10, 10,
                                 nullptr, nullptr, wc.hInstance, nullptr));
  ASSERT_TRUE(w) << GetLastError();
  EXPECT_EQ(inireg::GetWindowTextOf(w.get()), "short");
  ASSERT_TRUE(SetWindowTextA(w.get(), long_text.c_str()));
  EXPECT_EQ(inireg::GetWindowClassName(w.get()), ".SysFilesTestWindow.");
  // 50000 characters must come back whole.
  EXPECT_EQ(inireg::GetWindowTextOf(w.get()), long_text);
  SetWindowTextA(w.get(), "");
  EXPECT_EQ(inireg::GetWindowTextOf(w.get()), "");
  // A null window gives an empty result for both helpers.
  EXPECT_EQ(inireg::GetWindowClassName(nullptr), "");
  EXPECT_EQ(inireg::GetWindowTextOf(nullptr), "");
  // The window is destroyed before its class is unregistered, since a class cannot be unregistered
  // while windows of it exist.
  w.reset();
  UnregisterClassA(wc.lpszClassName, wc.hInstance);
}

}  // namespace
