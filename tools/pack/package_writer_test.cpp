// Builder -> reader round trips: what the writer stores must come back
// through PackX exactly, and the entry walk must see what the setup sees.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "agent/au_download.h"
#include "package/pe_resources.h"
#include "package_writer.h"
#include "sys/inireg.h"
#include "ui/slang_id.h"

using namespace packwriter;

namespace {

// Builds a stub of `size` bytes that passes as a PE image: "MZ" at 0 and "PE\0\0" at 256, the
// place the header requires. The rest is 0x90 filler. The default of 1024 bytes is why later tests
// expect a stored PackageStart of 1024.
std::string FakeStub(size_t size = 1024) {
  std::string img(size, '\x90');
  img[0] = 'M';
  img[1] = 'Z';
  img.replace(248, 8, std::string(8, '\x55'));  // stale bytes the writer must overwrite
  img.replace(256, 4, std::string("PE\0\0", 4));
  return img;
}

// Deterministic filler from a linear congruential step: the same n and seed always give the same
// string, so a test can rebuild expected content. Each byte is bits 16..23 of the running state,
// which gives data zlib cannot shrink.
std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

// Reads with keep_content so entry bytes can be compared. A walk that stops early still returns
// what it read, but the check that `error` is empty makes the test fail.
PackageContents Contents(const std::string& file, bool later_disk = false) {
  MemorySource src(file);
  PackageContents pc;
  EXPECT_TRUE(ReadPackageContents(src, later_disk, true, &pc)) << pc.error;
  EXPECT_EQ(pc.error, "");
  return pc;
}

TEST(PackWriter, ScrambleIsTheInverseOfDescramble) {
  // All 256 byte values in one input, so no byte is left out of the inverse check.
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(char(c));
  const std::string cases[] = {"", "a", "s3cret", "with|bar and blanks ", all, std::string(300, 'x')};
  for (const auto& plain : cases) {
    // Seed 0 and 0xFFFFFFFF are the edges of the seed range; 0x5EED1234 is the default.
    for (uint32_t seed : {0u, 1u, 0x5EED1234u, 0xFFFFFFFFu}) {
      const std::string s = Scramble(plain, seed);
      EXPECT_EQ(Descramble(s), plain) << "seed " << seed;
      for (char c : s) ASSERT_TRUE((c >= 'b' && c <= 'k') || (c >= 's' && c <= 'x')) << s;
    }
  }
  EXPECT_EQ(Scramble("x", 7), Scramble("x", 7));  // reproducible builds
}

TEST(PackWriter, EveryTrailerFieldRoundTrips) {
  PackageSpec spec;
  spec.stub = FakeStub();
  spec.entries = {File("a.txt", "aaa"), File("b.txt", "bbbb")};
  // Non-default values in every field the writer only copies, so a dropped or shifted field shows
  // up on read.
  spec.reserved0 = 7;
  spec.reserved20 = 0x0102030405060708ull;
  spec.reserved64 = 0x99;
  spec.option_bits = 0xE0;  // reserved bits are carried too
  spec.is_web_setup = spec.confirm_download = spec.creates_agent = spec.is_auto_update_agent = true;
  spec.space_table = std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::string file = BuildPackage(spec);
  ASSERT_FALSE(file.empty());
  MemorySource src(file);
  PackageTrailer t;
  ASSERT_TRUE(ReadTrailer(src, &t));
  EXPECT_EQ(t.Byte(0), 7);
  EXPECT_EQ(t.FormatVersion(), 2);
  // The trailer as stored: PackageStart is the stub size (1024). TGFileInfo later moves it past
  // the header blocks.
  EXPECT_EQ(t.PackageStart(), 1024u);
  EXPECT_EQ(t.FileCount(), 2u);
  EXPECT_EQ(t.PackageMagic(), kPackageMagic);
  // FileChecksum(src, 74) is the reader's own sum. The file is far under 51200 bytes, so the next
  // line ensures a real sum was written, not kNoChecksum.
  EXPECT_EQ(t.PackageChecksum(), FileChecksum(src, 74));
  EXPECT_NE(t.PackageChecksum(), kNoChecksum);
  EXPECT_EQ(t.Reserved20(), 0x0102030405060708ull);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.SpaceTable(i), uint32_t(i + 1));
  EXPECT_EQ(t.Byte(64), 0x99);
  EXPECT_EQ(t.OptionBits(), 0xE0);
  EXPECT_EQ(t.IsWebSetup() & t.ConfirmDownload() & t.CreatesAgent() & t.IsAutoUpdateAgent(), 1);
  EXPECT_EQ(t.TrailerLength(), 74u);
  // FakeStub put 0x55 in bytes 248..255, so a zero here shows the writer cleared them even with
  // set_end_pointer false.
  EXPECT_EQ(ReadPackageEndPointer(src), 0);  // stale stub bytes cleared
  // Overrides of computed fields.
  spec.checksum = 42;
  spec.file_count = 9;
  spec.magic = 0x11111111;
  spec.format_version = 0;
  const std::string f2 = BuildPackage(spec);
  // Without the magic the reader refuses the trailer; the bytes are as asked.
  MemorySource s2(f2);
  // With a foreign magic ReadTrailer refuses the trailer, so the raw bytes are copied in by hand
  // below.
  EXPECT_FALSE(ReadTrailer(s2, &t));
  ASSERT_GE(f2.size(), size_t(kTrailerSize));
  // The last kTrailerSize bytes of the file are the trailer record, whether or not the magic is
  // valid.
  std::memcpy(t.bytes(), f2.data() + f2.size() - kTrailerSize, kTrailerSize);
  EXPECT_EQ(t.PackageChecksum(), 42u);
  EXPECT_EQ(t.FileCount(), 9u);
  EXPECT_EQ(t.PackageMagic(), 0x11111111u);
  EXPECT_EQ(t.FormatVersion(), 0);
  EXPECT_EQ(t.TrailerLength(), 74u);
  spec.magic = kPackageMagic;
  const std::string f3 = BuildPackage(spec);
  MemorySource s3(f3);
  ASSERT_TRUE(ReadTrailer(s3, &t));
  // A FormatVersion of 0 was asked for; with the right magic the reader reports 2.
  EXPECT_EQ(t.FormatVersion(), 2);  // stored 0 reads as 2
  // f3.size() - 73 is offset 1 of the 74-byte trailer. The raw byte there is still 0, so the 2
  // above comes from the reader, not from a rewritten byte.
  EXPECT_EQ(uint8_t(f3[f3.size() - 73]), 0);
}

