// The agent's update information files, the parts that need no Windows.
//
// Everything the agent knows lives in two INI files beside the running
// executable (the settings file ".original", written by the installation
// engine and by the agent; the information file ".INFO", downloaded and only
// read) and in three test-mode registry values. Here: the file names, the
// table of keys with their types and defaults, the typed reads and the writes
// over a small INI store interface, agent seconds and their readable form,
// the override slots and the test-mode decision. The Win32 side
// (au_files_win.h) supplies the real store, clock and registry.
#pragma once
#include <cstdint>
#include <string>

namespace au {

// ---- File names ----

struct AgentPaths {
  std::string folder;         // AgentFolder: the executable's folder, ending in "\"
  std::string info_name;      // InfoFileName
  std::string original_name;  // OriginalFileName
  std::string InfoPath() const { return folder + info_name; }
  std::string OriginalPath() const { return folder + original_name; }
};

// The names for an executable path and web block item 1: the folder is the
// path up to and including its last "\" (empty when it has none); the
// information file is the item's file-name part; the settings file is that
// name cut at its first "." plus ".original" ("a.b.INFO" -> "a.original",
// ".x" -> ".original", "" -> ".original").
AgentPaths AgentPathsFor(const std::string& exe_path, const std::string& web_item1);

// ---- Keys ----

enum class AgentFile { kOriginal, kInfo };

enum class KeyType {
  kText,
  kInt64,  // decimal text, default when missing or not a number
  kInt32,  // the same, then only the low 32 bits, signed
  kFlag,   // true exactly for the text "1"
};

// Every key of both files except the [AutoUpdate] texts (GetAUString).
enum class Key {
  // settings file, [OriginalSetup]
  kProbeSecondsInterval,
  kProbeSecondsLast,
  kProbeSecondsLastText,  // "__ProbeSecondsLast", readable twin, never read by the agent
  kReAskSecondsInterval,
  kReAskSecondsLast,
  kReAskSecondsLastText,  // "__ReAskSecondsLast"
  kVersionOriginal,
  kOriginalStamp,
  kOriginalProgramName,
  kRolloutBucket,  // this installation's place in a staged rollout, 0..99, drawn once
  // [Directories]
  kTargetDir,
  kSharedDir,
  kAuxiliaryDir,
  // [UnInstall]
  kStartUpLink,
  kCheckforNewUpdateLink,
  // [MsgBox]
  kMsgBoxBtnText,
  kMsgBoxError,
  kMsgBoxConfirm,
  kMsgBoxAttention,
  kMsgBoxCharSet,
  kMsgBoxFontName,
  kMsgBoxFontSize,
  // information file, [NewSetup]
  kDownloadURL_UPDATE,
  kNameOfUpdateFile,
  kSizeOfUpdateFile,
  kRequestConfirmationBeforeDownload,
  kRequestConfirmationBeforeDownloadForce,
  kRequestConfirmationBeforeInstall,
  kRequestConfirmationBeforeInstallForce,
  kBackgroundUpdate,
  kShutDownMethod,
  kRestartProcess,
  kInformFinish,
  kRunningProcess,
  kNewProgramName,
  kVersionNew,
  kNewStamp,
  kValidVersions,
  kRemoveStartUpShortcut,
  kRemoveCheckForNewUpdateShortcut,
  kRolloutPercent,       // share of installations the offer reaches; absent = 100, 0 = paused
  kSha256OfUpdateFile,   // hex SHA-256 of the offered update setup; empty = not bound
  // [General]
  kAutoInform,
  // [AutoInform]
  kDownloadURL_INFORM,
  kNameOfInformFile,
  kSizeOfInformFile,
  kAutoInformW,
  kAutoInformH,
  kSha256OfInformFile,   // hex SHA-256 of the offered inform file; empty = not bound
  kCount
};
constexpr int kKeyCount = static_cast<int>(Key::kCount);

// Override slots (the order of the "/TRANSIENT=" list).
constexpr int kSlotAskBeforeProbe = 0;
constexpr int kNoSlot = -1;

struct KeyInfo {
  Key key;
  AgentFile file;
  const char* section;
  const char* name;
  KeyType type;
  const char* def;  // as text: the INI read's default
  int slot;         // override slot 1..7 of a flag, kNoSlot otherwise
  bool time_key;    // written with its readable "__" twin
};

// The table entry of a key (the entry of kProbeSecondsInterval for a value
// out of range).
const KeyInfo& KeyInfoOf(Key key);
// Section name of the agent's message texts.
constexpr const char kAutoUpdateSection[] = "AutoUpdate";
// Built-in default of an [AutoUpdate] text ("s3" -> "File Download
// Aborted!"); empty for every key without one.
std::string AUStringDefault(const std::string& key);
constexpr int kAUStringCount = 35;  // "s1".."s35"

// The value of a key of the given type from the text the INI read gave
// (already the default's text when the key was missing or empty). Integers
// fall back to def when the text is not a decimal number; 32-bit ones keep
// the low 32 bits, sign-extended ("2147483648" -> -2147483648); a flag is 1
// exactly for "1"; a text key gives the text parsed as a 64-bit integer (0
// when it is none), so every key has a number.
int64_t TypedNumber(KeyType type, const std::string& text, const std::string& def);
inline bool FlagText(const std::string& text) { return text == "1"; }

// ---- Agent seconds ----

struct LocalDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Local date and time as days since 30 Dec 1899 00:00 times 86400, rounded to
// the nearest second (half a second rounds up).
int64_t AgentSecondsOf(const LocalDateTime& t);
// The instant of agent seconds (millisecond 0); false outside the years
// 1..9999. Times before 1899 count backwards linearly (-1 is 29 Dec 1899
// 23:59:59).
bool DateTimeOfAgentSeconds(int64_t seconds, LocalDateTime* t);
// "06-DEC-2002 14:05:09"; empty outside the years 1..9999.
std::string AgentSecondsText(int64_t seconds);
// "06-DEC-2002": the date part of the readable form.
std::string AgentDateText(const LocalDateTime& t);

// ---- Override slots ----

// Eight bytes that take precedence over flag keys of the information file:
// 255 = read the file; for slots 1..7 any other value means true exactly
// when it is 1. Slot 0 (AskBeforeProbe) backs no key.
class TransientOverrides {
 public:
  static constexpr int kSlots = 8;
  static constexpr uint8_t kUseFile = 255;

