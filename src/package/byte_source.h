// Random-access reading of a package, whether it lies in a file or in memory.
// Offsets are 64-bit: packages on CDs and disk sets may pass 2 GiB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total size in bytes; 0 for a source that could not be opened.
  virtual int64_t Size() const = 0;
  // Reads up to n bytes at offset into buf; returns how many were read (0 at
  // or past the end, for a negative offset, or on a read failure).
  virtual size_t ReadAt(int64_t offset, void* buf, size_t n) = 0;

  // Conveniences over ReadAt: whole-or-nothing reads.
  bool ReadExact(int64_t offset, void* buf, size_t n) { return n == 0 || ReadAt(offset, buf, n) == n; }
  bool ReadU32(int64_t offset, uint32_t* value);
};

// A file opened read-only, allowing others to read and write it meanwhile.
// The file stays open for the object's lifetime.
class FileSource : public ByteSource {
 public:
  FileSource() = default;
  explicit FileSource(const std::string& path) { Open(path); }
  ~FileSource() override { Close(); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  int64_t Size() const override { return size_; }
  size_t ReadAt(int64_t offset, void* buf, size_t n) override;

 private:
  std::FILE* file_ = nullptr;
  int64_t size_ = 0;
  // Where the next read starts without a seek; -1 when not known. Reads
  // that follow each other need no seek (which would also drop the
  // stream's buffer).
  int64_t next_ = -1;
};

// Bytes held by the caller (not copied: the string must outlive the source).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  size_t ReadAt(int64_t offset, void* buf, size_t n) override;

 private:
  const std::string& bytes_;
};
