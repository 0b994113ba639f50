// How pack writes the files that must never be left half-written or
// replaced by accident (keys, signatures, a release's files), and its
// scratch folders. The POSIX half is out_file_posix.cpp, the Win32 half
// (pack.exe) out_file_win.cpp.
//
// Failures are results: false plus an error text naming the file.
#pragma once
#include <functional>
#include <string>

namespace outfile {

// Whether anything (a file, a folder, a dangling link) has this name.
bool Exists(const std::string& path);

// A new file only: false when the name exists already. secret: readable by
// its owner alone (mode 0600; on Windows the folder's permissions apply).
// A failed write removes what it made.
bool CreateNew(const std::string& path, const std::string& data, bool secret, std::string* error);

// Written beside the target under a temporary name, then renamed over it,
// so that a failure leaves the old file or none, never half of one.
bool Replace(const std::string& path, const std::string& data, std::string* error);

// Replace for data that comes in pieces: fill hands each piece to the
// writer it gets (which returns false when the write failed) and returns
// false to give up; *error is then set unless fill set it.
using Writer = std::function<bool(const char* data, size_t size)>;
bool ReplaceWith(const std::string& path, const std::function<bool(const Writer&)>& fill,
                 std::string* error);

// At most max_bytes + 1 bytes of a file, so that a caller sees a file that
// is longer than it allows; false when it cannot be opened or read.
bool ReadAtMost(const std::string& path, size_t max_bytes, std::string* out);

// Removes a file made by CreateNew.
void Remove(const std::string& path);

// A new empty folder in the system's temporary folder, removed with all it
// holds by the destructor; path() is empty when none could be made. Its
// path uses "/" on every system.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace outfile
