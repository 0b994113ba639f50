// pack.exe's offercheck::Transport: the agent's own WinINet download code
// fetches, and the stub's CNG code hashes and checks signatures, so a check
// run on Windows sees what an agent on that system would.
#include <windows.h>

#include <cstdio>

#include "net/inet_http_win.h"
#include "net_transport.h"
#include "package/publisher_sig_win.h"

namespace nettransport {
namespace {

uint64_t FileBytes(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

class InetTransport : public offercheck::Transport {
 public:
  std::string Get(const std::string& url, const std::string& target, uint64_t max_bytes,
                  std::string* content) override {
    std::string error, body;
    // No window owns the transfer and no bar follows it.
    if (!DownloadFile(nullptr, url, target, error, nullptr, body)) {
      if (!target.empty()) DeleteFileA(target.c_str());
      return error;
    }
    // The agent's code takes what the server announces; the limit is the
    // offer's, checked once the body is in.
    const uint64_t got = target.empty() ? body.size() : FileBytes(target);
    if (got > max_bytes) {
      if (!target.empty()) DeleteFileA(target.c_str());
      return InetErrorReadFailed(url, "more than " + std::to_string(max_bytes) + " bytes");
    }
    if (target.empty()) content->swap(body);
    return std::string();
  }
  int64_t Size(const std::string& url) override { return HTTP_GetFileSize(url); }
  bool Sha256File(const std::string& path, pubsig::Bytes32* digest) override {
    return pubsig::Sha256File(path, digest);
  }
  pubsig::Verdict CheckSignature(const std::string& key, const std::string& path, const std::string& data,
                                 bool sig_found, const std::string& sig_text) override {
    return path.empty() ? pubsig::CheckData(key, data, sig_found, sig_text)
                        : pubsig::CheckFile(key, path, sig_found, sig_text);
  }
};

}  // namespace

std::unique_ptr<offercheck::Transport> NewTransport(const std::string& cacert, std::string* error) {
  if (!cacert.empty()) {
    if (error)
      *error = "pack.exe trusts the system's certificate authorities; --cacert is for the native pack";
    return nullptr;
  }
  return std::unique_ptr<offercheck::Transport>(new InetTransport);
}

}  // namespace nettransport
