// pack release: puts an update setup or inform file in the folder that goes
// to the update location, with the information file that offers it, signs
// them, and checks the folder as an agent would.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/au_download.h"
#include "net_transport.h"
#include "offer_check.h"
#include "out_file.h"
#include "pack_messages.h"
#include "publisher_crypto.h"
#include "release_check_commands.h"
#include "release_plan.h"
#include "sign_commands.h"
#include "sys/inireg.h"

namespace relcmd {
namespace {

namespace fs = std::filesystem;

using packcli::Fail;
using packcli::Usage;

// A plain file (links followed); size gets its length.
bool IsFile(const std::string& path, uint64_t* size = nullptr) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const uintmax_t n = fs::file_size(path, ec);
  if (ec) return false;
  if (size) *size = n;
  return true;
}

// The name after the last separator of this system ("\\" too on Windows).
std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

bool Sha256Hex(const std::string& path, std::string* hex, std::string* error) {
  pubsig::Bytes32 d;
  if (!pubcrypto::Sha256File(path, &d, error)) return false;
  *hex = pubsig::Sha256Hex(d);
  return true;
}

// The target appears whole or not at all (outfile::ReplaceWith).
bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) {
    *error = from + ": cannot open: " + std::strerror(errno);
    return false;
  }
  const bool ok = outfile::ReplaceWith(
      to,
      [&](const outfile::Writer& write) {
        char buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, in)) > 0)
          if (!write(buf, got)) return false;
        if (std::ferror(in) == 0) return true;
        *error = from + ": read error";
        return false;
      },
      error);
  std::fclose(in);
  return ok;
}

bool SignFile(const std::string& pem, const pubsig::PublicKey& pub, const std::string& file,
              std::string* error) {
  pubsig::Bytes32 digest;
  pubsig::Bytes64 rs;
  return pubcrypto::Sha256File(file, &digest, error) && pubcrypto::SignDigest(pem, digest, &rs, error) &&
         outfile::Replace(file + pubsig::kSigSuffix, pubsig::SignatureText(pub, rs), error);
}

// FILE names whose FILE.sig in the folder is older than FILE.
std::vector<std::string> StaleSignatures(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  const size_t suffix = sizeof pubsig::kSigSuffix - 1;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() <= suffix || n.compare(n.size() - suffix, suffix, pubsig::kSigSuffix) != 0) continue;
    const std::string file = (fs::path(folder) / n.substr(0, n.size() - suffix)).string();
    std::error_code e1, e2;
    if (!IsFile(it->path().string()) || !IsFile(file)) continue;
    const fs::file_time_type sig_time = fs::last_write_time(it->path(), e1);
    const fs::file_time_type file_time = fs::last_write_time(file, e2);
    if (!e1 && !e2 && sig_time < file_time) out.push_back(n.substr(0, n.size() - suffix));
  }
  return out;
}

bool ParseNumberIn(const std::string& text, int64_t lo, int64_t hi, int64_t* value) {
  return inireg::ParseIniInt(text, value) && text.find_first_of(" \t+") == std::string::npos &&
         *value >= lo && *value <= hi;
}

// The options that set one [NewSetup] key each, as given.
struct KeyOption {
  const char* option;
  au::Key key;
  bool flag;  // 0 or 1 only
};
const KeyOption kKeyOptions[] = {
    {"--valid-versions", au::Key::kValidVersions, false},
    {"--ask-download", au::Key::kRequestConfirmationBeforeDownload, true},
    {"--force-download", au::Key::kRequestConfirmationBeforeDownloadForce, true},
    {"--ask-install", au::Key::kRequestConfirmationBeforeInstall, true},
    {"--force-install", au::Key::kRequestConfirmationBeforeInstallForce, true},
    {"--background", au::Key::kBackgroundUpdate, true},
    {"--shutdown", au::Key::kShutDownMethod, false},
    {"--running-process", au::Key::kRunningProcess, false},
    {"--restart", au::Key::kRestartProcess, true},
    {"--inform-finish", au::Key::kInformFinish, true},
    {"--program-name", au::Key::kNewProgramName, false},
};

}  // namespace

