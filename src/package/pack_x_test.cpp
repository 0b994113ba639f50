#include "package/pack_x.h"

#include <gtest/gtest.h>

#include "ui/slang_id.h"

#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

namespace {

void Put32(std::string& s, size_t at, uint32_t v) {
  if (s.size() < at + 4) s.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

std::string U32(uint32_t v) {
  std::string s;
  Put32(s, 0, v);
  return s;
}

std::string Block(const std::string& bytes) { return U32(uint32_t(bytes.size())) + bytes; }

// A 600-byte image with the stub layout: "MZ", "PE" at 256, end pointer zero.
std::string Image() {
  std::string img(600, '\x90');
  img[0] = 'M';
  img[1] = 'Z';
  img.replace(248, 8, std::string(8, '\0'));
  img.replace(256, 4, std::string("PE\0\0", 4));
  return img;
}

// A trailer record with recognisable values in every field.
PackageTrailer SampleTrailer(uint32_t start, uint8_t version) {
  PackageTrailer t;
  t.SetByte(0, 1);
  t.SetFormatVersion(version);
  t.SetPackageStart(start);
  t.SetFileCount(3);
  t.SetPackageMagic(kPackageMagic);
  t.SetPackageChecksum(0xCAFE);
  t.SetReserved20(0x1122334455667788ull);
  for (int i = 0; i < 9; ++i) t.SetSpaceTable(i, 1000u * (i + 1));
  t.SetByte(64, 0x5A);
  t.SetOptionBits(0x1F);
  t.SetIsWebSetup(1);
  t.SetConfirmDownload(2);
  t.SetCreatesAgent(3);
  t.SetIsAutoUpdateAgent(4);
  t.SetTrailerLength(kTrailerSize);
  return t;
}

// image + header blocks + one stored entry + trailer.
std::string Package(const std::string& image, uint8_t version, const std::string& lang,
                    const std::string& web, const std::string& dl = "") {
  std::string body = Block(lang) + Block(web);
  if (version >= 3) body += Block(dl);
  std::string entry = "|a.txt|0|";
  entry += '\0';
  entry += "hello";
  body += U32(uint32_t(-int32_t(entry.size()))) + entry;
  return image + body + SampleTrailer(uint32_t(image.size()), version).ToBytes();
}

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/pack_x_testXXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) path_.clear();
      close(fd);
    }
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(PackX, IsPeFileNeedsBothSignatures) {
  const std::string img = Image();
  struct Case { std::string bytes; bool pe; } cases[] = {
      {img, true},
      {img.substr(0, 257), false},                      // "PE" cut short
      {std::string("ZM") + img.substr(2), false},
      {img.substr(0, 256) + "XE" + img.substr(258), false},
      {"", false},
  };
  for (const auto& c : cases) {
    MemorySource src(c.bytes);
    EXPECT_EQ(IsPeFile(src), c.pe) << c.bytes.size();
  }
  TempFile f(img);
  EXPECT_TRUE(IsPeFile(f.path()));
  EXPECT_FALSE(IsPeFile(std::string("/nonexistent/file.exe")));
}

TEST(PackX, ReadTrailerReadsEveryField) {
  const std::string pkg = Package(Image(), 2, "L", "W");
  MemorySource src(pkg);
  PackageTrailer t;
  ASSERT_TRUE(ReadTrailer(src, &t));
  EXPECT_EQ(t.ToBytes(), SampleTrailer(600, 2).ToBytes());
  EXPECT_EQ(t.Reserved20(), 0x1122334455667788ull);
  EXPECT_EQ(t.SpaceTable(8), 9000u);
  EXPECT_EQ(t.SpaceTable(9), 0u);
}

// Stored trailer lengths: from 74 up the record takes the first 70 bytes
// of the trailer and TrailerLength reads 74; a shorter trailer is not whole
// and gives the all-zero record, even with the magic in its bytes.
TEST(PackX, ReadTrailerWithOddLengths) {
  const std::string rec = SampleTrailer(0, 2).ToBytes().substr(0, 70);
  struct Case { uint32_t stored; bool whole; } cases[] = {
      {90, true}, {75, true}, {74, true}, {73, false}, {60, false}, {20, false}, {10, false}, {4, false},
  };
  for (const auto& c : cases) {
    std::string trailer = rec;
    trailer.resize(c.stored - 4, '\x77');  // filler beyond the record when longer
    std::string file = std::string(20, 'x') + trailer + U32(c.stored);
    MemorySource src(file);
    PackageTrailer t;
    EXPECT_EQ(ReadTrailer(src, &t), c.whole) << c.stored;
    for (size_t i = 0; i < 70; ++i)
      ASSERT_EQ(t.Byte(i), c.whole ? uint8_t(rec[i]) : 0) << "stored " << c.stored << " byte " << i;
    EXPECT_EQ(t.TrailerLength(), c.whole ? 74u : 0u);
  }
}

