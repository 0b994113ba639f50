// offercheck::Transport of pack: in the native pack transfers with libcurl
// and SHA-256 and signature checks with OpenSSL (net_transport.cpp); in
// pack.exe the agent's own WinINet download code and CNG
// (net_transport_win.cpp).
#pragma once
#include <memory>
#include <string>

#include "offer_check.h"

namespace nettransport {

// The transport of this build. cacert: a PEM file of certificate
// authorities to trust instead of the system's (a test server's own
// certificate); empty = the system's. pack.exe always takes the system's:
// it returns null with an error text for a cacert.
std::unique_ptr<offercheck::Transport> NewTransport(const std::string& cacert = std::string(),
                                                    std::string* error = nullptr);

#ifndef _WIN32
class CurlTransport : public offercheck::Transport {
 public:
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
#endif

}  // namespace nettransport
