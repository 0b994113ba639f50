/*
 * Runs the agent's own download and decision code against a server or folder, with Probe acting as
 * that code's host. Probe answers each file, transfer, clock and message request, rewrites the
 * agent's update location to the checked location, and hands web transfers and cryptography to the
 * Transport. FetchInfo fills store_.info, which settings_ reads, so it must run before Decide and
 * FetchOffered. offered_limit_ is non-zero only during FetchOffered's download and bounds both
 * folder copies and web fetches. last_fetch_, last_over_http_ and set_aside_ record where the
 * agent took the offered file and where a refused copy went, so every check can still be run on
 * it.
 */
#include "offer_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "net/inet_http.h"
#include "package/pack_x.h"

namespace offercheck {
namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// A file longer than max_bytes yields its first max_bytes bytes with no sign that more followed;
// false only when the file cannot be opened or a read error occurred.
bool ReadHeadOf(const std::string& path, uint64_t max_bytes, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[65536];
  while (out->size() < max_bytes) {
    // Each read asks for the smaller of the buffer and the bytes still allowed, so *out never
    // passes max_bytes; for example, max 100000 reads 65536 and then 34464.
    const size_t want = size_t(std::min<uint64_t>(sizeof buf, max_bytes - out->size()));
    const size_t got = std::fread(buf, 1, want, f);
    // Zero means end of file or an error; ferror below tells them apart.
    if (got == 0) break;
    out->append(buf, got);
  }
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  return !bad;
}

// Truncates an existing file. It succeeds only if every byte was written and fclose succeeded,
// since fclose flushes buffered data and can fail there.
bool WriteFileBytes(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace

bool IsWebAddress(const std::string& location) {
  return StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "https://");
}

bool ReadPackageFacts(const std::string& path, AgentFacts* facts, std::string* error) {
  struct stat st;
  // stat comes first so that a missing path gets the system's reason and a folder is refused
  // before TGFileInfo tries to load it.
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a file";
    return false;
  }
  TGFileInfo info;
  if (!info.Load(path) || info.Damaged()) {
    *error = path + ": not a package, or its trailer or header blocks are damaged";
    return false;
  }
  facts->update_url = info.UpdateUrl();
  facts->info_name = info.InfoFileName();
  facts->original_name = info.OriginalFileName();
  facts->agent_name = info.AgentFileName();
  facts->token = info.UpdateToken(false);
  facts->publisher_key = info.PublisherKey();
  return true;
}

// An empty location falls back to update_url, which makes Resolve leave every address unchanged.
// settings_ is built over store_ and overrides_, which are declared before it and so are
// constructed first.
Probe::Probe(const AgentFacts& agent, Transport& transport, const std::string& location,
             const std::string& work_folder)
    : agent_(agent),
      transport_(transport),
      location_(location.empty() ? agent.update_url : location),
      work_(work_folder),
      settings_(store_, overrides_) {}

std::string Probe::Resolve(const std::string& at) const {
  std::string out = at;
  if (location_ != agent_.update_url && !agent_.update_url.empty() &&
      at.compare(0, agent_.update_url.size(), agent_.update_url) == 0)
    out = location_ + at.substr(agent_.update_url.size());
  if (!IsWebAddress(out))
    for (char& c : out)
      if (c == '\\') c = '/';
  return out;
}

// Paths under AgentFolder() (work_ + "/") are files the agent stored itself; callers use them as
// they are instead of resolving them.
bool Probe::InWork(const std::string& path) const {
  return path.compare(0, work_.size() + 1, work_ + "/") == 0;
}

std::string Probe::LocalPath(const std::string& at) const {
  const std::string r = Resolve(at);
  return IsWebAddress(r) ? std::string() : r;
}

// The update location goes through Resolve, so with a location set this names the checked location
// rather than the agent's.
std::string Probe::InfoAddress() const { return Resolve(agent_.update_url) + "/" + agent_.info_name; }

std::vector<std::string> Probe::AgentOwnFiles() {
  return au::AgentOwnFileNames(agent_.agent_name, agent_.info_name, agent_.original_name);
}

pubsig::Verdict Probe::CheckSignature(const std::string& key, const std::string& path,
                                      const std::string& data, bool sig_found,
                                      const std::string& sig_text) {
  return transport_.CheckSignature(key, path, data, sig_found, sig_text);
}

