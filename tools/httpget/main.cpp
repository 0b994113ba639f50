// httpget: drives the HTTP client from the command line and prints what it
// returned, one "key=value" line each.
// Its command line: kUsage below (what --help prints).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/inet_http.h"
#include "net/inet_http_win.h"
#include "net/kprogbar.h"
#include "package/publisher_sig.h"
#include "package/publisher_sig_win.h"
#include "sys/files_win.h"
#include "sys/tool_info_win.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"

// What --help prints.
const char kUsage[] =
    "httpget: drives the HTTP client from the command line and prints what it\n"
    "returned, one \"key=value\" line each.\n"
    "\n"
    "  httpget check\n"
    "  httpget size URL\n"
    "  httpget file URL TARGET [options]\n"
    "  httpget mem URL [--save FILE] [options]\n"
    "  httpget plain URL TARGET [--cache-write]\n"
    "  httpget verify KEYTEXT FILE\n"
    "options:\n"
    "  --abort-after-steps N  post WM_CLOSE to our own window after N progress\n"
    "                         steps; its handler sets the download abort flag\n"
    "  --abort-at-bytes N     the same once the partial file holds N bytes or\n"
    "                         more (checked at each progress step)\n"
    "  --close-after-ms N     post WM_CLOSE from another thread N ms after the\n"
    "                         download started; prints how long the client took\n"
    "                         to see it and to return (close-*-ms), and for a\n"
    "                         file the partial file's size when it was seen\n"
    "                         (size-at-close)\n"
    "  --no-bar               no progress bar\n"
    "plain: the bare WinINet read loop the client is measured against: no\n"
    "window, no bar, reads of kPlainBlock bytes straight into TARGET, opened\n"
    "always from the server and, without --cache-write, kept out of the URL\n"
    "cache (as the client opens its downloads).\n"
    "verify: the publisher-signature check a keyed agent makes of a fetched\n"
    "file, against FILE.sig beside it; prints the verdict and how long the\n"
    "hash (hash-ms) and the whole check (elapsed-ms) took.\n"
    "Exit code 0 when the call succeeded, 1 when it failed, 2 on bad usage.\n";

