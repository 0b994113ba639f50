// urlcatcher: plays the user's browser for the tests. The tests register it
// in their private Wine prefix as the handler of the http and https address
// schemes (tests/harness/url_handler.h); whatever opens an address then
// starts it instead of a browser.
//
// Each start appends its whole command line, exactly as the system gave it,
// as one line ended by CR LF to the log file whose Windows path is the first
// line of "urlcatcher.logpath" beside this program. The file next to it, not
// an environment variable, so that the log is found whichever program opens
// the address and whatever environment that program passes on.
// Exit code 0 when the line was written, 2 when there is no log path or the
// log cannot be written.
#include <windows.h>

#include <string>

#include "sys/win_handle.h"

namespace {

constexpr DWORD kMaxPathFile = 4096;

// The file beside this program that names the log.
std::string LogPathFile() {
  char exe[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  if (n == 0 || n >= sizeof exe) return "";
  std::string path(exe, n);
  const size_t slash = path.find_last_of("\\/");
  return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "urlcatcher.logpath";
}

std::string ReadLogPath() {
  FileHandle f(CreateFileA(LogPathFile().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  if (!f) return "";
  char buf[kMaxPathFile];
  DWORD got = 0;
  if (!ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) return "";
  std::string path(buf, got);
  const size_t end = path.find_first_of("\r\n");
  if (end != std::string::npos) path.resize(end);
  return path;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::string log = ReadLogPath();
  if (log.empty()) return 2;
  const std::string line = std::string(GetCommandLineA()) + "\r\n";
  // Appends only: two catchers started at once each add their own line.
  FileHandle f(CreateFileA(log.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return 2;
  DWORD written = 0;
  if (!WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written != line.size())
    return 2;
  return 0;
}
