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

inline int Usage(const std::string& text) {
  std::fprintf(stderr, "pack: %s\nRun \"pack --help\" for the options.\n", text.c_str());
  return 2;
}

}  // namespace packcli
