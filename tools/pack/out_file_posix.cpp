/*
 * Implements the POSIX side of out_file.h on file descriptors, with WriteAll looping over short
 * writes and retrying after EINTR. CreateNew depends on O_EXCL, so any existing name fails, and it
 * unlinks what it made if the write or close fails. ReplaceWith fills a mkstemp file beside the
 * target, syncs it and renames it over the target, removing the temporary on any failure.
 */
#include "out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace outfile {
namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write also counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool CreateNew(const std::string& path, const std::string& data, bool secret, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, secret ? 0600 : 0644);
  if (fd < 0) {
    *error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  const bool ok = WriteAll(fd, data.data(), data.size());
  if (close(fd) != 0 || !ok) {
    *error = path + ": cannot write: " + std::strerror(errno);
    unlink(path.c_str());
    return false;
  }
  return true;
}

bool ReplaceWith(const std::string& path, const std::function<bool(const Writer&)>& fill,
                 std::string* error) {
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    *error = path + ": cannot create a temporary file beside it: " + std::strerror(errno);
    return false;
  }
  error->clear();
  const Writer writer = [fd](const char* data, size_t size) { return WriteAll(fd, data, size); };
  // mkstemp creates the file readable by its owner alone, so fchmod widens it to 0644. fsync comes
  // before the rename so the renamed file holds its data.
  const bool ok = fchmod(fd, 0644) == 0 && fill(writer) && fsync(fd) == 0;
  // close may change errno, so the reason for a failed fill or sync is kept; a message set by fill
  // is never overwritten.
  const int saved = errno;
  if (close(fd) == 0 && ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  if (error->empty()) *error = path + ": cannot write: " + std::strerror(ok ? errno : saved);
  unlink(tmp.c_str());
  return false;
}

TempFolder::TempFolder(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (mkdtemp(&t[0])) path_ = t;
}

void Remove(const std::string& path) { unlink(path.c_str()); }

}  // namespace outfile