namespace {

// The globals are shared by main, WndProc, Receiver and the CloseLater thread. The window handle
// is needed so Receiver and CloseLater can post to it.
HWND g_window = nullptr;
// A value of -1 turns the step-based abort off.
long g_abort_after = -1;
int64_t g_abort_at_bytes = -1;
long g_steps = 0;
// starts counts progress resets; start-pos and start-max keep the values of the last reset.
long g_starts = 0;
int64_t g_start_pos = 0, g_start_max = 0;
std::string g_last_text;
std::string g_target;
// The first close request: when the timer thread posted it (written before
// the post, read after its dispatch), when the window saw it and how much of
// the file had arrived then.
DWORD g_close_after_ms = 0;
int64_t g_close_posted_ms = -1;
int64_t g_close_seen_ms = -1;
int64_t g_size_at_close = -1;

// Size of target's partial file (target + "." + digits), 0 when none exists.
int64_t PartialSize(const std::string& target) {
  // The pattern target + ".*" lists files next to target, and IsPartialFileOf picks by the bare
  // name. The size of the first match is returned, assembled from the 32-bit high and low halves.
  const size_t sep = target.find_last_of("\\/");
  const std::string name = sep == std::string::npos ? target : target.substr(sep + 1);
  WIN32_FIND_DATAA fd;
  FindHandle find(FindFirstFileA((target + ".*").c_str(), &fd));
  if (!find) return 0;
  do {
    if (IsPartialFileOf(fd.cFileName, name))
      return (static_cast<int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  } while (FindNextFileA(find.get(), &fd));
  return 0;
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_CLOSE is answered without DefWindowProcA, so the window is never destroyed. Later requests
  // only set the abort flag again, and only the first one is timed.
  if (msg == WM_CLOSE) {
    // What the main window does on a close request.
    SetDownloadAbort(true);
    if (g_close_seen_ms < 0) {
      g_close_seen_ms = MillisecondClock();
      if (!g_target.empty()) g_size_at_close = PartialSize(g_target);
    }
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Only resets and steps are used; the last two values are ignored.
void Receiver(int kind, int64_t first, int64_t second, const std::string& text, int64_t, int64_t) {
  if (kind == kProgressReset) {
    ++g_starts;
    g_start_max = first;
    g_start_pos = second;
  } else if (kind == kProgressStep) {
    ++g_steps;
    g_last_text = text;
    // The == test fires exactly once, when the count reaches N. N = 0 never fires, since the count
    // is at least 1 by then.
    if (g_abort_after >= 0 && g_steps == g_abort_after) PostMessageA(g_window, WM_CLOSE, 0, 0);
    if (g_abort_at_bytes >= 0 && PartialSize(g_target) >= g_abort_at_bytes) {
      // Clearing the threshold means the byte-based close is posted only once, even though later
      // steps still see the file above it.
      g_abort_at_bytes = -1;
      PostMessageA(g_window, WM_CLOSE, 0, 0);
    }
  }
}

WindowHandle MakeWindow() {
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "httpget.window";
  RegisterClassA(&wc);
  // The window is message-only (HWND_MESSAGE): it is never shown, but posted WM_CLOSE messages
  // reach WndProc once this thread dispatches messages during the download.
  WindowHandle window(CreateWindowA(wc.lpszClassName, "httpget", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, wc.hInstance, nullptr));
  g_window = window.get();
  return window;
}

void PrintLine(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, value.c_str());
}

// This runs on its own thread. The post time is stored before PostMessageA, so the main thread
// sees it by the time the close is dispatched.
DWORD WINAPI CloseLater(void*) {
  Sleep(g_close_after_ms);
  g_close_posted_ms = MillisecondClock();
  PostMessageA(g_window, WM_CLOSE, 0, 0);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: httpget check | size URL | file URL TARGET [opts] | mem URL [--save FILE] [opts]"
               " | plain URL TARGET [--cache-write] | verify KEYTEXT FILE\n");
  return 2;
}

constexpr DWORD kPlainBlock = 256 * 1024;

// The bare read loop: what WinINet itself delivers, for comparison.
int PlainDownload(const std::string& url, const std::string& target, bool cache_write) {
  const int64_t t0 = MillisecondClock();
  uint64_t total = 0;
  bool ok = false;
  {
    // The inner block closes the request, session and file before elapsed-ms is taken and before
    // the library is unloaded.
    InternetHandle net(inet::OpenA("HTTP_Connect_3", INTERNET_OPEN_TYPE_PRECONFIG, "", nullptr, 0));
    // INTERNET_FLAG_RELOAD always fetches from the server. Without --cache-write, the download is
    // also kept out of the URL cache.
    const DWORD flags = INTERNET_FLAG_RELOAD | (cache_write ? 0 : INTERNET_FLAG_NO_CACHE_WRITE);
    InternetHandle req(net ? inet::OpenUrlA(net.get(), url.c_str(), nullptr, 0, flags, 0)
                           : nullptr);
    FileHandle out(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (req && out) {
      std::unique_ptr<char[]> buffer(new char[kPlainBlock]);
      for (;;) {
        DWORD got = 0;
        // A failed read leaves ok false. A read of 0 bytes is the end of the data and the only
        // path that sets ok.
        if (!inet::ReadFile(req.get(), buffer.get(), kPlainBlock, &got)) break;
        DWORD written = 0;
        if (got == 0) {
          ok = true;
          break;
        }
        if (got > kPlainBlock || !WriteFile(out.get(), buffer.get(), got, &written, nullptr) ||
            written != got)
          break;
        total += got;
      }
    }
  }
  PrintLine("ok", ok ? "1" : "0");
  std::printf("bytes=%llu\n", static_cast<unsigned long long>(total));
  std::printf("elapsed-ms=%lld\n", static_cast<long long>(MillisecondClock() - t0));
  UnloadInternetLibrary();
  return ok ? 0 : 1;
}

int Verify(const std::string& key, const std::string& file) {
  // At most one byte more than the signature size limit is read. An empty result is passed on as a
  // missing signature.
  const std::string sig = files::LoadFile(file + pubsig::kSigSuffix, pubsig::kSigFileMaxBytes + 1);
  const int64_t t0 = MillisecondClock();
  pubsig::Bytes32 digest;
  // hash-ms times only this separate hash and is -1 if hashing failed. elapsed-ms covers only
  // CheckFile.
  const bool hashed = pubsig::Sha256File(file, &digest);
  const int64_t t1 = MillisecondClock();
  const pubsig::Verdict verdict = pubsig::CheckFile(key, file, !sig.empty(), sig);
  const int64_t t2 = MillisecondClock();
  PrintLine("verdict", pubsig::VerdictText(verdict, file));
  std::printf("hash-ms=%lld\n", static_cast<long long>(hashed ? t1 - t0 : -1));
  std::printf("elapsed-ms=%lld\n", static_cast<long long>(t2 - t1));
  return verdict == pubsig::Verdict::kGood ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (toolinfo::AnswerToolSwitch(argc, argv, "httpget", kUsage)) return 0;
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "check") {
    std::string error;
    const bool ok = CheckInternetConnection(error);
    PrintLine("connected", ok ? "1" : "0");
    PrintLine("error", error);
    return ok ? 0 : 1;
  }
  if (argc < 3) return Usage();
  const std::string url = argv[2];
  if (cmd == "size") {
    // The size is printed as a long.
    std::printf("size=%ld\n", static_cast<long>(HTTP_GetFileSize(url)));
    return 0;
  }
  if (cmd == "verify") {
    if (argc != 4) return Usage();
    return Verify(argv[2], argv[3]);
  }
  if (cmd == "plain") {
    if (argc < 4 || argc > 5) return Usage();
    // A fifth argument is accepted only when it is exactly "--cache-write"; anything else is bad
    // usage.
    const bool cache_write = argc == 5 && std::strcmp(argv[4], "--cache-write") == 0;
    if (argc == 5 && !cache_write) return Usage();
    return PlainDownload(url, argv[3], cache_write);
  }
  std::string target, save;
  bool use_bar = true;
  // Options start after URL for mem and after TARGET for file.
  int i = 3;
  if (cmd == "file") {
    if (argc < 4) return Usage();
    target = argv[3];
    i = 4;
  } else if (cmd != "mem") {
    return Usage();
  }
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--abort-after-steps" && i + 1 < argc) {
      g_abort_after = std::atol(argv[++i]);
    } else if (a == "--abort-at-bytes" && i + 1 < argc) {
      g_abort_at_bytes = std::atoll(argv[++i]);
    } else if (a == "--no-bar") {
      use_bar = false;
    } else if (a == "--close-after-ms" && i + 1 < argc) {
      g_close_after_ms = static_cast<DWORD>(std::atol(argv[++i]));
    } else if (a == "--save" && i + 1 < argc) {
      save = argv[++i];
    } else {
      return Usage();
    }
  }

