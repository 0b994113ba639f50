/*
 * Table-driven tests of the update decision rules: probe timing, re-ask timing, valid-version
 * lists, the download size check, the staged-rollout bucket and the combined GetOkToPerformAU
 * verdict. Each case builds a fresh MemoryStore, TransientOverrides, AgentSettings and AgentState,
 * so nothing carries over between rows. FakeHost stands in for the clock, the test mode, the file
 * and web size lookups, the random source and the diagnostic output. Its query logs and traces are
 * compared after the call, so a test can show which lookups a rule made as well as what it
 * answered.
 */
#include "agent/au_decision.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "agent/memory_store_testing.h"

namespace au {
namespace {


// A DecisionHost that answers from its public fields and records every local size lookup, web size
// lookup, trace line, debug line and random draw in the order they happen.
class FakeHost : public DecisionHost {
 public:
  int64_t Now() override { return now; }
  bool TestModeActive() override { return test_mode; }
  std::string TestModeURL() override { return test_url; }
  // The path is recorded before the lookup, so failed lookups are logged too; the decision table
  // uses a non-empty local_queries to tell that the size check ran.
  bool LocalFileSize(const std::string& path, int64_t* size) override {
    local_queries.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return false;
    *size = it->second;
    return true;
  }
  bool InternetConnected() override { return connected; }
  // An unknown address answers -1, the value DecisionHost defines for a size that cannot be read.
  int32_t HttpFileSize(const std::string& url) override {
    http_queries.push_back(url);
    auto it = http.find(url);
    return it == http.end() ? -1 : it->second;
  }
  void Trace(const std::string& line) override { traces.push_back(line); }
  void AgentDebug(const std::string& text) override { debug.push_back(text); }
  // Every call is counted, failing ones included. Values are handed out front first, and an empty
  // list answers false, so the clock fallback can be seen as eight failed draws.
  bool SystemRandom(uint32_t* value) override {
    ++random_draws;
    if (randoms.empty()) return false;
    *value = randoms.front();
    randoms.erase(randoms.begin());
    return true;
  }

