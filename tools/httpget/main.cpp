// httpget: drives the HTTP client from the command line and prints what it
// returned, one "key=value" line each.
//
//   httpget check
//   httpget size URL
//   httpget file URL TARGET [options]
//   httpget mem URL [--save FILE] [options]
// options:
//   --abort-after-steps N  post WM_CLOSE to our own window after N progress
//                          steps; its handler sets the download abort flag
//   --no-bar               no progress bar
//   --pause MS             message-dispatching pause before each read
//                          (benchmarks; the client's default is 2)
// Exit code 0 when the call succeeded, 1 when it failed, 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/inet_http.h"
#include "net/inet_http_win.h"
#include "net/kprogbar.h"
#include "sys/win_handle.h"

namespace {

HWND g_window = nullptr;
long g_abort_after = -1;
long g_steps = 0;
long g_starts = 0;
int64_t g_start_pos = 0, g_start_max = 0;
std::string g_last_text;

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) {
    // What the main window does on a close request.
    SetDownloadAbort(true);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

void Receiver(int kind, int64_t first, int64_t second, const std::string& text, int64_t, int64_t) {
  if (kind == kProgressReset) {
    ++g_starts;
    g_start_max = first;
    g_start_pos = second;
  } else if (kind == kProgressStep) {
    ++g_steps;
    g_last_text = text;
    if (g_abort_after >= 0 && g_steps == g_abort_after) PostMessageA(g_window, WM_CLOSE, 0, 0);
  }
}

WindowHandle MakeWindow() {
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof wc);
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "httpget.window";
  RegisterClassA(&wc);
  WindowHandle window(CreateWindowA(wc.lpszClassName, "httpget", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, wc.hInstance, nullptr));
  g_window = window.get();
  return window;
}

int Usage() {
  std::fprintf(stderr, "usage: httpget check | size URL | file URL TARGET [opts] | mem URL [--save FILE] [opts]\n");
  return 2;
}

void PrintLine(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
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
    std::printf("size=%ld\n", static_cast<long>(HTTP_GetFileSize(url)));
    return 0;
  }
  std::string target, save;
  bool use_bar = true;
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
    } else if (a == "--no-bar") {
      use_bar = false;
    } else if (a == "--pause" && i + 1 < argc) {
      SetDownloadReadPause(static_cast<uint32_t>(std::atol(argv[++i])));
    } else if (a == "--save" && i + 1 < argc) {
      save = argv[++i];
    } else {
      return Usage();
    }
  }

  WindowHandle window = MakeWindow();
  TProgBar bar(&Receiver);
  SetDownloadAbort(false);
  std::string error, content;
  const DWORD t0 = GetTickCount();
  const bool ok = DownloadFile(nullptr, url, target, error, use_bar ? &bar : nullptr, content);
  const DWORD ms = GetTickCount() - t0;

  PrintLine("ok", ok ? "1" : "0");
  PrintLine("error", error);
  PrintLine("aborted", DownloadAborted() ? "1" : "0");
  std::printf("starts=%ld start-pos=%lld start-max=%lld steps=%ld\n", g_starts,
              static_cast<long long>(g_start_pos), static_cast<long long>(g_start_max), g_steps);
  PrintLine("last-step", g_last_text);
  std::printf("content-size=%lu\n", static_cast<unsigned long>(content.size()));
  std::printf("elapsed-ms=%lu\n", static_cast<unsigned long>(ms));
  PrintLine("error-page", IsHtmlErrorPage(target, content) ? "1" : "0");
  std::string message;
  DescribeDownloadFailure(target, content, url, message, "Bad Secret Token!");
  PrintLine("describe", message);
  if (!save.empty()) {
    if (FILE* f = std::fopen(save.c_str(), "wb")) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
  }
  UnloadInternetLibrary();
  return ok ? 0 : 1;
}
