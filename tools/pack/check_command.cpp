// pack check: what an agent with a given installed version would do at its
// next probe, step by step, without running anything.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/au_decision.h"
#include "net_transport.h"
#include "offer_check.h"
#include "out_file.h"
#include "pack_messages.h"
#include "release_check_commands.h"
#include "sys/inireg.h"

namespace relcmd {
namespace {

using packcli::Fail;
using packcli::Usage;

// Exit codes returned by Check: 0 when every installed version updates, 3 when some or all decide
// against updating, and 4 when the information file or the offered file is broken.
constexpr int kCheckUpdates = 0;
constexpr int kCheckNotForAll = 3;
constexpr int kCheckBroken = 4;
// More installed versions than anyone reads in one listing.
constexpr int64_t kMaxVersions = 10000;

// On top of ParseIniInt, this rejects any space, tab or '+' and any value outside lo..hi. For
// example, "+5" and " 5" fail, and so does "-1" when lo is 0.
bool ParseWhole(const std::string& text, int64_t lo, int64_t hi, int64_t* value) {
  return inireg::ParseIniInt(text, value) && text.find_first_of(" \t+") == std::string::npos &&
         *value >= lo && *value <= hi;
}

// "N" or "A-B".
bool ParseInstalled(const std::string& text, std::vector<int32_t>* out) {
  // The search starts at index 1 so a leading '-' is never taken as a separator. "-5" therefore
  // takes the single-version path and fails the range check, while "12-15" gives a=12 and b=15.
  const size_t dash = text.find('-', 1);
  int64_t a = 0, b = 0;
  if (dash == std::string::npos) {
    if (!ParseWhole(text, 0, INT32_MAX, &a)) return false;
    b = a;
  } else if (!ParseWhole(text.substr(0, dash), 0, INT32_MAX, &a) ||
             !ParseWhole(text.substr(dash + 1), 0, INT32_MAX, &b) || b < a) {
    return false;
  }
  // The limit covers every --installed given so far. The test fails when (b-a+1)+size would exceed
  // 10000, so "0-9999" alone adds exactly 10000 versions and any later range is rejected.
  if (b - a + int64_t(out->size()) >= kMaxVersions) return false;
  // The loop runs on int64_t, so the case b == INT32_MAX ends normally instead of wrapping.
  for (int64_t v = a; v <= b; ++v) out->push_back(int32_t(v));
  return true;
}

const char* GoodOr(bool ok, const char* bad) { return ok ? "good" : bad; }

}  // namespace

// argv[1] holds the subcommand, so option parsing starts at argv[2].
int Check(int argc, char** argv) {
  std::string agent_path, from, cacert;
  std::vector<int32_t> installed;
  int64_t bucket = -1;
  bool interactive = false, quiet = false, trace = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--interactive") interactive = true;
    else if (a == "-q" || a == "--quiet") quiet = true;
    else if (a == "--trace") trace = true;
    else if ((a == "--installed" || a == "--from" || a == "--bucket" || a == "--cacert") && !has_value)
      return Usage(a + " needs a value");
    else if (a == "--installed") {
      // --installed may be repeated: versions accumulate in the order given, and duplicates are
      // kept and decided separately.
      const std::string v = argv[++i];
      if (!ParseInstalled(v, &installed))
        return Usage("--installed " + v + ": expected a version 0.." + std::to_string(INT32_MAX) +
                     " or a range A-B (at most " + std::to_string(kMaxVersions) + " versions)");
    } else if (a == "--from") from = argv[++i];
    else if (a == "--cacert") cacert = argv[++i];
    else if (a == "--bucket") {
      const std::string v = argv[++i];
      // The accepted range is 0..kRolloutBuckets-1; the message text states it as 0..99.
      if (!ParseWhole(v, 0, au::kRolloutBuckets - 1, &bucket))
        return Usage("--bucket " + v + ": expected 0..99");
    } else if (!a.empty() && a[0] == '-') return Usage("check: unknown option " + a);
    else if (agent_path.empty()) agent_path = a;
    else return Usage("check takes one AGENT.EXE");
  }
  if (agent_path.empty()) return Usage("check needs the agent file (AGENT.EXE)");
  if (installed.empty()) return Usage("check needs --installed VERSION (the version an agent has)");

  offercheck::AgentFacts agent;
  std::string error;
  if (!offercheck::ReadPackageFacts(agent_path, &agent, &error)) return Fail(error);
  if (agent.update_url.empty() || agent.info_name.empty())
    return Fail(agent_path + ": carries no update location or information file name: not an agent");
  // A transport that cannot be made from --cacert is reported as a usage error, not as a failure.
  const std::unique_ptr<offercheck::Transport> transport = nettransport::NewTransport(cacert, &error);
  if (!transport) return Usage(error);
  outfile::TempFolder work("pack_check_");
  if (work.path().empty()) return Fail("cannot create a temporary folder");
  // The probe holds the agent's facts, the transport, --from and the work folder. FetchInfo runs
  // first; Decide then reads the fetched information, and FetchOffered runs last.
  offercheck::Probe probe(agent, *transport, from, work.path());
  // -q silences every step line; the final result line below is printed regardless.
  auto say = [&](const std::string& line) {
    if (!quiet) std::printf("%s\n", line.c_str());
  };

  pubsig::PublicKey key;
  say("agent:        " + agent_path + ": update location " + agent.update_url + ", " +
      agent.info_name + ", " +
      (agent.publisher_key.empty()
           ? std::string("no publisher key")
           : pubsig::ParsePublicKey(agent.publisher_key, &key) ? "publisher key id " + pubsig::KeyId(key)
                                                               : "damaged publisher key"));

