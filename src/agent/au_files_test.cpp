/*
 * Checks the agent's file and settings layer through its public functions, using an in-memory
 * store and a fake registry in place of real files and the registry. The first group covers how
 * file paths come from the executable path and the web item name. The next groups pin down the key
 * table: its defaults, how stored text turns into numbers and flags, and name matching. Further
 * tests show how override slots take precedence over the information file, which settings-file
 * keys may be written, and how the seconds count maps to calendar text and back. The last group
 * covers the test-mode check and its thirty-second read window.
 */
#include "agent/au_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <set>
#include <tuple>

#include "agent/memory_store_testing.h"

namespace au {
namespace {


// Short aliases for the two files, so that each row of the case tables below fits on one line.
constexpr AgentFile O = AgentFile::kOriginal;
constexpr AgentFile I = AgentFile::kInfo;

// The folder is the executable path up to and including its last backslash, or empty when there is
// none. The information name is the item's last path part. The original name is that part cut at
// its first dot, plus ".original": "a.b.INFO" gives "a.original", and ".hidden.INFO" gives
// ".original" because its first dot is at position 0.
TEST(AgentFileNames, FromExecutablePathAndWebItem) {
  struct Case { const char* exe; const char* item; const char* folder; const char* info; const char* original; };
  const Case cases[] = {
      {"C:\\P\\agent.exe", "Product.v2.INFO", "C:\\P\\", "Product.v2.INFO", "Product.original"},
      {"C:\\P\\agent.exe", "a.b.INFO", "C:\\P\\", "a.b.INFO", "a.original"},
      {"C:\\P\\agent.exe", ".hidden.INFO", "C:\\P\\", ".hidden.INFO", ".original"},
      {"C:\\P\\agent.exe", "NoDot", "C:\\P\\", "NoDot", "NoDot.original"},
      {"C:\\P\\agent.exe", "", "C:\\P\\", "", ".original"},
      // Folders of the item are dropped, whichever separator they use.
      {"C:\\P\\agent.exe", "sub\\dir\\app.INFO", "C:\\P\\", "app.INFO", "app.original"},
      {"C:\\P\\agent.exe", "http://host/dir/app.INFO", "C:\\P\\", "app.INFO", "app.original"},
      {"C:\\P\\agent.exe", "D:app.x.INFO", "C:\\P\\", "app.x.INFO", "app.original"},
      // A dot in the folder does not count; only the file name is cut.
      {"C:\\a.b\\x.exe", "y.INFO", "C:\\a.b\\", "y.INFO", "y.original"},
      {"\\\\server\\share\\a.exe", "p.INFO", "\\\\server\\share\\", "p.INFO", "p.original"},
      {"agent.exe", "p.INFO", "", "p.INFO", "p.original"},
  };
  for (const Case& c : cases) {
    // The same item gives the same names whatever executable folder comes with it. InfoPath and
    // OriginalPath simply join the folder and the name, with no separator added.
    const AgentPaths p = AgentPathsFor(c.exe, c.item);
    EXPECT_EQ(p.folder, c.folder) << c.exe << " " << c.item;
    EXPECT_EQ(p.info_name, c.info) << c.item;
    EXPECT_EQ(p.original_name, c.original) << c.item;
    EXPECT_EQ(p.InfoPath(), std::string(c.folder) + c.info);
    EXPECT_EQ(p.OriginalPath(), std::string(c.folder) + c.original);
  }
}

// The key table must be indexed by its own enum values, and no two keys may share a file, section
// and name. Otherwise two keys would read and overwrite the same stored value.
TEST(AgentKeys, EveryKeyOnceInItsPlace) {
  std::set<std::tuple<AgentFile, std::string, std::string>> seen;
  for (int i = 0; i < kKeyCount; ++i) {
    const KeyInfo& k = KeyInfoOf(static_cast<Key>(i));
    EXPECT_EQ(static_cast<int>(k.key), i) << k.name;
    // The store's identifier for the triple serves as the set element, so any duplicate location
    // makes insert return false.
    EXPECT_TRUE(seen.insert(MemoryStore::Id(k.file, k.section, k.name)).second) << k.name;
    // Only flags have slots, and only the information file's.
    if (k.slot != kNoSlot) {
      // A slot lets an override answer a flag, so slots are allowed only on flag keys of the
      // information file.
      EXPECT_EQ(k.type, KeyType::kFlag) << k.name;
      EXPECT_EQ(k.file, AgentFile::kInfo) << k.name;
    }
  }
}

// What a missing file reads as, key by key.
TEST(AgentKeys, EmptyFilesGiveTheDefaults) {
  // Each row gives a key's location, its type, and what Text and Number return when nothing is
  // stored.
  struct Case { Key key; AgentFile file; const char* section; const char* name; KeyType type; const char* text; int64_t number; };
  using K = Key;
  using T = KeyType;
  // The defaults are mostly empty text or zero. A few keys differ, such as a rollout bucket of -1,
  // a rollout percent of 100, a font size of 8 and the inform window sizes of 360.
  const Case cases[] = {
      {K::kProbeSecondsInterval, O, "OriginalSetup", "ProbeSecondsInterval", T::kInt64, "0", 0},
      {K::kProbeSecondsLast, O, "OriginalSetup", "ProbeSecondsLast", T::kInt64, "0", 0},
      {K::kProbeSecondsLastText, O, "OriginalSetup", "__ProbeSecondsLast", T::kText, "", 0},
      {K::kReAskSecondsInterval, O, "OriginalSetup", "ReAskSecondsInterval", T::kInt64, "0", 0},
      {K::kReAskSecondsLast, O, "OriginalSetup", "ReAskSecondsLast", T::kInt64, "0", 0},
      {K::kReAskSecondsLastText, O, "OriginalSetup", "__ReAskSecondsLast", T::kText, "", 0},
      {K::kVersionOriginal, O, "OriginalSetup", "VersionOriginal", T::kInt32, "0", 0},
      {K::kOriginalStamp, O, "OriginalSetup", "Stamp", T::kInt32, "0", 0},
      {K::kOriginalProgramName, O, "OriginalSetup", "ProgramName", T::kText, "", 0},
      {K::kRolloutBucket, O, "OriginalSetup", "RolloutBucket", T::kInt32, "-1", -1},
      {K::kTargetDir, O, "Directories", "TargetDir", T::kText, "", 0},
      {K::kSharedDir, O, "Directories", "SharedDir", T::kText, "", 0},
      {K::kAuxiliaryDir, O, "Directories", "AuxiliaryDir", T::kText, "", 0},
      {K::kStartUpLink, O, "UnInstall", "StartUpLink", T::kText, "", 0},
      {K::kCheckforNewUpdateLink, O, "UnInstall", "CheckforNewUpdateLink", T::kText, "", 0},
      {K::kMsgBoxBtnText, O, "MsgBox", "BtnText", T::kText, "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|", 0},
      {K::kMsgBoxError, O, "MsgBox", "Error", T::kText, "Error", 0},
      {K::kMsgBoxConfirm, O, "MsgBox", "Confirm", T::kText, "Confirm", 0},
      {K::kMsgBoxAttention, O, "MsgBox", "Attention", T::kText, "Attention", 0},
      {K::kMsgBoxCharSet, O, "MsgBox", "CharSet", T::kInt32, "0", 0},
      {K::kMsgBoxFontName, O, "MsgBox", "FontName", T::kText, "Tahoma", 0},
      {K::kMsgBoxFontSize, O, "MsgBox", "FontSize", T::kInt32, "8", 8},
      {K::kDownloadURL_UPDATE, I, "NewSetup", "DownloadURL_UPDATE", T::kText, "", 0},
      {K::kNameOfUpdateFile, I, "NewSetup", "NameOfUpdateFile", T::kText, "", 0},
      {K::kSizeOfUpdateFile, I, "NewSetup", "SizeOfUpdateFile", T::kInt32, "0", 0},
      {K::kRequestConfirmationBeforeDownload, I, "NewSetup", "RequestConfirmationBeforeDownload", T::kFlag, "0", 0},
      {K::kRequestConfirmationBeforeDownloadForce, I, "NewSetup", "RequestConfirmationBeforeDownloadForce", T::kFlag, "0", 0},
      {K::kRequestConfirmationBeforeInstall, I, "NewSetup", "RequestConfirmationBeforeInstall", T::kFlag, "0", 0},
      {K::kRequestConfirmationBeforeInstallForce, I, "NewSetup", "RequestConfirmationBeforeInstallForce", T::kFlag, "0", 0},
      {K::kBackgroundUpdate, I, "NewSetup", "BackgroundUpdate", T::kFlag, "0", 0},
      {K::kShutDownMethod, I, "NewSetup", "ShutDownMethod", T::kText, "", 0},
      {K::kRestartProcess, I, "NewSetup", "RestartProcess", T::kFlag, "0", 0},
      {K::kInformFinish, I, "NewSetup", "InformFinish", T::kFlag, "0", 0},
      {K::kRunningProcess, I, "NewSetup", "RunningProcess", T::kText, "", 0},
      {K::kNewProgramName, I, "NewSetup", "ProgramName", T::kText, "", 0},
      {K::kVersionNew, I, "NewSetup", "VersionNew", T::kInt32, "0", 0},
      {K::kNewStamp, I, "NewSetup", "Stamp", T::kInt32, "0", 0},
      {K::kValidVersions, I, "NewSetup", "ValidVersions", T::kText, "", 0},
      {K::kRemoveStartUpShortcut, I, "NewSetup", "RemoveStartUpShortcut", T::kFlag, "0", 0},
      {K::kRemoveCheckForNewUpdateShortcut, I, "NewSetup", "RemoveCheckForNewUpdateShortcut", T::kFlag, "0", 0},
      {K::kRolloutPercent, I, "NewSetup", "RolloutPercent", T::kInt32, "100", 100},
      {K::kSha256OfUpdateFile, I, "NewSetup", "SHA256OfUpdateFile", T::kText, "", 0},
      {K::kAutoInform, I, "General", "AutoInform", T::kInt64, "0", 0},
      {K::kDownloadURL_INFORM, I, "AutoInform", "DownloadURL_INFORM", T::kText, "", 0},
      {K::kNameOfInformFile, I, "AutoInform", "NameOfInformFile", T::kText, "", 0},
      {K::kSizeOfInformFile, I, "AutoInform", "SizeOfInformFile", T::kInt32, "0", 0},
      {K::kAutoInformW, I, "AutoInform", "AutoInformW", T::kInt32, "360", 360},
      {K::kAutoInformH, I, "AutoInform", "AutoInformH", T::kInt32, "360", 360},
      {K::kSha256OfInformFile, I, "AutoInform", "SHA256OfInformFile", T::kText, "", 0},
  };
  // The table must list every key, so adding a key without a row here stops the test.
  ASSERT_EQ(sizeof cases / sizeof cases[0], static_cast<size_t>(kKeyCount));
  MemoryStore store;
  TransientOverrides overrides;
  // AgentSettings reads through the store and the overrides it is given; the store counts its
  // reads and writes.
  AgentSettings s(store, overrides);
  for (const Case& c : cases) {
    const KeyInfo& k = KeyInfoOf(c.key);
    EXPECT_EQ(k.file, c.file) << c.name;
    EXPECT_STREQ(k.section, c.section) << c.name;
    EXPECT_STREQ(k.name, c.name);
    EXPECT_EQ(k.type, c.type) << c.name;
    // A text key's Number is 0, and an integer key's Text is its default written in decimal.
    EXPECT_EQ(s.Text(c.key), c.text) << c.name;
    EXPECT_EQ(s.Number(c.key), c.number) << c.name;
    if (c.type == KeyType::kFlag) {
      EXPECT_FALSE(s.Flag(c.key)) << c.name;
    }
  }
  // Reading defaults must never create entries in the store.
  EXPECT_EQ(store.writes, 0);
}

// Text always returns the stored text unchanged, while Number parses it as decimal and applies the
// key type. Text that does not parse in full gives the key's default, not a partial value.
TEST(AgentKeys, StoredTextWithTheKeyTypeApplied) {
  struct Case { Key key; const char* stored; int64_t number; };
  using K = Key;
  // 32-bit examples: "4294967297" is 2^32 + 1, so its low 32 bits give 1. "-2147483649" wraps to
  // 2147483647. "12abc" and "0x10" are not whole decimal numbers and fall back to 0.
  const Case cases[] = {
      // 32-bit keys keep the low 32 bits as a signed number.
      {K::kVersionOriginal, "2147483647", 2147483647},
      {K::kVersionOriginal, "2147483648", INT32_MIN},
      {K::kVersionOriginal, "4294967295", -1},
      {K::kVersionOriginal, "4294967297", 1},
      {K::kVersionOriginal, "-2147483649", 2147483647},
      {K::kVersionOriginal, "01", 1},
      {K::kVersionOriginal, "101", 101},
      {K::kVersionOriginal, "12abc", 0},
      {K::kVersionOriginal, "99999999999999999999", 0},  // beyond 64 bits: the default
      {K::kVersionOriginal, "0x10", 0},
      {K::kSizeOfUpdateFile, "-5", -5},
      {K::kAutoInformW, "abc", 360},
      {K::kAutoInformW, "500", 500},
      {K::kAutoInformH, "4294967656", 360},  // 2^32 + 360
      {K::kMsgBoxFontSize, "10", 10},
      {K::kMsgBoxCharSet, "177", 177},
      // 64-bit keys keep everything.
      {K::kProbeSecondsInterval, "4294967296", 4294967296LL},
      {K::kProbeSecondsInterval, "-1", -1},
      {K::kProbeSecondsInterval, "9223372036854775807", INT64_MAX},
      {K::kProbeSecondsInterval, "-9223372036854775808", INT64_MIN},
      {K::kProbeSecondsInterval, "9223372036854775808", 0},
      {K::kProbeSecondsInterval, "+3600", 3600},
      {K::kProbeSecondsInterval, "1e3", 0},
      {K::kAutoInform, "1", 1},
      {K::kAutoInform, "01", 1},
      {K::kAutoInform, "2", 2},
      // Flags: the single character 1 only.
      {K::kRequestConfirmationBeforeInstall, "1", 1},
      {K::kRequestConfirmationBeforeInstall, "yes", 0},
      {K::kRequestConfirmationBeforeInstall, "true", 0},
      {K::kRequestConfirmationBeforeInstall, "01", 0},
      {K::kRequestConfirmationBeforeInstall, "1 ", 0},
      {K::kRequestConfirmationBeforeInstall, "2", 0},
      {K::kRemoveStartUpShortcut, "1", 1},
      {K::kRemoveStartUpShortcut, "Y", 0},
  };
  // Each row gets a fresh store, so that one row's stored value cannot leak into the next.
  for (const Case& c : cases) {
    MemoryStore store;
    const KeyInfo& k = KeyInfoOf(c.key);
    store.Set(k.file, k.section, k.name, c.stored);
    TransientOverrides overrides;
    AgentSettings s(store, overrides);
    EXPECT_EQ(s.Number(c.key), c.number) << k.name << "=" << c.stored;
    // Even a value that fails to parse is still returned as text exactly as stored.
    EXPECT_EQ(s.Text(c.key), c.stored) << k.name;
    if (k.type == KeyType::kFlag) {
      // Flag is true only when Number is 1, which a flag gives only for the exact text "1". "01",
      // "1 " and "yes" all count as false.
      EXPECT_EQ(s.Flag(c.key), c.number == 1) << c.stored;
    }
  }
}

// Section and key names match without regard to case, and values keep their inner and trailing
// blanks.
TEST(AgentKeys, SectionAndKeyNamesIgnoreCaseTextKeepsBlanks) {
  MemoryStore store;
  store.Set(O, "originalsetup", "versionoriginal", "7");
  store.Set(O, "OriginalSetup", "ProgramName", "My  Product ");
  // Both files have a ProgramName key in different sections, and each file is read on its own.
  store.Set(I, "NEWSETUP", "PROGRAMNAME", "Other");
  TransientOverrides overrides;
  AgentSettings s(store, overrides);
  EXPECT_EQ(s.Number(Key::kVersionOriginal), 7);
  EXPECT_EQ(s.Text(Key::kOriginalProgramName), "My  Product ");
  EXPECT_EQ(s.Text(Key::kNewProgramName), "Other") << "same key name, other file";
  // A value stored under VersionOriginal in the settings file must not show up through VersionNew
  // in the information file.
  EXPECT_EQ(s.Number(Key::kVersionNew), 0) << "VersionOriginal lives in the other file";
}

// Seven flags have slots 1 to 7. A slot value of 255 means the information file is read. Any other
// value answers the flag at once: 1 means true, and every other value means false. In that case
// the store is not read at all.
TEST(AgentOverrides, SlotsAnswerTheirFlagsWithoutReadingTheFile) {
  struct Case { Key key; int slot; };
  const Case flags[] = {
      {Key::kRequestConfirmationBeforeDownload, 1},
      {Key::kRequestConfirmationBeforeInstall, 2},
      {Key::kBackgroundUpdate, 3},
      {Key::kInformFinish, 4},
      {Key::kRestartProcess, 5},
      {Key::kRequestConfirmationBeforeDownloadForce, 6},
      {Key::kRequestConfirmationBeforeInstallForce, 7},
  };
  // Each value row gives a slot value, the text stored in the file, the expected flag, and whether
  // the store should be read.
  struct Value { uint8_t slot; const char* file; bool expect; bool reads_file; };
  // Slot value 1 wins over a stored "0" or an empty value. Values 0, 2, 7 and 254 all mean false
  // even when the file holds "1".
  const Value values[] = {
      {255, "1", true, true},  {255, "0", false, true}, {255, "yes", false, true},
      {0, "1", false, false},  {7, "1", false, false},  {1, "0", true, false},
      {1, "", true, false},    {2, "1", false, false},  {254, "1", false, false},
  };
  for (const Case& f : flags) {
    EXPECT_EQ(KeyInfoOf(f.key).slot, f.slot) << KeyInfoOf(f.key).name;
    for (const Value& v : values) {
      MemoryStore store;
      const KeyInfo& k = KeyInfoOf(f.key);
      store.Set(k.file, k.section, k.name, v.file);
      TransientOverrides overrides;
      // Only the flag's own slot is set; all other slots keep 255.
      overrides.Set(f.slot, v.slot);
      AgentSettings s(store, overrides);
      EXPECT_EQ(s.Flag(f.key), v.expect) << k.name << " slot=" << int(v.slot) << " file=" << v.file;
      // The store's read counter shows whether the file was consulted or the override answered
      // alone.
      EXPECT_EQ(store.reads > 0, v.reads_file) << k.name << " slot=" << int(v.slot);
      // Number agrees with Flag, giving 1 or 0 whichever source answered.
      EXPECT_EQ(s.Number(f.key), v.expect ? 1 : 0) << k.name;
    }
  }
}

// A flag with no slot reads the file even when every slot is forced to 0, so slot values never
// reach unslotted keys.
TEST(AgentOverrides, FlagsWithoutASlotIgnoreAllSlots) {
  MemoryStore store;
  store.Set(I, "NewSetup", "RemoveStartUpShortcut", "1");
  TransientOverrides overrides;
  // kSlots is the slot count, which is eight in the text forms below.
  for (int i = 0; i < TransientOverrides::kSlots; ++i) overrides.Set(i, 0);
  AgentSettings s(store, overrides);
  EXPECT_TRUE(s.Flag(Key::kRemoveStartUpShortcut));
  EXPECT_FALSE(s.Flag(Key::kRemoveCheckForNewUpdateShortcut));
}

// The text form lists every slot between bars, and a new object has all slots at 255 (use the
// file).
TEST(AgentOverrides, TextForm) {
  TransientOverrides o;
  EXPECT_EQ(o.Text(), "|255|255|255|255|255|255|255|255|");
  o.Set(1, 1);
  o.Set(4, 0);
  EXPECT_EQ(o.Text(), "|255|1|255|255|0|255|255|255|");
  // Writes to slot indices outside 0 to kSlots-1 are ignored, and reads of those indices give
  // kUseFile.
  o.Set(8, 1);   // no such slot
  o.Set(-1, 1);
  EXPECT_EQ(o.Text(), "|255|1|255|255|0|255|255|255|");
  EXPECT_EQ(o.Get(8), TransientOverrides::kUseFile);
  EXPECT_EQ(o.Get(-1), TransientOverrides::kUseFile);
}

// Fields are read from the text in slot order. An empty or unparsable field leaves its slot as it
// was, fields past the eighth are dropped, and each number keeps only its low byte.
TEST(AgentOverrides, ParsedFromText) {
  // Start from a state that is not the initial one, so "unchanged" shows.
  const char* kStart = "|9|9|9|9|9|9|9|9|";
  struct Case { const char* text; const char* result; };
  // Worked examples of the low-byte rule: 256 gives 0, -1 gives 255 and 511 gives 255. In the next
  // row "+2" and " 3 " are accepted, while "1.5" and "0x1" leave their slots unchanged.
  const Case cases[] = {
      {"|1|x|", "|1|9|9|9|9|9|9|9|"},
      {"|255|1|255|255|0|255|255|255|", "|255|1|255|255|0|255|255|255|"},
      {"|0|1|2|3|4|5|6|7|8|9|", "|0|1|2|3|4|5|6|7|"},
      {"", "|9|9|9|9|9|9|9|9|"},
      {"|", "|9|9|9|9|9|9|9|9|"},
      {"||7|", "|9|7|9|9|9|9|9|9|"},
      {"|256|-1|511|", "|0|255|255|9|9|9|9|9|"},  // the low byte of a number
      {"|1.5|0x1|+2| 3 |", "|9|9|2|3|9|9|9|9|"},
      {"*4*5*", "|4|5|9|9|9|9|9|9|"},            // any separator
      {"|99999999999999999999|", "|9|9|9|9|9|9|9|9|"},
  };
  for (const Case& c : cases) {
    TransientOverrides o;
    o.SetFromText(kStart);
    // Each row begins from the non-default state, so that fields left alone show as 9 rather than
    // 255.
    ASSERT_EQ(o.Text(), kStart);
    o.SetFromText(c.text);
    EXPECT_EQ(o.Text(), c.result) << c.text;
  }
}

TEST(AgentOverrides, TextRoundTrip) {
  TransientOverrides a;
  // i * 37 is cut to a byte, so slot 7 gets 259 - 256 = 3. No slot gets 255, which makes the round
  // trip check real values.
  for (int i = 0; i < TransientOverrides::kSlots; ++i) a.Set(i, static_cast<uint8_t>(i * 37));
  TransientOverrides b;
  b.SetFromText(a.Text());
  EXPECT_EQ(b.Text(), a.Text());
}

// The default table is matched by exact key: "S3" has no default even though "s3" has one, and
// unknown keys give empty text.
TEST(AgentTexts, AutoUpdateDefaultsAndReads) {
  struct Case { const char* key; const char* def; };
  const Case cases[] = {
      {"s1", ""},  {"s2", ""},  {"s3", "File Download Aborted!"}, {"s4", "File not Found!"},
      {"s5", "Unable to Download File!"}, {"s11", ""}, {"s24", ""},
      {"s31", "Downloading INFO File..."}, {"s32", "Downloading UPDATE File..."},
      {"s33", "Downloading INFORM File..."}, {"s34", "New Version"}, {"s35", "Download"},
      {"s36", ""}, {"S3", ""}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AUStringDefault(c.key), c.def) << c.key;

  MemoryStore store;
  // Stored strings live in the settings file's AutoUpdate section.
  store.Set(O, "AutoUpdate", "s11", "Download <B>PROG_NAME</B>?");
  TransientOverrides overrides;
  AgentSettings s(store, overrides);
  EXPECT_EQ(s.AUString("s11", "x"), "Download <B>PROG_NAME</B>?");
  // Reading from the store ignores case in the key name, unlike the default table above.
  EXPECT_EQ(s.AUString("S11", "x"), "Download <B>PROG_NAME</B>?");
  // When nothing is stored, AUString returns the caller's fallback, not the table default.
  EXPECT_EQ(s.AUString("s12", "fallback"), "fallback");
}

// Write stores decimal text in the settings file's OriginalSetup section. 32-bit keys keep only
// the low 32 bits as a signed value: 2147483648 becomes "-2147483648" and 0x100000005 becomes "5".
// The two ...SecondsLast keys also write a twin named with "__" that holds the readable date and
// time.
TEST(AgentWrites, SettingsFileIntegersAndTheirTwins) {
  struct Case { Key key; int64_t value; const char* name; const char* text; const char* twin; };
  const Case cases[] = {
      {Key::kProbeSecondsInterval, 3600, "ProbeSecondsInterval", "3600", nullptr},
      {Key::kProbeSecondsInterval, -1, "ProbeSecondsInterval", "-1", nullptr},
      {Key::kReAskSecondsInterval, 4294967296LL, "ReAskSecondsInterval", "4294967296", nullptr},
      {Key::kProbeSecondsLast, 3248345109LL, "ProbeSecondsLast", "3248345109", "06-DEC-2002 14:05:09"},
      {Key::kReAskSecondsLast, 0, "ReAskSecondsLast", "0", "30-DEC-1899 00:00:00"},
      {Key::kReAskSecondsLast, -1, "ReAskSecondsLast", "-1", "29-DEC-1899 23:59:59"},
      {Key::kVersionOriginal, 105, "VersionOriginal", "105", nullptr},
      {Key::kVersionOriginal, 2147483648LL, "VersionOriginal", "-2147483648", nullptr},
      {Key::kVersionOriginal, 0x100000005LL, "VersionOriginal", "5", nullptr},
      {Key::kOriginalStamp, 4294967295LL, "Stamp", "-1", nullptr},
  };
  for (const Case& c : cases) {
    MemoryStore store;
    TransientOverrides overrides;
    AgentSettings s(store, overrides);
    EXPECT_TRUE(s.Write(c.key, c.value)) << c.name;
    EXPECT_EQ(store.Get(O, "OriginalSetup", c.name), c.text) << c.name;
    const std::string twin = std::string("__") + c.name;
    // The store reports "<missing>" for an absent entry, so keys without a twin must leave none
    // behind.
    EXPECT_EQ(store.Get(O, "OriginalSetup", twin), c.twin ? c.twin : "<missing>") << c.name;
    // A twin costs one extra store write.
    EXPECT_EQ(store.writes, c.twin ? 2 : 1) << c.name;
    // What was written reads back with the key's type.
    int64_t expect = c.value;
    // For 32-bit keys the value read back is the truncated value, not the value passed in.
    if (KeyInfoOf(c.key).type == KeyType::kInt32) expect = static_cast<int32_t>(c.value);
    EXPECT_EQ(s.Number(c.key), expect) << c.name;
  }
}

// Write refuses every key outside the integer keys of the settings file. That covers the
// information file's integers, text keys (including the "__" twins), flags and message box keys. A
// refusal returns false and writes nothing.
TEST(AgentWrites, OnlyIntegerKeysOfTheSettingsFile) {
  const Key refused[] = {Key::kVersionNew, Key::kNewStamp, Key::kAutoInform,
                         Key::kOriginalProgramName, Key::kProbeSecondsLastText,
                         Key::kRequestConfirmationBeforeInstall, Key::kMsgBoxFontName};
  for (Key k : refused) {
    MemoryStore store;
    TransientOverrides overrides;
    AgentSettings s(store, overrides);
    EXPECT_FALSE(s.Write(k, 5)) << KeyInfoOf(k).name;
    EXPECT_EQ(store.writes, 0) << KeyInfoOf(k).name;
  }
}

// Each request setting maps to the key of the same name, in both files.
TEST(AgentRequests, SettingsMapToTheirKeys) {
  struct Case { AgentSetting setting; Key key; };
  const Case cases[] = {
      {AgentSetting::kVersionOriginal, Key::kVersionOriginal},
      {AgentSetting::kVersionNew, Key::kVersionNew},
      {AgentSetting::kProbeSecondsInterval, Key::kProbeSecondsInterval},
      {AgentSetting::kReAskSecondsInterval, Key::kReAskSecondsInterval},
      {AgentSetting::kProbeSecondsLast, Key::kProbeSecondsLast},
      {AgentSetting::kReAskSecondsLast, Key::kReAskSecondsLast},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyOfSetting(c.setting), c.key) << int(c.setting);
}

// Builds a LocalDateTime from its parts, with the time of day defaulting to midnight.
LocalDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  LocalDateTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s; t.millisecond = ms;
  return t;
}

// AgentSecondsOf counts 86400 seconds per day from day zero, the first row. The 1900 row sits 61
// days in because that year has no leap day. Milliseconds round half up: 499 rounds down, while
// 500 rounds up, even across midnight or below zero, where -0.5 s becomes 0.
TEST(AgentSeconds, FromLocalDateTime) {
  struct Case { LocalDateTime t; int64_t seconds; };
  const Case cases[] = {
      {At(1899, 12, 30), 0},
      {At(1899, 12, 31), 86400},
      {At(1900, 1, 1), 2 * 86400},
      {At(1900, 3, 1), 61 * 86400},  // 1900 has no 29 February
      {At(2000, 2, 29), 36585LL * 86400},
      {At(2002, 12, 6, 14, 5, 9), 37596LL * 86400 + 14 * 3600 + 5 * 60 + 9},
      {At(2002, 12, 6, 14, 5, 9, 499), 37596LL * 86400 + 50709},
      {At(2002, 12, 6, 14, 5, 9, 500), 37596LL * 86400 + 50710},
      {At(2002, 12, 6, 23, 59, 59, 999), 37597LL * 86400},
      {At(1899, 12, 29, 23, 59, 59), -1},
      {At(1899, 12, 29, 23, 59, 59, 500), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AgentSecondsOf(c.t), c.seconds)
        << c.t.year << "-" << c.t.month << "-" << c.t.day << " " << c.t.hour << ":" << c.t.minute;
}

// The readable form is DD-MON-YYYY HH:MM:SS with upper-case English month abbreviations. Values
// outside years 1 to 9999 give empty text rather than a wrapped date, and INT64 extremes must not
// overflow.
TEST(AgentSeconds, ReadableForm) {
  struct Case { int64_t seconds; const char* text; };
  const Case cases[] = {
      {37596LL * 86400 + 50709, "06-DEC-2002 14:05:09"},
      {0, "30-DEC-1899 00:00:00"},
      {-1, "29-DEC-1899 23:59:59"},
      {86399, "30-DEC-1899 23:59:59"},
      {AgentSecondsOf(At(2024, 1, 1)), "01-JAN-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 2, 29, 12)), "29-FEB-2024 12:00:00"},
      {AgentSecondsOf(At(2024, 3, 2)), "02-MAR-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 4, 3)), "03-APR-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 5, 4)), "04-MAY-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 6, 5)), "05-JUN-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 7, 6)), "06-JUL-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 8, 7)), "07-AUG-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 9, 8)), "08-SEP-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 10, 9)), "09-OCT-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 11, 10)), "10-NOV-2024 00:00:00"},
      {AgentSecondsOf(At(2024, 12, 31, 23, 59, 59)), "31-DEC-2024 23:59:59"},
      {AgentSecondsOf(At(1, 1, 1)), "01-JAN-0001 00:00:00"},
      {AgentSecondsOf(At(9999, 12, 31, 23, 59, 59)), "31-DEC-9999 23:59:59"},
      // Outside four-digit years there is no readable form.
      {AgentSecondsOf(At(1, 1, 1)) - 1, ""},
      {AgentSecondsOf(At(9999, 12, 31, 23, 59, 59)) + 1, ""},
      {INT64_MAX, ""},
      {INT64_MIN, ""},
      // A 32-bit value sign-extended, as a request writes it.
      {INT32_MIN, "11-DEC-1831 20:45:52"},
  };
  // The rows at the ends of the 64-bit range check that out-of-range values come back as empty
  // text.
  for (const Case& c : cases) EXPECT_EQ(AgentSecondsText(c.seconds), c.text) << c.seconds;
  // AgentDateText gives only the date part, in the form that the test-mode check compares against.
  EXPECT_EQ(AgentDateText(At(2002, 12, 6, 14, 5, 9)), "06-DEC-2002");
}

