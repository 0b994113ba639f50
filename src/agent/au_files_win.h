// The agent's update information files on Win32: the files of the running
// executable, one typed read per key, the writes of the settings file, the
// override slots and the test mode read from the registry. Every read sees
// the file as it is now: a value is read from the file again whenever the
// file changed since (inireg::CachedIniReader); missing files and keys give
// the defaults of au_files.h.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "agent/au_files.h"
#include "sys/inireg_win.h"

namespace au {

// ---- Files of the running executable ----

// The running executable's folder, ending in "\".
std::string AgentFolder();
// From web block item 1 of the executable's own package, read once.
std::string InfoFileName();
std::string OriginalFileName();
std::string InfoFilePath();
std::string OriginalFilePath();
AgentPaths RunningAgentPaths();

// The two INI files of one agent folder through the INI module, read
// through `reader` (the process's by default); its writes make the reader
// forget the file.
class IniFileStore : public IniStore {
 public:
  explicit IniFileStore(AgentPaths paths,
                        inireg::CachedIniReader& reader = inireg::ProcessIniReader())
      : paths_(std::move(paths)), reader_(reader) {}
  std::string Read(AgentFile file, const std::string& section, const std::string& key,
                   const std::string& def) override;
  bool Write(AgentFile file, const std::string& section, const std::string& key,
             const std::string& value) override;
  const AgentPaths& paths() const { return paths_; }

 private:
  AgentPaths paths_;
  inireg::CachedIniReader& reader_;
};

// The running agent's two files as they are now, read through the process's
// override slots; made anew for each use.
class RunningSettings {
 public:
  RunningSettings() : store_(RunningAgentPaths()), settings_(store_, ProcessOverrides()) {}
  const AgentSettings& get() const { return settings_; }

 private:
  IniFileStore store_;
  AgentSettings settings_;
};

// ---- Settings file [OriginalSetup] ----
int64_t ProbeSecondsInterval();
int64_t ProbeSecondsLast();
int64_t ReAskSecondsInterval();
int64_t ReAskSecondsLast();
int32_t VersionOriginal();
int32_t OriginalStamp();
std::string OriginalProgramName();
// [Directories]
std::string TargetDir();
std::string SharedDir();
std::string AuxiliaryDir();
// [UnInstall]
std::string StartUpLink();
std::string CheckforNewUpdateLink();
// [MsgBox]
std::string MsgBoxBtnText();
std::string MsgBoxErrorTitle();
std::string MsgBoxConfirmTitle();
std::string MsgBoxAttentionTitle();
int32_t MsgBoxCharSet();
std::string MsgBoxFontName();
int32_t MsgBoxFontSize();
// [AutoUpdate] "s1".."s35"; def when missing or empty.
std::string GetAUString(const std::string& key, const std::string& def);
// The same with the built-in default (AUStringDefault).
std::string GetAUString(const std::string& key);

// ---- Information file [NewSetup] ----
std::string DownloadURL_UPDATE();
std::string NameOfUpdateFile();
int32_t SizeOfUpdateFile();
// The seven flags with an override slot: answered by the slot unless it is 255.
bool RequestConfirmationBeforeDownload();
bool RequestConfirmationBeforeDownloadForce();
bool RequestConfirmationBeforeInstall();
bool RequestConfirmationBeforeInstallForce();
bool BackgroundUpdate();
bool RestartProcess();
bool InformFinish();
std::string ShutDownMethod();
std::string RunningProcess();
std::string NewProgramName();
int32_t VersionNew();
int32_t NewStamp();
std::string ValidVersions();
bool RemoveStartUpShortcut();
bool RemoveCheckForNewUpdateShortcut();
// [General]
int64_t AutoInform();
// [AutoInform]
std::string DownloadURL_INFORM();
std::string NameOfInformFile();
int32_t SizeOfInformFile();
int32_t AutoInformW();
int32_t AutoInformH();

// Override slot 0: put the check question before each probe.
bool AskBeforeProbe();

// ---- Writes of the settings file (failures are ignored by the agent) ----
bool WriteProbeSecondsInterval(int64_t seconds);
bool WriteReAskSecondsInterval(int64_t seconds);
// With the readable "__" twin.
bool WriteProbeSecondsLast(int64_t agent_seconds);
bool WriteReAskSecondsLast(int64_t agent_seconds);
// Sign-extended from the low 32 bits.
bool WriteVersionOriginal(int64_t version);
bool WriteOriginalStamp(int64_t stamp);

// The current local time in agent seconds.
int64_t AgentSecondsNow();
std::string AgentSecondsNowText();

// ---- Test mode ----

// Reads the three registry values when forced or when the last read is more
// than 30 seconds ago; returns TestModeActive.
bool CheckTestMode(bool force);
// The state of the last CheckTestMode.
bool TestModeActive();
std::string TestModeURLValue();

// ---- Requests of the main window ----

// Override slot 0..5 := value (other slots are not reachable by request).
void SetTransientOverride(int slot, uint8_t value);
// All eight slots from an override list ("|255|1|...|", as the agent's
// restart hands it on); items that are missing or not numbers leave their
// slot alone.
void ApplyTransientOverrides(const std::string& list);
// The setting with its type applied (the window answers its low 32 bits).
int64_t ReadAgentSetting(AgentSetting setting);
// value is written sign-extended; VersionNew (information file) is read
// only and left alone.
void WriteAgentSetting(AgentSetting setting, int64_t value);

}  // namespace au
