// The information-file editor: reads as the agent's profile reads see the
// file, and edits that leave every other byte of the author's file alone.
#include "ini_text.h"

#include <gtest/gtest.h>

namespace initext {
namespace {

const char kAuthorFile[] =
    "; offer of MyApp\r\n"
    "[NewSetup]\r\n"
    "  VersionNew = 101 \r\n"
    "stamp=4\r\n"
    "Quoted=\"a b\"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "; VersionNew=999\r\n"
    "Custom=keep me ; not a comment\r\n"
    "\r\n"
    "; about [General]\r\n"
    "[General]\r\n"
    "AutoInform=0\r\n"
    "[newsetup]\r\n"
    "VersionNew=555\r\n"
    "Late=only here\r\n";

TEST(IniText, ReadsAsTheProfileFunctionsDo) {
  const IniText ini(kAuthorFile);
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"NewSetup", "VersionNew", "101"},         // blanks around key and value dropped
      {"NEWSETUP", "versionnew", "101"},         // names without regard to case
      {"NewSetup", "Stamp", "4"},
      {"NewSetup", "Quoted", "a b"},             // one pair of quotes removed
      {"NewSetup", "Single", "x"},
      {"NewSetup", "Empty", "<def>"},            // empty reads as the default
      {"NewSetup", "NoEquals", "<def>"},
      {"NewSetup", "Custom", "keep me ; not a comment"},
      {"NewSetup", "; VersionNew", "<def>"},     // a comment line is no key
      {"NewSetup", "Late", "<def>"},             // only the first section of a name counts
      {"General", "AutoInform", "0"},
      {"Missing", "VersionNew", "<def>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.Get(c.section, c.key, "<def>"), c.want) << c.section << " " << c.key;
}

TEST(IniText, UntouchedFileKeepsItsBytes) {
  EXPECT_EQ(IniText(kAuthorFile).Bytes(), kAuthorFile);
  // Other line ends come out as CR LF; the last line gets one.
  EXPECT_EQ(IniText("[A]\nx=1\rY=2").Bytes(), "[A]\r\nx=1\r\nY=2\r\n");
  EXPECT_EQ(IniText("").Bytes(), "");
}

TEST(IniText, SetChangesOnlyTheLineOfItsKey) {
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    const char* from;  // this text of the author's file ...
    const char* to;    // ... becomes this, and nothing else changes
  } cases[] = {
      {"in place, author's spelling", "NewSetup", "VERSIONNEW", "102", "  VersionNew = 101 \r\n",
       "VersionNew=102\r\n"},
      {"quoted value", "NewSetup", "Quoted", "c", "Quoted=\"a b\"\r\n", "Quoted=c\r\n"},
      {"new key after the section's last key", "NewSetup", "RolloutPercent", "30",
       "Custom=keep me ; not a comment\r\n",
       "Custom=keep me ; not a comment\r\nRolloutPercent=30\r\n"},
      {"new key in a short section", "General", "Extra", "1", "AutoInform=0\r\n",
       "AutoInform=0\r\nExtra=1\r\n"},
      {"new section at the end", "AutoInform", "NameOfInformFile", "a.inform",
       "Late=only here\r\n", "Late=only here\r\n\r\n[AutoInform]\r\nNameOfInformFile=a.inform\r\n"},
  };
  for (const Case& c : cases) {
    IniText ini(kAuthorFile);
    std::string error;
    ASSERT_TRUE(ini.Set(c.section, c.key, c.value, &error)) << c.name << ": " << error;
    std::string want = kAuthorFile;
    const size_t at = want.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    want.replace(at, std::string(c.from).size(), c.to);
    EXPECT_EQ(ini.Bytes(), want) << c.name;
    EXPECT_EQ(ini.Get(c.section, c.key), c.value) << c.name;
  }
}

TEST(IniText, SetRefusesWhatWouldReadBackOtherwise) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    const char* fault;
  } cases[] = {
      {"NewSetup", "RunningProcess", "a\r\nVersionNew=9", "read back differently"},  // line end
      {"NewSetup", "ShutDownMethod", " Using WM_CLOSE", "read back differently"},    // blanks
      {"NewSetup", "ProgramName", "\"x\"", "read back differently"},                // quotes
      {"NewSetup", "a=b", "1", "not a key name"},
      {"NewSetup", ";x", "1", "not a key name"},
      {"", "x", "1", "not a section name"},
      {"a]b", "x", "1", "not a section name"},
  };
  for (const Case& c : cases) {
    IniText ini(kAuthorFile);
    std::string error;
    EXPECT_FALSE(ini.Set(c.section, c.key, c.value, &error)) << c.key;
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    EXPECT_EQ(ini.Bytes(), kAuthorFile) << c.key;
  }
}

TEST(IniTextStore, AgentSettingsReadThroughIt) {
  IniTextStore store;
  store.info = IniText("[NewSetup]\r\nVersionNew=102\r\nRequestConfirmationBeforeDownload=1\r\n");
  store.original = IniText("[OriginalSetup]\r\nVersionOriginal=101\r\n");
  au::TransientOverrides overrides;
  au::AgentSettings settings(store, overrides);
  EXPECT_EQ(settings.Number(au::Key::kVersionNew), 102);
  EXPECT_EQ(settings.Number(au::Key::kVersionOriginal), 101);
  EXPECT_TRUE(settings.Flag(au::Key::kRequestConfirmationBeforeDownload));
  EXPECT_EQ(settings.Number(au::Key::kRolloutPercent), 100);  // absent: the key's default
  ASSERT_TRUE(settings.Write(au::Key::kRolloutBucket, 42));
  EXPECT_EQ(store.original.Get("OriginalSetup", "RolloutBucket"), "42");
}

}  // namespace
}  // namespace initext
