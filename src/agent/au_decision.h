// The agent's update decision, the parts that need no Windows: whether a
// probe is due on this tick, whether the offer of a downloaded information
// file applies, and the small process-wide state those rules read.
//
// Every value is read anew through AgentSettings (au_files.h); the clock,
// the test mode, the size queries and the diagnostic lines come through
// DecisionHost, so a table of cases can drive every rule. The Win32 side
// (au_decision_win.h) binds them to the running agent.
#pragma once
#include <cstdint>
#include <string>

#include "agent/au_files.h"

namespace au {

// The agent's process-wide state; the cycle and the control requests write it.
struct AgentState {
  int32_t CheckMode = 0;  // 0 scheduled, 2 interactive check requested, 1 being carried out
  bool ForceProbe = false;             // probe on the next tick whatever the timing
  bool ScheduledProbeEnabled = true;   // cleared after a probe whose status was 2
  int32_t AgentPhase = 0;  // 0 idle, 1 probing, 2 downloading setup/inform, 3 running setup
  int32_t AutoUpdateTimerCount = -3;
  int32_t ShotsLeft = -1;  // negative: no limit
  bool JustDownloadInfoFileRequest = false;
  // A stop fell due (a tick found ShotsLeft at 0) while a cycle was in hand:
  // the cycle ends at its next step and the agent quits after it.
  bool StopRequested = false;
};

// The one state of the process.
AgentState& ProcessAgentState();

// What the decision needs besides the two files.
class DecisionHost {
 public:
  virtual ~DecisionHost() = default;
  // Local time in agent seconds.
  virtual int64_t Now() = 0;
  virtual bool TestModeActive() = 0;
  virtual std::string TestModeURL() = 0;
  // The byte count of an existing file (not a folder) at a drive or share
  // path; false when there is none.
  virtual bool LocalFileSize(const std::string& path, int64_t* size) = 0;
  virtual bool InternetConnected() = 0;
  // Content length of a web address, -1 when it cannot be read.
  virtual int32_t HttpFileSize(const std::string& url) = 0;
  // A trace line, and an agent debug line (the process id goes in front).
  virtual void Trace(const std::string& line) = 0;
  virtual void AgentDebug(const std::string& text) = 0;
  // A number from the system's random source; false when it has none.
  virtual bool SystemRandom(uint32_t* value) = 0;
};

// ---- Probe timing ----

constexpr int32_t kShotNone = 0;       // no probe now
constexpr int32_t kShotProbe = 1;      // probe
constexpr int32_t kShotProbeOnce = 2;  // probe, then no more scheduled probes in this process
constexpr int64_t kTestModeProbeSeconds = 5;

// Status of this tick from ProbeSecondsInterval/ProbeSecondsLast (due when
// now >= last + interval, an interval of 5 in test mode; stored interval 0
// gives 2, -1 gives 0, ForceProbe gives 1). ForceProbe is cleared in every
// case. A sum beyond the 64-bit range never becomes due by wrapping.
int32_t GetShotTimeStatus(AgentState& state, const AgentSettings& settings, bool test_mode,
                          int64_t now);

// ---- Offer checks ----

// now > ReAskSecondsLast + ReAskSecondsInterval (strictly) and the interval > 0.
bool ReAskDue(const AgentSettings& settings, int64_t now);

// Empty list: true. Otherwise "," + version + "," occurs in "," + list + ","
// (whole numbers, case-sensitive, blanks count).
bool ValidVersionsMatch(const std::string& valid_versions, int32_t version_original);
bool ValidVersionsMatch(const AgentSettings& settings);

// Whether the offered file (the update setup, or the inform file when
// [General] AutoInform is 1) has the stated size within 99 bytes: a file at
// base + "\" + name first, then, outside test mode and with a connection,
// the web size of base + "/" + name. The size is -1 when neither answers.
// On failure three trace lines: "  InfoSize=", "  HttpSize=", "  URL=".
// Only the file-name part of a name counts; a name that is no usable file
// name is not looked up (size -1). actual, when given, gets the size found.
bool CheckDownloadSize(const AgentSettings& settings, DecisionHost& host, const std::string& base,
                       const std::string& update_name, const std::string& inform_name,
                       int32_t* actual = nullptr);

// ---- The decision ----

constexpr int32_t kOkInfoMissing = 0;
constexpr int32_t kOkOriginalMissing = 1;
constexpr int32_t kOkTooEarly = 2;
constexpr int32_t kOkNotHigher = 3;
constexpr int32_t kOkNotValidFor = 4;
constexpr int32_t kOkSizeError = 5;
constexpr int32_t kOkPerform = 6;
// Outside the numbered sequence: every check up to the valid versions
// passed, but this installation's bucket is not yet in the staged rollout.
constexpr int32_t kOkNotInRollout = 7;

// The texts of the codes as one self-delimited list, item n for code n.
extern const char kOkToPerformAUTexts[];
// Item `code` of that list; empty outside 0..7.
std::string OkToPerformAUText(int32_t code);

// ---- Staged rollouts ----

constexpr int32_t kRolloutBuckets = 100;

// [NewSetup] RolloutPercent held to 0..100 (absent or not a number: 100).
int32_t RolloutPercent(const AgentSettings& settings);
// Whether an installation in bucket (0..99) takes an offer made to percent
// of installations: bucket < percent. An interactive check reaches every
// bucket of a rollout that has started; a paused offer (0) reaches none.
bool InRollout(int32_t bucket, int32_t percent, bool interactive);
// This installation's bucket: [OriginalSetup] RolloutBucket when it holds
// 0..99, else one drawn from the system's random source (the clock when
// there is none) and written there, so that it stays the same.
int32_t RolloutBucket(const AgentSettings& settings, DecisionHost& host);

// The number of checks passed, in order (information file fetched;
// VersionOriginal > 0; a new stamp, re-ask due or an interactive check;
// VersionNew > VersionOriginal; valid versions; download size), or 7 when
// the offer is staged and this installation is not yet in it (checked
// before the size, which may ask the server; a bucket is drawn only for an
// offer below 100%), with its
// text, one agent debug line " GetOkToPerformAU=" + code and one trace line
// "GetOkToPerformAU = " + code + " - " + text. True exactly for code 6.
// offered_size, when given, gets the size the size check found (-1 when it
// could not learn it or did not run).
bool GetOkToPerformAU(const AgentState& state, const AgentSettings& settings, DecisionHost& host,
                      bool info_downloaded, int32_t* code, std::string* text,
                      int32_t* offered_size = nullptr);

}  // namespace au
