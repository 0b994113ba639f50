// For the Windows tests of the system services: unique names and a fresh
// folder under the temporary folder that is removed with everything in it.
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