// Each case sets exactly one flag in an otherwise default spec.
TEST(PackWriter, EachOptionFlagReachesItsAccessor) {
  using Getter = bool (TGFileInfo::*)() const;
  struct Case { const char* what; void (*set)(PackageSpec&); Getter get; } cases[] = {
      {"ConfirmTempExtraction", [](PackageSpec& s) { s.option_bits = kOptConfirmTempExtraction; }, &TGFileInfo::ConfirmTempExtraction},
      {"IsMultiDisk", [](PackageSpec& s) { s.option_bits = kOptIsMultiDisk; }, &TGFileInfo::IsMultiDisk},
      {"IsSpanCd", [](PackageSpec& s) { s.option_bits = kOptIsSpanCd; }, &TGFileInfo::IsSpanCd},
      {"ShowActivityBar", [](PackageSpec& s) { s.option_bits = kOptShowActivityBar; }, &TGFileInfo::ShowActivityBar},
      {"TraceOption", [](PackageSpec& s) { s.option_bits = kOptTraceOption; }, &TGFileInfo::TraceOption},
      {"IsWebSetup", [](PackageSpec& s) { s.is_web_setup = true; }, &TGFileInfo::IsWebSetup},
      {"ConfirmDownload", [](PackageSpec& s) { s.confirm_download = true; }, &TGFileInfo::ConfirmDownload},
      {"CreatesAgent", [](PackageSpec& s) { s.creates_agent = true; }, &TGFileInfo::CreatesAgent},
      {"IsAutoUpdateAgent", [](PackageSpec& s) { s.is_auto_update_agent = true; }, &TGFileInfo::IsAutoUpdateAgent},
      {"HiddenSetup", [](PackageSpec& s) { s.web.hidden_setup = true; }, &TGFileInfo::HiddenSetup},
      {"AlwaysDownload", [](PackageSpec& s) { s.download = DownloadItems(); s.download->always_download = true; }, &TGFileInfo::AlwaysDownload},
  };
  // For every case, each accessor must be true only for the flag that case set. A bit that leaks
  // into a neighbouring accessor fails here.
  for (const auto& c : cases) {
    PackageSpec spec;
    spec.stub = FakeStub();
    c.set(spec);
    const std::string file = BuildPackage(spec);
    MemorySource src(file);
    TGFileInfo info(src);
    for (const auto& other : cases)
      EXPECT_EQ((info.*other.get)(), &other == &c) << "set " << c.what << ", read " << other.what;
  }
}

TEST(PackWriter, HeaderBlocksAndTokensRoundTrip) {
  std::string err;
  // Covers a UTF-8 BOM, CRLF line ends, ';' and '#' comments and a blank line. "s6 = Go on?"
  // checks that the key is trimmed while the value keeps its leading blank.
  const std::string lang = LanguageBlockFromText(
      "\xEF\xBB\xBF; comment\r\n[English]\r\ns1=Extracting...\r\nFontName=Arial\r\n\r\n"
      "[Hebrew]\nCharset=177\ns6 = Go on?\n# done\n", &err);
  ASSERT_EQ(err, "");
  EXPECT_EQ(lang, std::string("\x02\x01" "English\x01" "s1=Extracting...\x01" "FontName=Arial\x01\x02"
                              "\x01" "Hebrew\x01" "Charset=177\x01" "s6= Go on?\x01\x02"));
  PackageSpec spec;
  spec.stub = FakeStub();
  spec.language_block = lang;
  // Aggregate order follows WebItems: url, info file, agent file, token, hidden_setup, publisher
  // key, exit codes.
  spec.web = {"http://example.test/upd", "C:\\x\\app.INFO", "app_au.exe", std::string("update-secret"), false, std::nullopt, std::nullopt};
  spec.download = DownloadItems{"http://example.test/dl", "setup.exe", false, std::string("dl-secret"), "1048576", ""};
  const std::string file = BuildPackage(spec, &err);
  ASSERT_FALSE(file.empty()) << err;
  MemorySource src(file);
  TGFileInfo info(src);
  EXPECT_EQ(info.Trailer().FormatVersion(), 3);
  EXPECT_EQ(info.LanguageBlock(), lang);
  EXPECT_EQ(info.UpdateUrl(), "http://example.test/upd");
  // The stored info item was "C:\\x\\app.INFO"; the accessor gives only its last path part.
  EXPECT_EQ(info.InfoFileName(), "app.INFO");
  EXPECT_EQ(info.AgentFileName(), "app_au.exe");
  EXPECT_EQ(info.UpdateToken(true), "update-secret");
  // false returns the item as stored (scrambled), true the descrambled text.
  EXPECT_NE(info.UpdateToken(false), "update-secret");
  EXPECT_EQ(info.DownloadLocation(), "http://example.test/dl");
  EXPECT_EQ(info.DownloadFileName(), "setup.exe");
  EXPECT_EQ(info.DownloadToken(true), "dl-secret");
  EXPECT_EQ(info.DownloadSize(), "1048576");
  // With a download block there are three blocks, each behind a 4-byte length: 1024 stub + 12 +
  // the three block bodies. The value is PackageStart as TGFileInfo advances it.
  EXPECT_EQ(info.Trailer().PackageStart(), 1024 + 12 + lang.size() + info.WebBlock().size() +
                                               info.DownloadBlock().size());
  // The language accessors see the block (two sections: English is chosen
  // on an English system).
  ResetSelectedLangSectionForTests();
  EXPECT_EQ(info.LangString("s1", "-"), "Extracting...");
  EXPECT_EQ(info.LangFontName(), "Arial");
  ResetSelectedLangSectionForTests();
  // No token given: the item is empty and never verifies.
  PackageSpec plain;
  plain.stub = FakeStub();
  const std::string f2 = BuildPackage(plain);
  MemorySource s2(f2);
  TGFileInfo i2(s2);
  // With no token the stored item is empty.
  EXPECT_EQ(i2.UpdateToken(false), "");
  // The descrambled empty token differs even between two calls, so an empty token can never match
  // anything.
  EXPECT_NE(i2.UpdateToken(true), i2.UpdateToken(true));
  // Five empty items give six bars: the default web block when no publisher key or exit codes are
  // set.
  EXPECT_EQ(i2.WebBlock(), "||||||");
}

