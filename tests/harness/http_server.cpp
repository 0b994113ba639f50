/*
 * Runs a small HTTP server for tests on one background thread. Serve accepts connections one at a
 * time and passes each to Handle, which reads the request head, logs it, and copies the resource
 * Put stored for its path. It may cut the body to a byte range, then sends headers and body in the
 * resource's mode. mu_ guards resources_ and log_, which the test thread and the serving thread
 * share.
 */
#include "harness/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace harness {
namespace {

// Bounds: the server never runs away when a test forgets it.
constexpr int kMaxConnections = 10000;
// Idle time is counted in 100 ms polls that find nothing to accept, so 300000 ends the thread
// after five quiet minutes.
constexpr int kIdleLimitMs = 300000;
constexpr size_t kMaxRequestBytes = 16384;

// Bytes the current connection has handed to the socket (the serving
// thread's own: one connection at a time).
thread_local uint64_t t_sent = 0;

// Retries on EINTR until every byte is out; MSG_NOSIGNAL turns a peer that closed into a failed
// send instead of a SIGPIPE. Each partial send adds to t_sent, so a cut-off body still counts what
// left.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    t_sent += static_cast<uint64_t>(n);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// ASCII-only and the same length as the input, so an offset found in the lowered request also
// indexes the original, which HeaderValue relies on.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The value of header `name` (lower case, with its colon) in the request, or "".
std::string HeaderValue(const std::string& req, const std::string& lower, const char* name) {
  // The leading CRLF means only a line start matches, so the request line never matches and
  // "x-range:" is not taken for "range:". The value is cut from the original text, with its case
  // kept.
  const size_t at = lower.find(std::string("\r\n") + name);
  if (at == std::string::npos) return std::string();
  size_t from = at + 2 + std::strlen(name);
  while (from < req.size() && req[from] == ' ') ++from;
  return req.substr(from, req.find("\r\n", from) - from);
}

// "bytes=FIRST-" or "bytes=FIRST-LAST" within a body of `size` bytes.
bool ParseRange(const std::string& value, size_t size, size_t* first, size_t* last) {
  unsigned long long a = 0, b = 0;
  char tail = 0;
  // For a body of 100: "bytes=10-" gives 10-99, "bytes=10-500" is clipped to 10-99, "bytes=100-"
  // and "bytes=20-10" fail, and "bytes=1-2x" fails because sscanf fills a third item. With an
  // empty body every range fails.
  int n = std::sscanf(value.c_str(), "bytes=%llu-%llu%c", &a, &b, &tail);
  if (n == 1 && value.back() == '-') b = size ? size - 1 : 0;
  else if (n != 2) return false;
  if (a >= size || b < a) return false;
  if (b >= size) b = size - 1;
  *first = static_cast<size_t>(a);
  *last = static_cast<size_t>(b);
  return true;
}

}  // namespace

HttpServer::~HttpServer() { Stop(); }

std::string HttpServer::NotFoundPage() {
  return "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
         "<center><h1>404 Not Found</h1></center>\r\n</body>\r\n</html>\r\n";
}

// Port 0 lets the system choose, and getsockname reads the chosen port back. On failure listen_fd_
// is reset, so Stop does not close it again.
bool HttpServer::Start() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// The thread sees stop_ at its next poll (within about 100 ms) or between trickle and endless
// pieces. The listening socket closes only after the join, so Serve never polls a closed
// descriptor.
void HttpServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Handle copies the resource under mu_, so a change here affects the next request, not one already
// being answered.
void HttpServer::Put(const std::string& path, const HttpResource& resource) {
  std::lock_guard<std::mutex> lock(mu_);
  resources_[path] = resource;
}

std::vector<HttpRequestLog> HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void HttpServer::Serve() {
  int idle_ms = 0;
  for (int served = 0; served < kMaxConnections && !stop_ && idle_ms < kIdleLimitMs;) {
    pollfd p{listen_fd_, POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r <= 0) {
      idle_ms += 100;
      continue;
    }
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    idle_ms = 0;
    ++served;
    Handle(fd);
    close(fd);
  }
}

