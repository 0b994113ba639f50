// What an installed agent would make of the offer on its server, worked out
// with the agent's own code: au::DownloadFileAU fetches the information file
// and the offered file, au::GetOkToPerformAU decides, and the offered file's
// size, SHA-256, token and signature are judged by the agent's rules. Only
// the transfers and the cryptography come from outside (Transport), so the code
// here is portable: the native pack supplies libcurl and OpenSSL, pack.exe
// WinINet and CNG.
//
// Used by `pack check` (any location) and by `pack release`, which checks
// the folder it has just written. Failures are results, nothing throws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/au_decision.h"
#include "agent/au_download.h"
#include "agent/au_files.h"
#include "agent/au_ui.h"
#include "ini_text.h"
#include "package/publisher_sig.h"

namespace offercheck {

// The web items an agent carries (its package's web block).
struct AgentFacts {
  std::string update_url;     // item 0: where the information file is fetched
  std::string info_name;      // item 1, file-name part
  std::string original_name;  // the settings file named after it
  std::string agent_name;     // item 2
  std::string token;          // item 3, as stored (scrambled)
  std::string publisher_key;  // item 5, empty when the publisher does not sign
};

// The facts of a package file; false with an error naming the fault when it
// is no package or its trailer or header blocks are damaged.
bool ReadPackageFacts(const std::string& path, AgentFacts* facts, std::string* error);

// Web transfers and cryptography.
class Transport {
 public:
  virtual ~Transport() = default;
  // Fetches an http or https address into the file target (created or
  // truncated), or with target empty into *content. More than max_bytes of
  // body is a failure. The error text in the agent's words, empty on success.
  virtual std::string Get(const std::string& url, const std::string& target, uint64_t max_bytes,
                          std::string* content) = 0;
  // The length the server states for url without sending the body; -1 when
  // it cannot be learnt.
  virtual int64_t Size(const std::string& url) = 0;
  // SHA-256 of a whole file.
  virtual bool Sha256File(const std::string& path, pubsig::Bytes32* digest) = 0;
  // pubsig::Check of the file at path (or, path empty, of data) against key.
  virtual pubsig::Verdict CheckSignature(const std::string& key, const std::string& path,
                                         const std::string& data, bool sig_found,
                                         const std::string& sig_text) = 0;
};

// Whether a location is a web address (http:// or https://, any case);
// anything else is a folder.
bool IsWebAddress(const std::string& location);

// One agent's view of one server. Files are fetched into work_folder (which
// the caller creates and removes). location replaces the agent's update
// location at the start of every address and path, so a folder can be
// checked before it is uploaded; empty = the agent's own location.
class Probe : public au::DownloadHost, public au::DecisionHost, public au::AgentUi {
 public:
  Probe(const AgentFacts& agent, Transport& transport, const std::string& location,
        const std::string& work_folder);

  // The agent's download of the information file (signature included).
  // False with the agent's error text when it would count as not fetched.
  bool FetchInfo(std::string* error);
  bool InfoFetched() const { return info_fetched_; }
  // Where the information file was fetched from.
  std::string InfoAddress() const;
  const initext::IniText& Info() const { return store_.info; }

  struct Decision {
    int32_t code = 0;
    std::string text;
    int32_t offered_size = -1;  // what the size check found, -1 when it did not run
  };
  // GetOkToPerformAU for an installation of `installed` whose settings file
  // holds Stamp=0 (it has not acted on this offer) and RolloutBucket=bucket;
  // interactive: an interactive check (passes a started rollout).
  Decision Decide(int32_t installed, int32_t bucket, bool interactive);

  struct OfferedFile {
    bool inform = false;          // the offer is an inform file
    std::string name;             // as the information file names it
    std::string address;          // where the agent fetched it
    bool fetched = false;         // the transfer gave a file
    std::string error;            // the agent's download error text, if any
    int64_t stated_size = 0, size = -1;
    bool size_ok = false;
    bool hash_bound = false;      // the information file names its SHA-256
    bool hash_ok = false;
    bool token_ok = false;
    bool signed_check = false;    // the agent has a publisher key
    pubsig::Verdict signature = pubsig::Verdict::kMissing;
    bool accepted = false;        // au::DownloadFileAU took it
    std::vector<std::string> shown;  // boxes the agent would show
  };
  // The agent's download of the offered file (update setup, or inform file
  // when [General] AutoInform is 1), then each of its checks on that file.
  OfferedFile FetchOffered();

