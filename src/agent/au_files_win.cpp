/*
 * Reads and writes the running agent's two INI files, and holds the Win32 parts of its test mode
 * and override requests. The executable's own path and package item are read once into a
 * function-local static. Every other call builds fresh AgentPaths from them and wraps those paths
 * in an IniFileStore over the process-wide cached reader. It then hands that store, with the
 * process override slots, to AgentSettings, which does the typed lookups. Each accessor therefore
 * sees the files as they are now, while the reader's cache serves repeated reads of an unchanged
 * file. Test-mode values come from the registry through RegistryTestMode, and local time feeds
 * both agent seconds and the date that test mode compares against.
 */
#include "agent/au_files_win.h"

#include <windows.h>

#include "package/pack_x.h"
#include "sys/files_win.h"
#include "sys/inireg_win.h"
#include "sys/kdebug.h"
#include "ui/sub.h"

namespace au {

namespace {

// The package of a running executable cannot change under it: its path and
// web block item 1 are read from it once.
struct OwnPackageNames {
  std::string exe;
  std::string web_item1;
};

const OwnPackageNames& OwnNames() {
  // A function-local static is initialized once, on the first call, and C++11 makes that
  // initialization thread-safe, so later calls never touch the file again.
  static const OwnPackageNames names = [] {
    OwnPackageNames n;
    n.exe = files::OwnPath(false);
    // When the executable carries no package, as with the test program, this item comes out empty
    // and so does the information file name.
    n.web_item1 = SUB::Item(TGFileInfo(n.exe).WebBlock(), 1);
    return n;
  }();
  return names;
}

}  // namespace

AgentPaths RunningAgentPaths() {
  const OwnPackageNames& own = OwnNames();
  // The paths are derived anew on each call from the cached names, so OwnNames is the only path
  // state kept.
  return AgentPathsFor(own.exe, own.web_item1);
}

std::string AgentFolder() { return RunningAgentPaths().folder; }
std::string InfoFileName() { return RunningAgentPaths().info_name; }
std::string OriginalFileName() { return RunningAgentPaths().original_name; }
std::string InfoFilePath() { return RunningAgentPaths().InfoPath(); }
std::string OriginalFilePath() { return RunningAgentPaths().OriginalPath(); }

std::string IniFileStore::Read(AgentFile file, const std::string& section,
                               const std::string& key, const std::string& def) {
  // kInfo selects the information file, and any other AgentFile value falls to the settings
  // (original) file.
  const std::string path = file == AgentFile::kInfo ? paths_.InfoPath() : paths_.OriginalPath();
  return reader_.Read(path, section, key, def);
}

bool IniFileStore::Write(AgentFile file, const std::string& section, const std::string& key,
                         const std::string& value) {
  const std::string path = file == AgentFile::kInfo ? paths_.InfoPath() : paths_.OriginalPath();
  const bool written = inireg::WriteIniString(path, section, key, value);
  // Dropping the cached copy makes the next read go to the file, even when the write leaves the
  // file's size and time as they were. This happens whether or not the write succeeded.
  reader_.Forget(path);
  return written;
}

namespace {

// Both files of the running executable with the process's override slots,
// found anew for every read.
class Running {
 public:
  // settings_ is given store_ in its constructor. This works only because store_ is declared, and
  // so built, first; swapping the two fields would hand AgentSettings an unbuilt store.
  Running() : store_(RunningAgentPaths()), settings_(store_, ProcessOverrides()) {}
  const AgentSettings& settings() const { return settings_; }

