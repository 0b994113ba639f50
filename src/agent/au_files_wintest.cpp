// The agent's files and test-mode values on a real system: INI files written
// by hand in a temporary folder, registry values in the test prefix.
#include "agent/au_files_win.h"

#include <gtest/gtest.h>

#include <string>

#include "sys/files_win.h"
#include "sys/inireg_win.h"
#include "sys/temp_tree_wintest.h"
#include "sys/win_handle.h"

namespace au {
namespace {

// Each test gets its own temporary folder with this name prefix.
class TempTree : public wintest::TempTree {
 public:
  TempTree() : wintest::TempTree("agentfiles_") {}
};

// The test only asserts what AgentPathsFor makes of this item; the assertion on original_name pins
// that down.
AgentPaths PathsIn(const TempTree& t) {
  return AgentPathsFor(t / "agent.exe", "Product.v2.INFO");
}

// Lower-case section and key names still match. Blanks around a value are stripped, and for flags
// only a number counts: "yes" and "true" read 0, while "01" reads 1. Empty or non-numeric values
// give the key's default, such as 8 for the font size. Keys absent from the file give their
// defaults, such as 360 and "Confirm".
TEST(AgentFilesWin, TypedReadsFromRealFiles) {
  TempTree t;
  const AgentPaths p = PathsIn(t);
  ASSERT_EQ(p.original_name, "Product.original");
  ASSERT_TRUE(files::SaveFile(p.OriginalPath(),
                              "[originalsetup]\r\n"
                              "versionoriginal=2147483648\r\n"
                              "ProbeSecondsInterval = 4294967296 \r\n"
                              "Stamp=\r\n"
                              "ProgramName=  My Product  \r\n"
                              "[MsgBox]\r\n"
                              "FontSize=abc\r\n"
                              "Error=Fehler\r\n"
                              "[AutoUpdate]\r\n"
                              "s11=Download PROG_NAME?\r\n"));
  ASSERT_TRUE(files::SaveFile(p.InfoPath(),
                              "[NewSetup]\r\n"
                              "VersionNew=102\r\n"
                              "RequestConfirmationBeforeInstall=yes\r\n"
                              "RequestConfirmationBeforeDownload=1\r\n"
                              "BackgroundUpdate=true\r\n"
                              "Stamp=-3\r\n"
                              "[General]\r\n"
                              "AutoInform=01\r\n"));
  IniFileStore store(p);
  TransientOverrides overrides;
  AgentSettings s(store, overrides);
  struct Case { Key key; int64_t number; };
  const Case cases[] = {
      {Key::kVersionOriginal, INT32_MIN},         // low 32 bits of 2^31
      {Key::kProbeSecondsInterval, 4294967296LL}, // blanks around the value are the system's
      {Key::kOriginalStamp, 0},                   // empty value: the default
      {Key::kMsgBoxFontSize, 8},                  // not a number: the default
      {Key::kMsgBoxCharSet, 0},
      {Key::kVersionNew, 102},
      {Key::kNewStamp, -3},
      {Key::kRequestConfirmationBeforeInstall, 0},
      {Key::kRequestConfirmationBeforeDownload, 1},
      {Key::kBackgroundUpdate, 0},
      {Key::kAutoInform, 1},
      {Key::kAutoInformW, 360},
  };
  for (const Case& c : cases) EXPECT_EQ(s.Number(c.key), c.number) << KeyInfoOf(c.key).name;
  EXPECT_EQ(s.Text(Key::kOriginalProgramName), "My Product");
  EXPECT_EQ(s.Text(Key::kMsgBoxError), "Fehler");
  EXPECT_EQ(s.Text(Key::kMsgBoxConfirm), "Confirm");
  EXPECT_EQ(s.AUString("s11", "d"), "Download PROG_NAME?");
  EXPECT_EQ(s.AUString("s12", "d"), "d");
}

// Neither file exists at first, so every read gives its default.
TEST(AgentFilesWin, MissingFilesGiveDefaultsAndAWriteCreatesTheSettingsFile) {
  TempTree t;
  const AgentPaths p = PathsIn(t);
  IniFileStore store(p);
  TransientOverrides overrides;
  AgentSettings s(store, overrides);
  EXPECT_EQ(s.Number(Key::kVersionOriginal), 0);
  EXPECT_EQ(s.Number(Key::kAutoInformH), 360);
  EXPECT_EQ(s.Text(Key::kMsgBoxFontName), "Tahoma");
  EXPECT_FALSE(s.Flag(Key::kInformFinish));

  // 37596 days of 86400 seconds is 3248294400, plus 50709 gives 3248345109. This is the number
  // expected on disk, next to its "__" readable twin.
  EXPECT_TRUE(s.Write(Key::kProbeSecondsLast, 37596LL * 86400 + 50709));
  // 4294967295 has all 32 low bits set, so it is stored and read back as -1.
  EXPECT_TRUE(s.Write(Key::kVersionOriginal, 4294967295LL));
  EXPECT_TRUE(s.Write(Key::kReAskSecondsInterval, -1));
  const std::string text = files::LoadFile(p.OriginalPath());
  EXPECT_NE(text.find("[OriginalSetup]"), std::string::npos) << text;
  EXPECT_NE(text.find("ProbeSecondsLast=3248345109"), std::string::npos) << text;
  EXPECT_NE(text.find("__ProbeSecondsLast=06-DEC-2002 14:05:09"), std::string::npos) << text;
  EXPECT_NE(text.find("VersionOriginal=-1"), std::string::npos) << text;
  EXPECT_NE(text.find("ReAskSecondsInterval=-1"), std::string::npos) << text;
  EXPECT_EQ(s.Number(Key::kProbeSecondsLast), 3248345109LL);
  EXPECT_EQ(s.Number(Key::kVersionOriginal), -1);
  // Writes of the settings never create the information file.
  EXPECT_EQ(GetFileAttributesA(p.InfoPath().c_str()), INVALID_FILE_ATTRIBUTES)
      << "the information file is never written";
}

// A value longer than the system's read limit is cut short, and the key after it is still found.
TEST(AgentFilesWin, ValuesLongerThanTheSystemLimitAreCutNotOverread) {
  TempTree t;
  const AgentPaths p = PathsIn(t);
  const std::string huge(40000, '7');
  const std::string long_text(40000, 'x');
  ASSERT_TRUE(files::SaveFile(p.InfoPath(), "[NewSetup]\r\n"
                                            "VersionNew=" + huge + "\r\n"
                                            "RunningProcess=" + long_text + "\r\n"
                                            "InformFinish=1" + std::string(40000, ' ') + "x\r\n"
                                            "ProgramName=after\r\n"));
  IniFileStore store(p);
  TransientOverrides overrides;
  AgentSettings s(store, overrides);
  // The 40000-digit number overflows, so it reads as the default 0.
  EXPECT_EQ(s.Number(Key::kVersionNew), 0) << "40000 digits are no 64-bit number";
  const std::string text = s.Text(Key::kRunningProcess);
  EXPECT_FALSE(text.empty());
  EXPECT_LE(text.size(), 32768u);
  EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
  // The "1" is followed by 40000 blanks and an "x". The read value is therefore not the number 1,
  // and the flag reads false.
  EXPECT_FALSE(s.Flag(Key::kInformFinish));
  EXPECT_EQ(s.Text(Key::kNewProgramName), "after") << "the keys after a long one still read";
}

// The read behind the store's reader: counts the file reads.
int g_file_reads = 0;
// Stands in for the cached reader's file read and counts how many reads reach the file.
std::string CountingRead(const std::string& file, const std::string& section,
                         const std::string& key) {
  ++g_file_reads;
  return inireg::ReadIniString(file, section, key, "");
}

// What an idle tick reads of the settings file: the file reads it took.
int FileReadsOfTicks(const AgentSettings& s, int ticks, int64_t interval, int64_t last) {
  // Each tick reads three keys of the settings file; the return value is how many of those reads
  // reached the file.
  const int before = g_file_reads;
  for (int i = 0; i < ticks; ++i) {
    EXPECT_EQ(s.Text(Key::kMsgBoxFontName), "Arial");
    EXPECT_EQ(s.Number(Key::kProbeSecondsInterval), interval);
    EXPECT_EQ(s.Number(Key::kProbeSecondsLast), last);
  }
  return g_file_reads - before;
}

TEST(AgentFilesWin, TicksReadTheSettingsFileAgainOnlyWhenItChanged) {
  TempTree t;
  const AgentPaths p = PathsIn(t);
  const int64_t second = 10000000;
  ASSERT_TRUE(files::SaveFile(p.OriginalPath(), "[OriginalSetup]\r\n"
                                                "ProbeSecondsInterval=3600\r\n"
                                                "ProbeSecondsLast=1000\r\n"
                                                "[MsgBox]\r\n"
                                                "FontName=Arial\r\n"));
  // Back-dating the write time gives each later write a time of its own to compare against.
  ASSERT_TRUE(wintest::SetWriteTime(p.OriginalPath(), wintest::kLongAgo));
  // A private reader with the counting read, so the process reader and other tests do not disturb
  // the count.
  inireg::CachedIniReader reader(&CountingRead);
  IniFileStore store(p, reader);
  TransientOverrides overrides;
  AgentSettings s(store, overrides);
  // 100 ticks of three keys each take only 3 file reads: the rest come from the cache.
  EXPECT_EQ(FileReadsOfTicks(s, 100, 3600, 1000), 3) << "each key once";

  // Another program writes the file: the next tick reads it again.
  ASSERT_TRUE(files::SaveFile(p.OriginalPath(), "[OriginalSetup]\r\n"
                                                "ProbeSecondsInterval=3600\r\n"
                                                "ProbeSecondsLast=2000\r\n"
                                                "[MsgBox]\r\n"
                                                "FontName=Arial\r\n"));
  // The new write time differs from the old one, so the reader must reread each key once.
  ASSERT_TRUE(wintest::SetWriteTime(p.OriginalPath(), wintest::kLongAgo + second));
  EXPECT_EQ(FileReadsOfTicks(s, 100, 3600, 2000), 3);

  // The agent's own write is seen even when size and time come out as
  // they were.
  ASSERT_TRUE(s.Write(Key::kProbeSecondsInterval, 7200));
  ASSERT_TRUE(wintest::SetWriteTime(p.OriginalPath(), wintest::kLongAgo + second));
  EXPECT_EQ(FileReadsOfTicks(s, 100, 7200, 2000), 3);
}

// The test-mode values, removed again at the end of each test.
class TestModeRegistry : public ::testing::Test {
 protected:
  // The same subkey the agent reads; SetUp creates it if needed and clears the three values.
  static constexpr const char* kSubkey = "Software\\Delvanor\\Tarsen\\AutoUpdate";
  void SetUp() override {
    // KEY_ALL_ACCESS is needed because the fixture both sets and deletes values.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSubkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key_.receive(), nullptr),
              ERROR_SUCCESS);
    Clear();
  }
  void TearDown() override { Clear(); }
  void Clear() {
    // Failures are ignored, because a value that is already absent cannot be deleted.
    for (const char* v : {"TestMode", "TestModeDate", "TestModeURL"}) RegDeleteValueA(key_.get(), v);
  }
  void SetString(const char* name, const std::string& value) {
    // The size includes the terminating NUL of the string.
    ASSERT_EQ(RegSetValueExA(key_.get(), name, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
  }
  void SetRaw(const char* name, DWORD type, const std::string& bytes) {
    // The bytes are stored exactly as given, with no NUL added, so values can lack their
    // terminator.
    ASSERT_EQ(RegSetValueExA(key_.get(), name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  static std::string DayText(int offset_days) {
    LocalDateTime t;
    // Shifts the current agent seconds by whole days of 86400 seconds and formats that date.
    EXPECT_TRUE(DateTimeOfAgentSeconds(AgentSecondsNow() + offset_days * 86400LL, &t));
    return AgentDateText(t);
  }
  RegKey key_;
};

// Only mode "1" together with today's date turns test mode on. Yesterday, tomorrow, "0" and "yes"
// leave it off, while the URL is reported either way.
TEST_F(TestModeRegistry, TodayYesterdayAndTheUrl) {
  const std::string today = DayText(0);
  // Near midnight "today" may change between the two reads; the date of the
  // read is taken again afterwards, so a crossing shows instead of failing.
  struct Case { const char* mode; int day; bool on; };
  const Case cases[] = {
      {"1", 0, true}, {"1", -1, false}, {"1", 1, false}, {"0", 0, false}, {"yes", 0, false},
  };
  for (const Case& c : cases) {
    SetString("TestMode", c.mode);
    SetString("TestModeDate", DayText(c.day));
    SetString("TestModeURL", "http://test.example/u/");
    const bool on = CheckTestMode(true);
    // The test is skipped when the date changed during the run, so a midnight crossing cannot fail
    // it.
    if (DayText(0) != today) GTEST_SKIP() << "the date changed during the test";
    EXPECT_EQ(on, c.on) << c.mode << " day " << c.day;
    EXPECT_EQ(TestModeActive(), c.on);
    EXPECT_EQ(TestModeURLValue(), "http://test.example/u/");
  }
  Clear();
  // With all three values gone, the defaults apply: off, with an empty URL.
  EXPECT_FALSE(CheckTestMode(true)) << "no values: off";
  EXPECT_EQ(TestModeURLValue(), "");
}

// Within the reread window an unforced call keeps the last result, even though the registry
// changed.
TEST_F(TestModeRegistry, UnforcedCallWithinTheWindowKeepsTheResult) {
  SetString("TestMode", "1");
  SetString("TestModeDate", DayText(0));
  const DWORD start = GetTickCount();
  ASSERT_TRUE(CheckTestMode(true));
  SetString("TestMode", "0");
  const bool again = CheckTestMode(false);
  // The test is skipped when the machine took longer than the window, since the reread would then
  // be correct.
  if (GetTickCount() - start >= kTestModeRereadMs) GTEST_SKIP() << "the machine stalled 30 s";
  EXPECT_TRUE(again) << "an unforced call within 30 s must not read the registry";
  EXPECT_FALSE(CheckTestMode(true)) << "a forced one does";
}

// Values of other registry types and sizes are still read as text.
TEST_F(TestModeRegistry, ValuesOfOtherTypesAndSizes) {
  const std::string today = DayText(0);
  // A number 1 is read as its decimal text, so it counts as "1".
  SetRaw("TestMode", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  SetString("TestModeDate", today);
  // The expectation shows an inner NUL of a multi-string written as "<0>".
  SetRaw("TestModeURL", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  // Either test mode is on, or the date changed during the read.
  EXPECT_TRUE(CheckTestMode(true) || DayText(0) != today);
  EXPECT_EQ(TestModeURLValue(), "a<0>b");
  // A date without its terminating NUL, and one far too large to read.
  SetRaw("TestModeDate", REG_SZ, today);
  EXPECT_TRUE(CheckTestMode(true) || DayText(0) != today);
  // Far too large to read, so the date takes its default and test mode is off.
  SetRaw("TestModeDate", REG_BINARY, today + std::string(20000, '\0'));
  EXPECT_FALSE(CheckTestMode(true)) << "an oversized value reads as its default";
  SetRaw("TestModeURL", REG_BINARY, std::string(20000, 'u'));
  CheckTestMode(true);
  EXPECT_EQ(TestModeURLValue(), "");
  // A 2-byte REG_DWORD is no number: the bytes up to their first NUL.
  SetString("TestModeDate", today);
  // A REG_DWORD of the wrong size is taken as bytes up to the first NUL: "1".
  SetRaw("TestMode", REG_DWORD, std::string("1\0", 2));
  EXPECT_TRUE(CheckTestMode(true) || DayText(0) != today);
  SetRaw("TestMode", REG_DWORD, std::string("\x02\x00\x00\x00", 4));
  // A proper DWORD 2 reads as "2", not "1", so test mode is off.
  EXPECT_FALSE(CheckTestMode(true));
}

// The overrides are process-wide state, so the test saves their text and restores it at the end.
TEST(AgentOverridesWin, RequestsReachSlotsZeroToFive) {
  TransientOverrides& o = ProcessOverrides();
  const std::string before = o.Text();
  o.Reset();
  SetTransientOverride(0, 1);
  SetTransientOverride(2, 1);
  SetTransientOverride(5, 1);
  SetTransientOverride(6, 1);  // not reachable by request
  SetTransientOverride(-1, 1);
  // The eight slots are shown in order; 255 marks a slot that was not set.
  EXPECT_EQ(o.Text(), "|1|255|1|255|255|1|255|255|");
  // Answered by the slot: the test program has no information file, which
  // would read false, so only a slot that was reached answers true.
  EXPECT_TRUE(AskBeforeProbe());
  EXPECT_TRUE(RequestConfirmationBeforeInstall());
  EXPECT_TRUE(RestartProcess());
  EXPECT_FALSE(BackgroundUpdate()) << "slot 3 was not set: the file (none) answers";
  o.SetFromText(before);
}

TEST(AgentFilesWin, RunningExecutableNamesItsFolder) {
  const std::string exe = files::OwnPath(false);
  // The folder is the executable path up to and including its last backslash.
  EXPECT_EQ(AgentFolder(), exe.substr(0, exe.find_last_of('\\') + 1));
  // The test program carries no package: no information file name.
  EXPECT_EQ(InfoFileName(), "");
  EXPECT_EQ(OriginalFileName(), ".original");
  EXPECT_EQ(OriginalFilePath(), AgentFolder() + ".original");
}

}  // namespace
}  // namespace au
