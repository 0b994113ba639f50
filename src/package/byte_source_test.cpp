#include "package/byte_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A file source skips the seek when a read starts where the last one ended;
// every order of reads must still give the bytes at the asked offsets.
TEST(FileSource, ReadsInAnyOrderGiveTheBytesAtTheirOffsets) {
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 11);
  char path[] = "/tmp/byte_source_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);

  struct Read {
    int64_t at;
    size_t n;
  };
  const std::vector<Read> reads = {
      {0, 4},          {4, 65536},      {65540, 30000},  // one after the other
      {10, 4},         {14, 100},                        // back, then on
      {99990, 100},                                      // short read at the end
      {99994, 6},                                        // after a short read
      {100000, 1},     {-1, 1},         {50000, 0},      // nothing to read
      {50000, 4096},   {50000, 4096},                    // the same twice
      {54096, 50000},                                    // on to the end
  };
  FileSource file(path);
  MemorySource memory(bytes);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), memory.Size());
  for (const Read& r : reads) {
    SCOPED_TRACE(std::to_string(r.at) + "+" + std::to_string(r.n));
    std::string a(r.n, '\x55'), b(r.n, '\x55');
    const size_t got = file.ReadAt(r.at, &a[0], r.n);
    EXPECT_EQ(got, memory.ReadAt(r.at, &b[0], r.n));
    EXPECT_EQ(a, b);
  }
  file.Close();
  std::remove(path);
}

}  // namespace