  // The agent's trace lines so far.
  const std::vector<std::string>& TraceLines() const { return trace_; }

  // ---- au::DownloadHost ----
  bool TestModeActive() override { return false; }
  std::string TestModeURL() override { return std::string(); }
  std::string AgentFolder() override { return work_ + "/"; }
  std::string OwnUpdateToken() override { return agent_.token; }
  std::vector<std::string> AgentOwnFiles() override;
  std::string PublisherKey() override { return agent_.publisher_key; }
  pubsig::Verdict CheckSignature(const std::string& key, const std::string& path,
                                 const std::string& data, bool sig_found,
                                 const std::string& sig_text) override;
  bool FileSize(const std::string& path, int64_t* size) override;
  std::string ReadHead(const std::string& path, uint64_t max_bytes) override;
  bool WriteWhole(const std::string& path, const std::string& data) override;
  bool CopyInto(const std::string& source, const std::string& target) override;
  void Remove(const std::string& path) override;
  std::string PackageUpdateToken(const std::string& path) override;
  bool FileSha256(const std::string& path, pubsig::Bytes32* digest) override;
  bool InternetConnected() override { return true; }
  void SetDownloadAbort(bool) override {}
  bool DownloadAborted() override { return false; }
  std::string HttpDownload(const std::string& url, const std::string& target, bool owner_main_window,
                           std::string* content) override;
  au::AgentUi& Ui() override { return *this; }
  void Trace(const std::string& line) override { trace_.push_back(line); }
  void AgentDebug(const std::string&) override {}

  // ---- au::DecisionHost ----
  int64_t Now() override;
  bool LocalFileSize(const std::string& path, int64_t* size) override { return FileSize(path, size); }
  int32_t HttpFileSize(const std::string& url) override;
  bool SystemRandom(uint32_t*) override { return false; }

  // ---- au::AgentUi: no window; boxes are recorded ----
  void ShowMainWindow(bool) override {}
  void SetStatus(const std::string&, const std::string&, int, int) override {}
  void Progress(int, int64_t, int64_t, const std::string&, int64_t, int64_t) override {}
  void MsgError(int, const std::string& text, const std::string&, int, const std::string&) override {
    shown_.push_back(text);
  }
  void MsgAttention(int, const std::string& text, const std::string&, int,
                    const std::string&) override {
    shown_.push_back(text);
  }
  bool MsgConfirm(int, const std::string& text, const std::string&, int,
                  const std::string&) override {
    shown_.push_back(text);
    return true;
  }
  void Wait(int) override {}
  void* MainWindow() override { return nullptr; }
  void Notify(int, intptr_t) override {}
  SetupWindow* Window() override { return nullptr; }

 private:
  // An address or path of the agent's with the location put in place of
  // the update location; a folder path with "\" read as "/".
  std::string Resolve(const std::string& at) const;
  // Resolved to a folder path (not a web address): the path, else empty.
  std::string LocalPath(const std::string& at) const;
  // A file the probe itself stored in the work folder.
  bool InWork(const std::string& path) const;

  AgentFacts agent_;
  Transport& transport_;
  std::string location_;
  std::string work_;
  initext::IniTextStore store_;
  au::TransientOverrides overrides_;
  au::AgentSettings settings_;
  au::AgentState state_;
  bool info_fetched_ = false;
  uint64_t offered_limit_ = 0;
  std::string last_fetch_;       // the agent's address of the last file fetched
  bool last_over_http_ = false;
  std::vector<std::string> trace_;
  std::vector<std::string> shown_;
  std::string set_aside_;  // where Remove put the last file the agent deleted
};

// The body of a bounded fetch of an offered file: its stated size plus the
// agent's tolerance.
constexpr int64_t kOfferedSlackBytes = 100;

}  // namespace offercheck