// Converting seconds to a date and back must be exact over the whole four-digit calendar.
TEST(AgentSeconds, RoundTripOverTheCalendar) {
  const int64_t first = AgentSecondsOf(At(1, 1, 1));
  const int64_t last = AgentSecondsOf(At(9999, 12, 31, 23, 59, 59));
  int checked = 0;
  // The step of 7777790 seconds is not a whole number of days, so the time of day varies. About
  // 3.16e11 seconds spread over that step gives roughly 40,000 checks.
  for (int64_t s = first; s <= last; s += 7777777 + 13) {
    LocalDateTime t;
    ASSERT_TRUE(DateTimeOfAgentSeconds(s, &t)) << s;
    ASSERT_EQ(AgentSecondsOf(t), s) << AgentSecondsText(s);
    ++checked;
  }
  // A minimum count guards against the loop ending early, for example through a wrong first or
  // last value.
  EXPECT_GT(checked, 30000);
}

struct FakeRegistry : TestModeSource {
  TestModeValues values;
  std::string today = "06-DEC-2002";
  int reads = 0;
  // The read counter lets the tests tell a real read apart from a result kept from an earlier
  // call.
  TestModeValues Read() override {
    ++reads;
    return values;
  }
  std::string Today() override { return today; }
};

// Test mode is on only when the mode is exactly "1" and the stored date equals today's text
// exactly, case and blanks included. Without a known date, test mode stays off.
TEST(AgentTestMode, OnlyForModeOneOnTodaysDate) {
  // Yesterday, as the agent would compute it across a month and a leap day.
  const std::string today = AgentDateText(At(2024, 3, 1));
  LocalDateTime y;
  // Yesterday is worked out by stepping back 86400 seconds and converting the result to a date,
  // which crosses a month end and a leap day.
  ASSERT_TRUE(DateTimeOfAgentSeconds(AgentSecondsOf(At(2024, 3, 1)) - 86400, &y));
  const std::string yesterday = AgentDateText(y);
  ASSERT_EQ(yesterday, "29-FEB-2024");
  struct Case { const char* mode; std::string date; bool on; };
  const Case cases[] = {
      {"1", today, true},
      {"1", yesterday, false},
      {"1", "01-MAR-2025", false},
      {"1", "01-mar-2024", false},  // case-sensitive
      {"1", "01-MAR-2024 ", false},
      {"1", "", false},
      {"0", today, false},
      {"", today, false},
      {"yes", today, false},
      {"01", today, false},
      {"1 ", today, false},
  };
  for (const Case& c : cases) {
    TestModeValues v;
    v.mode = c.mode;
    v.date = c.date;
    EXPECT_EQ(TestModeOn(v, today), c.on) << c.mode << " " << c.date;
  }
  TestModeValues v;
  v.mode = "1";
  EXPECT_FALSE(TestModeOn(v, "")) << "no date known: off";
}

