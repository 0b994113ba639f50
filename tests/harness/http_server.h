// A small HTTP/1.1 server on 127.0.0.1 for the tests: serves resources set
// by the test, with faults on purpose (short bodies, no length, trickles).
// One request per connection; it stops with Stop(), its destructor, or by
// itself after a long idle time.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

struct HttpResource {
  enum class Mode {
    kNormal,   // Content-Length and the whole body
    kShort,    // Content-Length of the whole body, then short_by bytes fewer and close
    kChunked,  // no Content-Length: chunked transfer coding
    kTrickle,  // Content-Length, then the body in pieces with pauses
    kEndless,  // Content-Length of announced_length (none when 0), then the
               // body over and over until the client leaves or stream_limit
  };
  // How a "Range: bytes=FIRST-[LAST]" request is answered (kNormal, kShort
  // and kTrickle only, kShort cutting the asked bytes short; an If-Range
  // other than last_modified gets the whole body).
  // The faulty forms apply to ranges not starting at 0, so a probe for the
  // first byte still gets a true answer.
  enum class Ranges {
    kHonour,      // 206, the asked bytes and their Content-Range
    kIgnore,      // 200 and the whole body
    kWrongStart,  // 206 from one byte further on, saying so in Content-Range
    kWrongTotal,  // 206, the asked bytes, a Content-Range total one too many
  };
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::string last_modified;  // header value ("Wed, 21 Oct 2015 07:28:00 GMT"); empty = none
  std::string etag;           // header value ("\"v1\""); empty = none; an If-Range may name it
  Mode mode = Mode::kNormal;
  size_t short_by = 0;
  size_t trickle_piece = 1024;
  int trickle_pause_ms = 50;
  uint64_t announced_length = 0;
  uint64_t stream_limit = 64u << 20;
  Ranges ranges = Ranges::kHonour;
};

struct HttpRequestLog {
  std::string method, path, user_agent;
  std::string range, if_range;  // the headers' values; "" when not sent
  // Body bytes handed to the socket (0 for HEAD); filled in once sent.
  uint64_t body_bytes = 0;
};

class HttpServer {
 public:
  HttpServer() = default;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Listens on 127.0.0.1 at a port the system picks.
  bool Start();
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string Url(const std::string& path) const;

  // Sets what a path answers (thread-safe; may change between requests).
  // Unknown paths get a 404 HTML page.
  void Put(const std::string& path, const HttpResource& resource);
  std::vector<HttpRequestLog> Requests() const;

  static std::string NotFoundPage();

 private:
  void Serve();
  void Handle(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, HttpResource> resources_;
  std::vector<HttpRequestLog> log_;
};

}  // namespace harness