TEST(PackX, FormatVersionZeroReadsAsTwo) {
  std::string pkg = Package(Image(), 2, "lang", "|u|i|a|t|1|");
  pkg[pkg.size() - kTrailerSize + 1] = 0;
  MemorySource src(pkg);
  TGFileInfo info(src);
  EXPECT_EQ(info.Trailer().FormatVersion(), 2);
  EXPECT_EQ(info.LanguageBlock(), "lang");
  EXPECT_EQ(info.AgentFileName(), "a");
  EXPECT_TRUE(info.DownloadBlock().empty());
}

// Damaged or foreign files give a zero record, never a crash.
TEST(PackX, ReadTrailerRejectsDamage) {
  std::string img = Image();
  std::string bad_ptr = Package(img, 2, "L", "W");
  Put32(bad_ptr, 252, uint32_t(bad_ptr.size() + 1));  // end pointer past the end
  std::string high_ptr = Package(img, 2, "L", "W");
  Put32(high_ptr, 248, 1);  // end pointer beyond 4 GiB
  std::string small_ptr = Package(img, 2, "L", "W");
  Put32(small_ptr, 252, 3);  // no room for a length before the pointer
  struct Case { const char* what; std::string bytes; } cases[] = {
      {"empty", ""},
      {"three bytes", "abc"},
      {"length 3", std::string(100, 'x') + U32(3)},
      {"length 0", std::string(100, 'x') + U32(0)},
      {"negative length", std::string(100, 'x') + U32(0xFFFFFF00u)},
      {"length past start", std::string(100, 'x') + U32(105)},
      {"end pointer past end", bad_ptr},
      {"end pointer high half", high_ptr},
      {"end pointer 3", small_ptr},
  };
  for (const auto& c : cases) {
    MemorySource src(c.bytes);
    PackageTrailer t;
    t.SetFileCount(99);
    EXPECT_FALSE(ReadTrailer(src, &t)) << c.what;
    EXPECT_EQ(t.ToBytes(), std::string(kTrailerSize, '\0')) << c.what;
    TGFileInfo info(src);
    EXPECT_EQ(info.Trailer().ToBytes(), std::string(kTrailerSize, '\0')) << c.what;
    EXPECT_TRUE(info.LanguageBlock().empty() && info.WebBlock().empty()) << c.what;
  }
}

TEST(PackX, EndPointerFindsTrailerBeforeAppendedData) {
  std::string pkg = Package(Image(), 2, "L", "|u|i|agent.exe|t|0|");
  const uint32_t end = uint32_t(pkg.size());
  const std::string signature(3000, '\x5C');
  // Without the pointer the signature hides the trailer.
  {
    std::string file = pkg + signature;
    MemorySource src(file);
    TGFileInfo info(src);
    EXPECT_NE(info.Trailer().PackageMagic(), kPackageMagic);
    EXPECT_TRUE(info.AgentFileName().empty());
  }
  std::string file = pkg + signature;
  Put32(file, 252, end);
  MemorySource src(file);
  EXPECT_EQ(ReadPackageEndPointer(src), int64_t(end));
  TGFileInfo info(src);
  EXPECT_FALSE(info.Damaged());
  EXPECT_EQ(info.Trailer().FileCount(), 3u);
  EXPECT_EQ(info.AgentFileName(), "agent.exe");
  // The pointer is read from both halves, high first.
  std::string far = file;
  Put32(far, 248, 2);
  MemorySource far_src(far);
  EXPECT_EQ(ReadPackageEndPointer(far_src), (int64_t(2) << 32) | end);
}

