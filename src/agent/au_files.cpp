/*
 * Turns an executable path and a web-block item into the agent folder and its two file names, and
 * keeps the kKeys table that drives every typed setting. AgentSettings reads each key from the
 * IniStore with the file, section, name and default from its row. Flag keys ask TransientOverrides
 * first, Number applies TypedNumber, and Write stores only integer keys of the settings file, plus
 * a readable "__" twin for time keys. Agent seconds count from 30 Dec 1899 using days-from-civil
 * arithmetic. Test mode rereads its source at most once per 30000 ticks unless forced.
 */
#include "agent/au_files.h"

#include "package/pack_x.h"
#include "sys/inireg.h"
#include "ui/sub.h"

namespace au {

// Example: "C:\\a\\agent.exe" with "P.INFO" gives folder "C:\\a\\", "P.INFO" and "P.original".
AgentPaths AgentPathsFor(const std::string& exe_path, const std::string& web_item1) {
  AgentPaths p;
  const size_t slash = exe_path.find_last_of('\\');
  // Without a backslash the folder stays empty, so InfoPath and OriginalPath become bare names.
  if (slash != std::string::npos) p.folder = exe_path.substr(0, slash + 1);
  p.info_name = PackFileNamePart(web_item1);
  // With no dot, substr(0, npos) keeps the whole name: "PINFO" gives "PINFO.original".
  const size_t dot = p.info_name.find('.');
  p.original_name = p.info_name.substr(0, dot) + ".original";
  return p;
}

namespace {

constexpr const char kOS[] = "OriginalSetup";
constexpr const char kNS[] = "NewSetup";
// A self-delimited list: it begins and ends with "|".
constexpr const char kDefaultButtons[] = "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|";

constexpr AgentFile O = AgentFile::kOriginal;
constexpr AgentFile I = AgentFile::kInfo;
constexpr KeyType T = KeyType::kText;
constexpr KeyType I64 = KeyType::kInt64;
constexpr KeyType I32 = KeyType::kInt32;
constexpr KeyType F = KeyType::kFlag;

// In the order of enum Key.
const KeyInfo kKeys[kKeyCount] = {
    {Key::kProbeSecondsInterval, O, kOS, "ProbeSecondsInterval", I64, "0", kNoSlot, false},
    {Key::kProbeSecondsLast, O, kOS, "ProbeSecondsLast", I64, "0", kNoSlot, true},
    {Key::kProbeSecondsLastText, O, kOS, "__ProbeSecondsLast", T, "", kNoSlot, false},
    {Key::kReAskSecondsInterval, O, kOS, "ReAskSecondsInterval", I64, "0", kNoSlot, false},
    {Key::kReAskSecondsLast, O, kOS, "ReAskSecondsLast", I64, "0", kNoSlot, true},
    {Key::kReAskSecondsLastText, O, kOS, "__ReAskSecondsLast", T, "", kNoSlot, false},
    {Key::kVersionOriginal, O, kOS, "VersionOriginal", I32, "0", kNoSlot, false},
    {Key::kOriginalStamp, O, kOS, "Stamp", I32, "0", kNoSlot, false},
    {Key::kOriginalProgramName, O, kOS, "ProgramName", T, "", kNoSlot, false},
    {Key::kRolloutBucket, O, kOS, "RolloutBucket", I32, "-1", kNoSlot, false},
    {Key::kTargetDir, O, "Directories", "TargetDir", T, "", kNoSlot, false},
    {Key::kSharedDir, O, "Directories", "SharedDir", T, "", kNoSlot, false},
    {Key::kAuxiliaryDir, O, "Directories", "AuxiliaryDir", T, "", kNoSlot, false},
    {Key::kStartUpLink, O, "UnInstall", "StartUpLink", T, "", kNoSlot, false},
    {Key::kCheckforNewUpdateLink, O, "UnInstall", "CheckforNewUpdateLink", T, "", kNoSlot, false},
    {Key::kMsgBoxBtnText, O, "MsgBox", "BtnText", T, kDefaultButtons, kNoSlot, false},
    {Key::kMsgBoxError, O, "MsgBox", "Error", T, "Error", kNoSlot, false},
    {Key::kMsgBoxConfirm, O, "MsgBox", "Confirm", T, "Confirm", kNoSlot, false},
    {Key::kMsgBoxAttention, O, "MsgBox", "Attention", T, "Attention", kNoSlot, false},
    {Key::kMsgBoxCharSet, O, "MsgBox", "CharSet", I32, "0", kNoSlot, false},
    {Key::kMsgBoxFontName, O, "MsgBox", "FontName", T, "Tahoma", kNoSlot, false},
    {Key::kMsgBoxFontSize, O, "MsgBox", "FontSize", I32, "8", kNoSlot, false},
    {Key::kDownloadURL_UPDATE, I, kNS, "DownloadURL_UPDATE", T, "", kNoSlot, false},
    {Key::kNameOfUpdateFile, I, kNS, "NameOfUpdateFile", T, "", kNoSlot, false},
    {Key::kSizeOfUpdateFile, I, kNS, "SizeOfUpdateFile", I32, "0", kNoSlot, false},
    {Key::kRequestConfirmationBeforeDownload, I, kNS, "RequestConfirmationBeforeDownload", F, "0", 1, false},
    {Key::kRequestConfirmationBeforeDownloadForce, I, kNS, "RequestConfirmationBeforeDownloadForce", F, "0", 6, false},
    {Key::kRequestConfirmationBeforeInstall, I, kNS, "RequestConfirmationBeforeInstall", F, "0", 2, false},
    {Key::kRequestConfirmationBeforeInstallForce, I, kNS, "RequestConfirmationBeforeInstallForce", F, "0", 7, false},
    {Key::kBackgroundUpdate, I, kNS, "BackgroundUpdate", F, "0", 3, false},
    {Key::kShutDownMethod, I, kNS, "ShutDownMethod", T, "", kNoSlot, false},
    {Key::kRestartProcess, I, kNS, "RestartProcess", F, "0", 5, false},
    {Key::kInformFinish, I, kNS, "InformFinish", F, "0", 4, false},
    {Key::kRunningProcess, I, kNS, "RunningProcess", T, "", kNoSlot, false},
    {Key::kNewProgramName, I, kNS, "ProgramName", T, "", kNoSlot, false},
    {Key::kVersionNew, I, kNS, "VersionNew", I32, "0", kNoSlot, false},
    {Key::kNewStamp, I, kNS, "Stamp", I32, "0", kNoSlot, false},
    {Key::kValidVersions, I, kNS, "ValidVersions", T, "", kNoSlot, false},
    {Key::kRemoveStartUpShortcut, I, kNS, "RemoveStartUpShortcut", F, "0", kNoSlot, false},
    {Key::kRemoveCheckForNewUpdateShortcut, I, kNS, "RemoveCheckForNewUpdateShortcut", F, "0", kNoSlot, false},
    {Key::kRolloutPercent, I, kNS, "RolloutPercent", I32, "100", kNoSlot, false},
    {Key::kSha256OfUpdateFile, I, kNS, "SHA256OfUpdateFile", T, "", kNoSlot, false},
    {Key::kAutoInform, I, "General", "AutoInform", I64, "0", kNoSlot, false},
    {Key::kDownloadURL_INFORM, I, "AutoInform", "DownloadURL_INFORM", T, "", kNoSlot, false},
    {Key::kNameOfInformFile, I, "AutoInform", "NameOfInformFile", T, "", kNoSlot, false},
    {Key::kSizeOfInformFile, I, "AutoInform", "SizeOfInformFile", I32, "0", kNoSlot, false},
    {Key::kAutoInformW, I, "AutoInform", "AutoInformW", I32, "360", kNoSlot, false},
    {Key::kAutoInformH, I, "AutoInform", "AutoInformH", I32, "360", kNoSlot, false},
    {Key::kSha256OfInformFile, I, "AutoInform", "SHA256OfInformFile", T, "", kNoSlot, false},
};

// Only eight of s1..s35 have built-in texts; every other key falls back to an empty default.
struct AUDefault {
  const char* key;
  const char* text;
};
const AUDefault kAUDefaults[] = {
    {"s3", "File Download Aborted!"},   {"s4", "File not Found!"},
    {"s5", "Unable to Download File!"}, {"s31", "Downloading INFO File..."},
    {"s32", "Downloading UPDATE File..."}, {"s33", "Downloading INFORM File..."},
    {"s34", "New Version"},             {"s35", "Download"},
};

}  // namespace

// kKeys is indexed by the enum value, so row i must describe Key i. A value out of range gets row
// 0 rather than reading past the table.
const KeyInfo& KeyInfoOf(Key key) {
  const int i = static_cast<int>(key);
  return i >= 0 && i < kKeyCount ? kKeys[i] : kKeys[0];
}

// Linear search; a key without a built-in text, such as "s99", gives an empty string.
std::string AUStringDefault(const std::string& key) {
  for (const AUDefault& d : kAUDefaults)
    if (key == d.key) return d.text;
  return std::string();
}

// Flags and text keys ignore def: "2" as a flag is 0, and "abc" as text is 0. Integer keys try the
// text, then def, then 0.
int64_t TypedNumber(KeyType type, const std::string& text, const std::string& def) {
  switch (type) {
    case KeyType::kFlag:
      return FlagText(text) ? 1 : 0;
    case KeyType::kText: {
      int64_t v = 0;
      return inireg::ParseIniInt(text, &v) ? v : 0;
    }
    case KeyType::kInt64:
    case KeyType::kInt32:
      break;
  }
  int64_t v = 0;
  if (!inireg::ParseIniInt(text, &v) && !inireg::ParseIniInt(def, &v)) v = 0;
  // Keeps the low 32 bits, signed: 4294967295 becomes -1.
  if (type == KeyType::kInt32) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  return v;
}

// ---- Agent seconds ----

namespace {

constexpr int64_t kSecondsPerDay = 86400;
const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Days since 1 Mar 0000 of the proleptic Gregorian calendar, shifted so that
// leap days fall at the end of a year.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counting January and February as the end of the previous year puts any leap day last in the
  // year.
  y -= m <= 2;
  // Floors the division for negative years, so each 400-year era has exactly 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  // The inverse of DaysFromCivil: it splits the day number into eras, years of the era and a
  // March-based day of the year.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Subtracting this turns day numbers into agent days, with 30 Dec 1899 as day 0.
constexpr int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1 where / gives 0, so in_day becomes
// 86399, which is 23:59:59 of 29 Dec 1899.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string Two(int v) {
  // The last two decimal digits, zero-padded, for a non-negative v: Two(5) is "05" and Two(123) is
  // "23".
  char s[3] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10), 0};
  return s;
}

