// HTTP client (InetHTTP), Win32 half: transfers through WinINet, bound at
// run time from "WinINet.dll".
#pragma once
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>

#include "net/inet_http.h"
#include "net/kprogbar.h"
#include "sys/win_handle.h"

// The bound entry points. Each lookup is retried at the next call while it
// fails; a missing function behaves as a failing call (0, no handle).
namespace inet {
BOOL GetConnectedState(LPDWORD flags, DWORD reserved);
BOOL CloseHandle(HINTERNET h);
HINTERNET OpenA(LPCSTR agent, DWORD access, LPCSTR proxy, LPCSTR bypass, DWORD flags);
HINTERNET OpenUrlA(HINTERNET h, LPCSTR url, LPCSTR headers, DWORD headers_len, DWORD flags,
                   DWORD_PTR context);
BOOL QueryInfoA(HINTERNET h, DWORD level, LPVOID buffer, LPDWORD len, LPDWORD index);
BOOL ReadFile(HINTERNET h, LPVOID buffer, DWORD len, LPDWORD read);
}  // namespace inet

namespace winhandle {
// Internet and request handles, closed through the bound InternetCloseHandle.
struct InternetTraits {
  using Type = HINTERNET;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { inet::CloseHandle(h); }
};
}  // namespace winhandle
using InternetHandle = WinHandle<winhandle::InternetTraits>;

// Frees "WinINet.dll" and forgets every bound entry point (program end).
void UnloadInternetLibrary();

// Whether the system reports a connection. On failure error is the system
// text for the last error (an unloadable library counts as no connection).
bool CheckInternetConnection(std::string& error);

// Size of the file at url without its body: a HEAD request, else the first
// byte only (see RemoteSizeFromHead, RemoteSizeFromRangeRead); -1 when
// neither tells (no answer, an error status, no length).
int32_t HTTP_GetFileSize(const std::string& url);

// Fetches url. With a target path the body goes to a partial file beside it
// (target + "." + number) that replaces the target only when it holds
// exactly the announced length; older partial files of the target are
// removed first. A partial file is resumed only when the record beside it
// (PartialIdentityFile) names the server's current copy. With an empty
// target the body is appended to content instead (content is cleared first
// and left empty on failure); a body without a length is read to its end,
// up to kMaxMemoryDownload.
// owner > 10 is shown. bar (may be null) is started and stepped per chunk
// (several steps at once when a read covers several chunks).
// error is empty on success; returns error.empty().
bool HTTP_DownloadFile_Incremental(HWND owner, const std::string& url, const std::string& target,
                                   std::string& error, TProgBar* bar, std::string& content);
// The form callers use; same as HTTP_DownloadFile_Incremental.
bool DownloadFile(HWND owner, const std::string& url, const std::string& target,
                  std::string& error, TProgBar* bar, std::string& content);