TEST(PackX, ReadsHeaderBlocksAndAdvancesPackageStart) {
  const std::string lang = "\x02\x01" "English\x01" "s1=Hi\x01\x02";
  const std::string web = "|http://h/u|C:\\p\\app.v2.INFO|app_au.exe|TOKEN|1|";
  const std::string dl = "|http://h/d|setup.exe|1|DTOKEN|1048576|";
  struct Case { uint8_t version; bool has_dl; } cases[] = {{2, false}, {3, true}, {7, true}};
  for (const auto& c : cases) {
    const std::string pkg = Package(Image(), c.version, lang, web, dl);
    TempFile f(pkg);
    TGFileInfo info(f.path());
    ASSERT_FALSE(info.Damaged());
    EXPECT_EQ(info.LanguageBlock(), lang);
    EXPECT_EQ(info.WebBlock(), web);
    EXPECT_EQ(info.DownloadBlock(), c.has_dl ? dl : "");
    const size_t header = 8 + lang.size() + web.size() + (c.has_dl ? 4 + dl.size() : 0);
    EXPECT_EQ(info.Trailer().PackageStart(), 600 + header);
    EXPECT_EQ(info.UpdateUrl(), "http://h/u");
    EXPECT_EQ(info.InfoFileName(), "app.v2.INFO");
    EXPECT_EQ(info.OriginalFileName(), "app.original");
    EXPECT_EQ(info.AgentFileName(), "app_au.exe");
    EXPECT_EQ(info.UpdateToken(false), "TOKEN");
    EXPECT_TRUE(info.HiddenSetup());
    EXPECT_EQ(info.DownloadLocation(), c.has_dl ? "http://h/d" : "");
    EXPECT_EQ(info.DownloadFileName(), c.has_dl ? "setup.exe" : "");
    EXPECT_EQ(info.AlwaysDownload(), c.has_dl);
    EXPECT_EQ(info.DownloadToken(false), c.has_dl ? "DTOKEN" : "");
    EXPECT_EQ(info.DownloadSize(), c.has_dl ? "1048576" : "");
    // Option bits and bytes 66..69 of SampleTrailer are all set.
    EXPECT_TRUE(info.ConfirmTempExtraction() && info.IsMultiDisk() && info.IsSpanCd() &&
                info.ShowActivityBar() && info.TraceOption());
    EXPECT_TRUE(info.IsWebSetup() && info.ConfirmDownload() && info.CreatesAgent() &&
                info.IsAutoUpdateAgent());
  }
}

TEST(PackX, OptionBitsEachMapToOneAccessor) {
  using Getter = bool (TGFileInfo::*)() const;
  struct Case { uint8_t bit; Getter get; } cases[] = {
      {kOptConfirmTempExtraction, &TGFileInfo::ConfirmTempExtraction},
      {kOptIsMultiDisk, &TGFileInfo::IsMultiDisk},
      {kOptIsSpanCd, &TGFileInfo::IsSpanCd},
      {kOptShowActivityBar, &TGFileInfo::ShowActivityBar},
      {kOptTraceOption, &TGFileInfo::TraceOption},
  };
  for (const auto& c : cases) {
    std::string pkg = Package(Image(), 2, "", "");
    pkg[pkg.size() - kTrailerSize + 65] = char(c.bit | 0xE0);  // reserved bits set too
    MemorySource src(pkg);
    TGFileInfo info(src);
    for (const auto& other : cases) EXPECT_EQ((info.*other.get)(), other.bit == c.bit) << int(c.bit);
  }
}

TEST(PackX, ItemRulesOfWebAndDownloadBlocks) {
  struct Case { std::string web, dl; std::string info_name, original; bool hidden, always; } cases[] = {
      {"|u|app.INFO|a|t|1|", "|l|f|1|t|0|", "app.INFO", "app.original", true, true},
      {"|u|dir/sub\\x.y.z|a|t|01|", "|l|f|01|t|0|", "x.y.z", "x.original", false, false},
      {"|u|noext|a|t|1 |", "|l|f| 1|t|0|", "noext", "noext.original", false, false},
      {"|u|", "", "", ".original", false, false},
  };
  for (const auto& c : cases) {
    const std::string pkg = Package(Image(), 3, "", c.web, c.dl);
    MemorySource src(pkg);
    TGFileInfo info(src);
    EXPECT_EQ(info.InfoFileName(), c.info_name) << c.web;
    EXPECT_EQ(info.OriginalFileName(), c.original) << c.web;
    EXPECT_EQ(info.HiddenSetup(), c.hidden) << c.web;
    EXPECT_EQ(info.AlwaysDownload(), c.always) << c.dl;
  }
}

