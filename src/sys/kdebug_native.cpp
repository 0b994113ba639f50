// Platform side of KDebug for the native build (tools and tests on Linux):
// the trace file works, debug pieces have no viewer to go to.
#ifndef _WIN32
#include "sys/kdebug.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace kdebug {

TraceTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  TraceTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

char DateSeparator() { return '/'; }
char TimeSeparator() { return ':'; }
unsigned long CurrentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }
unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

std::string RunningExePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::string();
  return std::string(buf, static_cast<std::size_t>(n));
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void SendDebugPiece(const std::string&) {}

namespace {
std::recursive_mutex& ChannelMutex() {
  static std::recursive_mutex m;
  return m;
}
}  // namespace

void LockChannel() { ChannelMutex().lock(); }
void UnlockChannel() { ChannelMutex().unlock(); }

}  // namespace kdebug
#endif  // !_WIN32
