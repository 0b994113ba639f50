/*
 * Exercises the Win32 unpack layer on real files in fresh temporary folders. The tests cover the
 * sink's folder, append, replace and date behaviour, a full ExtractPackage run, a damaged package,
 * refused names and the space report text. Entry and Package build packages in memory, storing
 * each entry's length as four little-endian bytes. The failed-save counter is process-wide, so the
 * refused-names test reads it before each round rather than assuming zero.
 */
#include "package/unpack_win.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "package/pack_x.h"
#include "sys/files_win.h"

namespace {

// Little-endian: 0x01020304 gives the bytes 04 03 02 01.
std::string U32(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string Entry(const std::string& header, const std::string& content, bool compress) {
  std::string plain = header + std::string(1, '\0') + content;
  // A stored entry is marked by a negated length: "|CON|0|" plus NUL plus "c" is 9 bytes, stored
  // as -9. A compressed entry keeps its positive zlib length.
  if (!compress) return U32(uint32_t(-int32_t(plain.size()))) + plain;
  uLongf n = compressBound(plain.size());
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(plain.data()),
            plain.size(), 6);
  z.resize(n);
  return U32(uint32_t(z.size())) + z;
}

// Header blocks, the entries, a trailer; no image in front.
std::string Package(const std::string& entries, uint32_t count) {
  // The entries are preceded by 13 header bytes; the agent-file check expects exactly these plus
  // the trailer.
  std::string body = U32(0) + U32(5) + "|||||" + entries;
  PackageTrailer t;
  t.SetByte(0, 1);
  t.SetFormatVersion(2);
  t.SetFileCount(count);
  t.SetPackageMagic(kPackageMagic);
  t.SetPackageChecksum(kNoChecksum);
  t.SetTrailerLength(kTrailerSize);
  return body + t.ToBytes();
}

class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // The process id plus the counter keeps folders apart between concurrent test processes and
    // between folders of one process. Any leftover from an earlier run is deleted first.
    path_ = std::string(base) + "unpack_wintest_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(counter_++);
    files::DeleteFolderTree(path_, true);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() { files::DeleteFolderTree(path_, true); }
  std::string operator/(const std::string& n) const { return path_ + "\\" + n; }
  const std::string& path() const { return path_; }

 private:
  static int counter_;
  std::string path_;
};
int TempFolder::counter_ = 0;

// 2024-03-05 14:30:20 (DOS times keep even seconds).
constexpr uint32_t kDate = (uint32_t((2024 - 1980) << 9 | 3 << 5 | 5) << 16) | (14 << 11 | 30 << 5 | 10);

TEST(UnpackWin, SinkMakesFoldersAppendsAndDates) {
  TempFolder dir;
  WinFileSink sink;
  const std::string deep = dir / "a\\b\\c";
  ASSERT_TRUE(sink.MakeFolder(deep));
  EXPECT_TRUE(sink.MakeFolder(deep));  // already there
  const std::string f = deep + "\\x.txt";
  EXPECT_FALSE(sink.Exists(f));
  for (const char* piece : {"one,", "two"}) {
    // Appending to a missing file creates it, and the second round appends, giving "one,two". Each
    // Close stamps kDate.
    ASSERT_TRUE(sink.Open(f, true));
    ASSERT_TRUE(sink.Write(piece, strlen(piece)));
    sink.Close(kDate);
  }
  EXPECT_TRUE(sink.Exists(f));
  EXPECT_EQ(files::LoadFile(f), "one,two");
  EXPECT_EQ(FileDosDate(f), kDate);
  ASSERT_TRUE(sink.Open(f, false));  // replaces
  sink.Close(0);
  EXPECT_EQ(files::LoadFile(f), "");
  EXPECT_EQ(sink.FileDate(f), FileDosDate(f));
  // A file in the way of a folder.
  EXPECT_FALSE(sink.MakeFolder(f + "\\sub"));
  EXPECT_NE(sink.last_error(), 0u);
  // Open never creates folders, so a file inside a missing folder fails.
  EXPECT_FALSE(sink.Open(dir / "missing\\y.txt", true));
}