// What a reader must show for a damaged package: nothing of it. With
// trailer_whole the trailer itself passes and the header blocks show the
// damage.
void ExpectDamagedPackage(ByteSource& src, const std::string& what, bool trailer_whole = false) {
  PackageTrailer t;
  t.SetFileCount(99);
  EXPECT_EQ(ReadTrailer(src, &t), trailer_whole) << what;
  if (!trailer_whole) {
    EXPECT_EQ(t.ToBytes(), std::string(kTrailerSize, '\0')) << what;
  }
  TGFileInfo info(src);
  EXPECT_TRUE(info.Damaged()) << what;
  EXPECT_EQ(info.Trailer().ToBytes(), std::string(kTrailerSize, '\0')) << what;
  EXPECT_TRUE(info.LanguageBlock().empty() && info.WebBlock().empty() && info.DownloadBlock().empty())
      << what;
  EXPECT_FALSE(info.IsAutoUpdateAgent() || info.IsSpanCd() || info.IsMultiDisk() ||
               info.TraceOption() || info.IsWebSetup() || info.CreatesAgent() ||
               info.ConfirmTempExtraction() || info.ShowActivityBar() || info.HiddenSetup())
      << what;
  EXPECT_EQ(info.AgentFileName(), "") << what;
}

// A file cut anywhere (an interrupted download) is a damaged package. The
// image is large enough for the length that a cut by one byte leaves at the
// end (bytes 69..72 of the trailer: 0x4A04) to point into it, at bytes
// that would read as every flag set.
TEST(PackX, TruncatedPackagesAreDamaged) {
  std::string img(20000, '\xFF');
  img[0] = 'M';
  img[1] = 'Z';
  img.replace(248, 8, std::string(8, '\0'));
  img.replace(256, 4, std::string("PE\0\0", 4));
  const std::string lang = "\x02\x01" "English\x01" "s1=Hi\x01\x02";
  const std::string web = "|http://h/u|app.INFO|app_au.exe|TOKEN|1|";
  const std::string dl = "|http://h/d|setup.exe|1|DTOKEN|1048576|";
  const std::string pkg = Package(img, 3, lang, web, dl);
  const size_t blocks_end = img.size() + 12 + lang.size() + web.size() + dl.size();
  const size_t trailer_at = pkg.size() - kTrailerSize;
  {
    MemorySource whole(pkg);
    TGFileInfo info(whole);
    ASSERT_FALSE(info.Damaged());
    ASSERT_TRUE(info.IsAutoUpdateAgent() && info.IsSpanCd());
  }
  struct Case { const char* what; size_t size; } cases[] = {
      {"trailer: one byte short", pkg.size() - 1},
      {"trailer: two bytes short", pkg.size() - 2},
      {"trailer: length field gone", pkg.size() - 4},
      {"trailer: flags gone", pkg.size() - 9},
      {"trailer: inside the space table", pkg.size() - 37},
      {"trailer: inside the magic", trailer_at + 14},
      {"trailer: first byte only", trailer_at + 1},
      {"entries: the trailer gone", trailer_at},
      {"entries: inside the entry", trailer_at - 5},
      {"entries: before the entry", blocks_end},
      {"blocks: inside the download block", blocks_end - 10},
      {"blocks: inside the web block", img.size() + 4 + lang.size() + 8},
      {"blocks: inside the first length", img.size() + 2},
      {"image: at its end", img.size()},
      {"image: inside", 18000},
      {"image: inside the header area", 300},
      {"image: before the PE signature", 250},
      {"image: two bytes", 2},
  };
  for (const auto& c : cases) {
    ASSERT_LT(c.size, pkg.size()) << c.what;
    const std::string cut = pkg.substr(0, c.size);
    MemorySource src(cut);
    ExpectDamagedPackage(src, c.what);
  }
}