// Four(2002) is "20" + "02"; Four(1) is "0001".
std::string Four(int64_t v) { return Two(static_cast<int>(v / 100)) + Two(static_cast<int>(v % 100)); }

// Agent seconds of 01-JAN-0001 00:00:00 and of 31-DEC-9999 23:59:59.
constexpr int64_t kFirstSecond = (DaysFromCivil(1, 1, 1) - kEpochDays) * kSecondsPerDay;
// The second just before 1 Jan 10000.
constexpr int64_t kLastSecond = (DaysFromCivil(10000, 1, 1) - kEpochDays) * kSecondsPerDay - 1;

}  // namespace

int64_t AgentSecondsOf(const LocalDateTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) - kEpochDays;
  // Milliseconds in total, so rounding happens once, at the end.
  const int64_t ms =
      ((days * 24 + t.hour) * 60 + t.minute) * 60000 + int64_t(t.second) * 1000 + t.millisecond;
  // Adding 500 and then flooring rounds half up: 00:00:00.499 gives 0 and 00:00:00.500 gives 1.
  return FloorDiv(ms + 500, 1000);
}

bool DateTimeOfAgentSeconds(int64_t seconds, LocalDateTime* t) {
  // The range check keeps CivilFromDays within years 1..9999, which AgentDateText can format.
  if (seconds < kFirstSecond || seconds > kLastSecond) return false;
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t in_day = seconds - days * kSecondsPerDay;
  int64_t y = 0;
  CivilFromDays(days + kEpochDays, &y, &t->month, &t->day);
  t->year = static_cast<int>(y);
  t->hour = static_cast<int>(in_day / 3600);
  t->minute = static_cast<int>(in_day / 60 % 60);
  t->second = static_cast<int>(in_day % 60);
  t->millisecond = 0;
  return true;
}