TEST(UnpackWin, ExtractPackageEndToEnd) {
  TempFolder dir;
  std::string big(300000, '\0');
  // Each byte is derived from its index, so the 300000-byte entry is not one repeated value.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
  // readme.txt appears twice. The second, stored entry is appended to the first, so the file ends
  // as "hello again", and files_saved counts both entries.
  const std::string entries = Entry("|readme.txt|" + std::to_string(kDate) + "|", "hello", true) +
                              Entry("|big.bin|0|", big, true) +
                              Entry("|engine.exe*/silent|0|", "MZ-engine", false) +
                              Entry("|readme.txt|" + std::to_string(kDate) + "|", " again", false);
  const std::string pkg = Package(entries, 4);
  ASSERT_TRUE(files::SaveFile(dir / "setup.exe", pkg));
  bool good = false;
  std::string run;
  unpack::ExtractResult details;
  EXPECT_TRUE(ExtractPackage(dir / "setup.exe", dir / "tmp\\SETUP_1", "agent.exe", &good, nullptr,
                             "Insert <DISK_NUM>", "Attention", "", 0, false, &run, &details));
  EXPECT_TRUE(good);
  // The run entry keeps the whole name field, while the file is saved under the part before "*".
  EXPECT_EQ(run, "engine.exe*/silent");
  EXPECT_EQ(files::LoadFile(dir / "tmp\\SETUP_1\\readme.txt"), "hello again");
  EXPECT_EQ(FileDosDate(dir / "tmp\\SETUP_1\\readme.txt"), kDate);
  EXPECT_EQ(files::LoadFile(dir / "tmp\\SETUP_1\\big.bin"), big);
  EXPECT_EQ(files::LoadFile(dir / "tmp\\SETUP_1\\engine.exe"), "MZ-engine");
  // The agent file: header blocks and the trailer marked as agent.
  const std::string agent = files::LoadFile(dir / "tmp\\SETUP_1\\agent.exe");
  ASSERT_EQ(agent.size(), 4u + 4u + 5u + kTrailerSize);
  EXPECT_EQ(agent[agent.size() - kTrailerSize + 69], 1);
  EXPECT_EQ(details.files_saved, 4u);
  EXPECT_EQ(FailedSaveCount(), 0);
}

TEST(UnpackWin, DamagedPackageIsNotGood) {
  TempFolder dir;
  // The first zlib stream begins at byte 17: 13 header bytes plus its 4-byte length.
  std::string pkg = Package(Entry("|a.txt|0|", std::string(5000, 'a'), true) +
                                Entry("|engine.exe*|0|", "e", false),
                            2);
  pkg[20] ^= 0x40;  // inside the first zlib stream
  ASSERT_TRUE(files::SaveFile(dir / "setup.exe", pkg));
  bool good = true;
  std::string run = "x";
  unpack::ExtractResult details;
  EXPECT_FALSE(ExtractPackage(dir / "setup.exe", dir / "out", "", &good, nullptr, "", "", "", 0, false,
                              &run, &details));
  EXPECT_FALSE(good);
  // Damage clears the run entry even though a "*" entry was packed.
  EXPECT_TRUE(run.empty());
  EXPECT_TRUE(details.damaged);
  EXPECT_FALSE(details.damage.empty());
}

// Refused names are told in their own box after the extraction, with the
// reason of each, also when the one save box of the process is used up.
TEST(UnpackWin, RefusedNamesAreToldWhateverBoxesCameBefore) {
  TempFolder dir;
  // missing\a.txt fails to save because the sink never creates entry folders, and it counts as the
  // one failed save. CON, the name holding \x01 and COM\xB9.log are refused instead.
  const std::string entries = Entry("|missing\\a.txt|0|", "aaaa", false) +
                              Entry("|CON|0|", "c", false) + Entry("|x\x01y.txt|0|", "x", true) +
                              Entry("|COM\xB9.log|0|", "c", false) +
                              Entry("|engine.exe*|0|", "e", false);
  ASSERT_TRUE(files::SaveFile(dir / "setup.exe", Package(entries, 5)));
  unpack::ExtractRequest rq;
  rq.source = dir / "setup.exe";
  rq.target_folder = dir / "out";
  rq.separator = '\\';
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> boxes;
    WinFileSink sink;
    WinExtractHost host(sink, "Attention", "", 0,
                        [&](const std::string& text) { boxes.push_back(text); });
    const int saves_before = FailedSaveCount();
    const unpack::ExtractResult res = unpack::Extract(rq, sink, host);
    EXPECT_EQ(res.failed_saves, 1u);
    EXPECT_EQ(res.refused_names, 3u);
    EXPECT_FALSE(res.SafeToRun());
    EXPECT_EQ(FailedSaveCount(), saves_before + 1);
    // Refusals wait for the end of the extraction.
    ASSERT_EQ(boxes.size(), saves_before == 0 ? 1u : 0u);
    if (!boxes.empty()) {
      EXPECT_NE(boxes[0].find("missing\\a.txt<P><P>Unable to save"), std::string::npos);
    }
    host.ReportRefusedNames();
    ASSERT_EQ(boxes.size(), saves_before == 0 ? 2u : 1u);
    // The control character is shown as ?, and the names keep entry order, joined by <P><P>.
    EXPECT_EQ(boxes.back(),
              rq.target_folder + "\\CON<P><P>Unable to save Extracted File!<P><P>"
              "The file name is the name of a device.<P><P>" +
              rq.target_folder + "\\x?y.txt<P><P>Unable to save Extracted File!<P><P>"
              "The file name holds a control character.<P><P>" +
              rq.target_folder + "\\COM\xB9.log<P><P>Unable to save Extracted File!<P><P>"
              "The file name is the name of a device.");
    host.ReportRefusedNames();  // told once
    EXPECT_EQ(boxes.size(), saves_before == 0 ? 2u : 1u);
  }
}

TEST(UnpackWin, SpaceReportText) {
  EXPECT_EQ(SaveSpaceReport("Disk full.", 10, 4, 123456789012),
            "Disk full.<P>  Data Size: <T>10 Bytes<P>  File Size:  <T>4 Bytes<P>  Bytes Free: <T>123456789012 Bytes");
}

}  // namespace