// Damage to one byte of each trailer field. Damage that the reader can see
// (the magic, the length, a PackageStart or FormatVersion that no longer
// fits the header blocks) makes the package damaged; the other fields are
// read as stored (the checksum is the extractor's to check).
TEST(PackX, DamageToEachTrailerField) {
  const std::string pkg = Package(Image(), 2, "L", "|u|i|agent.exe|t|0|");
  const size_t at = pkg.size() - kTrailerSize;
  // blocks: the trailer is whole, the header blocks no longer fit.
  struct Case { const char* what; size_t offset; uint8_t value; bool damaged; bool blocks = false; } cases[] = {
      {"reserved byte 0", 0, 0x00, false},
      {"FormatVersion 2 -> 3", 1, 3, true, true},
      {"FormatVersion 2 -> 0", 1, 0, false},
      {"reserved u16", 2, 0x55, false},
      {"PackageStart + 1", 4, 0x59, true, true},
      {"PackageStart high byte", 7, 0x01, true},
      {"FileCount", 8, 0x77, false},
      {"magic low byte", 12, 0x1C, true},
      {"magic high byte", 15, 0x4B, true},
      {"checksum", 16, 0x00, false},
      {"reserved u64", 23, 0x00, false},
      {"space table", 30, 0x12, false},
      {"reserved byte 64", 64, 0x00, false},
      {"option bits", 65, 0x00, false},
      {"IsWebSetup", 66, 0x00, false},
      {"ConfirmDownload", 67, 0x00, false},
      {"CreatesAgent", 68, 0x00, false},
      {"IsAutoUpdateAgent", 69, 0x00, false},
      {"TrailerLength 74 -> 75", 70, 75, true},
      {"TrailerLength 74 -> 73", 70, 73, true},
      {"TrailerLength 74 -> 0", 70, 0, true},
      {"TrailerLength second byte", 71, 0x01, true},
      {"TrailerLength sign", 73, 0x80, true},
  };
  for (const auto& c : cases) {
    std::string bad = pkg;
    ASSERT_NE(uint8_t(bad[at + c.offset]), c.value) << c.what;  // a real change
    bad[at + c.offset] = char(c.value);
    MemorySource src(bad);
    if (c.damaged) {
      ExpectDamagedPackage(src, c.what, c.blocks);
      continue;
    }
    TGFileInfo info(src);
    EXPECT_FALSE(info.Damaged()) << c.what;
    EXPECT_EQ(info.Trailer().Byte(c.offset), c.offset == 1 && c.value == 0 ? 2 : c.value) << c.what;
    EXPECT_EQ(info.AgentFileName(), "agent.exe") << c.what;
  }
}

TEST(PackX, HeaderBlockLengthsThatRunPastThePackageAreDamage) {
  const std::string img = Image();
  auto with_first_length = [&](uint32_t len) {
    std::string pkg = Package(img, 2, "LANG", "WEB");
    Put32(pkg, 600, len);
    return pkg;
  };
  std::string start_past_end = Package(img, 2, "L", "W");
  Put32(start_past_end, start_past_end.size() - kTrailerSize + 4, uint32_t(start_past_end.size() + 10));
  std::string into_appended = Package(img, 2, "L", "W");
  const uint32_t end = uint32_t(into_appended.size());
  into_appended += std::string(5000, 'S');
  Put32(into_appended, 252, end);
  Put32(into_appended, 600, 4000);  // would reach into the data behind the package
  struct Case { const char* what; std::string bytes; } cases[] = {
      {"huge length", with_first_length(0xFFFFFFF0u)},
      {"past the trailer", with_first_length(uint32_t(img.size()))},
      {"above the block limit", with_first_length(kMaxHeaderBlock + 1)},
      {"start past end", start_past_end},
      {"into appended data", into_appended},
  };
  for (const auto& c : cases) {
    MemorySource src(c.bytes);
    TGFileInfo info(src);
    EXPECT_TRUE(info.Damaged()) << c.what;
    EXPECT_EQ(info.Trailer().ToBytes(), std::string(kTrailerSize, '\0')) << c.what;
    EXPECT_TRUE(info.LanguageBlock().empty() && info.WebBlock().empty()) << c.what;
    EXPECT_FALSE(info.IsWebSetup()) << c.what;
  }
}

TEST(PackX, MissingFileGivesZeroTrailerAndEmptyItems) {
  TGFileInfo info(std::string("/nonexistent/dir/setup.exe"));
  EXPECT_FALSE(info.Damaged());
  EXPECT_EQ(info.Trailer().ToBytes(), std::string(kTrailerSize, '\0'));
  EXPECT_FALSE(info.IsMultiDisk() || info.IsAutoUpdateAgent() || info.HiddenSetup());
  EXPECT_EQ(info.AgentFileName(), "");
  EXPECT_EQ(info.DownloadSize(), "");
  PackageTrailer t;
  EXPECT_FALSE(ReadTrailer(std::string("/nonexistent/x"), &t));
  EXPECT_EQ(FileChecksum(std::string("/nonexistent/x"), 74), 0u);
}