 private:
  IniFileStore store_;
  AgentSettings settings_;
};

// Each helper builds a new Running per call, so no settings object outlives the call; caching
// lives only in the process reader.
std::string Text(Key k) { return Running().settings().Text(k); }
int64_t Number(Key k) { return Running().settings().Number(k); }
// The cast keeps the low 32 bits, so a stored 4294967297 reads as 1 and 2147483648 reads as
// INT32_MIN.
int32_t Number32(Key k) { return static_cast<int32_t>(Running().settings().Number(k)); }
bool Flag(Key k) { return Running().settings().Flag(k); }
bool Write(Key k, int64_t v) { return Running().settings().Write(k, v); }

}  // namespace

int64_t ProbeSecondsInterval() { return Number(Key::kProbeSecondsInterval); }
int64_t ProbeSecondsLast() { return Number(Key::kProbeSecondsLast); }
int64_t ReAskSecondsInterval() { return Number(Key::kReAskSecondsInterval); }
int64_t ReAskSecondsLast() { return Number(Key::kReAskSecondsLast); }
int32_t VersionOriginal() { return Number32(Key::kVersionOriginal); }
int32_t OriginalStamp() { return Number32(Key::kOriginalStamp); }
std::string OriginalProgramName() { return Text(Key::kOriginalProgramName); }
std::string TargetDir() { return Text(Key::kTargetDir); }
std::string SharedDir() { return Text(Key::kSharedDir); }
std::string AuxiliaryDir() { return Text(Key::kAuxiliaryDir); }
std::string StartUpLink() { return Text(Key::kStartUpLink); }
std::string CheckforNewUpdateLink() { return Text(Key::kCheckforNewUpdateLink); }
std::string MsgBoxBtnText() { return Text(Key::kMsgBoxBtnText); }
std::string MsgBoxErrorTitle() { return Text(Key::kMsgBoxError); }
std::string MsgBoxConfirmTitle() { return Text(Key::kMsgBoxConfirm); }
std::string MsgBoxAttentionTitle() { return Text(Key::kMsgBoxAttention); }
int32_t MsgBoxCharSet() { return Number32(Key::kMsgBoxCharSet); }
std::string MsgBoxFontName() { return Text(Key::kMsgBoxFontName); }
int32_t MsgBoxFontSize() { return Number32(Key::kMsgBoxFontSize); }

std::string GetAUString(const std::string& key, const std::string& def) {
  return Running().settings().AUString(key, def);
}
// Falls back to the built-in text for this key instead of a caller-supplied default.
std::string GetAUString(const std::string& key) { return GetAUString(key, AUStringDefault(key)); }

std::string DownloadURL_UPDATE() { return Text(Key::kDownloadURL_UPDATE); }
std::string NameOfUpdateFile() { return Text(Key::kNameOfUpdateFile); }
int32_t SizeOfUpdateFile() { return Number32(Key::kSizeOfUpdateFile); }
bool RequestConfirmationBeforeDownload() { return Flag(Key::kRequestConfirmationBeforeDownload); }
bool RequestConfirmationBeforeDownloadForce() {
  return Flag(Key::kRequestConfirmationBeforeDownloadForce);
}
bool RequestConfirmationBeforeInstall() { return Flag(Key::kRequestConfirmationBeforeInstall); }
bool RequestConfirmationBeforeInstallForce() {
  return Flag(Key::kRequestConfirmationBeforeInstallForce);
}
bool BackgroundUpdate() { return Flag(Key::kBackgroundUpdate); }
bool RestartProcess() { return Flag(Key::kRestartProcess); }
bool InformFinish() { return Flag(Key::kInformFinish); }
std::string ShutDownMethod() { return Text(Key::kShutDownMethod); }
std::string RunningProcess() { return Text(Key::kRunningProcess); }
std::string NewProgramName() { return Text(Key::kNewProgramName); }
int32_t VersionNew() { return Number32(Key::kVersionNew); }
int32_t NewStamp() { return Number32(Key::kNewStamp); }
std::string ValidVersions() { return Text(Key::kValidVersions); }
bool RemoveStartUpShortcut() { return Flag(Key::kRemoveStartUpShortcut); }
bool RemoveCheckForNewUpdateShortcut() { return Flag(Key::kRemoveCheckForNewUpdateShortcut); }
int64_t AutoInform() { return Number(Key::kAutoInform); }
std::string DownloadURL_INFORM() { return Text(Key::kDownloadURL_INFORM); }
std::string NameOfInformFile() { return Text(Key::kNameOfInformFile); }
int32_t SizeOfInformFile() { return Number32(Key::kSizeOfInformFile); }
int32_t AutoInformW() { return Number32(Key::kAutoInformW); }
int32_t AutoInformH() { return Number32(Key::kAutoInformH); }

// Only slot value 1 answers true; 0, 255 or any other value gives false, and no file is read.
bool AskBeforeProbe() { return ProcessOverrides().Get(kSlotAskBeforeProbe) == 1; }

bool WriteProbeSecondsInterval(int64_t s) { return Write(Key::kProbeSecondsInterval, s); }
bool WriteReAskSecondsInterval(int64_t s) { return Write(Key::kReAskSecondsInterval, s); }
bool WriteProbeSecondsLast(int64_t s) { return Write(Key::kProbeSecondsLast, s); }
bool WriteReAskSecondsLast(int64_t s) { return Write(Key::kReAskSecondsLast, s); }
bool WriteVersionOriginal(int64_t v) { return Write(Key::kVersionOriginal, v); }
bool WriteOriginalStamp(int64_t v) { return Write(Key::kOriginalStamp, v); }

namespace {

// Uses local time, not UTC, so agent seconds and test-mode dates follow the machine's clock and
// time zone.
LocalDateTime LocalNow() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  LocalDateTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

class RegistryTestMode : public TestModeSource {
 public:
  TestModeValues Read() override {
    TestModeValues v;
    // Missing values give "0" and empty strings, so an absent key reads as test mode off.
    v.mode = inireg::ReadRegistryString(kTestModeKey, "TestMode", "0");
    v.date = inireg::ReadRegistryString(kTestModeKey, "TestModeDate", "");
    v.url = inireg::ReadRegistryString(kTestModeKey, "TestModeURL", "");
    return v;
  }
  // Gives today's date as agent date text, the same form the tests write into TestModeDate.
  std::string Today() override { return AgentDateText(LocalNow()); }
};

}  // namespace

int64_t AgentSecondsNow() { return AgentSecondsOf(LocalNow()); }
std::string AgentSecondsNowText() { return AgentSecondsText(AgentSecondsNow()); }

bool CheckTestMode(bool force) {
  RegistryTestMode source;
  // GetTickCount supplies the millisecond clock for the reread window. The result is kept in
  // ProcessTestMode, so TestModeActive and TestModeURLValue report the state of the last call.
  return CheckTestModeWith(ProcessTestMode(), force, ::GetTickCount(), source);
}

bool TestModeActive() { return ProcessTestMode().active; }
std::string TestModeURLValue() { return ProcessTestMode().url; }

void SetTransientOverride(int slot, uint8_t value) {
  // Negative slots and slots 6 and 7 are dropped silently, with no trace line written.
  if (slot < 0 || slot > 5) return;
  ProcessOverrides().Set(slot, value);
  // The slots are otherwise seen only in the agent's restart command line.
  WriteTrace("TransientOverrides=" + ProcessOverrides().Text());
}

void ApplyTransientOverrides(const std::string& list) {
  // Unlike SetTransientOverride, this reaches all eight slots.
  ProcessOverrides().SetFromText(list);
  WriteTrace("TransientOverrides=" + ProcessOverrides().Text());
}

int64_t ReadAgentSetting(AgentSetting setting) { return Number(KeyOfSetting(setting)); }

void WriteAgentSetting(AgentSetting setting, int64_t value) {
  // VersionNew lives in the information file, which the agent never writes, so the request is
  // ignored. The result of Write is dropped for every other setting too.
  if (setting == AgentSetting::kVersionNew) return;
  Write(KeyOfSetting(setting), value);
}

}  // namespace au
