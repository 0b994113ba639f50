// offercheck::Transport of the native pack: transfers with libcurl,
// SHA-256 and signature checks with OpenSSL (publisher_crypto.h).
#pragma once
#include <string>

#include "offer_check.h"

namespace nettransport {

class CurlTransport : public offercheck::Transport {
 public:
  // cacert: a PEM file of certificate authorities to trust instead of the
  // system's (a test server's own certificate); empty = the system's.
  explicit CurlTransport(std::string cacert = std::string());

  std::string Get(const std::string& url, const std::string& target, uint64_t max_bytes,
                  std::string* content) override;
  int64_t Size(const std::string& url) override;
  bool Sha256File(const std::string& path, pubsig::Bytes32* digest) override;
  pubsig::Verdict CheckSignature(const std::string& key, const std::string& path,
                                 const std::string& data, bool sig_found,
                                 const std::string& sig_text) override;

 private:
  std::string cacert_;
};

}  // namespace nettransport
