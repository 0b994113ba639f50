// How every pack command ends on a problem: "pack: " and the text on
// stderr, and the exit code (1 failed, 2 usage error).
#pragma once
#include <cstdio>
#include <string>

namespace packcli {

inline int Fail(const std::string& text) {
  std::fprintf(stderr, "pack: %s\n", text.c_str());
  return 1;
}

// "1.5 MiB": sizes for people.
inline std::string HumanSize(unsigned long long bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double v = double(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  if (u == 0) std::snprintf(buf, sizeof buf, "%llu bytes", bytes);
  else std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
  return buf;
}

inline int Usage(const std::string& text) {
  std::fprintf(stderr, "pack: %s\nRun \"pack --help\" for the options.\n", text.c_str());
  return 2;
}

}  // namespace packcli