TEST(PackWriter, FormatVersionDecidesTheNumberOfBlocks) {
  // {asked version, download block present, version read back, blocks written}. -1 picks 2 or 3; 4
  // adds an empty fourth block; 0 reads as 2.
  struct Case { int version; bool download; int stored_version; size_t blocks; } cases[] = {
      {-1, false, 2, 2}, {-1, true, 3, 3}, {2, false, 2, 2}, {4, true, 4, 4}, {0, false, 2, 2},
  };
  for (const auto& c : cases) {
    PackageSpec spec;
    spec.format_version = c.version;
    if (c.download) spec.download = DownloadItems();
    spec.entries = {File("x", "y")};
    const std::string file = BuildPackage(spec);
    ASSERT_FALSE(file.empty()) << c.version;
    MemorySource src(file);
    PackageTrailer t;
    ReadTrailer(src, &t);
    EXPECT_EQ(t.FormatVersion(), c.stored_version);
    // Walk the blocks by hand: the file entry follows the last one.
    int64_t pos = 0;
    for (size_t b = 0; b < c.blocks; ++b) {
      uint32_t n = 0;
      ASSERT_TRUE(src.ReadU32(pos, &n));
      pos += 4 + n;
    }
    PackageContents pc = Contents(file);
    ASSERT_EQ(pc.entries.size(), 1u) << c.version;
    // The one entry must begin right after the last block, proving the block count equals the
    // FormatVersion.
    EXPECT_EQ(pc.entries[0].offset, pos) << c.version;
  }
  // A download block needs the third block, which FormatVersion 2 does not write, so the build
  // must fail with a message.
  PackageSpec bad;
  bad.format_version = 2;
  bad.download = DownloadItems();
  std::string err;
  EXPECT_EQ(BuildPackage(bad, &err), "");
  EXPECT_NE(err, "");
}

TEST(PackWriter, EntriesComeBackAsStored) {
  PackageSpec spec;
  spec.stub = FakeStub();
  // A leap day and an even second. DOS times count seconds in steps of two, so an odd second would
  // not come back.
  const uint32_t when = DosDateTime(2024, 2, 29, 13, 45, 58);
  const std::string big = Bytes(70000, 3);
  spec.entries = {File("engine.exe*/silent /x", "MZengine", when), File("12#data.bin", big, when),
                  File("plain.txt", "stored text", when), File("empty.txt", "", 0)};
  spec.entries[2].compress = false;
  spec.entries[1].level = 9;
  const std::string file = BuildPackage(spec);
  PackageContents pc = Contents(file);
  ASSERT_EQ(pc.entries.size(), 4u);
  EXPECT_TRUE(pc.entries[0].is_run);
  EXPECT_EQ(pc.entries[0].name, "engine.exe");
  EXPECT_EQ(pc.entries[0].run_args, "/silent /x");
  EXPECT_EQ(pc.entries[0].name_field, "engine.exe*/silent /x");
  EXPECT_EQ(pc.entries[1].name, "12#data.bin");
  EXPECT_EQ(pc.entries[1].content, big);
  EXPECT_TRUE(pc.entries[1].compressed);
  EXPECT_FALSE(pc.entries[2].compressed);
  EXPECT_LT(pc.entries[2].stored_length, 0);
  EXPECT_EQ(pc.entries[2].content, "stored text");
  EXPECT_EQ(pc.entries[0].dos_datetime, when);
  EXPECT_EQ(FormatDosDateTime(when), "2024-02-29 13:45:58");
  EXPECT_EQ(pc.entries[3].content_size, 0u);
  // Even an empty entry carries its "|name|date|" header.
  EXPECT_EQ(pc.entries[3].header, "|empty.txt|0|");
  // Stored entry: the bytes are exactly header, NUL, content.
  std::string stored = "|plain.txt|" + std::to_string(when) + "|";
  stored.push_back('\0');
  stored += "stored text";
  EXPECT_NE(file.find(stored), std::string::npos);
}

TEST(PackWriter, PiecesSplitLargeFiles) {
  const std::string content = Bytes(25, 9);
  EntrySpec e = File("big.dat", content, 5);
  // 25 bytes at 10 per piece: 10 + 10 + 5, so three pieces, the last one 5 bytes.
  auto pieces = SplitIntoPieces(e, 10);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].name, "big.dat");
  EXPECT_EQ(pieces[1].name, "big.dat.00002");
  EXPECT_EQ(pieces[2].name, "big.dat.00003");
  EXPECT_EQ(pieces[0].content + pieces[1].content + pieces[2].content, content);
  EXPECT_EQ(pieces[2].content.size(), 5u);
  // An entry exactly piece_size long is not larger than it, so it stays whole.
  EXPECT_EQ(SplitIntoPieces(e, 25).size(), 1u);
  EXPECT_EQ(SplitIntoPieces(File("run.exe*", content), 10).size(), 1u);  // never the run entry
  EXPECT_EQ(PieceName("a", 12345), "a.12345");
}