// The registry is read only when forced or when more than 30000 ticks have passed since the last
// call. Every call, whether it reads or not, records its tick, so a steady stream of calls keeps
// postponing the read.
TEST(AgentTestMode, ReadWindowOfThirtySeconds) {
  struct Case { bool force; uint32_t now; bool reg_on; bool reads; bool result; };
  // The registry's answer changes between calls; a call that does not read
  // keeps the previous result.
  const Case steps[] = {
      {false, 10000, true, false, false},   // 10000 is not above 0 + 30000
      {true, 10000, true, true, true},      // forced
      {false, 39999, false, false, true},   // within 30 s: no read
      {false, 69999, false, false, true},   // each call restarts the window
      {false, 99999, false, false, true},   // exactly 30 s later: still no read
      {false, 130000, false, true, false},  // more than 30 s
      {false, 130001, true, false, false},
      {true, 130002, true, true, true},     // forced always reads
  };
  // TestModeState carries the last tick, the last result and the URL from one call to the next.
  TestModeState state;
  FakeRegistry reg;
  reg.values.date = reg.today;
  reg.values.url = "http://test.example/";
  int step = 0;
  for (const Case& c : steps) {
    reg.values.mode = c.reg_on ? "1" : "0";
    const int before = reg.reads;
    // On a call that skips the read, the previous result is returned even though the registry's
    // answer has changed since.
    EXPECT_EQ(CheckTestModeWith(state, c.force, c.now, reg), c.result) << "step " << step;
    EXPECT_EQ(reg.reads > before, c.reads) << "step " << step;
    // The last tick is updated on every call, not only on calls that read.
    EXPECT_EQ(state.last_tick, c.now) << "step " << step;
    ++step;
  }
  // The URL is the one from the most recent read.
  EXPECT_EQ(state.url, "http://test.example/");
}

