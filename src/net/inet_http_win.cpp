#include "net/inet_http_win.h"

#include <cstring>
#include <memory>

#include "sys/files_win.h"
#include "sys/kdebug.h"
#include "ui/kmsgbox_win.h"

namespace {

// ---- run-time binding of "WinINet.dll" --------------------------------------

enum InetProc { kGetConnectedState, kCloseHandle, kOpenA, kOpenUrlA, kQueryInfoA, kReadFile, kProcCount };

const char* const kProcNames[kProcCount] = {
    "InternetGetConnectedState", "InternetCloseHandle", "InternetOpenA",
    "InternetOpenUrlA",          "HttpQueryInfoA",      "InternetReadFile",
};

ModuleHandle g_wininet;
FARPROC g_procs[kProcCount] = {};

// Loads the library on first need and looks the function up; both are
// tried again on the next call while they fail.
FARPROC Bound(InetProc which) {
  if (g_procs[which]) return g_procs[which];
  if (!g_wininet) g_wininet.reset(LoadLibraryA("WinINet.dll"));
  if (!g_wininet) return nullptr;
  g_procs[which] = GetProcAddress(g_wininet.get(), kProcNames[which]);
  return g_procs[which];
}

template <typename Fn>
Fn BoundAs(InetProc which) {
  // Through a generic function pointer: FARPROC and Fn differ in signature.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(Bound(which)));
}

// ---- small helpers ----------------------------------------------------------

constexpr DWORD kTimeoutMs = 180000;
// Partial files of one target: more than this many is not ours to clean up.
constexpr int kMaxPartialScan = 10000;

const char kAgentProbe[] = "HTTP_Connect_2";
const char kAgentTransfer[] = "HTTP_Connect_3";

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  return s;
}

std::string SystemMessage(DWORD code) {
  char buf[1024];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 code, 0, buf, sizeof buf, nullptr);
  return TrimRight(std::string(buf, n < sizeof buf ? n : 0));
}

std::string LastResponseText() {
  char buf[1024];
  DWORD code = 0;
  DWORD len = sizeof buf;
  if (!InternetGetLastResponseInfoA(&code, buf, &len)) return std::string();
  if (len >= sizeof buf) len = sizeof buf - 1;
  return TrimRight(std::string(buf, len));
}

HINTERNET OpenInternet(const char* agent) {
  // Preconfigured access, empty proxy name, no bypass list, no flags.
  return inet::OpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, "", nullptr, 0);
}

// Content length (preset -1, as the server may send none) and whether the
// server sent one.
DWORD QueryContentLength(HINTERNET req, bool* sent) {
  DWORD length = 0xFFFFFFFFu;
  DWORD size = sizeof length;
  const BOOL ok =
      inet::QueryInfoA(req, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr);
  if (!ok) length = 0xFFFFFFFFu;
  if (sent) *sent = ok && length != 0xFFFFFFFFu;
  return length;
}

