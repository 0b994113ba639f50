/*
 * Checks AgentViewText against an in-memory IniStore. MapStore keys values by an I/ or O/ file
 * prefix plus section and key, treats an empty stored value as absent, and counts writes while
 * refusing them. One test checks the note for a folder that takes no file. The other seeds typed
 * keys, an override and a message text, then checks exact lines, section order, the last message
 * text and that nothing was written.
 */
#include "agent/au_view.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace au {
namespace {

// Exact names are enough here; case rules are the INI module's business.
class MapStore : public IniStore {
 public:
  std::string Read(AgentFile file, const std::string& section, const std::string& key,
                   const std::string& def) override {
    auto it = values.find(Id(file, section, key));
    // An empty stored value returns def, so a key set to "" reads as unset, which matches the
    // view's ", default" note.
    return it == values.end() || it->second.empty() ? def : it->second;
  }
  bool Write(AgentFile, const std::string&, const std::string&, const std::string&) override {
    ++writes;
    // Counts the attempt and reports failure, so any write made while building the view shows up
    // in writes.
    return false;
  }
  static std::string Id(AgentFile f, const std::string& s, const std::string& k) {
    return (f == AgentFile::kInfo ? "I/" : "O/") + s + "/" + k;
  }
  std::map<std::string, std::string> values;
  int writes = 0;
};

bool HasLine(const std::string& text, const std::string& line) {
  // Prefixing CR LF lets the first line match as well. Wrapping the line in CR LF on both sides
  // means only whole lines match, never a prefix of a longer line.
  return ("\r\n" + text).find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(AgentView, SaysWhenTheFolderTakesNoFile) {
  MapStore store;
  AgentViewInputs in;
  in.paths = AgentPathsFor("C:\\Program Files\\P\\agent.exe", "P.INFO");
  in.folder_writable = false;
  EXPECT_TRUE(HasLine(AgentViewText(in, store),
                      "AgentFolderWritable=FALSE  ; the agent cannot store an update or replace "
                      "itself here"))
      << AgentViewText(in, store);
}

TEST(AgentView, NamesTestModeAndTypedKeys) {
  MapStore store;
  // 2147483648 is one past the largest 32-bit int, and the expected line shows it read as
  // -2147483648 with the file text noted.
  store.values[MapStore::Id(AgentFile::kOriginal, "OriginalSetup", "VersionOriginal")] = "2147483648";
  store.values[MapStore::Id(AgentFile::kOriginal, "OriginalSetup", "ProbeSecondsInterval")] = "3600";
  store.values[MapStore::Id(AgentFile::kOriginal, "AutoUpdate", "s11")] = "Get <B>PROG_NAME</B>?";
  // A flag whose file holds something other than 1 or 0 reads as FALSE here and is reported as
  // "file: yes".
  store.values[MapStore::Id(AgentFile::kInfo, "NewSetup", "RequestConfirmationBeforeInstall")] = "yes";
  store.values[MapStore::Id(AgentFile::kInfo, "NewSetup", "BackgroundUpdate")] = "1";
  store.values[MapStore::Id(AgentFile::kInfo, "General", "AutoInform")] = "01";
  store.values[MapStore::Id(AgentFile::kInfo, "NewSetup", "RunningProcess")] = "<InstallDir>\\a\tb.exe";
  AgentViewInputs in;
  in.paths = AgentPathsFor("C:\\P\\agent.exe", "Prod.v2.INFO");
  in.original_exists = true;
  in.test_mode = true;
  in.test_mode_url = "http://t/";
  // Slot 3 set to 0 shows as the fourth field of the overrides text and makes BackgroundUpdate
  // FALSE without the file's 1 being read.
  in.overrides.Set(3, 0);
  const std::string v = AgentViewText(in, store);

  const char* lines[] = {
      "AgentFolder=C:\\P\\",
      "AgentFolderWritable=TRUE",
      "InfoFileName=Prod.v2.INFO",
      "InfoFilePath=C:\\P\\Prod.v2.INFO",
      "InfoFile=missing",
      "OriginalFileName=Prod.original",
      "OriginalFilePath=C:\\P\\Prod.original",
      "OriginalFile=found",
      "TestMode=TRUE",
      "TestModeURL=http://t/",
      "TransientOverrides=|255|255|255|0|255|255|255|255|",
      "[OriginalSetup]  ; Prod.original",
      "VersionOriginal=-2147483648  ; 32-bit integer, default 0, file: 2147483648",
      "ProbeSecondsInterval=3600  ; 64-bit integer, default 0",
      "ReAskSecondsInterval=0  ; 64-bit integer, default 0, default",
      "FontSize=8  ; 32-bit integer, default 8, default",
      "BtnText=|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|  ; text, default \"|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|\", default",
      "[AutoUpdate]",
      "s11=Get <B>PROG_NAME</B>?  ; text, default \"\"",
      "s3=File Download Aborted!  ; text, default \"File Download Aborted!\", default",
      "[NewSetup]  ; Prod.v2.INFO",
      "RequestConfirmationBeforeInstall=FALSE  ; flag, default 0, slot 2, file: yes",
      "BackgroundUpdate=FALSE  ; flag, default 0, slot 3 = 0 (file not read)",
      "RemoveStartUpShortcut=FALSE  ; flag, default 0, default",
      "RunningProcess=<InstallDir>\\a\\x09b.exe  ; text, default \"\"",
      "AutoInform=1  ; 64-bit integer, default 0, file: 01",
      "AutoInformW=360  ; 32-bit integer, default 360, default",
  };
  for (const char* l : lines) EXPECT_TRUE(HasLine(v, l)) << l << "\n---\n" << v;
  // Sections in file order, the message texts with the settings file.
  const size_t os = v.find("[OriginalSetup]"), mb = v.find("[MsgBox]"),
               au = v.find("[AutoUpdate]"), ns = v.find("[NewSetup]"), ai = v.find("[AutoInform]");
  EXPECT_LT(os, mb);
  EXPECT_LT(mb, au);
  EXPECT_LT(au, ns);
  EXPECT_LT(ns, ai);
  // s35 present and s36 absent pin the message texts to s1 through s35.
  EXPECT_NE(v.find("\r\ns35="), std::string::npos);
  EXPECT_EQ(v.find("\r\ns36="), std::string::npos);
  EXPECT_EQ(store.writes, 0) << "a view writes nothing";
}

}  // namespace
}  // namespace au