  // Cases that depend on time overwrite this; the rollout tests keep a fixed value so the clock
  // fallback is predictable.
  int64_t now = 1000000;
  std::vector<uint32_t> randoms;
  int random_draws = 0;
  bool test_mode = false;
  std::string test_url;
  // Off by default, so no web query happens unless a case turns the connection on.
  bool connected = false;
  std::map<std::string, int64_t> files;
  std::map<std::string, int32_t> http;
  std::vector<std::string> local_queries, http_queries, traces, debug;
};

// ---- Probe timing ----

struct ShotCase {
  const char* name;
  // A null pointer leaves the key unset, so the setting's default is read; the "interval missing"
  // row shows that default behaving as interval 0 (status 2).
  const char* interval;  // nullptr: key missing
  const char* last;
  int64_t now;
  bool test_mode;
  bool scheduled;
  bool force;
  int32_t status;
};

// Worked rows: last 1000 + 3600 = 4600, so now 4600 is due and 4599 is not. With -5, 1000 - 5 =
// 995 <= 996, so the probe is due at once. At the top of the range, INT64_MAX + 10 saturates to
// INT64_MAX, which is above INT64_MAX - 1. At the bottom, INT64_MIN - 10 saturates to INT64_MIN,
// which equals now and so is due. In test mode 1000 + 5 = 1005 is due whatever the stored
// interval.
TEST(ShotTimeStatus, Table) {
  const ShotCase cases[] = {
      {"exactly one interval ago is due", "3600", "1000", 4600, false, true, false, 1},
      {"one second short is not due", "3600", "1000", 4599, false, true, false, 0},
      {"interval 0 probes once", "0", "1000", 1001, false, true, false, 2},
      {"interval missing reads as 0", nullptr, nullptr, 5, false, true, false, 2},
      {"interval 0 after the one probe", "0", "1000", 9999, false, false, false, 0},
      {"interval 0, forced later", "0", "1000", 9999, false, false, true, 1},
      {"interval -1 never on schedule", "-1", "0", 999999, false, true, false, 0},
      {"interval -1 but forced", "-1", "0", 1, false, true, true, 1},
      {"other negative interval: due at once", "-5", "1000", 996, false, true, false, 1},
      {"test mode: 5 seconds, status 1", "3600", "1000", 1005, true, true, false, 1},
      {"test mode: 4 seconds is early", "3600", "1000", 1004, true, true, false, 0},
      {"test mode with stored 0 still once", "0", "1000", 1005, true, true, false, 2},
      {"test mode with stored -1 never", "-1", "1000", 99999, true, true, false, 0},
      {"scheduled off, not forced, due", "5", "0", 100, false, false, false, 0},
      {"not a number: default 0", "abc", "1000", 1000, false, true, false, 2},
      {"last at the top of the range never wraps", "10", "9223372036854775807", INT64_MAX - 1,
       false, true, false, 0},
      {"last out of range reads as 0", "10", "99999999999999999999", 10, false, true, false, 1},
      {"bottom of the range stays due", "-10", "-9223372036854775808", INT64_MIN, false, true,
       false, 1},
  };
  for (const ShotCase& c : cases) {
    MemoryStore store;
    if (c.interval) store.Set(Key::kProbeSecondsInterval, c.interval);
    if (c.last) store.Set(Key::kProbeSecondsLast, c.last);
    TransientOverrides overrides;
    AgentSettings settings(store, overrides);
    AgentState state;
    state.ScheduledProbeEnabled = c.scheduled;
    state.ForceProbe = c.force;
    EXPECT_EQ(GetShotTimeStatus(state, settings, c.test_mode, c.now), c.status) << c.name;
    // Checked on every row, including rows where scheduling is off and nothing was forced.
    EXPECT_FALSE(state.ForceProbe) << c.name << ": cleared on every call";
  }
}

// Stored -1 means never on schedule. The forced first call gives 1 and clears ForceProbe, so the
// second call falls back to 0.
TEST(ShotTimeStatus, ForceLastsOneCall) {
  MemoryStore store;
  store.Set(Key::kProbeSecondsInterval, "-1");
  TransientOverrides overrides;
  AgentSettings settings(store, overrides);
  AgentState state;
  state.ForceProbe = true;
  EXPECT_EQ(GetShotTimeStatus(state, settings, false, 10), 1);
  EXPECT_EQ(GetShotTimeStatus(state, settings, false, 11), 0);
}

TEST(AgentStateDefaults, InitialValues) {
  const AgentState s;
  EXPECT_EQ(s.CheckMode, 0);
  EXPECT_FALSE(s.ForceProbe);
  EXPECT_TRUE(s.ScheduledProbeEnabled);
  EXPECT_EQ(s.AgentPhase, 0);
  EXPECT_EQ(s.AutoUpdateTimerCount, -3);
  EXPECT_EQ(s.ShotsLeft, -1);
  EXPECT_FALSE(s.JustDownloadInfoFileRequest);
}

// ---- Re-ask ----

TEST(ReAskDueTest, StrictlyGreaterAndOnlyPositiveIntervals) {
  // 100 + 10 = 110 needs now > 110, so 110 is not due and 111 is. INT64_MAX + 10 saturates to
  // INT64_MAX, and now cannot exceed it.
  struct Case { const char* interval; const char* last; int64_t now; bool due; };
  const Case cases[] = {
      {"10", "100", 110, false},  // equality is not enough here
      {"10", "100", 111, true},
      {"0", "0", 999999, false},
      {"-1", "0", 999999, false},
      {nullptr, nullptr, 999999, false},
      {"10", "9223372036854775807", INT64_MAX, false},
      {"x10", "100", 999999, false},  // not a number: interval 0
  };
  for (const Case& c : cases) {
    MemoryStore store;
    if (c.interval) store.Set(Key::kReAskSecondsInterval, c.interval);
    if (c.last) store.Set(Key::kReAskSecondsLast, c.last);
    TransientOverrides overrides;
    EXPECT_EQ(ReAskDue(AgentSettings(store, overrides), c.now), c.due)
        << (c.interval ? c.interval : "-") << " " << (c.last ? c.last : "-") << " " << c.now;
  }
}

// ---- Valid versions ----

TEST(ValidVersions, WholeNumbersBetweenCommas) {
  // Both sides are wrapped in commas: "104, 105" becomes ",104, 105,", which holds ", 105," but
  // not ",105,". "1050" and "0105" fail the same way. The 200000-character row shows a long first
  // item does not stop the search.
  struct Case { std::string list; int32_t version; bool match; };
  const Case cases[] = {
      {"", 105, true},
      {"105", 105, true},
      {"104,105", 105, true},
      {"105,106", 105, true},
      {"1050", 105, false},
      {"1105,2105", 105, false},
      {"104, 105", 105, false},  // a blank counts
      {"104,105 ", 105, false},
      {" ", 105, false},
      {",,105,", 105, true},
      {"-5", -5, true},
      {"5", -5, false},
      {"0105", 105, false},
      {std::string(200000, '1') + ",105", 105, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValidVersionsMatch(c.list, c.version), c.match) << c.list.substr(0, 20);
}

// The overload reads VersionOriginal and ValidVersions from the store; changing the list and
// building new settings flips the result.
TEST(ValidVersions, FromTheFiles) {
  MemoryStore store;
  store.Set(Key::kVersionOriginal, "105");
  store.Set(Key::kValidVersions, "104,105");
  TransientOverrides overrides;
  EXPECT_TRUE(ValidVersionsMatch(AgentSettings(store, overrides)));
  store.Set(Key::kValidVersions, "1050");
  EXPECT_FALSE(ValidVersionsMatch(AgentSettings(store, overrides)));
}

// ---- Download size ----

struct SizeCase {
  const char* name;
  std::map<Key, std::string> keys;
  std::string base, update_name, inform_name;
  std::map<std::string, int64_t> files;
  bool connected;
  std::map<std::string, int32_t> http;
  bool test_mode;
  std::string test_url;
  bool ok;
  // The web addresses the check is expected to query, in order; compared exactly, so an extra
  // query fails the row.
  std::vector<std::string> http_queries;
  // The expected trace lines, empty when the size passes.
  std::vector<std::string> traces;
};

// The URL trace shows base + "\" + name whenever the web branch did not run, as in the
// no-connection rows. A drive size of 4294967296 + 1000 keeps only its low 32 bits, 1000. At the
// two ends of the range, INT32_MAX - INT32_MIN is 2^32 - 1 in 64 bits, which fails; in 32 bits
// that difference would wrap to -1 and pass. "01" reads as AutoInform 1, and "2" is not inform
// mode.
TEST(CheckDownloadSizeTest, Table) {
  const Key U = Key::kSizeOfUpdateFile;
  const SizeCase cases[] = {
      {"drive file of the stated size, no web query", {{U, "1000"}}, "C:\\Up", "setup.exe", "",
       {{"C:\\Up\\setup.exe", 1000}}, true, {}, false, "", true, {}, {}},
      {"99 bytes larger passes", {{U, "901"}}, "C:\\Up", "setup.exe", "",
       {{"C:\\Up\\setup.exe", 1000}}, false, {}, false, "", true, {}, {}},
      {"99 bytes smaller passes", {{U, "1099"}}, "C:\\Up", "setup.exe", "",
       {{"C:\\Up\\setup.exe", 1000}}, false, {}, false, "", true, {}, {}},
      {"100 bytes larger fails", {{U, "900"}}, "C:\\Up", "setup.exe", "",
       {{"C:\\Up\\setup.exe", 1000}}, false, {}, false, "", false, {},
       {"  InfoSize=900", "  HttpSize=1000", "  URL=C:\\Up\\setup.exe"}},
      {"100 bytes smaller fails", {{U, "1100"}}, "C:\\Up", "setup.exe", "",
       {{"C:\\Up\\setup.exe", 1000}}, false, {}, false, "", false, {},
       {"  InfoSize=1100", "  HttpSize=1000", "  URL=C:\\Up\\setup.exe"}},
      {"web size", {{U, "5000"}}, "http://h/u", "setup.exe", "", {}, true,
       {{"http://h/u/setup.exe", 5050}}, false, "", true, {"http://h/u/setup.exe"}, {}},
      {"web size unknown, nothing stated", {}, "http://h/u", "setup.exe", "", {}, true, {},
       false, "", true, {"http://h/u/setup.exe"}, {}},
      {"no connection: size -1 against 100", {{U, "100"}}, "http://h/u", "setup.exe", "", {},
       false, {}, false, "", false, {},
       {"  InfoSize=100", "  HttpSize=-1", "  URL=http://h/u\\setup.exe"}},
      {"no connection, nothing stated passes", {}, "http://h/u", "setup.exe", "", {}, false, {},
       false, "", true, {}, {}},
      {"test mode: the test folder, never the web", {{U, "5000"}}, "http://h/u", "setup.exe", "",
       {{"C:\\T\\setup.exe", 5000}}, true, {{"http://h/u/setup.exe", 5000}}, true, "C:\\T",
       true, {}, {}},
      {"test mode with a web address fetches nothing", {{U, "5000"}}, "C:\\Up", "setup.exe", "",
       {{"C:\\Up\\setup.exe", 5000}}, true, {{"http://t/setup.exe", 5000}}, true, "http://t",
       false, {}, {"  InfoSize=5000", "  HttpSize=-1", "  URL=http://t\\setup.exe"}},
      {"inform mode: the inform file and its size",
       {{U, "1"}, {Key::kAutoInform, "01"}, {Key::kSizeOfInformFile, "300"}}, "C:\\Up",
       "setup.exe", "page.txt", {{"C:\\Up\\page.txt", 300}, {"C:\\Up\\setup.exe", 1}}, false,
       {}, false, "", true, {}, {}},
      {"AutoInform 2 is not inform mode",
       {{U, "1"}, {Key::kAutoInform, "2"}, {Key::kSizeOfInformFile, "300"}}, "C:\\Up",
       "setup.exe", "page.txt", {{"C:\\Up\\page.txt", 300}, {"C:\\Up\\setup.exe", 1}}, false,
       {}, false, "", true, {}, {}},
      {"folders in the name are dropped", {{U, "7"}}, "C:\\Up", "..\\..\\x\\setup.exe", "",
       {{"C:\\Up\\setup.exe", 7}}, false, {}, false, "", true, {}, {}},
      {"no usable name: no query at all", {{U, "700"}}, "http://h/u", "", "", {}, true,
       {{"http://h/u/", 700}}, false, "", false, {},
       {"  InfoSize=700", "  HttpSize=-1", "  URL=http://h/u\\"}},
      {"only the low 32 bits of a drive file", {{U, "1000"}}, "C:\\Up", "setup.exe", "",
       {{"C:\\Up\\setup.exe", 4294967296LL + 1000}}, false, {}, false, "", true, {}, {}},
      {"sizes at both ends of the range do not wrap", {{U, "-2147483648"}}, "http://h", "s.exe",
       "", {}, true, {{"http://h/s.exe", INT32_MAX}}, false, "", false, {"http://h/s.exe"},
       {"  InfoSize=-2147483648", "  HttpSize=2147483647", "  URL=http://h/s.exe"}},
      {"a stated size out of range is the default 0", {{U, "99999999999999999999"}}, "C:\\Up",
       "setup.exe", "", {{"C:\\Up\\setup.exe", 50}}, false, {}, false, "", true, {}, {}},
  };
  // The optional actual pointer is left out here; only the verdict, the queries and the traces are
  // checked.
  for (const SizeCase& c : cases) {
    MemoryStore store;
    for (const auto& kv : c.keys) store.Set(kv.first, kv.second);
    TransientOverrides overrides;
    AgentSettings settings(store, overrides);
    FakeHost host;
    host.files = c.files;
    host.connected = c.connected;
    host.http = c.http;
    host.test_mode = c.test_mode;
    host.test_url = c.test_url;
    EXPECT_EQ(CheckDownloadSize(settings, host, c.base, c.update_name, c.inform_name), c.ok)
        << c.name;
    EXPECT_EQ(host.http_queries, c.http_queries) << c.name;
    EXPECT_EQ(host.traces, c.traces) << c.name;
  }
}

// ---- The decision ----

TEST(OkToPerformAUTexts, TheListItems) {
  // Item n is the text for code n; -1 and 8 fall outside 0..7 and give the empty string.
  const char* const texts[] = {"Error downloading .INFO file",
                               "Error reading .ORIGINAL file",
                               "Too early for retesting",
                               "New version is not higher then old version",
                               "\"Valid for version\" mismatch",
                               "Download file size error",
                               "OK",
                               "Not yet: outside the staged rollout"};
  for (int code = 0; code <= 7; ++code) EXPECT_EQ(OkToPerformAUText(code), texts[code]) << code;
  EXPECT_EQ(OkToPerformAUText(-1), "");
  EXPECT_EQ(OkToPerformAUText(8), "");
}

struct OkCase {
  const char* name;
  bool info;
  // An empty value stands for a blank key; "no settings file" relies on an empty VersionOriginal
  // reading as 0, which fails the second check.
  std::map<Key, std::string> changes;  // on top of an offer that passes
  int32_t check_mode;
  int64_t now;
  int32_t code;
  // Whether any local size lookup happened, which shows whether the last check was reached.
  bool size_queried;
};

// Against good: stamps 7 and 8 differ, so the third check passes without re-ask. With equal
// stamps, re-ask is due only when now > 1000 + 100, hence 1100 gives 2 and 1101 gives 6. CheckMode
// 2 is not 1, so it stays at 2. "2147483648" cast to 32 bits is negative and not > 0, giving 1. A
// 40000-digit stamp reads as the default 0, which differs from 7.
TEST(GetOkToPerformAUTest, Table) {
  // An offer that applies: new stamp, higher version, valid, size matches.
  const std::map<Key, std::string> good = {
      {Key::kVersionOriginal, "105"},   {Key::kOriginalStamp, "7"},
      {Key::kNewStamp, "8"},            {Key::kVersionNew, "106"},
      {Key::kValidVersions, "104,105"}, {Key::kDownloadURL_UPDATE, "C:\\Up"},
      {Key::kNameOfUpdateFile, "setup.exe"}, {Key::kSizeOfUpdateFile, "4000"},
      {Key::kReAskSecondsInterval, "100"},   {Key::kReAskSecondsLast, "1000"},
  };
  // A single 0x01 byte placed around the list; ",\x01,105,\x01," still contains ",105,", so stray
  // control bytes do not block a match.
  const std::string bin(1, '\x01');
  const OkCase cases[] = {
      {"everything passes", true, {}, 0, 1000, 6, true},
      {"information file not fetched", false, {}, 0, 1000, 0, false},
      {"no settings file", true, {{Key::kVersionOriginal, ""}}, 0, 1000, 1, false},
      {"version 0", true, {{Key::kVersionOriginal, "0"}}, 0, 1000, 1, false},
      {"version of 2^31 reads negative", true, {{Key::kVersionOriginal, "2147483648"}}, 0, 1000,
       1, false},
      {"same stamp, re-ask not due", true, {{Key::kNewStamp, "7"}}, 0, 1100, 2, false},
      {"same stamp, re-ask due", true, {{Key::kNewStamp, "7"}}, 0, 1101, 6, true},
      {"same stamp, interactive check", true, {{Key::kNewStamp, "7"}}, 1, 1000, 6, true},
      {"same stamp, check only requested", true, {{Key::kNewStamp, "7"}}, 2, 1000, 2, false},
      {"same stamp, re-ask interval 0", true,
       {{Key::kNewStamp, "7"}, {Key::kReAskSecondsInterval, "0"}}, 0, INT64_MAX, 2, false},
      {"same version", true, {{Key::kVersionNew, "105"}}, 0, 1000, 3, false},
      {"VersionNew missing", true, {{Key::kVersionNew, ""}}, 0, 1000, 3, false},
      {"lower version", true, {{Key::kVersionNew, "-106"}}, 0, 1000, 3, false},
      {"not in the valid list", true, {{Key::kValidVersions, "1050"}}, 0, 1000, 4, false},
      {"empty valid list", true, {{Key::kValidVersions, ""}}, 0, 1000, 6, true},
      {"size off by 100", true, {{Key::kSizeOfUpdateFile, "4100"}}, 0, 1000, 5, true},
      {"size off by 99", true, {{Key::kSizeOfUpdateFile, "4099"}}, 0, 1000, 6, true},
      {"binary VersionNew is the default", true, {{Key::kVersionNew, "1\x01\x02\xff"}}, 0, 1000,
       3, false},
      {"over-long stamp is no number", true, {{Key::kNewStamp, std::string(40000, '9')}}, 0,
       1100, 6, true},  // default 0 differs from 7: a new offer
      {"over-long valid list still matched whole", true,
       {{Key::kValidVersions, std::string(30000, ',') + "105"}}, 0, 1000, 6, true},
      {"binary in the valid list", true, {{Key::kValidVersions, bin + ",105," + bin}}, 0, 1000,
       6, true},
      // Staged rollouts; the stored bucket is 37.
      {"rollout 38% reaches bucket 37", true, {{Key::kRolloutPercent, "38"}}, 0, 1000, 6, true},
      {"rollout 37% does not", true, {{Key::kRolloutPercent, "37"}}, 0, 1000, 7, false},
      {"rollout paused", true, {{Key::kRolloutPercent, "0"}}, 0, 1000, 7, false},
      {"negative percentage pauses", true, {{Key::kRolloutPercent, "-5"}}, 0, 1000, 7, false},
      {"above 100 is everyone", true, {{Key::kRolloutPercent, "250"}}, 0, 1000, 6, true},
      {"not a number is everyone", true, {{Key::kRolloutPercent, "half"}}, 0, 1000, 6, true},
      {"interactive check passes a staged rollout", true, {{Key::kRolloutPercent, "1"}}, 1, 1000,
       6, true},
      {"interactive check keeps a pause", true, {{Key::kRolloutPercent, "0"}}, 1, 1000, 7, false},
      {"earlier checks come first", true,
       {{Key::kRolloutPercent, "1"}, {Key::kValidVersions, "1050"}}, 0, 1000, 4, false},
      {"size is still checked inside the rollout", true,
       {{Key::kRolloutPercent, "50"}, {Key::kSizeOfUpdateFile, "4100"}}, 0, 1000, 5, true},
  };
  for (const OkCase& c : cases) {
    MemoryStore store;
    for (const auto& kv : good) store.Set(kv.first, kv.second);
    // A stored bucket of 37 means no rollout row draws from the random source: 37 < 38 is in, 37 <
    // 37 is out.
    store.Set(Key::kRolloutBucket, "37");
    for (const auto& kv : c.changes) store.Set(kv.first, kv.second);
    TransientOverrides overrides;
    AgentSettings settings(store, overrides);
    FakeHost host;
    host.now = c.now;
    // 4000 bytes matches the stated 4000. With 4100 stated the difference is -100, which is not >
    // -100, so the code stays 5; with 4099 it passes.
    host.files["C:\\Up\\setup.exe"] = 4000;
    AgentState state;
    state.CheckMode = c.check_mode;
    int32_t code = -1;
    std::string text;
    EXPECT_EQ(GetOkToPerformAU(state, settings, host, c.info, &code, &text), c.code == 6)
        << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(text, OkToPerformAUText(c.code)) << c.name;
    // Rows ending at 7 or earlier expect no lookup, showing that the rollout gate comes before the
    // server size query.
    EXPECT_EQ(!host.local_queries.empty(), c.size_queried) << c.name;
    ASSERT_FALSE(host.traces.empty()) << c.name;
    // Only the last trace is checked, because rollout and size-failure lines may come before the
    // verdict line.
    EXPECT_EQ(host.traces.back(),
              "GetOkToPerformAU = " + std::to_string(c.code) + " - " + OkToPerformAUText(c.code))
        << c.name;
    // Exactly one debug line per call, whatever the code.
    EXPECT_EQ(host.debug, std::vector<std::string>{" GetOkToPerformAU=" + std::to_string(c.code)})
        << c.name;
  }
}

// The bucket is drawn once, from the system's random source, and kept.
TEST(RolloutBucketTest, DrawnOnceAndKept) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: key missing
    std::vector<uint32_t> randoms;
    int32_t bucket;
    // The expected number of SystemRandom calls; 0 means the stored value was used as it stands.
    int draws;
  };
  // 1234567 % 100 = 67 and 1234501 % 100 = 1. 4294967295 and 4294967200 are both rejected because
  // the draw must be below 4294967200, so 250 gives 50 on the third draw. With no source, eight
  // failed draws leave the clock: 1000042 % 100 = 42.
  const Case cases[] = {
      {"kept value", "63", {5}, 63, 0},
      {"bucket 0 is a value", "0", {5}, 0, 0},
      {"missing: drawn", nullptr, {1234567}, 67, 1},
      {"out of range: drawn again", "100", {1234501}, 1, 1},
      {"negative: drawn again", "-1", {99}, 99, 1},
      {"garbled: drawn again", "x7", {8}, 8, 1},
      // The top of the 32-bit range would favour low buckets: drawn again.
      {"biased top skipped", nullptr, {4294967295u, 4294967200u, 250}, 50, 3},
      {"no random source: the clock", nullptr, {}, 1000042 % 100, 8},
  };
  for (const Case& c : cases) {
    MemoryStore store;
    if (c.stored) store.Set(Key::kRolloutBucket, c.stored);
    TransientOverrides overrides;
    AgentSettings settings(store, overrides);
    FakeHost host;
    host.now = 1000042;
    host.randoms = c.randoms;
    EXPECT_EQ(RolloutBucket(settings, host), c.bucket) << c.name;
    EXPECT_EQ(host.random_draws, c.draws) << c.name;
    // The raw stored text: after a draw it is the new bucket, so a garbled "x7" is replaced by
    // "8"; a kept value stays as written.
    EXPECT_EQ(store.Get(AgentFile::kOriginal, "OriginalSetup", "RolloutBucket"),
              c.draws ? std::to_string(c.bucket) : std::string(c.stored))
        << c.name;
    // The next call reads what was kept.
    EXPECT_EQ(RolloutBucket(settings, host), c.bucket) << c.name;
  }
}

// An offer at 100% (or without the key) never draws a bucket: installations
// that never meet a staged offer keep their settings file untouched.
TEST(RolloutBucketTest, NotDrawnForFullOffers) {
  // ValidVersions is absent (empty list, a match) and no download address is set, so no lookup is
  // made. The size is -1 against a stated 0, a difference of -1, which passes and gives code 6
  // without any bucket.
  MemoryStore store;
  store.Set(Key::kVersionOriginal, "1");
  store.Set(Key::kNewStamp, "2");
  store.Set(Key::kVersionNew, "2");
  store.Set(Key::kRolloutPercent, "100");
  TransientOverrides overrides;
  FakeHost host;
  host.randoms = {5};
  int32_t code = 0;
  GetOkToPerformAU(AgentState(), AgentSettings(store, overrides), host, true, &code, nullptr);
  EXPECT_EQ(code, 6);
  EXPECT_EQ(host.random_draws, 0);
  // The bucket key stays unwritten in the settings store.
  EXPECT_EQ(store.Get(AgentFile::kOriginal, "OriginalSetup", "RolloutBucket"), "<missing>");
}

// The blank in "104, 105" fails the match, giving code 4; the trace carries the quote marks from
// the text list as they stand.
TEST(GetOkToPerformAUTest, ValidForVersionLineIsQuoted) {
  MemoryStore store;
  store.Set(Key::kVersionOriginal, "105");
  store.Set(Key::kNewStamp, "1");
  store.Set(Key::kVersionNew, "106");
  store.Set(Key::kValidVersions, "104, 105");
  TransientOverrides overrides;
  FakeHost host;
  int32_t code = 0;
  std::string text;
  EXPECT_FALSE(GetOkToPerformAU(AgentState(), AgentSettings(store, overrides), host, true, &code,
                                &text));
  EXPECT_EQ(host.traces.back(), "GetOkToPerformAU = 4 - \"Valid for version\" mismatch");
}

}  // namespace
}  // namespace au