std::string AgentDateText(const LocalDateTime& t) {
  // The day is not checked; Two prints its last two digits.
  if (t.month < 1 || t.month > 12 || t.year < 1 || t.year > 9999) return std::string();
  return Two(t.day) + "-" + kMonths[t.month - 1] + "-" + Four(t.year);
}

std::string AgentSecondsText(int64_t seconds) {
  LocalDateTime t;
  if (!DateTimeOfAgentSeconds(seconds, &t)) return std::string();
  return AgentDateText(t) + " " + Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second);
}

// ---- Override slots ----

void TransientOverrides::Reset() {
  // 255 in every slot means every flag is read from its file.
  for (uint8_t& s : slot_) s = kUseFile;
}

uint8_t TransientOverrides::Get(int slot) const {
  // An index out of range acts as an unset slot instead of reading outside slot_.
  return slot >= 0 && slot < kSlots ? slot_[slot] : kUseFile;
}

void TransientOverrides::Set(int slot, uint8_t value) {
  if (slot >= 0 && slot < kSlots) slot_[slot] = value;
}

std::string TransientOverrides::Text() const {
  std::string s = "|";
  // The default state gives "|255|255|255|255|255|255|255|255|".
  for (uint8_t v : slot_) s += std::to_string(v) + "|";
  return s;
}

