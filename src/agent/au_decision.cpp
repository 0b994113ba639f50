#include "agent/au_decision.h"

#include "agent/au_download.h"
#include "ui/sub.h"

namespace au {

AgentState& ProcessAgentState() {
  static AgentState state;
  return state;
}

namespace {

// a + b, held at the ends of the range instead of wrapping: stored times
// and intervals come from files a user or an installer may have garbled.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

}  // namespace

int32_t GetShotTimeStatus(AgentState& state, const AgentSettings& settings, bool test_mode,
                          int64_t now) {
  int32_t status = kShotNone;
  if (state.ScheduledProbeEnabled || state.ForceProbe) {
    const int64_t stored = settings.Number(Key::kProbeSecondsInterval);
    const int64_t interval = test_mode ? kTestModeProbeSeconds : stored;
    const int64_t last = settings.Number(Key::kProbeSecondsLast);
    if (now >= SaturatingAdd(last, interval)) status = kShotProbe;
    // The stored value decides "once" and "never", not the test-mode interval.
    if (stored == 0 && status == kShotProbe) status = kShotProbeOnce;
    if (stored == -1) status = kShotNone;
    if (state.ForceProbe) status = kShotProbe;
  }
  state.ForceProbe = false;
  return status;
}

bool ReAskDue(const AgentSettings& settings, int64_t now) {
  const int64_t interval = settings.Number(Key::kReAskSecondsInterval);
  if (interval <= 0) return false;
  return now > SaturatingAdd(settings.Number(Key::kReAskSecondsLast), interval);
}

bool ValidVersionsMatch(const std::string& valid_versions, int32_t version_original) {
  if (valid_versions.empty()) return true;
  const std::string needle = "," + std::to_string(version_original) + ",";
  return ("," + valid_versions + ",").find(needle) != std::string::npos;
}

bool ValidVersionsMatch(const AgentSettings& settings) {
  return ValidVersionsMatch(settings.Text(Key::kValidVersions),
                            static_cast<int32_t>(settings.Number(Key::kVersionOriginal)));
}

bool CheckDownloadSize(const AgentSettings& settings, DecisionHost& host, const std::string& base_in,
                       const std::string& update_name, const std::string& inform_name,
                       int32_t* actual_out) {
  int32_t expected = static_cast<int32_t>(settings.Number(Key::kSizeOfUpdateFile));
  std::string name = update_name;
  if (settings.Number(Key::kAutoInform) == 1) {
    name = inform_name;
    expected = static_cast<int32_t>(settings.Number(Key::kSizeOfInformFile));
  }
  int32_t actual = -1;
  name = StoredFileName(name);

  const bool test_mode = host.TestModeActive();
  const std::string base = test_mode ? host.TestModeURL() : base_in;
  std::string path = base + "\\" + name;
  if (!name.empty() && !base.empty()) {
    int64_t size = 0;
    if (host.LocalFileSize(path, &size)) {
      actual = static_cast<int32_t>(static_cast<uint32_t>(size));  // low 32 bits
    } else if (!test_mode && host.InternetConnected()) {
      path = base + "/" + name;
      actual = host.HttpFileSize(path);
    }
  }

  // The difference in 64 bits: in 32 bits a stated size near one end of the
  // range would wrap round to "close" to a size near the other.
  const int64_t diff = int64_t(actual) - int64_t(expected);
  const bool ok = diff > -100 && diff < 100;
  if (!ok) {
    host.Trace("  InfoSize=" + std::to_string(expected));
    host.Trace("  HttpSize=" + std::to_string(actual));
    host.Trace("  URL=" + path);
  }
  if (actual_out) *actual_out = actual;
  return ok;
}

const char kOkToPerformAUTexts[] =
    "|Error downloading .INFO file|Error reading .ORIGINAL file|Too early for retesting"
    "|New version is not higher then old version|\"Valid for version\" mismatch"
    "|Download file size error|OK|Not yet: outside the staged rollout|";

std::string OkToPerformAUText(int32_t code) {
  if (code < kOkInfoMissing || code > kOkNotInRollout) return std::string();
  return SUB::Item(kOkToPerformAUTexts, code);
}

int32_t RolloutPercent(const AgentSettings& settings) {
  const int64_t percent = settings.Number(Key::kRolloutPercent);
  if (percent < 0) return 0;
  if (percent > 100) return 100;
  return static_cast<int32_t>(percent);
}

bool InRollout(int32_t bucket, int32_t percent, bool interactive) {
  if (percent <= 0) return false;
  return interactive || bucket < percent;
}

int32_t RolloutBucket(const AgentSettings& settings, DecisionHost& host) {
  const int64_t stored = settings.Number(Key::kRolloutBucket);
  if (stored >= 0 && stored < kRolloutBuckets) return static_cast<int32_t>(stored);
  // Drawn once per installation; the draw leaves out the top of the 32-bit
  // range that would favour the low buckets. A source that keeps failing
  // (bounded) leaves the clock, still spread across installations.
  uint32_t value = 0;
  bool drawn = false;
  for (int attempt = 0; attempt < 8 && !drawn; ++attempt)
    drawn = host.SystemRandom(&value) && value < 4294967200u;
  if (!drawn) value = static_cast<uint32_t>(host.Now());
  const int32_t bucket = static_cast<int32_t>(value % kRolloutBuckets);
  settings.Write(Key::kRolloutBucket, bucket);
  host.Trace("RolloutBucket drawn: " + std::to_string(bucket));
  return bucket;
}

bool GetOkToPerformAU(const AgentState& state, const AgentSettings& settings, DecisionHost& host,
                      bool info_downloaded, int32_t* code_out, std::string* text_out,
                      int32_t* offered_size) {
  // Each check runs only when every earlier one passed, so the size query
  // (which may go to the web server) is made only for an applicable offer.
  int32_t code = kOkInfoMissing;
  if (info_downloaded) code = kOkOriginalMissing;
  const auto number32 = [&](Key k) { return static_cast<int32_t>(settings.Number(k)); };
  if (code == kOkOriginalMissing && number32(Key::kVersionOriginal) > 0) code = kOkTooEarly;
  if (code == kOkTooEarly &&
      (number32(Key::kNewStamp) != number32(Key::kOriginalStamp) ||
       ReAskDue(settings, host.Now()) || state.CheckMode == 1))
    code = kOkNotHigher;
  if (code == kOkNotHigher && number32(Key::kVersionNew) > number32(Key::kVersionOriginal))
    code = kOkNotValidFor;
  if (code == kOkNotValidFor && ValidVersionsMatch(settings)) code = kOkSizeError;
  if (code == kOkSizeError) {
    const int32_t percent = RolloutPercent(settings);
    if (percent < 100) {
      const int32_t bucket = RolloutBucket(settings, host);
      host.Trace("  RolloutPercent=" + std::to_string(percent) +
                 " RolloutBucket=" + std::to_string(bucket));
      if (!InRollout(bucket, percent, state.CheckMode == 1)) code = kOkNotInRollout;
    }
  }
  int32_t size = -1;
  if (code == kOkSizeError &&
      CheckDownloadSize(settings, host, settings.Text(Key::kDownloadURL_UPDATE),
                        settings.Text(Key::kNameOfUpdateFile),
                        settings.Text(Key::kNameOfInformFile), &size))
    code = kOkPerform;
  if (offered_size) *offered_size = size;

  const std::string text = OkToPerformAUText(code);
  host.AgentDebug(" GetOkToPerformAU=" + std::to_string(code));
  host.Trace("GetOkToPerformAU = " + std::to_string(code) + " - " + text);
  if (code_out) *code_out = code;
  if (text_out) *text_out = text;
  return code == kOkPerform;
}

}  // namespace au