TEST(PackX, FileChecksumSumsWordsInFrontOfTheTrailer) {
  // 4200 zero bytes, trailer length 0: block 1 is full and R stays > 4, so
  // it adds 1234; in block 2 words are counted while R (after -4) is > 4.
  std::string plain(4200, '\0');
  Put32(plain, 4096, 5);
  Put32(plain, 4188, 11);  // R = 8 after it: counted
  Put32(plain, 4192, 13);  // R = 4: not counted
  // A PE file with the low end pointer set: summed from 512 to the pointer
  // minus the trailer; the header area and the data behind it are left out.
  std::string pe = Image();
  pe.resize(1200, '\0');
  pe.replace(260, 940, std::string(940, '\0'));
  Put32(pe, 100, 0x10000);  // header area: skipped
  Put32(pe, 252, 1000);
  Put32(pe, 512, 3);
  Put32(pe, 916, 17);   // R = 414 - 408 = 6: counted
  Put32(pe, 920, 100);  // R = 2: not counted
  Put32(pe, 1100, 1000);
  // The same PE file with the pointer cleared is summed from 0 to its end.
  std::string pe_no_ptr = pe;
  Put32(pe_no_ptr, 252, 0);
  uint32_t pe_whole = 0;
  for (size_t i = 0; i + 4 <= pe_no_ptr.size(); i += 4) {
    if (int64_t(pe_no_ptr.size()) - 74 - int64_t(i) - 4 > 4)
      pe_whole += uint8_t(pe_no_ptr[i]) | uint8_t(pe_no_ptr[i + 1]) << 8 |
                  uint8_t(pe_no_ptr[i + 2]) << 16 | uint32_t(uint8_t(pe_no_ptr[i + 3])) << 24;
  }
  struct Case { const char* what; std::string bytes; uint32_t trailer; uint32_t sum; } cases[] = {
      {"words 1,2,3,4", U32(1) + U32(2) + U32(3) + U32(4), 0, 3},
      {"words 1,2,3,4 minus 4", U32(1) + U32(2) + U32(3) + U32(4), 4, 1},
      {"odd tail counts in R only", U32(1) + U32(2) + U32(3) + U32(4) + "\x7F\x7F", 0, 6},
      {"two blocks", plain, 0, 1234 + 5 + 11},
      {"pe with end pointer", pe, 74, 3 + 17},
      {"pe without pointer", pe_no_ptr, 74, pe_whole},
      {"51200 bytes summed", std::string(51200, '\0'), 74, 12 * 1234},
      {"51201 bytes", std::string(51201, '\x11'), 74, kNoChecksum},
      {"trailer longer than file", std::string(100, '\x01'), 500, 0},
  };
  for (const auto& c : cases) {
    MemorySource src(c.bytes);
    EXPECT_EQ(FileChecksum(src, c.trailer), c.sum) << c.what;
  }
  TempFile f(pe);
  EXPECT_EQ(FileChecksum(f.path(), 74), 20u);
}

// What Authenticode signing (signtool, osslsigncode) does to a file: it
// writes the PE checksum and the security directory entry, both in the
// header area (with the PE header at 256: bytes 344..347 and 408..415), pads
// the file to a multiple of 8 bytes and appends the certificate table. With
// the end pointer set, the trailer and the checksum rule see none of it.
TEST(PackX, EndPointerPackageSurvivesAnAuthenticodeSignature) {
  std::string file = Package(Image(), 2, "", "|u|i|a|t|0|");
  Put32(file, 252, uint32_t(file.size()));
  const size_t trailer_at = file.size() - kTrailerSize;
  {
    MemorySource src(file);
    Put32(file, trailer_at + PackageTrailer::kPackageChecksum, FileChecksum(src, kTrailerSize));
  }
  MemorySource unsigned_src(file);
  const uint32_t sum = FileChecksum(unsigned_src, kTrailerSize);
  ASSERT_NE(sum, kNoChecksum) << "a small file: the sum is really computed";
  PackageTrailer before;
  ASSERT_TRUE(ReadTrailer(unsigned_src, &before));

  std::string signed_file = file;
  Put32(signed_file, 344, 0x0006CB1B);                        // PE checksum
  const uint32_t table = uint32_t((signed_file.size() + 7) / 8 * 8);
  Put32(signed_file, 408, table);                             // certificate table offset
  Put32(signed_file, 412, 1496);                              // and size
  signed_file.resize(table, '\0');
  signed_file += std::string(1496, '\x30');
  MemorySource signed_src(signed_file);
  EXPECT_EQ(FileChecksum(signed_src, kTrailerSize), sum);
  PackageTrailer after;
  ASSERT_TRUE(ReadTrailer(signed_src, &after));
  EXPECT_EQ(after.ToBytes(), before.ToBytes());
  EXPECT_TRUE(ChecksumAccepted(FileChecksum(signed_src, after.TrailerLength()), after.PackageChecksum()));
}