void TransientOverrides::SetFromText(const std::string& text) {
  for (int i = 0; i < kSlots; ++i) {
    int64_t v = 0;
    // Only the low byte is kept: "256" gives 0, and "-1" gives 255, which means read the file
    // again.
    if (inireg::ParseIniInt(SUB::Item(text, i), &v)) slot_[i] = static_cast<uint8_t>(v & 0xFF);
  }
}

TransientOverrides& ProcessOverrides() {
  // A function-local static: one instance per process, built on first use.
  static TransientOverrides overrides;
  return overrides;
}

// ---- Typed reads and writes ----

std::string AgentSettings::Text(Key key) const {
  const KeyInfo& k = KeyInfoOf(key);
  // The store supplies the row's default when the key is missing or empty.
  return store_.Read(k.file, k.section, k.name, k.def);
}

bool AgentSettings::Flag(Key key) const {
  const KeyInfo& k = KeyInfoOf(key);
  // Example: slot 1 set to 0 makes RequestConfirmationBeforeDownload false without reading the
  // information file.
  if (k.slot != kNoSlot) {
    const uint8_t v = overrides_.Get(k.slot);
    if (v != TransientOverrides::kUseFile) return v == 1;
  }
  return FlagText(Text(key));
}

int64_t AgentSettings::Number(Key key) const {
  const KeyInfo& k = KeyInfoOf(key);
  // Flag keys go through Flag so their override slots apply here as well.
  if (k.type == KeyType::kFlag) return Flag(key) ? 1 : 0;
  return TypedNumber(k.type, Text(key), k.def);
}

std::string AgentSettings::AUString(const std::string& key, const std::string& def) const {
  return store_.Read(AgentFile::kOriginal, kAutoUpdateSection, key, def);
}

bool AgentSettings::Write(Key key, int64_t value) const {
  const KeyInfo& k = KeyInfoOf(key);
  // Text and flag keys and every key of the information file are refused without writing.
  if (k.file != AgentFile::kOriginal ||
      (k.type != KeyType::kInt64 && k.type != KeyType::kInt32))
    return false;
  // VersionOriginal written as 4294967296 is stored as 0.
  if (k.type == KeyType::kInt32) value = static_cast<int32_t>(static_cast<uint32_t>(value));
  bool ok = store_.Write(k.file, k.section, k.name, std::to_string(value));
  if (k.time_key)
    ok = store_.Write(k.file, k.section, std::string("__") + k.name, AgentSecondsText(value)) && ok;
  return ok;
}

Key KeyOfSetting(AgentSetting setting) {
  switch (setting) {
    case AgentSetting::kVersionOriginal: return Key::kVersionOriginal;
    case AgentSetting::kVersionNew: return Key::kVersionNew;
    case AgentSetting::kProbeSecondsInterval: return Key::kProbeSecondsInterval;
    case AgentSetting::kReAskSecondsInterval: return Key::kReAskSecondsInterval;
    case AgentSetting::kProbeSecondsLast: return Key::kProbeSecondsLast;
    case AgentSetting::kReAskSecondsLast: return Key::kReAskSecondsLast;
  }
  // Reached only for a value outside the enum's cases.
  return Key::kVersionOriginal;
}

// ---- Test mode ----

bool TestModeReadDue(bool force, uint32_t now_tick, uint32_t last_tick) {
  // Unsigned sum: with last 0, tick 30000 is not yet due and 30001 is.
  return force || now_tick > static_cast<uint32_t>(last_tick + kTestModeRereadMs);
}

bool TestModeOn(const TestModeValues& values, const std::string& today) {
  // An empty today can never match, even when the stored date is empty too.
  return values.mode == "1" && !today.empty() && values.date == today;
}

bool CheckTestModeWith(TestModeState& state, bool force, uint32_t now_tick,
                       TestModeSource& source) {
  if (TestModeReadDue(force, now_tick, state.last_tick)) {
    const TestModeValues v = source.Read();
    state.active = TestModeOn(v, source.Today());
    state.url = v.url;
  }
  // Stored on every call, so frequent unforced calls keep putting the reread off.
  state.last_tick = now_tick;
  return state.active;
}

TestModeState& ProcessTestMode() {
  // One state for the whole process, shared by every caller and every test.
  static TestModeState state;
  return state;
}

}  // namespace au