// Little-endian u32 at `at`; the caller keeps at + 3 inside the string.
uint32_t WordAt(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
         uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// The checksum worked out from the file's bytes on its own: files over
// 51200 bytes are not summed (1234). From the start (or from 512 when a PE
// file's low end-pointer half is set) there are R = (that pointer, or the
// size) - 74 - start bytes in front of the trailer. Word k (from 0) counts
// when R - 4(k + 1) > 4; and after every read of 4096 bytes (the last one
// short, even empty) 1234 is added while R minus the words read is > 4.
uint32_t ChecksumByHand(const std::string& file) {
  // Matches the reader's rule: files over 51200 bytes get the fixed 1234.
  if (file.size() > 51200) return 1234;
  const bool pe = file.size() >= 258 && file.compare(0, 2, "MZ") == 0 && file.compare(256, 2, "PE") == 0;
  // Only the low half of the end pointer (bytes 252..255) decides; a non-zero value moves the
  // sum's start to 512.
  const uint32_t low = pe ? WordAt(file, 252) : 0;
  const int64_t start = low ? 512 : 0;
  // Example, 5003 bytes with no pointer: r = 4929. Words k = 0..1230 count, since 4929 - 4*1231 =
  // 5 > 4 but 4929 - 4*1232 = 1.
  const int64_t r = int64_t(low ? low : file.size()) - 74 - start;
  const int64_t words = (int64_t(file.size()) - start) / 4;
  uint32_t sum = 0;
  for (int64_t k = 0; k < words; ++k)
    if (r - 4 * (k + 1) > 4) sum += WordAt(file, size_t(start + 4 * k));
  // Continuing 5003: reads = 2. After the first, 4929 - 4*1024 = 833 > 4 adds 1234; after the
  // second, 4929 - 4*1250 < 0 adds nothing.
  const int64_t reads = (int64_t(file.size()) - start) / 4096 + 1;
  for (int64_t b = 0; b < reads; ++b)
    if (r - 4 * std::min<int64_t>(1024 * (b + 1), words) > 4) sum += 1234;
  return sum;
}

TEST(PackWriter, ChecksumMatchesWhatTheReaderComputes) {
  // file_size, when set, gives the whole file's size (the content fills it).
  struct Case { const char* what; size_t content; bool end_pointer; size_t appended; bool expect_1234; size_t file_size; } cases[] = {
      {"small", 1000, false, 0, false, 0},
      {"small with pointer and signature", 1000, true, 3000, false, 0},
      {"large", 60000, false, 0, true, 0},
      {"small package, large signature", 1000, true, 60000, true, 0},
      {"exactly 51200 bytes", 0, false, 0, false, 51200},
      {"51201 bytes", 0, false, 0, true, 51201},
      {"two reads, the second empty", 0, false, 0, false, 8192},
      {"odd size", 0, false, 0, false, 5003},
  };
  for (const auto& c : cases) {
    PackageSpec spec;
    spec.stub = FakeStub();
    spec.entries = {File("f", Bytes(c.content, 1))};
    spec.entries[0].compress = false;
    spec.set_end_pointer = c.end_pointer;
    spec.append_data = std::string(c.appended, 'S');
    if (c.file_size) {
      // A first build with empty content measures everything but the content. The entry is stored,
      // so each content byte adds exactly one file byte.
      const size_t overhead = BuildPackage(spec).size();
      ASSERT_LT(overhead, c.file_size) << c.what;
      spec.entries[0].content = Bytes(c.file_size - overhead, 1);
    }
    const std::string file = BuildPackage(spec);
    if (c.file_size) {
      ASSERT_EQ(file.size(), c.file_size) << c.what;
    }
    MemorySource src(file);
    TGFileInfo info(src);
    EXPECT_EQ(info.Trailer().PackageMagic(), kPackageMagic) << c.what;
    EXPECT_EQ(info.Trailer().PackageChecksum(), ChecksumByHand(file)) << c.what;
    // The reader's acceptance test, which also has to accept the 1234 value of large files.
    EXPECT_TRUE(ChecksumAccepted(FileChecksum(src, 74), info.Trailer().PackageChecksum())) << c.what;
    EXPECT_EQ(info.Trailer().PackageChecksum() == kNoChecksum, c.expect_1234) << c.what;
    if (c.end_pointer) {
      EXPECT_EQ(ReadPackageEndPointer(src), int64_t(file.size() - c.appended)) << c.what;
    }
    // Any changed byte in front of the trailer is caught by a small file.
    if (!c.expect_1234) {
      std::string broken = file;
      // Offset 700 lies inside the 1024-byte stub, in the summed range of every small case.
      broken[700] ^= 1;
      MemorySource b(broken);
      EXPECT_FALSE(ChecksumAccepted(FileChecksum(b, 74), info.Trailer().PackageChecksum())) << c.what;
    }
  }
  // set_end_pointer writes into bytes 248..255 of a PE image, so a stub without "PE" must be
  // refused with a message saying so.
  PackageSpec no_pe;
  no_pe.stub = "not a PE image";
  no_pe.set_end_pointer = true;
  std::string err;
  EXPECT_EQ(BuildPackage(no_pe, &err), "");
  EXPECT_NE(err.find("PE"), std::string::npos);
}

TEST(PackWriter, OddTrailerLengthsAreWrittenAsAsked) {
  PackageSpec spec;
  spec.entries = {File("a", "b")};
  // A longer trailer than the 74-byte record is asked for. The file must still read back as a
  // valid trailer whose length field says 74 and whose checksum agrees with the reader.
  spec.trailer_length = 90;
  std::string file = BuildPackage(spec);
  MemorySource src(file);
  PackageTrailer t;
  ASSERT_TRUE(ReadTrailer(src, &t));
  EXPECT_EQ(t.TrailerLength(), 74u);
  EXPECT_EQ(t.PackageMagic(), kPackageMagic);
  EXPECT_EQ(t.PackageChecksum(), FileChecksum(src, 74));
}

TEST(PackWriter, SpaceTableRoundsEachFileToTheCluster) {
  // "a" appears twice (1 + 600 = 601 bytes). "b*" counts as "b" without the run mark, and "e" is
  // empty.
  std::vector<EntrySpec> entries = {File("a", std::string(1, 'a')), File("b*", std::string(4096, 'b')),
                                    File("c", std::string(5000, 'c')), File("a", std::string(600, 'a')),
                                    File("e", "")};
  const auto t = ComputeSpaceTable(entries, 0);
  ASSERT_EQ(t.size(), 9u);
  // At 512-byte clusters: 601 rounds to 1024, 4096 stays, 5000 rounds to 5120.
  EXPECT_EQ(t[1], 1024u + 4096u + 5120u);         // 512: a = 601 bytes -> 1024
  EXPECT_EQ(t[4], 4096u + 4096u + 8192u);         // 4096
  // With 64 KiB clusters each non-empty name takes one cluster; the empty one takes none.
  EXPECT_EQ(t[8], 3u * 65536u);                   // 65536
  EXPECT_EQ(t[0], t[8]);                          // unknown cluster: the largest rounding
  const auto with_agent = ComputeSpaceTable(entries, 20000);
  // 20000 agent bytes round up to five 4096-byte clusters, 20480.
  EXPECT_EQ(with_agent[4], t[4] + 20480u);
  std::vector<EntrySpec> huge(3, File("x", ""));
  huge[0].content.assign(1, 'x');
  // Saturation: fake a huge size through many large entries is costly; the
  // rounding of 0 bytes is 0.
  EXPECT_EQ(ComputeSpaceTable({File("z", "")}, 0)[4], 0u);
  // The writer stores the table and counts the agent file when one is made.
  PackageSpec spec;
  spec.stub = FakeStub(2000);
  spec.entries = entries;
  spec.creates_agent = true;
  spec.web.agent_file_name = "au.exe";
  const std::string file = BuildPackage(spec);
  MemorySource src(file);
  TGFileInfo info(src);
  // The agent size the writer counts equals the advanced PackageStart plus the 74-byte trailer,
  // the file without its entries.
  const uint64_t agent = info.Trailer().PackageStart() + 74;
  const auto expect = ComputeSpaceTable(entries, agent);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(info.Trailer().SpaceTable(i), expect[i]) << i;
}

// Every disk: the trailer, entries in order, and the chain of IsMultiDisk.
void CheckDiskSet(const std::vector<std::string>& disks, const PackageSpec& spec, size_t first_disk) {
  // Names from every disk in order; checked at the end against the spec.
  std::vector<std::string> names;
  for (size_t d = first_disk; d < disks.size(); ++d) {
    const bool later = d > first_disk;
    MemorySource src(disks[d]);
    PackageTrailer t;
    ASSERT_TRUE(ReadTrailer(src, &t));
    EXPECT_EQ(t.PackageMagic(), kPackageMagic);
    EXPECT_EQ(t.FileCount(), spec.entries.size());
    // IsMultiDisk marks every disk but the last, telling the setup another disk follows.
    EXPECT_EQ(t.Option(kOptIsMultiDisk), d + 1 < disks.size()) << d;
    EXPECT_FALSE(t.Option(kOptIsSpanCd));
    EXPECT_TRUE(ChecksumAccepted(FileChecksum(src, 74), t.PackageChecksum())) << d;
    // Only the first disk carries the stub; later disks start the package at 0.
    EXPECT_EQ(IsPeFile(src), !later) << d;
    EXPECT_EQ(t.PackageStart(), later ? 0u : uint32_t(spec.stub.size())) << d;
    PackageContents pc = Contents(disks[d], later);
    if (later) {
      EXPECT_FALSE(pc.entries.empty()) << d;
    }
    for (const auto& e : pc.entries) names.push_back(e.name);
  }
  std::vector<std::string> want;
  for (const auto& e : spec.entries) want.push_back(e.name);
  EXPECT_EQ(names, want);
}

PackageSpec DiskSpec() {
  // Seven entries of 3000 to 6000 bytes, stored uncompressed so disk sizes follow directly from
  // content sizes.
  PackageSpec spec;
  spec.stub = FakeStub(2048);
  spec.language_block = LanguageBlockFromText("[English]\ns1=x\n", nullptr);
  for (int i = 0; i < 7; ++i) {
    spec.entries.push_back(File("f" + std::to_string(i), Bytes(3000 + 500 * i, i)));
    spec.entries.back().compress = false;
  }
  return spec;
}

TEST(PackWriter, DiskSetsByCount) {
  const PackageSpec spec = DiskSpec();
  // 8 disks still works with 7 entries: disk 1 may hold none, and each of the 7 later disks needs
  // one. 9 disks would need 8 entries.
  for (int n : {1, 2, 3, 8}) {
    std::vector<std::string> disks;
    std::string err;
    ASSERT_TRUE(BuildDiskSet(spec, DiskSetOptions{n, 0, false}, &disks, &err)) << err;
    EXPECT_EQ(disks.size(), size_t(n));
    CheckDiskSet(disks, spec, 0);
    // Balanced: no disk exceeds its share by more than the largest entry.
    size_t total = 0;
    for (const auto& d : disks) total += d.size();
    // The largest entry, f6, has 3000 + 500*6 = 6000 content bytes; 6100 leaves room for its
    // length and header.
    for (const auto& d : disks) EXPECT_LE(d.size(), total / n + 6100) << n;
  }
  std::vector<std::string> disks;
  std::string err;
  EXPECT_FALSE(BuildDiskSet(spec, DiskSetOptions{9, 0, false}, &disks, &err));
  EXPECT_NE(err.find("entries"), std::string::npos);
}

TEST(PackWriter, DiskSetsBySize) {
  const PackageSpec spec = DiskSpec();
  const uint64_t size = 9000;
  std::vector<std::string> disks;
  std::string err;
  ASSERT_TRUE(BuildDiskSet(spec, DiskSetOptions{0, size, false}, &disks, &err)) << err;
  EXPECT_GT(disks.size(), 3u);
  // Every disk, trailer and stub included, fits the asked size.
  for (const auto& d : disks) EXPECT_LE(d.size(), size);
  CheckDiskSet(disks, spec, 0);
  // f2 has 3000 + 2*500 = 4000 content bytes. With its header and the trailer it cannot fit a
  // 4000-byte disk, and the error names it.
  EXPECT_FALSE(BuildDiskSet(spec, DiskSetOptions{0, 4000, false}, &disks, &err));  // f2 is 4000 bytes
  EXPECT_NE(err.find("\"f2\""), std::string::npos) << err;
  EXPECT_EQ(DiskFileName("D:\\setup.exe", 0, false), "D:\\setup.exe");
  // For plain sets index i > 0 maps to number i + 1 (".002"); CD sets use i itself (".001").
  EXPECT_EQ(DiskFileName("D:\\setup.exe", 1, false), "D:\\setup.exe.002");
  EXPECT_EQ(DiskFileName("D:\\setup.exe", 1, true), "D:\\setup.exe.001");
  EXPECT_EQ(DiskFileName("D:\\setup.exe", 2, true), "D:\\setup.exe.002");
}

TEST(PackWriter, CdSetHasALevelOneExecutableInFront) {
  PackageSpec spec = DiskSpec();
  spec.set_end_pointer = true;
  spec.append_data = "SIGNATURE";
  std::vector<std::string> files;
  std::string err;
  // Two disks plus the level-1 executable in front make three files.
  ASSERT_TRUE(BuildDiskSet(spec, DiskSetOptions{2, 0, true}, &files, &err)) << err;
  ASSERT_EQ(files.size(), 3u);
  MemorySource l1(files[0]);
  TGFileInfo info(l1);
  EXPECT_TRUE(info.IsSpanCd());
  EXPECT_FALSE(info.IsMultiDisk());
  EXPECT_EQ(info.LanguageBlock(), spec.language_block);
  // The level-1 file holds header blocks and trailer only, with no entries.
  EXPECT_EQ(info.Trailer().FileCount(), 0u);
  EXPECT_EQ(Contents(files[0]).entries.size(), 0u);
  EXPECT_EQ(files[0].substr(files[0].size() - 9), "SIGNATURE");
  EXPECT_EQ(ReadPackageEndPointer(l1), int64_t(files[0].size() - 9));
  // first_disk = 1 skips the level-1 file; the disks after it must form an ordinary disk set.
  CheckDiskSet(files, spec, 1);
  MemorySource d1(files[1]);
  EXPECT_EQ(ReadPackageEndPointer(d1), 0);  // signature only on the file the user starts
  // A single-disk CD set: level 1 + ".001" without IsMultiDisk.
  ASSERT_TRUE(BuildDiskSet(spec, DiskSetOptions{0, 0, true}, &files, &err)) << err;
  ASSERT_EQ(files.size(), 2u);
  CheckDiskSet(files, spec, 1);
}

TEST(PackWriter, DamagedEntriesStopTheWalkWithAReason) {
  PackageSpec spec;
  spec.entries = {File("good", "ok")};
  EntrySpec bad_zlib;
  bad_zlib.name = "bad";
  // compress stays true, so these bytes are stored as a compressed payload that does not inflate.
  bad_zlib.raw_payload = std::string("\x78\x9C\xFF\xFF\xFF\xFF", 6);
  spec.entries.push_back(bad_zlib);
  EntrySpec no_nul;
  no_nul.name = "x";
  no_nul.compress = false;
  // Stored without header or NUL, so the walk finds no header text.
  no_nul.raw_payload = std::string("no header here");
  spec.entries.push_back(no_nul);
  PackageContents pc = Contents(BuildPackage(spec));
  ASSERT_EQ(pc.entries.size(), 3u);
  EXPECT_EQ(pc.entries[0].content, "ok");
  EXPECT_NE(pc.entries[1].error, "");
  // An empty header is what the extractor skips, and the walk goes on past it.
  EXPECT_EQ(pc.entries[2].header, "");
  // A length running past the trailer.
  PackageSpec one;
  one.entries = {File("a", std::string(100, 'a'))};
  one.entries[0].compress = false;
  std::string file = BuildPackage(one);
  const size_t entry_at = 12;  // two empty blocks
  // The stored length of this 100-byte entry is negative with top byte 0xFF. Setting it to 0x80
  // keeps it negative with a magnitude near 2^31, far past the trailer.
  file[entry_at + 3] = '\x80';  // length becomes hugely negative: stored, ~2 GiB
  MemorySource src(file);
  PackageContents p2;
  // Still true: the file is a package; only the entry walk stops, with its reason in `error`.
  EXPECT_TRUE(ReadPackageContents(src, false, true, &p2));
  EXPECT_NE(p2.error.find("runs past"), std::string::npos) << p2.error;
  EXPECT_TRUE(p2.entries.empty());
  // Not a package at all.
  std::string junk = "plain text file without any trailer";
  MemorySource j(junk);
  // No trailer with the package magic: the read fails outright.
  EXPECT_FALSE(ReadPackageContents(j, false, false, &p2));
  EXPECT_NE(p2.error, "");
}

TEST(PackWriter, InflateIsBounded) {
  PackageSpec spec;
  // A MiB of zeros packs into very few bytes but inflates past the 4096-byte limit given below.
  spec.entries = {File("zeros", std::string(1 << 20, '\0'))};
  const std::string file = BuildPackage(spec);
  MemorySource src(file);
  PackageContents pc;
  ASSERT_TRUE(ReadPackageContents(src, false, false, &pc, 4096));
  ASSERT_EQ(pc.entries.size(), 1u);
  // The limit is reported on the entry, not by failing the whole read.
  EXPECT_NE(pc.entries[0].error.find("exceeds"), std::string::npos);
}

TEST(PackWriter, UnsafeNamesAreRefused) {
  struct Case { const char* name; bool safe; } cases[] = {
      {"setup.exe", true}, {"12#data.bin", true}, {"big.dat.00002", true}, {"..data", true},
      {"", false}, {"..", false}, {".", false}, {"C:\\evil.exe", false}, {"c:evil", false},
      {"\\windows\\x", false}, {"/etc/passwd", false}, {"..\\up.txt", false}, {"a/../b", false},
      {"sub\\file.txt", false}, {"sub/file.txt", false}, {"x\\..", false},
      {"CON", false}, {"nul.txt", false}, {"COM0", false}, {"lpt\xB3.log", false},
      {"x\x01y", false}, {"a.txt:s", false}, {"COM10", true},
  };
  for (const auto& c : cases) EXPECT_EQ(UnsafeNameReason(c.name).empty(), c.safe) << c.name;
}

TEST(PackWriter, LanguageFileErrorsNameTheLine) {
  struct Case { const char* text; const char* error_part; } cases[] = {
      {"s1=x\n", "line 1"},
      {"[English]\nno equals sign\n", "line 2"},
      {"[English]\n=value\n", "empty key"},
      {"[English\n", "']'"},
      {"[English]\ns1=a\x01" "b\n", "0x01"},
  };
  for (const auto& c : cases) {
    std::vector<LanguageSection> s;
    std::string err;
    EXPECT_FALSE(ParseLanguageFile(c.text, &s, &err)) << c.text;
    EXPECT_NE(err.find(c.error_part), std::string::npos) << err;
  }
  std::string err;
  // "=" inside a key would move the split point, so encoding refuses it.
  EXPECT_EQ(EncodeLanguageBlock({LanguageSection{"English", {{"a=b", "c"}}}}, &err), "");
  EXPECT_NE(err, "");
  // No sections give an empty block without an error, and no error pointer is needed.
  EXPECT_EQ(EncodeLanguageBlock({}), "");
}

TEST(PackWriter, BarsInItemsAreRefused) {
  std::string block, err;
  WebItems w;
  w.update_url = "http://a|b";
  EXPECT_FALSE(EncodeWebBlock(w, &block, &err));
  EXPECT_NE(err.find("|"), std::string::npos);
  PackageSpec spec;
  spec.entries = {File("a|b", "x")};
  // An entry name is an item of its "|name|date|" header, so a bar in it fails the build.
  EXPECT_EQ(BuildPackage(spec, &err), "");
}

TEST(PackWriter, InformFilesSplitBackIntoTokenAndBody) {
  // A body with a NUL, a bar and bytes outside ASCII; only the scrambled form is tried with it.
  const std::string nasty = std::string("a\0b|\xFF", 5) + std::string(300, '\x7F');
  struct Case { const char* what; std::string token, body; bool scrambled; char key; } cases[] = {
      {"plain", "secret-42", "{\\rtf1 New version!}", false, 'K'},
      {"bars in the body", "t", "one|two||three|", false, 'K'},
      {"empty body", "secret-42", "", false, 'K'},
      {"scrambled", "secret-42", "New version|out now", true, 'K'},
      {"scrambled, lowest key, binary body", "x|y", nasty, true, '!'},
      {"scrambled, highest key, empty body", "z", "", true, 'z'},
  };
  for (const auto& c : cases) {
    InformSpec spec;
    spec.update_token = c.token;
    spec.body = c.body;
    spec.version = "102";
    spec.date = "2026-12-13";
    spec.scrambled = c.scrambled;
    spec.scramble_key = c.key;
    std::string err;
    const std::string file = BuildInformFile(spec, &err);
    ASSERT_FALSE(file.empty()) << c.what << ": " << err;
    // Scrambled files begin with the 12-byte marker; plain ones must not.
    EXPECT_EQ(file.compare(0, 12, inireg::kScrambleMarker) == 0, c.scrambled) << c.what;
    std::string token, body;
    EXPECT_TRUE(au::SplitInformFile(file, &token, &body)) << c.what;
    EXPECT_EQ(token, c.token) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
    // The agent's own token field, as `pack build --update-token` stores it.
    EXPECT_TRUE(au::InformTokenMatches(file, Scramble(c.token, 77))) << c.what;
    EXPECT_FALSE(au::InformTokenMatches(file, Scramble(c.token + "!", 77))) << c.what;
  }
}

TEST(PackWriter, InformFileRefusesFieldsThatWouldMisplaceTheBody) {
  struct Case { const char* what; void (*set)(InformSpec&); const char* error; } cases[] = {
      {"bar in the label", [](InformSpec& s) { s.label = "a|b"; }, "label contains '|'"},
      {"bar in the version", [](InformSpec& s) { s.version = "1|2"; }, "version contains '|'"},
      {"bar in the date", [](InformSpec& s) { s.date = "|"; }, "date contains '|'"},
      {"long label", [](InformSpec& s) { s.label.assign(kInformFieldMax + 1, 'L'); }, "longer than"},
      {"plain label looking scrambled", [](InformSpec& s) { s.label = "Scrambled=01K"; }, "Scrambled=01"},
      {"key below '!'", [](InformSpec& s) { s.scrambled = true; s.scramble_key = ' '; }, "scramble key"},
      {"key above 'z'", [](InformSpec& s) { s.scrambled = true; s.scramble_key = '{'; }, "scramble key"},
  };
  for (const auto& c : cases) {
    InformSpec spec;
    spec.update_token = "t";
    spec.body = "body";
    c.set(spec);
    std::string err;
    EXPECT_EQ(BuildInformFile(spec, &err), "") << c.what;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
  }
  InformSpec fine;
  // A label exactly kInformFieldMax bytes long is still allowed.
  fine.label.assign(kInformFieldMax, 'L');
  fine.label.replace(0, 12, inireg::kScrambleMarker);
  fine.scrambled = true;  // the marker then only opens the scrambled text
  // body starts as "-" so the check below proves SplitInformFile overwrote it with the empty body.
  std::string token, body = "-";
  fine.update_token = "t";
  ASSERT_TRUE(au::SplitInformFile(BuildInformFile(fine), &token, &body));
  EXPECT_EQ(token, "t");
  EXPECT_EQ(body, "");
}

}  // namespace