bool Probe::FileSize(const std::string& path, int64_t* size) {
  // The agent asks for base + "\" + name first: only a folder can answer.
  const std::string local = InWork(path) ? path : LocalPath(path);
  struct stat st;
  if (local.empty() || stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = st.st_size;
  return true;
}

std::string Probe::ReadHead(const std::string& path, uint64_t max_bytes) {
  const std::string local = InWork(path) ? path : LocalPath(path);
  std::string out;
  if (local.empty() || !ReadHeadOf(local, max_bytes, &out)) return std::string();
  return out;
}

bool Probe::WriteWhole(const std::string& path, const std::string& data) {
  return WriteFileBytes(path, data);
}

bool Probe::CopyInto(const std::string& source, const std::string& target) {
  const std::string local = LocalPath(source);
  // The source is recorded before any test, so a copy that fails is still reported under its
  // address.
  last_fetch_ = source;
  last_over_http_ = false;
  // Bounded like a transfer: no more than the stated size and the agent's
  // slack is taken in.
  const uint64_t limit = offered_limit_ ? offered_limit_ : au::kInfoFileMaxBytes;
  struct stat st;
  std::string bytes;
  // A file over the limit is refused without being read; for example, with a stated size of 5000
  // the limit is 5100, so a 5101-byte file fails.
  if (local.empty() || stat(local.c_str(), &st) != 0 || uint64_t(st.st_size) > limit) return false;
  return ReadHeadOf(local, limit, &bytes) && WriteFileBytes(target, bytes);
}

void Probe::Remove(const std::string& path) {
  // The agent deletes a refused file; kept aside here so that each check
  // can still be reported on it.
  set_aside_ = path + ".refused";
  // FetchOffered runs its checks on set_aside_ in place of the stored name.
  std::rename(path.c_str(), set_aside_.c_str());
}

std::string Probe::PackageUpdateToken(const std::string& path) {
  TGFileInfo info(path);
  return info.UpdateToken(false);
}

bool Probe::FileSha256(const std::string& path, pubsig::Bytes32* digest) {
  return transport_.Sha256File(path, digest);
}

// The owner-window flag has no use here. Only downloads into a file update last_fetch_ and
// last_over_http_.
std::string Probe::HttpDownload(const std::string& url, const std::string& target, bool,
                                std::string* content) {
  const std::string r = Resolve(url);
  if (target.empty()) content->clear();
  if (target.empty() == false) {
    last_fetch_ = url;
    last_over_http_ = true;
  }
  // The agent looked in the folder first and did not find the file there.
  if (!IsWebAddress(r)) return InetErrorFileNotFound(r);
  // In-memory fetches may take one byte more than kInfoFileMaxBytes; fetches into a file take
  // offered_limit_.
  const uint64_t limit = target.empty() ? au::kInfoFileMaxBytes + 1 : offered_limit_;
  return transport_.Get(r, target, limit, content);
}

int64_t Probe::Now() {
  const time_t t = std::time(nullptr);
  struct tm lt;
#ifdef _WIN32
  // Each platform has its own reentrant localtime; the broken-down local time is then turned into
  // seconds by the agent's own conversion.
  localtime_s(&lt, &t);
#else
  localtime_r(&t, &lt);
#endif
  au::LocalDateTime d;
  d.year = lt.tm_year + 1900;
  d.month = lt.tm_mon + 1;
  d.day = lt.tm_mday;
  d.hour = lt.tm_hour;
  d.minute = lt.tm_min;
  d.second = lt.tm_sec;
  return au::AgentSecondsOf(d);
}

int32_t Probe::HttpFileSize(const std::string& url) {
  const std::string r = Resolve(url);
  if (!IsWebAddress(r)) return -1;
  const int64_t size = transport_.Size(r);
  // The host interface is 32-bit, so folder paths, unknown sizes and sizes above INT32_MAX all
  // give -1; for example, 3 GiB gives -1.
  return size < 0 || size > INT32_MAX ? -1 : int32_t(size);
}

bool Probe::FetchInfo(std::string* error) {
  error->clear();
  // Both resets keep a repeated call from seeing the previous run's information text or offer
  // limit.
  store_.info = initext::IniText();
  offered_limit_ = 0;
  info_fetched_ = au::DownloadFileAU(*this, settings_, state_, agent_.update_url, agent_.info_name,
                                     au::kDownloadInfo, error);
  std::string bytes;
  // After a successful download, the stored copy is read back from the work folder so that
  // settings_ sees the information file's keys.
  if (info_fetched_ && ReadHeadOf(AgentFolder() + au::StoredFileName(agent_.info_name),
                                  au::kInfoFileMaxBytes, &bytes))
    store_.info = initext::IniText(bytes);
  // The agent code can fail without giving text, so a generic reason is supplied.
  if (!info_fetched_ && error->empty()) error->assign("not fetched (see the agent's trace)");
  return info_fetched_;
}

Probe::Decision Probe::Decide(int32_t installed, int32_t bucket, bool interactive) {
  // A fresh settings text stands for an installation of `installed` that has not acted on this
  // offer. A local AgentState is used, so state_ from the downloads is left untouched, and
  // CheckMode 1 marks an interactive check.
  store_.original = initext::IniText();
  std::string ignored;
  store_.original.Set("OriginalSetup", "VersionOriginal", std::to_string(installed), &ignored);
  store_.original.Set("OriginalSetup", "Stamp", "0", &ignored);
  store_.original.Set("OriginalSetup", "RolloutBucket", std::to_string(bucket), &ignored);
  au::AgentState state;
  state.CheckMode = interactive ? 1 : 0;
  Decision d;
  au::GetOkToPerformAU(state, settings_, *this, info_fetched_, &d.code, &d.text, &d.offered_size);
  return d;
}

Probe::OfferedFile Probe::FetchOffered() {
  OfferedFile f;
  f.inform = settings_.Number(au::Key::kAutoInform) == 1;
  const int kind = f.inform ? au::kDownloadInform : au::kDownloadUpdate;
  f.name = settings_.Text(f.inform ? au::Key::kNameOfInformFile : au::Key::kNameOfUpdateFile);
  f.stated_size = settings_.Number(f.inform ? au::Key::kSizeOfInformFile : au::Key::kSizeOfUpdateFile);
  const std::string base = settings_.Text(au::Key::kDownloadURL_UPDATE);
  const std::string stored_name = au::StoredFileName(f.name);
  const std::string stored = stored_name.empty() ? std::string() : AgentFolder() + stored_name;
  // Example: a stated size of 2000000 gives a limit of 2000100; a negative stated size gives 100.
  offered_limit_ = uint64_t(std::max<int64_t>(f.stated_size, 0) + kOfferedSlackBytes);
  // These records are cleared so that each call reports only what its own download did.
  last_fetch_.clear();
  set_aside_.clear();
  shown_.clear();
  state_.CheckMode = 0;
  f.accepted = au::DownloadFileAU(*this, settings_, state_, base, f.name, kind, &f.error);
  offered_limit_ = 0;
  f.shown = shown_;
  f.address = last_fetch_.empty() ? Resolve(base) + "/" + stored_name : Resolve(last_fetch_);
  // Each check on the fetched bytes, wherever the agent left them.
  const std::string here = !set_aside_.empty() ? set_aside_ : stored;
  int64_t size = -1;
  // A missing or empty file counts as not fetched, and no further checks run.
  f.fetched = !here.empty() && FileSize(here, &size) && size > 0;
  if (!f.fetched) return f;
  f.size = size;
  const int64_t diff = f.size - f.stated_size;
  // The bound is strict on both sides: a stated size of 1000 accepts 901 through 1099 bytes, and
  // 1100 fails.
  f.size_ok = diff > -kOfferedSlackBytes && diff < kOfferedSlackBytes;
  f.hash_bound = !settings_.Text(f.inform ? au::Key::kSha256OfInformFile : au::Key::kSha256OfUpdateFile).empty();
  f.hash_ok = au::OfferedHashMatches(*this, settings_, here, kind);
  f.token_ok = au::TokenMatches(*this, here, kind);
  f.signed_check = !agent_.publisher_key.empty();
  // The signature is checked only when the agent carries a publisher key, using the address the
  // agent fetched from and whether that transfer was over HTTP.
  if (f.signed_check)
    f.signature = au::CheckPublisherSignature(*this, agent_.publisher_key, last_fetch_, last_over_http_,
                                              false, here, std::string());
  return f;
}

}  // namespace offercheck
