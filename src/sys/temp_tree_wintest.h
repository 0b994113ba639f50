// For the Windows tests: unique names, a fresh folder under the temporary
// folder that is removed with everything in it, the Windows test programs
// built beside the tests, and a wait for a condition with a deadline.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "sys/files_win.h"
#include "sys/win_handle.h"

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

// Sets a file's last write time (FILETIME units), as a program that wrote
// it at that time would have left it.
inline bool SetWriteTime(const std::string& path, int64_t time) {
  FileHandle f(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(time);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(time) >> 32);
  return f && SetFileTime(f.get(), nullptr, nullptr, &ft) != 0;
}

// 1 Jan 2020 as FILETIME: a file written long before a test reads it.
constexpr int64_t kLongAgo = 132223104000000000LL;

}  // namespace wintest