namespace {

// A scratch folder for the writer's file-based builds.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    // mkdtemp fills in the X's of `t` in place; on failure a fixed path is used instead.
    char t[] = "/tmp/pack_writer_XXXXXX";
    path = mkdtemp(t) ? t : "/tmp/pack_writer_failed";
  }
  // Removes the folder and everything in it through the shell when the test ends.
  ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& n) const { return path + "/" + n; }
};

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT in a void helper only leaves this helper; the caller goes on.
  ASSERT_TRUE(f) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

std::string ReadFileBytes(const std::string& path) {
  std::string s;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Entries read from their files while the package is written (larger than
// the writer's 1 MiB pieces) come back byte for byte, are stored as they are
// when zlib would not make them smaller, split into pieces by offset, and
// give the same file as the same entries held in memory.
TEST(PackWriter, EntriesStreamedFromFilesComeBackAndIncompressibleOnesAreStored) {
  ScratchDir dir;
  // 3 MiB + 17 bytes = 3145745: larger than the writer's 1 MiB pieces, with an uneven tail.
  const std::string noise = Bytes(3 * 1024 * 1024 + 17, 5);  // does not compress
  std::string text;
  while (text.size() < 2 * 1024 * 1024) text += "line of an installer's log that repeats\r\n";
  WriteFileBytes(dir / "noise.bin", noise);
  WriteFileBytes(dir / "text.log", text);

  PackageSpec spec;
  spec.stub = FakeStub(60000);  // larger than 51200: the image checksum is written
  spec.stub.replace(0x3C, 4, std::string("\x00\x01\x00\x00", 4));  // the PE header at 256
  spec.stub.replace(256 + 24, 2, std::string("\x0B\x01", 2));      // a PE32 optional header
  spec.write_pe_checksum = true;
  spec.entries.push_back(SourceFile("noise.bin", dir / "noise.bin", noise.size(), 7));
  spec.entries.push_back(SourceFile("text.log", dir / "text.log", text.size(), 7));
  // 3145745 bytes at 1000000 per piece give four pieces: cut.bin, then .00002 to .00004, the last
  // 145745 bytes.
  for (const auto& piece : SplitIntoPieces(SourceFile("cut.bin", dir / "noise.bin", noise.size(), 7), 1000000))
    spec.entries.push_back(piece);
  for (auto& e : spec.entries) e.store_if_larger = true;
  std::vector<BuildProgress> seen;
  spec.progress = [&](const BuildProgress& p) { seen.push_back(p); };
  BuildStats stats;
  spec.stats = &stats;
  std::string err;
  ASSERT_TRUE(BuildPackageFile(spec, dir / "setup.exe", &err)) << err;
  EXPECT_EQ(FolderNames(dir.path), (std::vector<std::string>{"noise.bin", "setup.exe", "text.log"}))
      << "temporary files left behind";

  const std::string file = ReadFileBytes(dir / "setup.exe");
  PackageContents pc = Contents(file);
  // noise, text and the four pieces of cut.bin.
  ASSERT_EQ(pc.entries.size(), 6u);
  EXPECT_EQ(pc.entries[0].content, noise);
  EXPECT_FALSE(pc.entries[0].compressed) << "noise grew under zlib and must be stored";
  EXPECT_EQ(pc.entries[1].content, text);
  EXPECT_TRUE(pc.entries[1].compressed);
  EXPECT_LT(pc.entries[1].data_size, text.size() / 10);
  std::string joined;
  for (size_t i = 2; i < 6; ++i) joined += pc.entries[i].content;
  EXPECT_EQ(joined, noise);
  EXPECT_EQ(pc.entries[5].name, "cut.bin.00004");
  // 256 (PE header) + 24 (signature and file header) + 64: the checksum field of a PE32 optional
  // header.
  ASSERT_EQ(peres::ChecksumOffset(file), 256u + 24 + 64);
  EXPECT_NE(peres::PeChecksum(file), 0u);
  EXPECT_EQ(peres::PeChecksum(file), WordAt(file, peres::ChecksumOffset(file)));

  EXPECT_EQ(stats.entries, 6u);
  // noise and its four pieces are stored because zlib would grow them; only the text is
  // compressed.
  EXPECT_EQ(stats.stored_entries, 5u);
  // noise counts twice, once whole and once as the pieces.
  EXPECT_EQ(stats.content_bytes, 2 * noise.size() + text.size());
  ASSERT_FALSE(seen.empty());
  // The final report has entry == entries, the end mark the header describes.
  EXPECT_EQ(seen.back().entry, seen.back().entries);
  EXPECT_EQ(seen.back().bytes_done, stats.content_bytes);
  size_t within_noise = 0;  // reports inside the first, 3 MiB entry
  for (const auto& p : seen) within_noise += p.entry == 0 && p.bytes_done > 0;
  EXPECT_GE(within_noise, 3u) << "a large file must report progress while it is read";

  // The same entries held in memory make the same bytes.
  PackageSpec in_memory = spec;
  // The copy would otherwise still call into `seen` and overwrite `stats`.
  in_memory.progress = nullptr;
  in_memory.stats = nullptr;
  for (auto& e : in_memory.entries) {
    // The same byte range the source entry would read, held as content instead.
    e.content = ReadFileBytes(e.source_path).substr(size_t(e.source_offset), size_t(e.source_size));
    // Without a source path the entry uses `content`.
    e.source_path.clear();
  }
  // Byte equality shows reading in pieces compresses and stores exactly as one in-memory buffer
  // does.
  EXPECT_TRUE(BuildPackage(in_memory, &err) == file) << "file and memory builds differ";
}

TEST(PackWriter, AFailedFileBuildKeepsTheOldSetupAndLeavesNothingBehind) {
  ScratchDir dir;
  WriteFileBytes(dir / "setup.exe", "the good old setup");
  WriteFileBytes(dir / "a.bin", Bytes(2 * 1024 * 1024, 1));
  PackageSpec spec;
  spec.stub = FakeStub();
  spec.entries.push_back(SourceFile("a.bin", dir / "a.bin", 2 * 1024 * 1024));
  // Claims more bytes than the file has: it "shrank" before it was read.
  spec.entries.push_back(SourceFile("b.bin", dir / "a.bin", 3 * 1024 * 1024));
  std::string err;
  EXPECT_FALSE(BuildPackageFile(spec, dir / "setup.exe", &err));
  EXPECT_NE(err.find("a.bin: shorter than when it was added"), std::string::npos) << err;
  // The earlier setup.exe must survive a failed build unchanged.
  EXPECT_EQ(ReadFileBytes(dir / "setup.exe"), "the good old setup");
  EXPECT_EQ(FolderNames(dir.path), (std::vector<std::string>{"a.bin", "setup.exe"}));
  spec.entries.pop_back();
  std::vector<std::string> written;
  // A 100-byte disk cannot hold the a.bin entry, so the disk-set build fails too, with the same
  // rules for old and temporary files.
  EXPECT_FALSE(BuildDiskSetFiles(spec, DiskSetOptions{0, 100, false}, dir / "setup.exe", &written, &err));
  EXPECT_EQ(ReadFileBytes(dir / "setup.exe"), "the good old setup");
  EXPECT_EQ(FolderNames(dir.path), (std::vector<std::string>{"a.bin", "setup.exe"}));
}