  TransientOverrides() { Reset(); }
  void Reset();
  // kUseFile for a slot out of range.
  uint8_t Get(int slot) const;
  // Slots out of range are ignored.
  void Set(int slot, uint8_t value);
  // "|255|1|255|255|0|255|255|255|".
  std::string Text() const;
  // Items in slot order from a self-delimited list; an item that is missing
  // or not a decimal integer leaves its slot alone; a number keeps its low
  // byte. Items after the eighth are ignored.
  void SetFromText(const std::string& text);

 private:
  uint8_t slot_[kSlots];
};

// The process-wide overrides (all 255 at start).
TransientOverrides& ProcessOverrides();

// ---- Typed reads and writes over an INI store ----

// The two files of one agent folder, as INI reads and writes. Read gives def
// when the key is missing or empty.
class IniStore {
 public:
  virtual ~IniStore() = default;
  virtual std::string Read(AgentFile file, const std::string& section, const std::string& key,
                           const std::string& def) = 0;
  virtual bool Write(AgentFile file, const std::string& section, const std::string& key,
                     const std::string& value) = 0;
};

// Every read goes to the store (no cache), with the key's type and default.
class AgentSettings {
 public:
  AgentSettings(IniStore& store, const TransientOverrides& overrides)
      : store_(store), overrides_(overrides) {}

  // The text as read (the default's text when missing or empty).
  std::string Text(Key key) const;
  // The key's type applied (see TypedNumber); a flag key goes through its
  // override slot as Flag does.
  int64_t Number(Key key) const;
  // A flag key with an override slot other than 255 is answered by the slot
  // (true for 1) without reading the file; otherwise the text is "1".
  bool Flag(Key key) const;
  // The [AutoUpdate] text key, def when missing or empty.
  std::string AUString(const std::string& key, const std::string& def) const;

  // Integer keys of the settings file only (false for any other): the
  // decimal value, 32-bit keys sign-extended from their low 32 bits; a time
  // key also writes its readable twin. True when every write succeeded.
  bool Write(Key key, int64_t value) const;

 private:
  IniStore& store_;
  const TransientOverrides& overrides_;
};

// ---- Requests of the main window ----

// The agent's settings reachable by numbered requests.
enum class AgentSetting {
  kVersionOriginal,       // [OriginalSetup] VersionOriginal of ".original"
  kVersionNew,            // [NewSetup] VersionNew of ".INFO" (read only)
  kProbeSecondsInterval,  // [OriginalSetup]
  kReAskSecondsInterval,
  kProbeSecondsLast,      // written with its readable twin
  kReAskSecondsLast,
};
Key KeyOfSetting(AgentSetting setting);

// ---- Test mode ----

// The registry values as text (defaults "0", "", "").
struct TestModeValues {
  std::string mode = "0";
  std::string date;
  std::string url;
};

class TestModeSource {
 public:
  virtual ~TestModeSource() = default;
  virtual TestModeValues Read() = 0;
  // Today's local date in the form of AgentDateText.
  virtual std::string Today() = 0;
};

struct TestModeState {
  bool active = false;  // TestModeActive
  std::string url;      // TestModeURLValue
  uint32_t last_tick = 0;
};

constexpr uint32_t kTestModeRereadMs = 30000;
// Forced, or the tick count above last + 30000 (unsigned, wrapping).
bool TestModeReadDue(bool force, uint32_t now_tick, uint32_t last_tick);
// Mode exactly "1" and the date exactly today's (case-sensitive).
bool TestModeOn(const TestModeValues& values, const std::string& today);
// Reads the source when due, always stores now_tick (so frequent unforced
// calls keep postponing the read) and returns the active state.
bool CheckTestModeWith(TestModeState& state, bool force, uint32_t now_tick,
                       TestModeSource& source);
// The process-wide state.
TestModeState& ProcessTestMode();

// Registry key of the test-mode values.
constexpr const char kTestModeKey[] = "HKEY_CURRENT_USER\\Software\\Delvanor\\Tarsen\\AutoUpdate";

}  // namespace au
