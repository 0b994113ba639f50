#include "release_plan.h"

#include <climits>

#include "agent/au_decision.h"
#include "agent/au_download.h"
#include "ini_text.h"
#include "package/publisher_sig.h"
#include "sys/inireg.h"

namespace release {
namespace {

// The agent reads numbers through its typed reads; a key it would read as
// its default counts as absent here too.
int64_t InfoNumber(const initext::IniText& info, au::Key key) {
  const au::KeyInfo& k = au::KeyInfoOf(key);
  return au::TypedNumber(k.type, info.Get(k.section, k.name, k.def), k.def);
}

std::string InfoText(const initext::IniText& info, au::Key key) {
  const au::KeyInfo& k = au::KeyInfoOf(key);
  return info.Get(k.section, k.name, k.def);
}

bool SameKey(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a == b;
  pubsig::PublicKey ka, kb;
  if (!pubsig::ParsePublicKey(a, &ka) || !pubsig::ParsePublicKey(b, &kb)) return a == b;
  return ka.xy == kb.xy;
}

std::string KeyIdOf(const std::string& text) {
  pubsig::PublicKey k;
  return pubsig::ParsePublicKey(text, &k) ? pubsig::KeyId(k) : "damaged key text";
}

void CompareWebItems(const offercheck::AgentFacts& agent, const offercheck::AgentFacts& setup,
                     const std::string& name, std::vector<std::string>* refusals) {
  // The update leaves behind a fresh agent made from the update setup; with
  // other items it would look elsewhere, or refuse every later update.
  struct Item {
    const char* what;
    const std::string& agent;
    const std::string& setup;
  };
  const Item items[] = {{"update location (--update-url)", agent.update_url, setup.update_url},
                        {"information file (--info-file)", agent.info_name, setup.info_name},
                        {"agent file name (--agent-file)", agent.agent_name, setup.agent_name}};
  for (const Item& i : items)
    if (i.agent != i.setup)
      refusals->push_back(name + ": its " + i.what + " is \"" + i.setup + "\", the agent's \"" +
                          i.agent + "\": the agent it leaves behind would not find later updates");
  if (!SameKey(agent.publisher_key, setup.publisher_key)) {
    const std::string theirs = setup.publisher_key.empty() ? "none" : KeyIdOf(setup.publisher_key);
    const std::string ours = agent.publisher_key.empty() ? "none" : KeyIdOf(agent.publisher_key);
    refusals->push_back(name + ": its publisher key (" + theirs + ") is not the agent's (" + ours +
                        "): the agent it leaves behind would check later updates against it");
  }
}

void SetKey(initext::IniText* info, au::Key key, const std::string& value,
            std::vector<std::string>* refusals) {
  const au::KeyInfo& k = au::KeyInfoOf(key);
  std::string error;
  if (!info->Set(k.section, k.name, value, &error)) refusals->push_back(error);
}

}  // namespace

Plan MakePlan(const Request& request, const Facts& facts) {
  Plan plan;
  auto& refuse = plan.refusals;
  const offercheck::AgentFacts& agent = facts.agent;
  const std::string& name = request.offered_name;

  // The agent.
  if (agent.update_url.empty() || agent.info_name.empty())
    refuse.push_back("the agent carries no update location or information file name: not an "
                     "auto-update agent (pack build --agent --update-url URL --info-file NAME)");
  std::string plain_token;
  if (!au::VerifiedToken(agent.token, &plain_token) || plain_token.empty())
    refuse.push_back("the agent carries no update token: it would take no update setup");

  // The key the files are signed with.
  if (!agent.publisher_key.empty() && request.key_public_text.empty())
    refuse.push_back("the agent has a publisher key (key id " + KeyIdOf(agent.publisher_key) +
                     "): it takes only signed files; give --key NAME.key");
  if (agent.publisher_key.empty() && !request.key_public_text.empty())
    refuse.push_back("the agent has no publisher key: it checks no signatures; leave out --key, "
                     "or release with the agent built with --publisher-key");
  if (!agent.publisher_key.empty() && !request.key_public_text.empty() &&
      !SameKey(agent.publisher_key, request.key_public_text))
    refuse.push_back("--key is key id " + KeyIdOf(request.key_public_text) +
                     ", the agent's publisher key is key id " + KeyIdOf(agent.publisher_key) +
                     ": the agent would refuse every file signed with it");

  // The offered file.
  if (au::StoredFileName(name) != name)
    refuse.push_back("\"" + name + "\": the agent cannot store a file of this name");
  else if (au::IsOneOfNames(name, au::AgentOwnFileNames(agent.agent_name, agent.info_name,
                                                         agent.original_name)))
    refuse.push_back("\"" + name + "\" is one of the agent's own files: it never takes an offer "
                     "of that name");
  if (!facts.offered_readable) {
    refuse.push_back(facts.offered_error);
  } else if (!request.inform) {
    if (!au::TokensMatch(facts.setup.token, agent.token))
      refuse.push_back(name + ": its update token is not the agent's: the agent would refuse it "
                              "(\"Bad Secret Token!\")");
    CompareWebItems(agent, facts.setup, name, &refuse);
  } else if (!au::InformTokenMatches(facts.inform_head, agent.token)) {
    refuse.push_back(name + ": its token is not the agent's (pack inform --update-token): the "
                            "agent would refuse it");
  }
  if (request.version <= 0 || request.version > INT32_MAX)
    refuse.push_back("--version " + std::to_string(request.version) + ": the agent reads 1.." +
                     std::to_string(INT32_MAX));

  // The offer already there.
  const initext::IniText old(facts.info_bytes);
  const int64_t old_version = facts.info_exists ? InfoNumber(old, au::Key::kVersionNew) : 0;
  const int64_t old_stamp = facts.info_exists ? InfoNumber(old, au::Key::kNewStamp) : 0;
  const bool old_inform = facts.info_exists && InfoNumber(old, au::Key::kAutoInform) == 1;
  const std::string old_name =
      InfoText(old, request.inform ? au::Key::kNameOfInformFile : au::Key::kNameOfUpdateFile);
  const std::string old_hash =
      InfoText(old, request.inform ? au::Key::kSha256OfInformFile : au::Key::kSha256OfUpdateFile);
  pubsig::Bytes32 old_digest{}, new_digest{};
  const bool same_file =
      old_name == name && pubsig::ParseSha256Hex(facts.offered_sha256, &new_digest) &&
      (pubsig::ParseSha256Hex(old_hash, &old_digest)
           ? old_digest == new_digest
           : old_hash.empty() && facts.same_name_exists && facts.same_name_sha256 == facts.offered_sha256);
  plan.rollout_only = facts.info_exists && request.rollout && request.version == old_version &&
                      old_inform == request.inform && same_file;
  plan.copy_offered = !(facts.same_name_exists && facts.same_name_sha256 == facts.offered_sha256);

  if (facts.info_exists && !plan.rollout_only && request.version <= old_version && !request.force)
    refuse.push_back("VersionNew " + std::to_string(request.version) + " is not above " +
                     std::to_string(old_version) + ", the version " + agent.info_name +
                     " offers now (--force releases it anyway; --rollout alone changes the "
                     "rollout of the same release)");

  // Doubts.
  const int64_t stamp = plan.rollout_only ? old_stamp : request.stamp.value_or(old_stamp + 1);
  if (stamp <= 0 || stamp > INT32_MAX)
    refuse.push_back("Stamp " + std::to_string(stamp) + ": the agent reads 1.." +
                     std::to_string(INT32_MAX) + " (0 is the stamp of an installation that has "
                                                 "seen no offer)");
  if (!plan.rollout_only && facts.info_exists && request.version != old_version && stamp == old_stamp)
    plan.warnings.push_back("Stamp " + std::to_string(stamp) + " is unchanged for a new version: "
                            "users who declined the last offer are not asked about this one");
  std::string valid = InfoText(old, au::Key::kValidVersions);
  for (const auto& kv : request.values)
    if (kv.first == au::Key::kValidVersions) valid = kv.second;
  if (!plan.rollout_only && facts.info_exists && old_version > 0 && old_version <= INT32_MAX &&
      !au::ValidVersionsMatch(valid, int32_t(old_version)))
    plan.warnings.push_back("ValidVersions=" + valid + " leaves out " + std::to_string(old_version) +
                            ", the version the previous release brought: those installations "
                            "get no update");
  for (const std::string& f : facts.stale_signatures) {
    const bool re_signed = !request.key_public_text.empty() &&
                           (f == agent.info_name || (f == name && !plan.rollout_only));
    if (!re_signed)
      plan.warnings.push_back(f + ".sig is older than " + f +
                              ": a keyed agent refuses the file if it changed since it was signed");
  }
  if (!plan.rollout_only && old_name == name && facts.same_name_exists &&
      facts.same_name_sha256 != facts.offered_sha256)
    plan.warnings.push_back(name + " replaces the file the current offer names: an agent that "
                                   "fetches it before the new " + agent.info_name +
                            " is in place refuses it; give each release its own file name");

  // The new information file.
  initext::IniText info(facts.info_bytes);
  if (!plan.rollout_only) {
    SetKey(&info, au::Key::kDownloadURL_UPDATE, agent.update_url, &refuse);
    SetKey(&info, au::Key::kVersionNew, std::to_string(request.version), &refuse);
    SetKey(&info, au::Key::kNewStamp, std::to_string(stamp), &refuse);
    plan.changes.push_back("VersionNew=" + std::to_string(request.version) + " (was " +
                           (facts.info_exists ? std::to_string(old_version) : "none") + ")");
    plan.changes.push_back("Stamp=" + std::to_string(stamp));
    const std::string size = std::to_string(facts.offered_size);
    if (request.inform) {
      SetKey(&info, au::Key::kAutoInform, "1", &refuse);
      SetKey(&info, au::Key::kNameOfInformFile, name, &refuse);
      SetKey(&info, au::Key::kSizeOfInformFile, size, &refuse);
      SetKey(&info, au::Key::kSha256OfInformFile, facts.offered_sha256, &refuse);
      plan.changes.push_back("AutoInform=1, NameOfInformFile=" + name + ", SizeOfInformFile=" + size);
    } else {
      // An earlier inform release would otherwise go on showing its page.
      const au::KeyInfo& k = au::KeyInfoOf(au::Key::kAutoInform);
      if (info.Has(k.section, k.name)) SetKey(&info, au::Key::kAutoInform, "0", &refuse);
      SetKey(&info, au::Key::kNameOfUpdateFile, name, &refuse);
      SetKey(&info, au::Key::kSizeOfUpdateFile, size, &refuse);
      SetKey(&info, au::Key::kSha256OfUpdateFile, facts.offered_sha256, &refuse);
      plan.changes.push_back("NameOfUpdateFile=" + name + ", SizeOfUpdateFile=" + size);
    }
  } else {
    plan.changes.push_back("same release (VersionNew=" + std::to_string(old_version) +
                           ", Stamp=" + std::to_string(old_stamp) + " kept): only the rollout changes");
  }
  if (request.rollout) {
    if (*request.rollout < 0 || *request.rollout > 100)
      refuse.push_back("--rollout " + std::to_string(*request.rollout) + ": 0..100 (0 pauses the offer)");
    SetKey(&info, au::Key::kRolloutPercent, std::to_string(*request.rollout), &refuse);
    plan.changes.push_back("RolloutPercent=" + std::to_string(*request.rollout));
  } else if (facts.info_exists) {
    const au::KeyInfo& k = au::KeyInfoOf(au::Key::kRolloutPercent);
    if (info.Has(k.section, k.name))
      plan.changes.push_back("RolloutPercent=" + info.Get(k.section, k.name) +
                             " kept from the previous release");
  }
  for (const auto& kv : request.values) {
    SetKey(&info, kv.first, kv.second, &refuse);
    plan.changes.push_back(std::string(au::KeyInfoOf(kv.first).name) + "=" + kv.second);
  }
  plan.info_bytes = info.Bytes();
  return plan;
}

}  // namespace release
