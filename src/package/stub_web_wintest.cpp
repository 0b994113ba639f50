// Web setup pieces on Windows: the download token comparison and the agent
// copy of the running file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "package/byte_source.h"
#include "package/pack_x.h"
#include "package/stub_setup_win.h"
#include "sys/files_win.h"
#include "sys/win_handle.h"

namespace {

// Scrambled fields as the package writer stores them ("pack scramble").
const char kAlpha[] = "ujsssvsugscvujugvkucujvwbhgwvfhc";  // "alpha"
const char kBeta[] = "ejcjcwxjvhbjgwxcgxuxivishtiwujdi";   // "beta"
const char kAlphaAgain[] = "ujsssvsugscvujugvkucujvwbhgwvfhc";
const char kGarbage[] = "zzzzzzzzzzzzzzzzzzzz";                 // does not verify

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
  return s;
}

std::string Block(const std::string& b) { return U32(uint32_t(b.size())) + b; }

// A package without image whose download block carries `token`; without
// the download block (FormatVersion 2) when with_block is false.
TGFileInfo PackageWithToken(const std::string& token, bool with_block = true) {
  // The format version given here equals the number of blocks built below: two header blocks, plus
  // the download block for version 3.
  PackageTrailer t;
  t.SetFormatVersion(with_block ? 3 : 2);
  t.SetPackageStart(0);
  t.SetPackageMagic(kPackageMagic);
  t.SetTrailerLength(kTrailerSize);
  // Each block is a 4-byte little-endian length and then its bytes, so Block("|||||") is 05 00 00
  // 00 followed by five '|'.
  std::string bytes = Block("") + Block("|||||");
  // The first character '|' separates the fields. This puts the token in the fourth field and
  // "100" in the fifth.
  if (with_block) bytes += Block("|http://x|setup.exe||" + token + "|100|");
  bytes += t.ToBytes();
  // PackageStart 0 means there are no image bytes before the blocks, so the whole buffer is the
  // package.
  MemorySource src(bytes);
  return TGFileInfo(src);
}

struct TokenCase {
  const char* name;
  std::string fetched;
  std::string own;
  bool fetched_has_block;
  bool match;
};

class DownloadTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(DownloadTokens, MatchOnlyWhenBothVerifyAndAgree) {
  const TokenCase& c = GetParam();
  const TGFileInfo fetched = PackageWithToken(c.fetched, c.fetched_has_block);
  const TGFileInfo own = PackageWithToken(c.own);
  EXPECT_EQ(setup::DownloadTokensMatch(fetched, own), c.match);
  // The comparison is checked in both argument orders, so a match must not depend on which side
  // was fetched.
  EXPECT_EQ(setup::DownloadTokensMatch(own, fetched), c.match) << "the same both ways";
}

// Equal strings alone are not enough. Empty tokens, the same garbage on both sides, and a fetched
// package without its download block must all fail.
INSTANTIATE_TEST_SUITE_P(
    WebSetup, DownloadTokens,
    ::testing::Values(TokenCase{"Same", kAlpha, kAlphaAgain, true, true},
                      TokenCase{"Different", kBeta, kAlpha, true, false},
                      TokenCase{"FetchedEmpty", "", kAlpha, true, false},
                      TokenCase{"BothEmpty", "", "", true, false},
                      TokenCase{"BothSameGarbage", kGarbage, kGarbage, true, false},
                      TokenCase{"FetchedGarbage", kGarbage, kAlpha, true, false},
                      TokenCase{"FetchedWithoutDownloadBlock", kAlpha, kAlpha, false, false}),
    [](const ::testing::TestParamInfo<TokenCase>& i) { return std::string(i.param.name); });

// The process id in the name keeps test runs apart. GetTempPathA ends its result with a backslash,
// so the name is appended directly. A folder that already exists is reused.
std::string TempFolderForTest() {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  const std::string folder = std::string(dir) + "webagent_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

TEST(WebSetupAgentCopy, OwnImageMarkedAsAgentWithOwnDate) {
  const std::string folder = TempFolderForTest();
  const std::string copy = folder + "\\agent_copy.exe";
  // The folder is passed with a trailing backslash here and without one at the second call, so
  // both forms are exercised.
  ASSERT_TRUE(setup::WriteAgentCopy(folder + "\\", "agent_copy.exe"));
  const std::string own = files::LoadFile(files::OwnPath(false));
  const std::string got = files::LoadFile(copy);
  ASSERT_FALSE(own.empty());
  // The bytes at 252..255 of this program are no package end pointer that
  // would cut the image (one with fewer than 10000 bytes behind it).
  uint32_t end = 0;
  // This reads bytes 252..255 of the running image as a little-endian number, the highest byte
  // first into the shift.
  for (int i = 3; i >= 0; --i) end = end << 8 | static_cast<unsigned char>(own[252 + i]);
  // If those bytes pointed into the last 10000 bytes, the copy could be shorter than the image and
  // the size check below would fail for that reason alone.
  ASSERT_FALSE(end != 0 && end < own.size() && own.size() - end < 10000) << "fixture assumption";
  ASSERT_EQ(got.size(), own.size());
  std::string expected = own;
  // The expected copy is the running image with one change: the byte five from the end is set to
  // 1.
  expected[expected.size() - 5] = 1;
  EXPECT_TRUE(got == expected);

  WIN32_FILE_ATTRIBUTE_DATA a, b;
  ASSERT_TRUE(GetFileAttributesExA(files::OwnPath(false).c_str(), GetFileExInfoStandard, &a));
  ASSERT_TRUE(GetFileAttributesExA(copy.c_str(), GetFileExInfoStandard, &b));
  // Equal write times show that the copy takes its date from the running file, not from the moment
  // it was written.
  EXPECT_EQ(CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime), 0);

  // A second copy replaces the first.
  ASSERT_TRUE(files::SaveFile(copy, "older"));
  ASSERT_TRUE(setup::WriteAgentCopy(folder, "agent_copy.exe"));
  EXPECT_EQ(files::LoadFile(copy).size(), own.size());
  files::DeleteFolderTree(folder, true);
}

TEST(WebSetupAgentCopy, StoredNameNeverLeavesTheFolder) {
  const std::string folder = TempFolderForTest();
  CreateDirectoryA((folder + "\\in").c_str(), nullptr);
  // This covers an empty name, dot parts, a parent step, a subfolder, a drive-relative name and a
  // forward-slash ".." path. None of them may be written.
  for (const char* name : {"", ".", "..", "..\\up.exe", "sub\\a.exe", "C:a.exe", "x/../b.exe"}) {
    EXPECT_FALSE(setup::WriteAgentCopy(folder + "\\in", name)) << name;
  }
  WIN32_FIND_DATAA fd;
  FindHandle f(FindFirstFileA((folder + "\\*.exe").c_str(), &fd));
  EXPECT_FALSE(f.valid()) << "a file appeared beside the folder: " << fd.cFileName;
  FindHandle g(FindFirstFileA((folder + "\\in\\*").c_str(), &fd));
  int entries = 0;
  // Entries starting with '.' are skipped so that "." and ".." are not counted.
  if (g.valid()) do { if (fd.cFileName[0] != '.') ++entries; } while (FindNextFileA(g.get(), &fd));
  EXPECT_EQ(entries, 0);
  files::DeleteFolderTree(folder, true);
}

}  // namespace
