/*
 * Reads switches from the running process. Each wrapper fetches the live command line and this
 * executable's path and passes both to the pure reader of the same name. Nothing is stored between
 * calls, so every call reads both again.
 */
#include "sys/switches_win.h"

#include <windows.h>

#include <vector>

namespace {

std::string CommandLine() {
  const char* line = GetCommandLineA();
  return line ? std::string(line) : std::string();
}

}  // namespace

std::string OwnExePath() {
  // Long paths may not fit MAX_PATH; grow until the name is not truncated.
  std::vector<char> buf(MAX_PATH + 1);
  for (int tries = 0; tries < 6; ++tries) {
    const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    // A length is accepted only when it is at least two below the buffer size. With 261 bytes, 259
    // returns, while 260 or 261 (a cut name) doubles the buffer to 522. After six sizes, the last
    // being 8352 bytes, the function gives up with an empty string.
    if (n < buf.size() - 1) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
  return std::string();
}

std::string ArgumentText() { return ArgumentText(CommandLine(), OwnExePath()); }

std::string SwitchText(const std::string& name, const std::string& def) {
  return SwitchText(CommandLine(), OwnExePath(), name, def);
}

int64_t SwitchNumber(const std::string& name, int64_t def) {
  return SwitchNumber(CommandLine(), OwnExePath(), name, def);
}

bool SwitchPresent(const std::string& name) { return SwitchPresent(CommandLine(), OwnExePath(), name); }