void HttpServer::Handle(int fd) {
  // Five-second timeouts keep a silent client from holding the only serving thread for long.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string req;
  char buf[2048];
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < kMaxRequestBytes) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream, a timeout or an error drops the connection with no reply and no log entry.
    if (n <= 0) return;
    req.append(buf, static_cast<size_t>(n));
    // A TLS hello (record type 0x16) to this plain server: drop it at once.
    if (static_cast<unsigned char>(req[0]) == 0x16) return;
  }
  const size_t line_end = req.find("\r\n");
  const std::string line = req.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  HttpRequestLog entry;
  entry.method = line.substr(0, sp1);
  entry.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string lower = Lower(req);
  const size_t ua = lower.find("\r\nuser-agent:");
  if (ua != std::string::npos) {
    size_t from = ua + 13;
    while (from < req.size() && req[from] == ' ') ++from;
    entry.user_agent = req.substr(from, req.find("\r\n", from) - from);
  }
  entry.range = HeaderValue(req, lower, "range:");
  entry.if_range = HeaderValue(req, lower, "if-range:");

  HttpResource res;
  size_t log_index = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // log_ only grows, so this index still names the entry when RecordSent writes to it.
    log_index = log_.size();
    log_.push_back(entry);
    auto it = resources_.find(entry.path);
    if (it != resources_.end()) {
      res = it->second;
    } else {
      res.status = 404;
      res.body = NotFoundPage();
      res.content_type = "text/html";
    }
  }

  std::string content_range;
  size_t first = 0, last = 0;
  const bool ranged_mode = res.mode == HttpResource::Mode::kNormal ||
                           res.mode == HttpResource::Mode::kShort ||
                           res.mode == HttpResource::Mode::kTrickle;
  // Besides the mode, the ranges setting and a valid Range, a range needs a 200 and an If-Range
  // that is absent or equal to Last-Modified or to a non-empty ETag. Any other If-Range gets the
  // whole body with 200.
  if (ranged_mode && res.status == 200 && res.ranges != HttpResource::Ranges::kIgnore &&
      (entry.if_range.empty() || entry.if_range == res.last_modified ||
       (!res.etag.empty() && entry.if_range == res.etag)) &&
      ParseRange(entry.range, res.body.size(), &first, &last)) {
    size_t total = res.body.size();
    // Body of 100, "bytes=10-19": first becomes 11, Content-Range says "bytes 11-19/100", and 9
    // bytes go out.
    if (first > 0 && res.ranges == HttpResource::Ranges::kWrongStart && first < last) ++first;
    // Body of 100, "bytes=10-19": Content-Range says "bytes 10-19/101" while the right 10 bytes go
    // out.
    if (first > 0 && res.ranges == HttpResource::Ranges::kWrongTotal) ++total;
    content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                    std::to_string(total);
    res.status = 206;
    res.body = res.body.substr(first, last - first + 1);
  }

  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
  head += "Server: testhttp\r\nConnection: close\r\nContent-Type: " + res.content_type + "\r\n";
  if (!res.last_modified.empty()) head += "Last-Modified: " + res.last_modified + "\r\n";
  if (!res.etag.empty()) head += "ETag: " + res.etag + "\r\n";
  if (!content_range.empty()) head += "Content-Range: " + content_range + "\r\n";
  // Chunked sends no Content-Length. Endless sends one only when announced_length is set,
  // otherwise the client reads until the close. kShort announces the full size and then sends
  // less.
  if (res.mode == HttpResource::Mode::kChunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (res.mode == HttpResource::Mode::kEndless) {
    if (res.announced_length > 0)
      head += "Content-Length: " + std::to_string(res.announced_length) + "\r\n";
  } else {
    head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  }
  head += "\r\n";
  // A failed head or a HEAD request returns before t_sent is reset and before RecordSent exists,
  // so body_bytes stays 0.
  if (!SendAll(fd, head) || entry.method == "HEAD") return;
  // What of the body left: recorded however the sending ends.
  t_sent = 0;
  // Its destructor runs on every way out of the switch below, early returns included, and stores
  // what SendAll counted since the reset.
  struct RecordSent {
    HttpServer* server;
    size_t index;
    ~RecordSent() {
      std::lock_guard<std::mutex> lock(server->mu_);
      server->log_[index].body_bytes = t_sent;
    }
  } record{this, log_index};

  switch (res.mode) {
    case HttpResource::Mode::kNormal:
      SendAll(fd, res.body);
      break;
    case HttpResource::Mode::kShort: {
      // Body of 100 with short_by 30: 70 bytes go out under a Content-Length of 100. A short_by of
      // 100 or more sends nothing.
      const size_t n = res.short_by < res.body.size() ? res.body.size() - res.short_by : 0;
      SendAll(fd, res.body.data(), n);
      break;
    }
    case HttpResource::Mode::kChunked: {
      // A 2500-byte body goes as chunks of 1000, 1000 and 500 with size lines "3e8", "3e8" and
      // "1f4". t_sent counts this framing too.
      for (size_t at = 0; at < res.body.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, res.body.size() - at);
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
        if (!SendAll(fd, size_line) || !SendAll(fd, res.body.data() + at, n) || !SendAll(fd, "\r\n"))
          return;
      }
      SendAll(fd, "0\r\n\r\n");
      break;
    }
    case HttpResource::Mode::kTrickle: {
      const size_t piece = res.trickle_piece ? res.trickle_piece : 1;
      for (size_t at = 0; at < res.body.size() && !stop_; at += piece) {
        const size_t n = std::min(piece, res.body.size() - at);
        if (!SendAll(fd, res.body.data() + at, n)) return;  // the client went away
        std::this_thread::sleep_for(std::chrono::milliseconds(res.trickle_pause_ms));
      }
      break;
    }
    case HttpResource::Mode::kEndless: {
      // The filler keeps each round sending bytes. sent grows by whole bodies, so it can pass
      // stream_limit by up to one body.
      if (res.body.empty()) res.body.assign(8192, 'x');
      // A client that stops reading leaves the send to time out (SO_SNDTIMEO).
      for (uint64_t sent = 0; sent < res.stream_limit && !stop_; sent += res.body.size())
        if (!SendAll(fd, res.body)) return;
      break;
    }
  }
  // Let the client read everything before the close.
  shutdown(fd, SHUT_WR);
  // Reading until the client closes or two seconds pass avoids closing with unread incoming data.
  // Closing with such data can make TCP reset the connection and drop response bytes the client
  // has not read yet.
  timeval drain_tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &drain_tv, sizeof drain_tv);
  char drain[256];
  while (recv(fd, drain, sizeof drain, 0) > 0) {
  }
}

}  // namespace harness