  // 1. The information file.
  const bool info_ok = probe.FetchInfo(&error);
  // ", signature good" is appended only when the agent carries a publisher key.
  say("information:  " + probe.InfoAddress() + ": " +
      (info_ok ? std::string("fetched") + (agent.publisher_key.empty() ? "" : ", signature good")
               : "NOT FETCHED: " + error));
  const initext::IniText& info = probe.Info();
  const bool inform = info.Get("General", "AutoInform") == "1";
  const std::string percent_text = info.Get("NewSetup", "RolloutPercent");
  int64_t percent = 100;
  // A missing or unreadable RolloutPercent counts as 100, which means no rollout line is printed.
  if (!percent_text.empty() && !inireg::ParseIniInt(percent_text, &percent)) percent = 100;
  if (info_ok) {
    std::string offer = "offer:        VersionNew=" + info.Get("NewSetup", "VersionNew") +
                        " Stamp=" + info.Get("NewSetup", "Stamp") + " ValidVersions=" +
                        (info.Get("NewSetup", "ValidVersions").empty() ? std::string("(all)")
                                                                        : info.Get("NewSetup", "ValidVersions"));
    offer += inform ? " inform file " + info.Get("AutoInform", "NameOfInformFile")
                    : " update " + info.Get("NewSetup", "NameOfUpdateFile");
    say(offer);
    // For example, a percent of 30 prints "buckets 0..29 take it", and 0 or below prints "paused".
    if (percent < 100) {
      const std::string assumed =
          bucket >= 0 ? "bucket " + std::to_string(bucket) + " (--bucket)"
                      : "bucket 0 assumed, the first to take it; --bucket B checks another";
      say("rollout:      RolloutPercent=" + std::to_string(percent) +
          (percent <= 0 ? ": paused, no installation takes it"
                        : ": buckets 0.." + std::to_string(std::min<int64_t>(percent, 100) - 1) +
                              " take it") +
          "; " + assumed + (interactive ? "; an interactive check takes a started rollout" : ""));
    }
  }

  // 2. The decision of each installation.
  const int32_t use_bucket = int32_t(bucket >= 0 ? bucket : 0);
  // Without --bucket, every version is decided as bucket 0, the first bucket to take a rollout.
  int performing = 0, refused = 0;
  bool size_refused = false;  // the offered file's size is not the stated one: broken
  for (int32_t v : installed) {
    const offercheck::Probe::Decision d = probe.Decide(v, use_bucket, interactive);
    // The padding aligns the codes: version 7 gets four spaces, and version 1234 or higher gets
    // one.
    say("installed " + std::to_string(v) + ":" + std::string(v < 10 ? 4 : v < 100 ? 3 : v < 1000 ? 2 : 1, ' ') +
        std::to_string(d.code) + " - " + d.text);
    // A size error counts among the refusals and also marks the result as broken.
    size_refused |= d.code == au::kOkSizeError;
    if (d.code == au::kOkPerform) ++performing;
    else ++refused;
  }

  // 3. The offered file, as an agent that decided to update fetches it.
  bool file_ok = true;
  // The offered file is fetched only when at least one version decides to perform; otherwise
  // file_ok stays true.
  if (performing > 0) {
    const offercheck::Probe::OfferedFile f = probe.FetchOffered();
    file_ok = f.accepted;
    if (!f.fetched) {
      say("offered file: " + f.address + ": NOT FETCHED" + (f.error.empty() ? "" : ": " + f.error));
    } else {
      say("offered file: " + f.address + ": fetched " + std::to_string(f.size) + " bytes");
      say("  size:       " + std::string(GoodOr(f.size_ok, "WRONG")) + " (" + std::to_string(f.size) +
          ", stated " + std::to_string(f.stated_size) + ")");
      say("  SHA-256:    " + std::string(f.hash_bound ? GoodOr(f.hash_ok, "DIFFERS from the offer's")
                                                      : "not bound by the offer"));
      say("  token:      " + std::string(GoodOr(f.token_ok, "NOT the agent's")));
      if (f.signed_check)
        say("  signature:  " + (f.signature == pubsig::Verdict::kGood
                                     ? std::string("good")
                                     : pubsig::VerdictText(f.signature, f.name)));
    }
    // The agent's shown lines are printed whether or not the file was fetched.
    for (const std::string& s : f.shown) say("  the agent shows: " + s);
    say(std::string("  verdict:    ") + (f.accepted ? "the agent takes it" : "the agent REFUSES it"));
  }
  if (trace && !quiet)
    for (const std::string& line : probe.TraceLines()) std::printf("trace: %s\n", line.c_str());

  std::string result;
  int code = kCheckUpdates;
  // Broken takes precedence over partial. Among the broken cases, the information file comes
  // first, then the refused file, then the size.
  if (!info_ok || !file_ok || size_refused) {
    code = kCheckBroken;
    result = !info_ok   ? "no update: the agent does not get the information file"
             : !file_ok ? "no update: the agent refuses the offered file"
                        : "no update: the offered file's size is not the one the offer states";
  } else if (refused > 0) {
    // For example, with three versions given where two perform and one refuses, the code is 3 and
    // the line reads "2 of 3 installed versions update".
    code = kCheckNotForAll;
    result = performing == 0 ? "no update for the installed versions given"
                             : std::to_string(performing) + " of " + std::to_string(installed.size()) +
                                   " installed versions update";
  } else {
    result = installed.size() == 1 ? "an agent with " + std::to_string(installed[0]) + " updates"
                                   : "every installed version given updates";
  }
  // Printed even with -q, so a quiet run still shows its result beside the exit code.
  std::printf("result:       %s\n", result.c_str());
  return code;
}

}  // namespace relcmd