uint32_t QueryLastModifiedDos(HINTERNET req) {
  SYSTEMTIME st;
  std::memset(&st, 0, sizeof st);
  DWORD size = sizeof st;
  if (!inet::QueryInfoA(req, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &st, &size, nullptr))
    return 0;
  return DosDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

int QueryStatus(HINTERNET req) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!inet::QueryInfoA(req, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
    return 0;
  return static_cast<int>(status);
}

// A header's text; "" when absent or longer than any we act on.
std::string QueryHeaderText(HINTERNET req, DWORD level) {
  char buf[256];
  DWORD size = sizeof buf - 1;
  if (!inet::QueryInfoA(req, level, buf, &size, nullptr)) return std::string();
  if (size >= sizeof buf) size = sizeof buf - 1;
  return std::string(buf, size);
}

// The server's copy of a file as its answer to the first request tells it.
struct CopyIdentity {
  uint32_t length = 0;        // 0: unknown
  uint32_t dos_time = 0;      // last-modified; 0: none
  std::string last_modified;  // the header's text, to ask "only if still this copy"
  std::string etag;           // the header's text; "" when not sent
};

// Opens and drops one request first, as some proxies and dial-up setups
// only connect on the first request. It asks for the first byte only:
// closing a request reads off what is left of its body (Wine drains it while
// data keeps coming, which on a fast link is the whole file, before the
// download has even begun). A server that ignores the range sends the whole
// body as before. The answer names the server's copy (length and date), so
// a download can tell whether a partial file left behind is of that copy.
// Always from the server and kept out of the URL cache, where it could pass
// for the file.
CopyIdentity PrimingRequest(const std::string& url) {
  CopyIdentity copy;
  InternetHandle net(OpenInternet(kAgentProbe));
  if (!net) return copy;
  static const char kFirstByte[] = "Range: bytes=0-0\r\n";
  InternetHandle req(inet::OpenUrlA(net.get(), url.c_str(), kFirstByte, sizeof kFirstByte - 1,
                                    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
  if (!req) return copy;
  bool sent = false;
  const DWORD content_length = QueryContentLength(req.get(), &sent);
  copy.length = DownloadCopyLength(QueryStatus(req.get()), sent, content_length,
                                   QueryHeaderText(req.get(), HTTP_QUERY_CONTENT_RANGE));
  copy.dos_time = QueryLastModifiedDos(req.get());
  copy.last_modified = QueryHeaderText(req.get(), HTTP_QUERY_LAST_MODIFIED);
  copy.etag = QueryHeaderText(req.get(), HTTP_QUERY_ETAG);
  return copy;
}

// The size a HEAD request learns (-1 when it tells none): no body comes.
// The request is made from the URL's parts, as only a plain GET can be
// opened by URL.
int32_t SizeByHead(HINTERNET net, const std::string& url, int* status) {
  *status = 0;
  char host[256], path[2048], extra[2048];
  URL_COMPONENTSA parts;
  std::memset(&parts, 0, sizeof parts);
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = sizeof extra;
  if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
    return -1;
  InternetHandle conn(InternetConnectA(net, host, parts.nPort, nullptr, nullptr,
                                       INTERNET_SERVICE_HTTP, 0, 0));
  if (!conn) return -1;
  const std::string object = std::string(path, parts.dwUrlPathLength) +
                             std::string(extra, parts.dwExtraInfoLength);
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  InternetHandle req(HttpOpenRequestA(conn.get(), "HEAD", object.empty() ? "/" : object.c_str(),
                                      nullptr, nullptr, nullptr, flags, 0));
  if (!req || !HttpSendRequestA(req.get(), nullptr, 0, nullptr, 0)) return -1;
  bool sent = false;
  const DWORD length = QueryContentLength(req.get(), &sent);
  *status = QueryStatus(req.get());
  return RemoteSizeFromHead(*status, sent, length);
}

// The transfer's request. Always from the server: a cached copy may be the
// stale one. Nor is the body copied into the URL cache: the file is kept
// anyway, and the copy would grow the user's profile by its size each time.
HINTERNET OpenTransfer(HINTERNET net, const std::string& url, const std::string& headers) {
  return inet::OpenUrlA(net, url.c_str(), headers.empty() ? nullptr : headers.c_str(),
                        static_cast<DWORD>(headers.size()),
                        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
}

// After an abort the request still has body unread, and closing it makes
// Wine read all of that off the wire first: seconds on a fast link, while
// the window does not answer. A thread of its own closes such a request
// and its session instead. The library stays loaded while it works.
KernelHandle g_closer;

DWORD WINAPI CloseInBackground(void* param) {
  HINTERNET* handles = static_cast<HINTERNET*>(param);
  inet::CloseHandle(handles[0]);
  inet::CloseHandle(handles[1]);
  delete[] handles;
  return 0;
}

bool CloserRunning() {
  return g_closer && WaitForSingleObject(g_closer.get(), 0) == WAIT_TIMEOUT;
}

// Hands req and net (closed in that order) to the closing thread; with one
// still at work, or no thread to be had, they close here as before.
void CloseAbortedTransfer(InternetHandle& req, InternetHandle& net) {
  if (CloserRunning()) return;
  HINTERNET* handles = new HINTERNET[2]{req.get(), net.get()};
  g_closer.reset(CreateThread(nullptr, 0, CloseInBackground, handles, 0, nullptr));
  if (!g_closer) {
    delete[] handles;
    return;
  }
  req.release();
  net.release();
}

void SetTimeouts(HINTERNET net) {
  static const DWORD kOptions[] = {
      INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
      INTERNET_OPTION_SEND_TIMEOUT,    INTERNET_OPTION_RECEIVE_TIMEOUT,
      INTERNET_OPTION_SEND_TIMEOUT,    INTERNET_OPTION_DATA_RECEIVE_TIMEOUT,
      INTERNET_OPTION_DATA_SEND_TIMEOUT,
  };
  for (DWORD option : kOptions) {
    DWORD value = kTimeoutMs;
    InternetSetOptionA(net, option, &value, sizeof value);
  }
}

size_t LastSeparator(const std::string& path) {
  const size_t a = path.rfind('\\');
  const size_t b = path.rfind('/');
  if (a == std::string::npos) return b;
  if (b == std::string::npos) return a;
  return a > b ? a : b;
}

// Deletes the partial files an earlier download of target left behind:
// exactly target + "." + digits (a bare "target.*" pattern would also match
// the target itself and short-name aliases) and their identity records, but
// for keep (a path; "" for none), the one a resumed download goes on with,
// and its record.
void RemovePartialFiles(const std::string& target, const std::string& keep) {
  const size_t sep = LastSeparator(target);
  const std::string dir = sep == std::string::npos ? std::string() : target.substr(0, sep + 1);
  const std::string name = sep == std::string::npos ? target : target.substr(sep + 1);
  const std::string keep_name = keep.size() > dir.size() ? keep.substr(dir.size()) : std::string();
  const std::string keep_record = keep_name.empty() ? std::string() : PartialIdentityFile(keep_name);
  WIN32_FIND_DATAA fd;
  FindHandle find(FindFirstFileA((target + ".*").c_str(), &fd));
  if (!find) return;
  int seen = 0;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if ((IsPartialFileOf(fd.cFileName, name) && lstrcmpiA(fd.cFileName, keep_name.c_str()) != 0) ||
        (IsPartialIdentityFileOf(fd.cFileName, name) &&
         lstrcmpiA(fd.cFileName, keep_record.c_str()) != 0))
      DeleteFileA((dir + fd.cFileName).c_str());
  } while (++seen < kMaxPartialScan && FindNextFileA(find.get(), &fd));
}

bool FileSize(const std::string& path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool WriteAll(HANDLE file, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Opens the partial file a resumed download appends to; fails unless it
// still holds exactly `from` bytes.
FileHandle OpenForAppend(const std::string& partial, uint64_t from) {
  FileHandle out(CreateFileA(partial.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!out || !GetFileSizeEx(out.get(), &size) || static_cast<uint64_t>(size.QuadPart) != from ||
      !SetFilePointerEx(out.get(), zero, nullptr, FILE_END)) {
    if (out) SetLastError(ERROR_FILE_INVALID);
    out.reset();
  }
  return out;
}

// Steps 6 to 9 of a download, on an open request: the whole body, or (from
// > 0) the rest of the copy from byte `from`, already checked to be exactly
// that, appended to the copy's partial file.
void Transfer(HINTERNET req, HWND owner, const std::string& url, const std::string& shown,
              const std::string& target, uint64_t from, const CopyIdentity& copy, std::string& error,
              TProgBar* bar, std::string& content) {
  bool length_sent = true;
  const DWORD length = from > 0 ? copy.length : QueryContentLength(req, &length_sent);
  const uint32_t last_modified = from > 0 ? copy.dos_time : QueryLastModifiedDos(req);
  if (length == 0) {
    error = InetErrorFileNotFound(url);
    return;
  }
  const bool to_file = !target.empty();
  // Into memory a body without a length (chunked, made on the fly) is read
  // to its end, bounded by the memory cap as it arrives.
  if (!to_file && length_sent && !MemoryDownloadFits(length)) {
    error = InetErrorTooLarge(shown);
    return;
  }

  if (reinterpret_cast<UINT_PTR>(owner) > 10) ShowWindow(owner, SW_SHOW);
  std::string partial;
  // What this body is of, recorded beside a fresh partial file: a later run
  // resumes only a copy with exactly this length, date and tag.
  std::string identity;
  if (to_file) {
    partial = PartialFileName(target, length, last_modified);
    RemovePartialFiles(target, from > 0 ? partial : std::string());
    const std::string modified_text = QueryHeaderText(req, HTTP_QUERY_LAST_MODIFIED);
    if (from == 0 && length_sent && !modified_text.empty())
      identity = PartialIdentityText(length, modified_text, QueryHeaderText(req, HTTP_QUERY_ETAG));
  }

  FileHandle out;
  if (from > 0) {
    out = OpenForAppend(partial, from);
    if (!out) {
      error = InetErrorReadFailed(shown, SystemMessage(GetLastError()));
      return;
    }
  }
  // Counts from where the partial file ends; the rate sees only this run's bytes.
  uint64_t downloaded = from;
  const uint32_t chunk = DownloadChunkSize(length);
  if (bar) bar->Start(DownloadProgressStart(downloaded, chunk), DownloadProgressMax(length, chunk));
  TBytesRate rate(DownloadShowsKB(length), DownloadShowsMB(length));
  if (bar) bar->SetCaption(shown);

  // Per call and off the stack: a pumped message may start another download.
  const std::unique_ptr<char[]> buffer(new char[kDownloadBlockSize]);
  std::string text;
  uint32_t read_size = kDownloadMinRead;
  // Each turn either reads more than 0 bytes or ends, and the total is
  // capped by the announced (or largest possible) length.
  TimedPump pump;
  for (;;) {
    // Keeps the window answering without a pause, by time rather than per
    // read (under Wine every look at the queue is a round trip to the
    // server): a close request sets the abort flag within a look's time
    // and one read, and no byte is read once it is set.
    pump.Pump();
    if (DownloadAborted()) break;
    DWORD got = 0;
    const uint32_t asked = read_size;
    const int64_t started = MillisecondClock();
    const BOOL ok = inet::ReadFile(req, buffer.get(), asked, &got);
    const int64_t took = MillisecondClock() - started;
    if (ok && got > asked) got = asked;
    // Only a filled read tells the link's pace; a short one is the end.
    if (ok && got == asked) {
      const int64_t ms = took < 0 ? 0 : took > 3600000 ? 3600000 : took;
      read_size = NextDownloadReadSize(asked, static_cast<uint32_t>(ms));
    }
    const uint64_t before = downloaded;
    if (ok) {
      downloaded += got;
      if (downloaded > length) {
        error = InetErrorReadFailed(shown, "more data than announced");
        break;
      }
      if (got > 0 && to_file) {
        if (!out) {
          // The record first: a partial file never stands without it, or
          // with one of another copy. Without one it is never resumed.
          const std::string record = PartialIdentityFile(partial);
          if (identity.empty() || !files::SaveFile(record, identity)) DeleteFileA(record.c_str());
          out.reset(CreateFileA(partial.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        if (!out || !WriteAll(out.get(), buffer.get(), got)) {
          error = InetErrorReadFailed(shown, SystemMessage(GetLastError()));
          break;
        }
      } else if (got > 0) {
        // Bounded by what is held, whatever the server announced.
        if (!MemoryDownloadFits(static_cast<uint64_t>(content.size()) + got)) {
          error = InetErrorTooLarge(shown);
          break;
        }
        content.append(buffer.get(), got);
      }
    } else {
      std::string detail = SystemMessage(GetLastError());
      if (detail.empty()) detail = LastResponseText();
      error = InetErrorReadFailed(shown, detail);
    }
    rate.ProgressText(length, static_cast<int64_t>(downloaded), text, got);
    // The bar moves as if each chunk had been read on its own; what it
    // posts or repaints is dispatched before the next read.
    if (ok && got > 0 && bar) bar->Advance(text, DownloadStepsCovered(before, downloaded, chunk));
    if (!ok || got == 0 || DownloadAborted()) break;
  }
  out.reset();
  if (DownloadAborted()) error = InetErrorAborted();

  if (to_file) {
    uint64_t size = 0;
    if (!FileSize(partial, &size)) size = 0;
    // Only a whole body replaces the target; anything else leaves the
    // partial file and the target as they are.
    if (error.empty()) {
      if (!length_sent) {
        error = InetErrorNoLength(shown);
      } else if (size != length) {
        error = InetErrorIncomplete(shown, size, length);
      } else if (!MoveFileExA(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = InetErrorReadFailed(shown, SystemMessage(GetLastError()));
      } else {
        DeleteFileA(PartialIdentityFile(partial).c_str());
      }
    }
  } else {
    if (error.empty() && length_sent && downloaded != length)
      error = InetErrorIncomplete(shown, downloaded, length);
    if (!error.empty()) content.clear();
  }
}

}  // namespace

// ---- bound entry points -----------------------------------------------------

namespace inet {

BOOL GetConnectedState(LPDWORD flags, DWORD reserved) {
  auto fn = BoundAs<BOOL(WINAPI*)(LPDWORD, DWORD)>(kGetConnectedState);
  return fn ? fn(flags, reserved) : FALSE;
}

BOOL CloseHandle(HINTERNET h) {
  auto fn = BoundAs<BOOL(WINAPI*)(HINTERNET)>(kCloseHandle);
  return fn ? fn(h) : FALSE;
}

HINTERNET OpenA(LPCSTR agent, DWORD access, LPCSTR proxy, LPCSTR bypass, DWORD flags) {
  auto fn = BoundAs<HINTERNET(WINAPI*)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD)>(kOpenA);
  return fn ? fn(agent, access, proxy, bypass, flags) : nullptr;
}

HINTERNET OpenUrlA(HINTERNET h, LPCSTR url, LPCSTR headers, DWORD headers_len, DWORD flags,
                   DWORD_PTR context) {
  auto fn = BoundAs<HINTERNET(WINAPI*)(HINTERNET, LPCSTR, LPCSTR, DWORD, DWORD, DWORD_PTR)>(kOpenUrlA);
  return fn ? fn(h, url, headers, headers_len, flags, context) : nullptr;
}

BOOL QueryInfoA(HINTERNET h, DWORD level, LPVOID buffer, LPDWORD len, LPDWORD index) {
  auto fn = BoundAs<BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD)>(kQueryInfoA);
  return fn ? fn(h, level, buffer, len, index) : FALSE;
}

BOOL ReadFile(HINTERNET h, LPVOID buffer, DWORD len, LPDWORD read) {
  auto fn = BoundAs<BOOL(WINAPI*)(HINTERNET, LPVOID, DWORD, LPDWORD)>(kReadFile);
  if (!fn) {
    if (read) *read = 0;
    return FALSE;
  }
  return fn(h, buffer, len, read);
}

}  // namespace inet

// ---- public -----------------------------------------------------------------

void UnloadInternetLibrary() {
  // Not under a thread still closing an aborted transfer: one that does not
  // end in time keeps the library loaded for the rest of the process.
  if (g_closer && WaitForSingleObject(g_closer.get(), 30000) == WAIT_TIMEOUT) return;
  g_closer.reset();
  for (FARPROC& p : g_procs) p = nullptr;
  g_wininet.reset();
}

bool CheckInternetConnection(std::string& error) {
  error.clear();
  DWORD flags = 0;
  if (inet::GetConnectedState(&flags, 0)) return true;
  error = SystemMessage(GetLastError());
  return false;
}

int32_t HTTP_GetFileSize(const std::string& url) {
  // The size only, never the body: an offer of 100 MiB would otherwise come
  // over the wire once for the question and again for the download.
  const std::string open_url = NormalizeDownloadUrl(url);
  InternetHandle net(OpenInternet(kAgentProbe));
  if (!net) return -1;
  int head_status = 0;
  int32_t length = SizeByHead(net.get(), open_url, &head_status);
  if (SizeQueryTriesRangeRead(head_status, length)) {
    // A server that refuses HEAD: the first byte only, from the server.
    static const char kFirstByte[] = "Range: bytes=0-0\r\n";
    InternetHandle req(inet::OpenUrlA(net.get(), open_url.c_str(), kFirstByte, sizeof kFirstByte - 1,
                                      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
    if (req) {
      bool sent = false;
      const DWORD content_length = QueryContentLength(req.get(), &sent);
      const int status = QueryStatus(req.get());
      length = RemoteSizeFromRangeRead(status, sent, content_length,
                                       QueryHeaderText(req.get(), HTTP_QUERY_CONTENT_RANGE));
      // One that ignored the range sends the whole body: none of it is
      // read here, and the request is closed off the window's thread.
      if (status == 200) CloseAbortedTransfer(req, net);
    }
  }
  WriteTrace("HTTP_GetFileSize=" + std::to_string(length) + "  " + open_url);
  return length;
}

bool HTTP_DownloadFile_Incremental(HWND owner, const std::string& url, const std::string& target,
                                   std::string& error, TProgBar* bar, std::string& content) {
  const std::string shown = DownloadShownName(url);
  error.clear();
  content.clear();
  const std::string open_url = NormalizeDownloadUrl(url);
  const CopyIdentity copy = PrimingRequest(open_url);
  // A partial file of this very copy, shorter than it: ask for the rest only.
  uint64_t from = 0;
  std::string resume_headers;
  if (!target.empty() && copy.length > 0) {
    uint64_t size = 0;
    const std::string partial = PartialFileName(target, copy.length, copy.dos_time);
    // The name alone may be shared by another copy: only its record says
    // the partial file holds the start of this one.
    if (FileSize(partial, &size) &&
        PartialIdentityMatches(files::LoadFile(PartialIdentityFile(partial), 4096), copy.length,
                               copy.last_modified, copy.etag))
      from = DownloadResumeFrom(size, copy.length, copy.dos_time != 0);
    resume_headers = DownloadResumeHeaders(from, copy.last_modified);
    if (resume_headers.empty()) from = 0;
  }
  {
    InternetHandle net(OpenInternet(kAgentTransfer));
    if (!net) {
      error = InetErrorInitFailed();
    } else {
      SetTimeouts(net.get());
      InternetHandle req(OpenTransfer(net.get(), open_url, resume_headers));
      if (req && from > 0) {
        const ResumeAnswer answer = JudgeResumeAnswer(
            from, copy.length, QueryStatus(req.get()),
            QueryHeaderText(req.get(), HTTP_QUERY_CONTENT_RANGE),
            QueryLastModifiedDos(req.get()) == copy.dos_time &&
                QueryHeaderText(req.get(), HTTP_QUERY_ETAG) == copy.etag);
        if (answer != ResumeAnswer::kAppend) from = 0;
        if (answer == ResumeAnswer::kAskAgain) {
          WriteTrace("HTTP_DownloadFile_Incremental: the answer to a range request is unusable; "
                     "asking for the whole file  " + open_url);
          req.reset();
          req.reset(OpenTransfer(net.get(), open_url, std::string()));
        }
      }
      if (!req)
        error = InetErrorOpenFailed(open_url, GetLastError());
      else
        Transfer(req.get(), owner, open_url, shown, target, from, copy, error, bar, content);
      if (req && DownloadAborted()) CloseAbortedTransfer(req, net);
      // Otherwise req closes here, before net.
    }
  }
  if (!error.empty())
    WriteTrace(std::to_string(GetCurrentProcessId()) + " HTTP_DownloadFile_Incremental: " + error);
  return error.empty();
}

bool DownloadFile(HWND owner, const std::string& url, const std::string& target, std::string& error,
                  TProgBar* bar, std::string& content) {
  return HTTP_DownloadFile_Incremental(owner, url, target, error, bar, content);
}
