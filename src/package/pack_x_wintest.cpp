// PackX on Windows: the stdio file source (shared open, 64-bit offsets) and
// the drive query behind SpaceRequired.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "package/pack_x.h"
#include "sys/win_handle.h"

namespace {

// Each name carries the process id, so test processes running at once get different files;
// GetTempPathA's result already ends in a backslash.
std::string TempName(const char* stem) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + stem + std::to_string(GetCurrentProcessId()) + ".bin";
}

// Little-endian encoding: 0x01020304 becomes the bytes 04 03 02 01.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
  return s;
}

// A package without image: two empty header blocks and a 74-byte trailer.
std::string TinyPackage(uint32_t start, uint32_t file_count) {
  // The first test passes start 0 and still expects TGFileInfo to report a package start of 8,
  // while ReadTrailer in the large-file test returns the stored value as written.
  PackageTrailer t;
  t.SetFormatVersion(2);
  t.SetPackageStart(start);
  t.SetFileCount(file_count);
  t.SetPackageMagic(kPackageMagic);
  t.SetTrailerLength(kTrailerSize);
  return U32(0) + U32(0) + t.ToBytes();
}

// Seeks with a 64-bit offset before writing, so writes past 4 GiB land where asked; true only when
// every byte was written.
bool WriteAt(HANDLE h, int64_t offset, const std::string& bytes) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  DWORD done = 0;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
         WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size();
}

TEST(PackXWin, ReadsAFileThatAnotherHandleHoldsForWriting) {
  const std::string path = TempName("packx_shared_");
  {
    // The writer shares reading and writing and stays open while TGFileInfo reads, so the read
    // succeeds only if PackX's own open also shares writing.
    FileHandle writer(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.valid());
    ASSERT_TRUE(WriteAt(writer.get(), 0, TinyPackage(0, 5)));
    TGFileInfo info(path);
    EXPECT_FALSE(info.Damaged());
    EXPECT_EQ(info.Trailer().FileCount(), 5u);
    EXPECT_EQ(info.Trailer().PackageStart(), 8u);
  }
  DeleteFileA(path.c_str());
}

// A sparse file past 4 GiB: the trailer at its end is found through 64-bit
// seeks (msvcrt's fseek takes a 32-bit long).
TEST(PackXWin, FindsTheTrailerBeyondFourGigabytes) {
  const std::string path = TempName("packx_big_");
  // start is 4 GiB + 12345; the trailer can store only uint32_t(start), which is 12345.
  const int64_t start = (int64_t(4) << 30) + 12345;
  {
    FileHandle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(f.valid());
    DWORD ret = 0;
    // The result is ignored: without sparse support the write below either fills the gap for real
    // or fails and the test is skipped.
    DeviceIoControl(f.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret, nullptr);
    if (!WriteAt(f.get(), start, TinyPackage(uint32_t(start), 7))) {
      // The handle is reset before DeleteFileA, and the test is then skipped rather than failed.
      f = FileHandle();
      DeleteFileA(path.c_str());
      GTEST_SKIP() << "no room for a sparse 4 GiB file here";
    }
  }
  {
    FileSource src(path);
    ASSERT_TRUE(src.IsOpen());
    // The size is start + 8 header bytes + the trailer, more than a 32-bit offset can hold.
    EXPECT_EQ(src.Size(), start + 8 + int64_t(kTrailerSize));
    PackageTrailer t;
    ASSERT_TRUE(ReadTrailer(src, &t));
    EXPECT_EQ(t.FileCount(), 7u);
    EXPECT_EQ(t.PackageStart(), uint32_t(start));
    EXPECT_EQ(FileChecksum(src, 74), kNoChecksum);
  }
  DeleteFileA(path.c_str());
}

TEST(PackXWin, SpaceRequiredUsesTheClusterSizeOfTheFoldersDrive) {
  const std::string path = TempName("packx_space_");
  std::string pkg = TinyPackage(0, 0);
  // Nine values 1000..1008 go into the trailer at package bytes 36..71, so each element
  // SpaceRequired can pick is told apart by its value.
  for (int i = 0; i < 9; ++i) pkg.replace(8 + 28 + 4 * i, 4, U32(1000u + i));
  {
    FileHandle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(WriteAt(f.get(), 0, pkg));
  }
  // The file is deleted right after, so the SpaceRequired calls below rely on what TGFileInfo kept
  // from this read.
  TGFileInfo info(path);
  DeleteFileA(path.c_str());
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // The first three characters form a drive root such as "C:\".
  const std::string root = std::string(temp).substr(0, 3);
  DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA(root.c_str(), &spc, &bps, &fc, &tc));
  // spc * bps is the cluster size in bytes, e.g. 8 sectors of 512 bytes give 4096, and its table
  // index is added to element 0's value.
  const double expect = 1000 + SpaceTableIndex(spc * bps);
  EXPECT_GE(expect, 1001);  // a readable drive never selects element 0
  // Only the first three characters name the drive.
  EXPECT_EQ(info.SpaceRequired(temp), expect);
  EXPECT_EQ(info.SpaceRequired(root), expect);
  // Unreadable drives select element 0.
  EXPECT_EQ(info.SpaceRequired(""), 1000);
  // "C:" has only two characters and so names no root.
  EXPECT_EQ(info.SpaceRequired("C:"), 1000);
  EXPECT_EQ(info.SpaceRequired("::\\nowhere"), 1000);
}

}  // namespace
