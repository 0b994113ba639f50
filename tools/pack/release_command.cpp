// pack release: puts an update setup or inform file in the folder that goes
// to the update location, with the information file that offers it, signs
// them, and checks the folder as an agent would.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "pack_messages.h"
#include "publisher_crypto.h"
#include "release_check_commands.h"
#include "release_plan.h"
#include "sys/inireg.h"

namespace relcmd {
namespace {

using packcli::Fail;
using packcli::Usage;

bool ReadAtMost(const std::string& path, uint64_t max_bytes, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->assign(size_t(max_bytes) + 1, '\0');
  out->resize(std::fread(&(*out)[0], 1, out->size(), f));
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  return !bad;
}

bool IsFile(const std::string& path, struct stat* st) {
  return stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool Sha256Hex(const std::string& path, std::string* hex, std::string* error) {
  pubsig::Bytes32 d;
  if (!pubcrypto::Sha256File(path, &d, error)) return false;
  *hex = pubsig::Sha256Hex(d);
  return true;
}

// The target appears whole or not at all: written beside it under a
// temporary name, then renamed over it. fill writes the bytes to fd.
template <typename Fill>
bool ReplaceWith(const std::string& path, Fill fill, std::string* error) {
  const size_t cut = path.find_last_of('/');
  const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut);
  std::string tmp = dir + "/.pack-release-XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    *error = path + ": cannot create a temporary file beside it: " + std::strerror(errno);
    return false;
  }
  const bool ok = fchmod(fd, 0644) == 0 && fill(fd) && fsync(fd) == 0;
  const int saved = errno;
  if (close(fd) == 0 && ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  *error = path + ": cannot write: " + std::strerror(ok ? errno : saved);
  unlink(tmp.c_str());
  return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool ReplaceText(const std::string& path, const std::string& data, std::string* error) {
  return ReplaceWith(path, [&](int fd) { return WriteAll(fd, data.data(), data.size()); }, error);
}

bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) {
    *error = from + ": cannot open: " + std::strerror(errno);
    return false;
  }
  const bool ok = ReplaceWith(
      to,
      [&](int fd) {
        char buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, in)) > 0)
          if (!WriteAll(fd, buf, got)) return false;
        return std::ferror(in) == 0;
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
         ReplaceText(file + pubsig::kSigSuffix, pubsig::SignatureText(pub, rs), error);
}

// FILE names whose FILE.sig in the folder is older than FILE.
std::vector<std::string> StaleSignatures(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    const size_t suffix = sizeof pubsig::kSigSuffix - 1;
    if (n.size() <= suffix || n.compare(n.size() - suffix, suffix, pubsig::kSigSuffix) != 0) continue;
    const std::string file = n.substr(0, n.size() - suffix);
    struct stat sig_st, file_st;
    if (IsFile(folder + "/" + n, &sig_st) && IsFile(folder + "/" + file, &file_st) &&
        (sig_st.st_mtim.tv_sec < file_st.st_mtim.tv_sec ||
         (sig_st.st_mtim.tv_sec == file_st.st_mtim.tv_sec && sig_st.st_mtim.tv_nsec < file_st.st_mtim.tv_nsec)))
      out.push_back(file);
  }
  closedir(d);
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
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  req.inform = !inform_path.empty();
  const std::string offered_path = req.inform ? inform_path : setup_path;
  req.offered_name = BaseName(offered_path);

  // Everything the plan needs, read before anything is written.
  release::Facts facts;
  std::string error;
  if (!offercheck::ReadPackageFacts(agent_path, &facts.agent, &error)) return Fail(error);
  struct stat st;
  if (!IsFile(offered_path, &st)) return Fail(offered_path + ": cannot open: " + std::strerror(errno));
  facts.offered_size = uint64_t(st.st_size);
  if (!Sha256Hex(offered_path, &facts.offered_sha256, &error)) return Fail(error);
  if (req.inform) {
    facts.offered_readable = ReadAtMost(offered_path, au::kInformTokenReadBytes, &facts.inform_head);
    facts.offered_error = offered_path + ": cannot read";
  } else {
    facts.offered_readable = offercheck::ReadPackageFacts(offered_path, &facts.setup, &facts.offered_error);
  }
  if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return Fail(folder + ": not a folder");
  const std::string info_path = folder + "/" + au::StoredFileName(facts.agent.info_name);
  if (IsFile(info_path, &st)) {
    facts.info_exists = true;
    if (!ReadAtMost(info_path, au::kInfoFileMaxBytes, &facts.info_bytes))
      return Fail(info_path + ": cannot read: " + std::strerror(errno));
    if (facts.info_bytes.size() > au::kInfoFileMaxBytes)
      return Fail(info_path + ": larger than an agent takes (" + std::to_string(au::kInfoFileMaxBytes) + " bytes)");
  }
  const std::string target = folder + "/" + req.offered_name;
  if (IsFile(target, &st)) {
    facts.same_name_exists = true;
    if (!Sha256Hex(target, &facts.same_name_sha256, &error)) return Fail(error);
  }
  facts.stale_signatures = StaleSignatures(folder);
  std::string pem;
  pubsig::PublicKey pub;
  if (!key_path.empty()) {
    constexpr uint64_t kPemMax = 64 * 1024;
    if (!ReadAtMost(key_path, kPemMax, &pem)) return Fail(key_path + ": cannot read: " + std::strerror(errno));
    if (pem.size() > kPemMax) return Fail(key_path + ": too large for a key file");
    if (!pubcrypto::PublicKeyOfPrivate(pem, &pub, &error)) return Fail(key_path + ": " + error);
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
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail(folder + ": cannot create the folder: " + ec.message());
  const bool sign = !key_path.empty();
  if (plan.copy_offered && !CopyFile(offered_path, target, &error)) return Fail(error);
  if (sign && (plan.copy_offered || !plan.rollout_only) && !SignFile(pem, pub, target, &error))
    return Fail(error);
  if (!ReplaceText(info_path, plan.info_bytes, &error)) return Fail(error);
  if (sign && !SignFile(pem, pub, info_path, &error)) return Fail(error);

  // The folder as an agent would see it at the update location.
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/pack_release_XXXXXX";
  if (!mkdtemp(&work[0])) return Fail("cannot create a temporary folder to check the release in");
  nettransport::CurlTransport transport;
  offercheck::Probe probe(facts.agent, transport, folder, work);
  const bool info_ok = probe.FetchInfo(&error);
  offercheck::Probe::OfferedFile f;
  if (info_ok) f = probe.FetchOffered();
  std::filesystem::remove_all(work, ec);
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
