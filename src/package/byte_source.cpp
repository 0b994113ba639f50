#include "package/byte_source.h"

#include <cstring>

#ifdef _WIN32
#include <share.h>
#endif

namespace {

// 64-bit seek and tell: msvcrt's long is 32 bits wide.
int Seek64(std::FILE* f, int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(f, offset, whence);
#else
  return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

int64_t Tell64(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return static_cast<int64_t>(ftello(f));
#endif
}

}  // namespace

bool ByteSource::ReadU32(int64_t offset, uint32_t* value) {
  unsigned char b[4];
  if (!ReadExact(offset, b, 4)) return false;
  *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool FileSource::Open(const std::string& path) {
  Close();
  if (path.empty()) return false;
#ifdef _WIN32
  // Shared for reading and writing: a running setup reads its own image.
  file_ = _fsopen(path.c_str(), "rb", _SH_DENYNO);
#else
  file_ = std::fopen(path.c_str(), "rb");
#endif
  if (!file_) return false;
  if (Seek64(file_, 0, SEEK_END) != 0) {
    Close();
    return false;
  }
  const int64_t size = Tell64(file_);
  if (size < 0) {
    Close();
    return false;
  }
  size_ = size;
  next_ = -1;
  return true;
}

void FileSource::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  size_ = 0;
  next_ = -1;
}

size_t FileSource::ReadAt(int64_t offset, void* buf, size_t n) {
  if (!file_ || offset < 0 || offset >= size_ || n == 0) return 0;
  if (offset != next_ && Seek64(file_, offset, SEEK_SET) != 0) {
    next_ = -1;
    return 0;
  }
  const size_t got = std::fread(buf, 1, n, file_);
  // A short read leaves the stream in an end or error state: seek next time.
  next_ = got == n ? offset + int64_t(got) : -1;
  return got;
}

size_t MemorySource::ReadAt(int64_t offset, void* buf, size_t n) {
  const int64_t size = Size();
  if (offset < 0 || offset >= size || n == 0) return 0;
  const uint64_t avail = uint64_t(size - offset);
  if (n > avail) n = size_t(avail);
  std::memcpy(buf, bytes_.data() + offset, n);
  return n;
}