// Every read copies the URL into the state, whatever the mode. An empty URL replaces the old one.
TEST(AgentTestMode, UrlFollowsEveryRead) {
  TestModeState state;
  FakeRegistry reg;
  reg.values.url = "http://a/";
  // Empty mode text is not "1", so the result is false.
  EXPECT_FALSE(CheckTestModeWith(state, true, 5, reg)) << "TestMode defaults to off";
  EXPECT_EQ(state.url, "http://a/") << "the URL is kept even when test mode is off";
  reg.values.url = "";
  CheckTestModeWith(state, true, 6, reg);
  EXPECT_EQ(state.url, "");
}

// Due means forced, or now > last + 30000 with the sum taken in 32 bits. For last = 0xFFFFFFF0 the
// sum wraps to 29984, so a now of 16 is not due and a now of 29985 is.
TEST(AgentTestMode, DueRuleWrapsLikeTheTickCount) {
  struct Case { bool force; uint32_t now, last; bool due; };
  const Case cases[] = {
      {false, 30000, 0, false},
      {false, 30001, 0, true},
      {true, 0, 0, true},
      {false, 0xFFFFFFFFu, 0xFFFF0000u, true},
      // last + 30000 wraps past zero: compared as the wrapped sum.
      {false, 0x10, 0xFFFFFFF0u, false},
      {false, 29985, 0xFFFFFFF0u, true},
  };
  // A last of 0xFFFF0000 plus 30000 gives 0xFFFF7530 with no wrap, so 0xFFFFFFFF is due.
  for (const Case& c : cases)
    EXPECT_EQ(TestModeReadDue(c.force, c.now, c.last), c.due) << c.now << " " << c.last;
}

}  // namespace
}  // namespace au