TEST(PackX, ChecksumAcceptance) {
  EXPECT_TRUE(ChecksumAccepted(5, 5));
  EXPECT_TRUE(ChecksumAccepted(kNoChecksum, 5));
  EXPECT_TRUE(ChecksumAccepted(5, kNoChecksum));
  EXPECT_FALSE(ChecksumAccepted(5, 6));
}

// Hand-made field: D = 10 20 21 61 62 44 30; k = 0x10 ^ 0x30 = 0x20, so
// after the XOR D[2] = 0 (no padding), D[3] = 1 and the text is "AB".
// Each hex digit is stored +50.
TEST(PackX, DescrambleDecodesVerifiedFields) {
  EXPECT_EQ(Descramble("cbdbdchchdffeb"), "AB");
  // D = 00 01 01 AA 41 41 41 6F 00: k = 0, one pad byte, text "AAA", check
  // 0x6F; upper-case hex digits arrive as 's'..'x'.
  EXPECT_EQ(Descramble("bbbcbcssfcfcfchxbb"), "AAA");
  // A trailing half pair is ignored.
  EXPECT_EQ(Descramble("cbdbdchchdffebb"), "AB");
}

bool IsSmallNumber(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return std::stoi(s) <= 99998;
}

TEST(PackX, DescrambleFailuresAreDistinctNumbers) {
  const std::string cases[] = {
      "",                  // nothing
      "cbdbdchc",          // four bytes: too short to verify
      "cbdbdchchdfgeb",    // check byte changed
      "zzzzzzzzzzzzzzzz",  // no hex at all: every byte 0xFF
      "cbxbdchchdcfeb",    // verifies, but the padding count runs past the field
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    const std::string r = Descramble(c);
    EXPECT_TRUE(IsSmallNumber(r)) << c << " -> " << r;
    EXPECT_TRUE(seen.insert(r).second) << "repeated " << r;
  }
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(seen.insert(Descramble("junk")).second);
}

TEST(PackX, SpaceTableIndexByClusterSize) {
  struct Case { uint32_t cluster; int index; } cases[] = {
      {0, 0}, {256, 0}, {511, 0}, {512, 1}, {1000, 1}, {1024, 2}, {2048, 3}, {4096, 4},
      {8192, 5}, {16384, 6}, {32768, 7}, {65535, 7}, {65536, 8}, {1u << 20, 8}, {0xFFFFFFFFu, 8},
  };
  PackageTrailer t;
  for (int i = 0; i < 9; ++i) t.SetSpaceTable(i, 100u + i);
  for (const auto& c : cases) {
    EXPECT_EQ(SpaceTableIndex(c.cluster), c.index) << c.cluster;
    EXPECT_EQ(SpaceForCluster(t, c.cluster), 100u + c.index) << c.cluster;
  }
}

TEST(PackX, LanguageAccessorsReadThePackagesBlock) {
  ResetSelectedLangSectionForTests();
  const std::string lang = "\x02\x01" "Hebrew\x01" "Charset=177\x01" "FontSize=x\x01" "s1=Shalom\x01\x02";
  const std::string pkg = Package(Image(), 2, lang, "||||");
  MemorySource src(pkg);
  TGFileInfo info(src);
  EXPECT_EQ(info.LangString("s1", "def"), "Shalom");  // the only section applies
  EXPECT_EQ(info.LangString("s2", "def"), "def");
  EXPECT_EQ(info.LangCharset(), 177);
  EXPECT_EQ(info.LangFontSize(), 8);
  EXPECT_EQ(info.LangFontName(), "Tahoma");
  ResetSelectedLangSectionForTests();
}

}  // namespace
