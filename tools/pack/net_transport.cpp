/*
 * Implements an offercheck::Transport on libcurl: Get downloads a URL into a file or a string
 * under a byte limit and turns curl and HTTP failures into the inet error messages, while Size
 * reads the declared length from a body-less request. Each request builds a fresh easy handle
 * through Open, so the protocol, redirect and timeout settings are shared. WriteBody streams each
 * chunk into a Sink that records overflow and write failures, so Get can tell them apart from
 * network errors. Hashing and signature checks defer to pubcrypto and pubsig. The only state kept
 * between calls is the CA file path.
 */
#include "net_transport.h"

#include <curl/curl.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/inet_http.h"
#include "publisher_crypto.h"

namespace nettransport {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The function-local static makes curl_global_init run only on the first call; its result is not
// checked.
void GlobalInit() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

// Where a body goes, and how much of it is taken.
struct Sink {
  std::FILE* file = nullptr;
  std::string* content = nullptr;
  uint64_t max_bytes = 0;
  uint64_t got = 0;
  bool over = false;
  bool write_failed = false;
};

// Returning fewer bytes than were offered makes libcurl abort the transfer with a write error. For
// example, with max_bytes 1000 and got 900, a 200-byte chunk gives 1100 > 1000, so over is set and
// nothing more is stored.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  Sink& s = *static_cast<Sink*>(user);
  const size_t n = size * count;
  if (s.got + n > s.max_bytes) {
    s.over = true;
    return 0;  // ends the transfer: more than the offer allows
  }
  s.got += n;
  if (s.file) {
    if (std::fwrite(data, 1, n, s.file) != n) {
      s.write_failed = true;
      return 0;
    }
  } else if (s.content) {
    s.content->append(data, n);
  }
  return n;
}

// The options every request shares: http and https only (also on a
// redirection), a few redirections, and no transfer that stalls for a
// minute.
CurlHandle Open(const std::string& url, const std::string& cacert, char* errbuf) {
  GlobalInit();
  CurlHandle c(curl_easy_init());
  if (!c) return c;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from raising signals, such as for timeouts, in the calling process.
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // Together with the next option, this aborts a transfer that averages under 1 byte per second
  // for 60 seconds.
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, "pack check");
  if (!cacert.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, cacert.c_str());
  return c;
}

std::string CurlProblem(CURLcode rc, const char* errbuf) {
  // The error buffer that libcurl fills holds the more specific message; the generic code text is
  // the fallback when it stays empty.
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

// pubsig::Crypto over bytes in memory (a fetched information file).
class DataCrypto : public pubsig::Crypto {
 public:
  explicit DataCrypto(const std::string& data) : data_(data) {}
  bool EcdsaP256Available() override { return true; }
  bool Digest(pubsig::Bytes32* digest) override {
    SHA256(reinterpret_cast<const unsigned char*>(data_.data()), data_.size(), digest->data());
    return true;
  }
  bool Verify(const pubsig::PublicKey& key, const pubsig::Bytes32& digest,
              const pubsig::Bytes64& rs) override {
    return pubcrypto::VerifyDigest(key, digest, rs);
  }

 private:
  // Only a reference is held, so the string must outlive this object; CheckSignature uses it
  // within the caller's lifetime.
  const std::string& data_;
};

}  // namespace

// The error parameter is ignored, and this never returns null.
std::unique_ptr<offercheck::Transport> NewTransport(const std::string& cacert, std::string*) {
  return std::unique_ptr<offercheck::Transport>(new CurlTransport(cacert));
}

CurlTransport::CurlTransport(std::string cacert) : cacert_(std::move(cacert)) {}

std::string CurlTransport::Get(const std::string& url, const std::string& target,
                               uint64_t max_bytes, std::string* content) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlHandle c = Open(url, cacert_, errbuf);
  if (!c) return InetErrorInitFailed();
  std::unique_ptr<std::FILE, FileClose> file;
  Sink sink;
  sink.max_bytes = max_bytes;
  if (!target.empty()) {
    file.reset(std::fopen(target.c_str(), "wb"));
    if (!file) return "Unable to write " + target;
    sink.file = file.get();
  } else {
    // When target is empty, content must point to a string.
    content->clear();
    sink.content = content;
  }
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c.get());
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  std::string error;
  // Sink flags come first because they also cause a curl error. A curl error with status 0 means
  // no HTTP response arrived at all. 404 and 410 count as not found. A curl error after a status
  // below 400 means the body broke off mid-transfer.
  if (sink.over)
    error = InetErrorReadFailed(url, "more than " + std::to_string(max_bytes) + " bytes");
  else if (sink.write_failed)
    error = "Unable to write " + target;
  else if (rc != CURLE_OK && status == 0)
    error = InetErrorOpenFailed(url) + " (" + CurlProblem(rc, errbuf) + ")";
  else if (status == 404 || status == 410)
    error = InetErrorFileNotFound(url);
  else if (status >= 400)
    error = InetErrorReadFailed(url, "HTTP status " + std::to_string(status));
  else if (rc != CURLE_OK)
    error = InetErrorReadFailed(url, CurlProblem(rc, errbuf));
  if (file) {
    // release() hands the stream to fclose so it is not closed twice. A close failure can lose
    // buffered data, so it counts as a write error.
    const bool closed = std::fclose(file.release()) == 0;
    if (error.empty() && !closed) error = "Unable to write " + target;
    // A failed transfer leaves no file that could be taken for the offer.
    if (!error.empty()) std::remove(target.c_str());
  }
  return error;
}

int64_t CurlTransport::Size(const std::string& url) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlHandle c = Open(url, cacert_, errbuf);
  if (!c) return -1;
  // For http(s) this sends a HEAD request, so only the headers are read.
  curl_easy_setopt(c.get(), CURLOPT_NOBODY, 1L);
  if (curl_easy_perform(c.get()) != CURLE_OK) return -1;
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(c.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (status < 200 || status >= 300) return -1;
  // libcurl reports -1 when the response carried no Content-Length.
  return length < 0 ? -1 : int64_t(length);
}

// The error text is dropped; only success or failure is returned.
bool CurlTransport::Sha256File(const std::string& path, pubsig::Bytes32* digest) {
  std::string error;
  return pubcrypto::Sha256File(path, digest, &error);
}

pubsig::Verdict CurlTransport::CheckSignature(const std::string& key, const std::string& path,
                                              const std::string& data, bool sig_found,
                                              const std::string& sig_text) {
  // A non-empty path hashes the file on disk; otherwise the in-memory data is hashed.
  if (!path.empty()) {
    pubcrypto::FileCrypto crypto(path);
    return pubsig::Check(key, sig_found, sig_text, crypto);
  }
  DataCrypto crypto(data);
  return pubsig::Check(key, sig_found, sig_text, crypto);
}

}  // namespace nettransport
