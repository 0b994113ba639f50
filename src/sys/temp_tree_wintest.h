// For the Windows tests: unique names, a fresh folder under the temporary
// folder that is removed with everything in it, the Windows test programs
// built beside the tests, and a wait for a condition with a deadline.
#pragma once
#include <windows.h>

#include <string>

#include "sys/files_win.h"

namespace wintest {

inline std::string Unique(const std::string& stem) {
  static int counter = 0;
  return stem + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount()) +
         "_" + std::to_string(++counter);
}

// Built with the other Windows programs: beside this test program, or in
// the main cross tree next to its own tree.
inline std::string Built(const std::string& name) {
  const std::string here = files::OwnFolder(true) + name;
  if (GetFileAttributesA(here.c_str()) != INVALID_FILE_ATTRIBUTES) return here;
  return files::OwnFolder(true) + "..\\win32\\" + name;
}

// Waits for a condition with a deadline; the machine may be slow, the
// condition decides.
template <typename F>
bool Within(DWORD ms, F condition) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start > ms) return condition();
    Sleep(20);
  }
}

class TempTree {
 public:
  explicit TempTree(const std::string& stem) : path_(files::TempFolder(true) + Unique(stem)) {
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempTree() { files::DeleteFolderTree(path_, true); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

}  // namespace wintest