int Release(int argc, char** argv) {
  std::string agent_path, folder, setup_path, inform_path, key_path;
  std::string version_text;
  release::Request req;
  bool quiet = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--force") { req.force = true; continue; }
    if (a == "-q" || a == "--quiet") { quiet = true; continue; }
    const KeyOption* key_option = nullptr;
    for (const KeyOption& k : kKeyOptions)
      if (a == k.option) key_option = &k;
    const bool takes_value = key_option || a == "--agent" || a == "--folder" || a == "--version" ||
                             a == "--setup" || a == "--inform" || a == "--key" || a == "--rollout" ||
                             a == "--stamp";
    if (!takes_value) {
      if (!a.empty() && a[0] == '-') return Usage("release: unknown option " + a);
      return Usage("release takes no file arguments (\"" + a + "\"): use --agent, --setup or --inform");
    }
    if (!has_value) return Usage(a + " needs a value");
    const std::string v = argv[++i];
    int64_t n = 0;
    if (key_option) {
      if (key_option->flag && v != "0" && v != "1") return Usage(a + " takes 0 or 1, got \"" + v + "\"");
      for (const auto& kv : req.values)
        if (kv.first == key_option->key) return Usage(a + " given twice");
      req.values.push_back({key_option->key, v});
    } else if (a == "--agent") agent_path = v;
    else if (a == "--folder") folder = v;
    else if (a == "--setup") setup_path = v;
    else if (a == "--inform") inform_path = v;
    else if (a == "--key") key_path = v;
    else if (a == "--version") {
      if (!ParseNumberIn(v, 1, INT32_MAX, &n)) return Usage("--version " + v + ": expected 1.." + std::to_string(INT32_MAX));
      req.version = n;
    } else if (a == "--rollout") {
      if (!ParseNumberIn(v, 0, 100, &n)) return Usage("--rollout " + v + ": expected 0..100 (0 pauses the offer)");
      req.rollout = n;
    } else if (a == "--stamp") {
      if (!ParseNumberIn(v, 1, INT32_MAX, &n)) return Usage("--stamp " + v + ": expected 1.." + std::to_string(INT32_MAX));
      req.stamp = n;
    }
  }
  if (agent_path.empty()) return Usage("release needs --agent AGENT.EXE");
  if (folder.empty()) return Usage("release needs --folder SERVER_DIR");
  if (req.version == 0) return Usage("release needs --version N");
  if (setup_path.empty() == inform_path.empty()) return Usage("release needs one of --setup FILE or --inform FILE");
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == char(fs::path::preferred_separator)))
    folder.pop_back();
  req.inform = !inform_path.empty();
  const std::string offered_path = req.inform ? inform_path : setup_path;
  req.offered_name = BaseName(offered_path);

  // Everything the plan needs, read before anything is written.
  release::Facts facts;
  std::string error;
  if (!offercheck::ReadPackageFacts(agent_path, &facts.agent, &error)) return Fail(error);
  if (!IsFile(offered_path, &facts.offered_size)) {
    std::error_code ec;
    const fs::file_status st = fs::status(offered_path, ec);
    return Fail(offered_path + ": " + (fs::exists(st) ? std::string("not a file") : "cannot open: " + ec.message()));
  }
  if (!Sha256Hex(offered_path, &facts.offered_sha256, &error)) return Fail(error);
  if (req.inform) {
    facts.offered_readable = outfile::ReadAtMost(offered_path, au::kInformTokenReadBytes, &facts.inform_head);
    facts.offered_error = offered_path + ": cannot read";
  } else {
    facts.offered_readable = offercheck::ReadPackageFacts(offered_path, &facts.setup, &facts.offered_error);
  }
  std::error_code ec;
  if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) return Fail(folder + ": not a folder");
  const std::string info_path = (fs::path(folder) / au::StoredFileName(facts.agent.info_name)).string();
  if (IsFile(info_path)) {
    facts.info_exists = true;
    if (!outfile::ReadAtMost(info_path, au::kInfoFileMaxBytes, &facts.info_bytes))
      return Fail(info_path + ": cannot read: " + std::strerror(errno));
    if (facts.info_bytes.size() > au::kInfoFileMaxBytes)
      return Fail(info_path + ": larger than an agent takes (" + std::to_string(au::kInfoFileMaxBytes) + " bytes)");
  }
  const std::string target = (fs::path(folder) / req.offered_name).string();
  if (IsFile(target)) {
    facts.same_name_exists = true;
    if (!Sha256Hex(target, &facts.same_name_sha256, &error)) return Fail(error);
  }
  facts.stale_signatures = StaleSignatures(folder);
  std::string pem;
  pubsig::PublicKey pub;
  if (!key_path.empty()) {
    if (!signcmd::ReadPrivateKey(key_path, &pem, &pub, &error)) return Fail(error);
    req.key_public_text = pubsig::PublicKeyText(pub);
  }

  const release::Plan plan = release::MakePlan(req, facts);
  for (const std::string& r : plan.refusals) std::fprintf(stderr, "pack: %s\n", r.c_str());
  if (!plan.refusals.empty()) return Fail("release refused: nothing written");
  for (const std::string& w : plan.warnings) std::fprintf(stderr, "pack: warning: %s\n", w.c_str());
  if (!plan.warnings.empty() && !req.force)
    return Fail("release refused: nothing written (--force releases despite the warnings)");

  // The offered file first, then the information file that offers it: an
  // agent never finds an offer whose file is not there yet.
  fs::create_directories(folder, ec);
  if (ec) return Fail(folder + ": cannot create the folder: " + ec.message());
  const bool sign = !key_path.empty();
  if (plan.copy_offered && !CopyFile(offered_path, target, &error)) return Fail(error);
  if (sign && (plan.copy_offered || !plan.rollout_only) && !SignFile(pem, pub, target, &error))
    return Fail(error);
  if (!outfile::Replace(info_path, plan.info_bytes, &error)) return Fail(error);
  if (sign && !SignFile(pem, pub, info_path, &error)) return Fail(error);

  // The folder as an agent would see it at the update location.
  offercheck::Probe::OfferedFile f;
  bool info_ok = false;
  {
    outfile::TempFolder work("pack_release_");
    if (work.path().empty()) return Fail("cannot create a temporary folder to check the release in");
    const std::unique_ptr<offercheck::Transport> transport = nettransport::NewTransport();
    offercheck::Probe probe(facts.agent, *transport, folder, work.path());
    info_ok = probe.FetchInfo(&error);
    if (info_ok) f = probe.FetchOffered();
  }
  if (!quiet) {
    for (const std::string& c : plan.changes) std::printf("%s: %s\n", info_path.c_str(), c.c_str());
    if (plan.copy_offered) std::printf("%s: %llu bytes\n", target.c_str(), (unsigned long long)facts.offered_size);
  }
  if (!info_ok) return Fail(info_path + ": an agent would not take it: " + error);
  if (!f.accepted) {
    std::string why = f.error;
    if (f.fetched && !f.size_ok) why = "size " + std::to_string(f.size) + ", stated " + std::to_string(f.stated_size);
    else if (f.fetched && !f.hash_ok) why = "SHA-256 differs from the offer's";
    else if (f.fetched && f.signed_check && f.signature != pubsig::Verdict::kGood) why = pubsig::VerdictText(f.signature, f.name);
    else if (f.fetched && !f.token_ok) why = "token is not the agent's";
    return Fail(target + ": an agent would refuse it: " + why);
  }
  if (!quiet)
    std::printf("checked as the agent would: %s%s, %s (size, SHA-256, token%s) good\n", info_path.c_str(),
                sign ? " (signature)" : "", target.c_str(), sign ? ", signature" : "");
  return 0;
}

}  // namespace relcmd
