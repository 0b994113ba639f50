// What `pack release` may write, decided before anything is written: the
// faults that refuse a release, the doubts that need --force, and the new
// information file, edited line by line from the author's one. Portable (no
// OpenSSL, no libcurl): the command hashes the files and reads the key, and
// hands the results in.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/au_files.h"
#include "offer_check.h"

namespace release {

struct Request {
  int64_t version = 0;             // VersionNew
  bool inform = false;             // the offer is an inform file, not an update setup
  std::string offered_name;        // the file name it gets in the folder
  std::optional<int64_t> rollout;  // RolloutPercent 0..100
  std::optional<int64_t> stamp;    // Stamp; none = the old one + 1
  // Further [NewSetup] keys this release sets (ValidVersions, the questions, ...).
  std::vector<std::pair<au::Key, std::string>> values;
  bool force = false;
  // The public half of --key, empty without it.
  std::string key_public_text;
};

struct Facts {
  offercheck::AgentFacts agent;
  // The offered file: a package (setup) or an inform file.
  bool offered_readable = false;
  std::string offered_error;         // why it is not, naming the file
  offercheck::AgentFacts setup;      // a setup's web items
  std::string inform_head;           // an inform file's first bytes
  uint64_t offered_size = 0;
  std::string offered_sha256;        // 64 lowercase hex digits
  // The folder as it is.
  bool info_exists = false;
  std::string info_bytes;
  bool same_name_exists = false;     // a file of offered_name lies there
  std::string same_name_sha256;
  std::vector<std::string> stale_signatures;  // FILE whose FILE.sig is older than it
};

struct Plan {
  std::vector<std::string> refusals;  // any: nothing may be written
  std::vector<std::string> warnings;  // any: written only with --force
  std::vector<std::string> changes;   // what the new information file says, for the summary
  bool rollout_only = false;          // the same release, only its rollout changes
  bool copy_offered = true;           // false when the folder holds the same bytes
  std::string info_bytes;             // the new information file
};

// The whole decision. The plan is complete whatever it finds: every fault
// and doubt is listed, not only the first.
Plan MakePlan(const Request& request, const Facts& facts);

}  // namespace release
