/*
 * Checks the live Win32 expansion against the running machine. Most expected values come from the
 * same inireg, files and env queries the expander uses, so the cases check which source each macro
 * reads, not fixed text. The tests cover folder macros, the date macro, the origin switch,
 * registry values of unusual types and sizes, and the cleanup of dots and doubled backslashes. The
 * origin test needs the origin to be still unfixed when it runs in the process.
 */
#include "env/macros_win.h"

#include <gtest/gtest.h>

#include <string>

#include "sys/files_win.h"
#include "sys/inireg_win.h"
#include "sys/win_handle.h"

namespace {

// Every test expands with the same suffix and both flags set, so "..\" after <InstallDir> is
// resolved in the expectations.
std::string Expand(const std::string& text) { return env::ExpandMacros(text, "\\", true, true); }

// A range running past the end counts as false, so a short result fails the check instead of
// reading out of bounds.
bool AllDigits(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

TEST(MacrosWin, MachineValues) {
  // A known install folder gives <InstallDir> fixed text. The folders are cleared at the end so
  // later tests do not inherit it.
  env::SetMacroFolders("C:\\Prog", "C:\\Common", "C:\\Aux");
  const std::string windows = env::WindowsFolderPath();
  const std::string system = env::SystemFolderPath();
  ASSERT_FALSE(windows.empty());
  const std::string own = files::OwnFolder(false);
  // The last row shows that an unknown date code is left exactly as written.
  struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {"<InstallDir>app.exe", "C:\\Prog\\app.exe"},
      {"<WinDir>\\\\system", windows + "\\system"},
      {"<WinSysDir>", system},
      {"<WinDisk>", windows.substr(0, 2)},
      {"<SrcDir>\\x", own + "\\x"},
      {"<ServiceDir>", own},
      {"<TempDir>", files::TempFolder(false)},
      {"<ComputerName>", inireg::GetComputerName()},
      {"<LoggedUserName>", inireg::GetUserName()},
      {"<UserName>", inireg::GetRegisteredOwner()},
      {"<MyDocumentsDir>", env::GetMyDocumentsDir(false)},
      {"<InstallDir>..\\Other\\a.exe", "C:\\Other\\a.exe"},
      {"<Date=9>", "<Date=9>"},
  };
  // Each failure streams the macro text so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
  EXPECT_FALSE(Expand("<ComputerName>").empty());
  // These folders have no fixed expected text, so only their existence is checked.
  EXPECT_TRUE(env::DirectoryExists(Expand("<FontDir>"))) << Expand("<FontDir>");
  EXPECT_TRUE(env::DirectoryExists(Expand("<ProgramFilesDir>"))) << Expand("<ProgramFilesDir>");
  EXPECT_TRUE(env::DirectoryExists(Expand("<WinSys16Dir>"))) << Expand("<WinSys16Dir>");
  env::SetMacroFolders("", "", "");
}

TEST(MacrosWin, DateIsToday) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  // 14 characters are four year digits, separator, two month digits, separator, two day digits,
  // then ".log". Positions 4 and 7 are not checked, so any locale separator passes.
  const std::string d = Expand("<Date=6>.log");
  ASSERT_EQ(d.size(), 14u) << d;
  EXPECT_TRUE(AllDigits(d, 0, 4) && AllDigits(d, 5, 2) && AllDigits(d, 8, 2)) << d;
  EXPECT_EQ(d.substr(10), ".log");
  // The date may have turned over between the two reads; the year cannot
  // have moved by more than one.
  const int year = std::stoi(d.substr(0, 4));
  // Together with the next line, this allows the expanded year to equal the year read before or to
  // be one ahead.
  EXPECT_LE(year - st.wYear, 1) << d;
  EXPECT_GE(year, st.wYear) << d;
  EXPECT_FALSE(env::DateMacroText('#').empty());
  EXPECT_EQ(env::DateMacroText('x'), "");
}

TEST(MacrosWin, OriginFromTheSwitchValue) {
  // The first call fixes it; a later call changes nothing.
  EXPECT_TRUE(env::SetMacroOriginExe("D:\\Media\\Setup\\setup.exe"));
  // The first call fixed the origin, so this one is refused and leaves it unchanged.
  EXPECT_FALSE(env::SetMacroOriginExe("E:\\other.exe"));
  EXPECT_EQ(Expand("<OriginDir>\\a"), "D:\\Media\\Setup\\a");
  // <OriginDrive> keeps the backslash after the drive and <OriginDisk> drops it.
  EXPECT_EQ(Expand("<OriginDrive>|<OriginDisk>"), "D:\\|D:");
}

// Registry values of every shape come back as bounded text, never more.
TEST(MacrosWin, RegistryValuesOfOddTypesAndSizes) {
  // The process id in the key name keeps concurrent runs from sharing a key.
  const std::string sub = "Software\\EnvMacroTest_" + std::to_string(GetCurrentProcessId());
  HKEY raw = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &raw, nullptr),
            ERROR_SUCCESS);
  RegKey key(raw);
  auto set = [&](const char* name, DWORD type, const std::string& data) {
    ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type,
                             reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS)
        << name;
  };
  set("dword", REG_DWORD, std::string("\xff\xff\xff\xff", 4));
  set("short_dword", REG_DWORD, std::string("\x01\x02", 2));
  set("binary", REG_BINARY, "C:\\Bin");  // no NUL at the end
  set("multi", REG_MULTI_SZ, std::string("C:\\a\0C:\\b\0\0", 10));
  set("huge", REG_SZ, std::string(20000, 'h') + '\0');
  set("empty", REG_SZ, std::string());
  // A DWORD comes back as unsigned decimal, a two-byte DWORD as its raw bytes, unterminated binary
  // as text, and multi-string parts joined by "<0>". The 20000-byte string, the empty value and a
  // missing value all give "".
  struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"dword", "4294967295"}, {"short_dword", "\x01\x02"}, {"binary", "C:\\Bin"},
      {"multi", "C:\\a<0>C:\\b"},  {"huge", ""},               {"empty", ""},
      {"missing", ""},
  };
  // A local instance reads the same registry as LiveMachine.
  env::WinMachineValues machine;
  for (const auto& c : cases)
    EXPECT_EQ(machine.RegistryValue("HKCU\\" + sub, c.name), c.expected) << c.name;
  // The handle is released before the test key is removed, so no key is left behind.
  key.reset();
  RegDeleteKeyA(HKEY_CURRENT_USER, sub.c_str());
}

TEST(MacrosWin, DotsResolvedBySystem) {
  // The second case shows each "|"-separated piece resolved on its own, with the separators kept.
  EXPECT_EQ(env::ResolveDotDirs("C:\\a\\b\\..\\c"), "C:\\a\\c");
  EXPECT_EQ(env::ResolveDotDirs("|C:\\a\\..\\b|C:\\x|"), "|C:\\b|C:\\x|");
  EXPECT_EQ(env::CollapseBackslashes("C:\\\\a\\\\b"), "C:\\a\\b");
}

}  // namespace
