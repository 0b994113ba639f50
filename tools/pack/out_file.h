// How pack writes the files that must never be left half-written or
// replaced by accident: keys and signatures. The POSIX half is
// out_file_posix.cpp, the Win32 half (pack.exe) out_file_win.cpp.
//
// Failures are results: false plus an error text naming the file.
#pragma once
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

// Removes a file made by CreateNew.
void Remove(const std::string& path);

}  // namespace outfile
