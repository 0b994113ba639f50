// Scratch folders, whole files and shell runs for the pack tool's tests.
#pragma once
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace packtest {

// A fresh folder under /tmp, removed with everything in it.
class Dir {
 public:
  Dir() {
    char t[] = "/tmp/pack_cli_XXXXXX";
    path_ = mkdtemp(t) ? t : "/tmp/pack_cli_failed";
  }
  ~Dir() { std::filesystem::remove_all(path_); }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  std::string operator/(const std::string& n) const { return path_ + "/" + n; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void Write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

struct CliRun {
  int code = -1;
  std::string out;  // stdout and stderr
};

// Runs a shell command line to its end.
inline CliRun Shell(const std::string& command) {
  CliRun r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q.push_back(c);
  }
  return q + "'";
}

#ifdef PACK_BIN
// Runs the native pack with extra environment settings ("NAME=value").
inline CliRun PackWith(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::string cmd = "env";
  for (const auto& e : env) cmd += " " + Quote(e);
  cmd += std::string(" ") + PACK_BIN;
  for (const auto& a : args) cmd += " " + Quote(a);
  return Shell(cmd);
}

inline CliRun Pack(const std::vector<std::string>& args) { return PackWith({}, args); }
#endif

}  // namespace packtest