  WindowHandle window = MakeWindow();
  TProgBar bar(&Receiver);
  // The abort flag is cleared before the download, so only a close request during it sets the
  // flag.
  SetDownloadAbort(false);
  g_target = target;
  std::string error, content;
  KernelHandle closer;
  // The thread is started just before t0, and its delay counts from the thread's start.
  if (g_close_after_ms > 0)
    closer.reset(CreateThread(nullptr, 0, &CloseLater, nullptr, 0, nullptr));
  const int64_t t0 = MillisecondClock();
  // For mem, target is empty and the body comes back in content.
  const bool ok = DownloadFile(nullptr, url, target, error, use_bar ? &bar : nullptr, content);
  const int64_t t1 = MillisecondClock();
  const DWORD ms = static_cast<DWORD>(t1 - t0);

  PrintLine("ok", ok ? "1" : "0");
  PrintLine("error", error);
  PrintLine("aborted", DownloadAborted() ? "1" : "0");
  std::printf("starts=%ld start-pos=%lld start-max=%lld steps=%ld\n", g_starts,
              static_cast<long long>(g_start_pos), static_cast<long long>(g_start_max), g_steps);
  PrintLine("last-step", g_last_text);
  std::printf("content-size=%lu\n", static_cast<unsigned long>(content.size()));
  std::printf("elapsed-ms=%lu\n", static_cast<unsigned long>(ms));
  if (g_size_at_close >= 0)
    std::printf("size-at-close=%lld\n", static_cast<long long>(g_size_at_close));
  // Both values are measured from the moment of the post. close-return-ms also includes the time
  // the download took to return after the close was seen.
  if (g_close_after_ms > 0 && g_close_seen_ms >= 0) {
    // Posted before the dispatch that saw it, so the value is settled.
    std::printf("close-seen-ms=%lld\n",
                static_cast<long long>(g_close_seen_ms - g_close_posted_ms));
    std::printf("close-return-ms=%lld\n", static_cast<long long>(t1 - g_close_posted_ms));
  } else if (g_close_after_ms > 0) {
    PrintLine("close-seen-ms", "none (the download ended first)");
  }
  PrintLine("error-page", IsHtmlErrorPage(target, content) ? "1" : "0");
  std::string message;
  DescribeDownloadFailure(target, content, url, message, "Bad Secret Token!");
  PrintLine("describe", message);
  // If the save file cannot be opened, nothing is written and the exit code is unchanged.
  if (!save.empty()) {
    if (FILE* f = std::fopen(save.c_str(), "wb")) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
  }
  UnloadInternetLibrary();
  return ok ? 0 : 1;
}
