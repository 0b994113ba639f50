/*
 * Unit tests for the portable half of the HTTP client. Each test feeds fixed inputs to one group
 * of the header's functions and compares the results with literal expected values: URL and name
 * handling, read sizing and progress steps, DOS dates and partial-file names, Content-Range
 * parsing, resume decisions, size queries, error texts and the error-page test. No state is shared
 * between tests except the temporary files TempFile makes, which live only inside their own test.
 * StepsOfLargeReadsMatchChunkReads is the one test that builds a reference model: it replays each
 * read one chunk at a time to check the progress arithmetic.
 */
#include "net/inet_http.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

TEST(InetHttp, UrlSchemes) {
  const std::pair<const char*, const char*> cases[] = {
      {"host/path/file.exe", "http://host/path/file.exe"},
      {"HTTP://host/file.exe", "HTTP://host/file.exe"},
      {"http://host/file.exe", "http://host/file.exe"},
      {"https://host/file.exe", "https://host/file.exe"},
      {"HtTpS://host/file.exe", "HtTpS://host/file.exe"},
      {"ftp://host/file.exe", "ftp://host/file.exe"},
      // Not a scheme: a port, or a later "http://" inside the path.
      {"127.0.0.1:8080/file.exe", "http://127.0.0.1:8080/file.exe"},
      {"host/get?u=http://x/y", "http://host/get?u=http://x/y"},
      {"", "http://"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeDownloadUrl(c.first), c.second) << c.first;
}

TEST(InetHttp, ShownName) {
  EXPECT_EQ(DownloadShownName("http://host/dir/setup.exe"), "setup.exe");
  // Backslashes and slashes both split components, so a UNC path ending in a forward slash part
  // still yields the last name. A URL ending in '/' has an empty last component.
  EXPECT_EQ(DownloadShownName("\\\\server\\share/setup.exe"), "setup.exe");
  EXPECT_EQ(DownloadShownName("setup.exe"), "setup.exe");
  EXPECT_EQ(DownloadShownName("http://host/dir/"), "");
}

TEST(InetHttp, ChunkSize) {
  // Each pair is a length and its expected chunk, length / 10 in integer division. So 81919 gives
  // 8191 and 81920 gives 8192, while 9 gives 0 and is raised to the floor of 1. Every length from
  // 81920 up, 0xFFFFFFFF included, hits the ceiling 8192.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1, 1},        {9, 1},         {10, 1},          {500, 50},      {81920, 8192},
      {81929, 8192}, {1048576, 8192}, {0xFFFFFFFFu, 8192}, {81919, 8191},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadChunkSize(c.first), c.second) << c.first;
}

TEST(InetHttp, ProgressRange) {
  // 500 bytes in chunks of 50: start at 1, ten steps to 11.
  EXPECT_EQ(DownloadProgressStart(0, 50), 1);
  EXPECT_EQ(DownloadProgressMax(500, 50), 11);
  // One byte more than ten chunks of 50 starts an eleventh chunk, so the maximum becomes 11 + 1 =
  // 12.
  EXPECT_EQ(DownloadProgressMax(501, 50), 12);
  EXPECT_EQ(DownloadProgressStart(75, 50), 3);  // 1.5 rounds to 2
  // 0xFFFFFFFF / 8192 falls just short of 524288, so the ceiling is 524288 and the maximum, with
  // its +1, is 524289.
  EXPECT_EQ(DownloadProgressMax(0xFFFFFFFFu, 8192), 524289);
}

TEST(InetHttp, ReadSizeFollowsTheLink) {
  // Each case is a read size, how long that read took and the size the next read must be. The
  // boundary rows check that exactly kDownloadQuickReadMs is not quick and exactly
  // kDownloadSlowReadMs is not slow.
  struct Case {
    uint32_t current, elapsed_ms, next;
  } cases[] = {
      {8192, 0, 16384},                          // quick: doubles
      {8192, kDownloadQuickReadMs - 1, 16384},
      {8192, kDownloadQuickReadMs, 8192},        // neither quick nor slow: stays
      {65536, kDownloadSlowReadMs, 65536},
      {65536, kDownloadSlowReadMs + 1, 32768},   // slow: halves
      {8192, 5000, 8192},                        // never below the least
      {kDownloadBlockSize, 0, kDownloadBlockSize},  // never above the most
      {kDownloadBlockSize / 2 + 1, 0, kDownloadBlockSize},
      {0, 30, kDownloadMinRead},                 // out of range: brought back in
      {0xFFFFFFFFu, 30, kDownloadBlockSize},
      {0xFFFFFFFFu, 0, kDownloadBlockSize},
  };
  // Half the block plus one (131073) doubles to 262146 and is cut back to the block size. A
  // current size of 0 or 0xFFFFFFFF is out of range and comes back inside it whatever the time.
  for (const Case& c : cases)
    EXPECT_EQ(NextDownloadReadSize(c.current, c.elapsed_ms), c.next)
        << c.current << " " << c.elapsed_ms;

  // A fast link reaches the largest read in a few reads and stays there; a
  // slow one comes down to the least.
  uint32_t size = kDownloadMinRead;
  int reads = 0;
  // Doubling from 8192 reaches 262144 in five reads (16384, 32768, 65536, 131072, 262144). The
  // limit of 100 only ends the loop if the size never reaches the block.
  for (; size < kDownloadBlockSize && reads < 100; ++reads) size = NextDownloadReadSize(size, 1);
  EXPECT_EQ(size, kDownloadBlockSize);
  EXPECT_LE(reads, 6);
  // Halving back from 262144 to 8192 likewise takes five reads, each timed at 1000 ms, far above
  // kDownloadSlowReadMs.
  for (reads = 0; size > kDownloadMinRead && reads < 100; ++reads)
    size = NextDownloadReadSize(size, 1000);
  EXPECT_EQ(size, kDownloadMinRead);
  EXPECT_LE(reads, 6);
}

// Reads of `reads` bytes each (the last ones cut by the length) must leave the
// bar where reads of one chunk each would have left it at the same byte, and
// end it at the top of the range.
TEST(InetHttp, StepsOfLargeReadsMatchChunkReads) {
  // Each case pairs a file length with a cycle of read sizes, and the loop clips the last read to
  // the length. So one read of kDownloadBlockSize on a 500-byte file covers all ten 50-byte chunks
  // at once.
  struct Case {
    uint32_t length;
    std::vector<uint32_t> reads;  // repeated until the length is reached
  } cases[] = {
      {500, {kDownloadBlockSize}},             // small file: one read, ten chunks of 50
      {15, {kDownloadBlockSize}},              // chunks of one byte
      {1048576, {kDownloadBlockSize}},         // blocks of whole chunks
      {81919, {kDownloadBlockSize}},           // chunk 8191 does not divide the block
      {3 * 65536 + 100, {65536, 1000, 7}},     // short reads in between
      {300000, {8192}},                        // reads of exactly one chunk
      {300000, {100, 20000, 8192, 8193}},
      {10485761, {262144, 65536}},
  };
  for (const Case& c : cases) {
    // For length 81919 the chunk is 8191, which leaves 9 bytes after ten whole chunks. The
    // reference then counts eleven chunks and the range ends at 12, so a final short chunk must
    // still earn its step.
    const uint32_t chunk = DownloadChunkSize(c.length);
    int64_t position = DownloadProgressStart(0, chunk);
    uint64_t done = 0;
    // The reference: one read of at most a chunk after another.
    uint64_t chunk_done = 0;
    int64_t chunk_position = position;
    for (size_t i = 0; done < c.length; ++i) {
      const uint64_t want = c.reads[i % c.reads.size()];
      const uint64_t next = done + want < c.length ? done + want : c.length;
      // Adds the function's steps for the read just done. The position must equal the reference
      // after every read, not only at the end, so ASSERT stops the case at the first byte count
      // where they differ.
      position += DownloadStepsCovered(done, next, chunk);
      done = next;
      // Advances the reference one chunk, or the remaining tail, at a time until it covers the
      // bytes read, adding one position per chunk entered; this is the ceil(done / chunk) of the
      // header.
      while (chunk_done < done) {
        chunk_done += c.length - chunk_done < chunk ? c.length - chunk_done : chunk;
        ++chunk_position;
      }
      ASSERT_EQ(position, chunk_position) << c.length << " at " << done;
    }
    // After the last read both counters must stand at DownloadProgressMax, for example 1 + 10 = 11
    // for 500 bytes in chunks of 50.
    EXPECT_EQ(position, DownloadProgressMax(c.length, chunk)) << c.length;
  }
  // A read of nothing earns nothing; the same bytes again earn nothing.
  EXPECT_EQ(DownloadStepsCovered(8192, 8192, 8192), 0);
  // 100 lies behind 9000: ceil(100/8192) - ceil(9000/8192) would be 1 - 2 = -1, and the expected 0
  // shows a backward range earns nothing rather than moving the bar back.
  EXPECT_EQ(DownloadStepsCovered(9000, 100, 8192), 0);
  // With a chunk of 0 read as 1, one byte earns ceil(1/1) - ceil(0/1) = 1 step, and nothing
  // divides by zero.
  EXPECT_EQ(DownloadStepsCovered(0, 1, 0), 1);  // chunk 0 is taken as 1
}

TEST(InetHttp, SizeFormBoundaries) {
  // Both limits are strict: exactly 102400 bytes and exactly 10485760 bytes still show in the
  // smaller unit.
  EXPECT_FALSE(DownloadShowsKB(102400));
  EXPECT_TRUE(DownloadShowsKB(102401));
  EXPECT_FALSE(DownloadShowsMB(10485760));
  EXPECT_TRUE(DownloadShowsMB(10485761));
}

TEST(InetHttp, DosDateTime) {
  // 2015-10-21 07:28:00 -> date 0x4755, time 0x3B80.
  EXPECT_EQ(DosDateTime(2015, 10, 21, 7, 28, 0), 0x47553B80u);
  // Traced: date = (year - 1980) << 9 | month << 5 | day = 35*512 + 10*32 + 21 = 18261 (0x4755),
  // and time = hour << 11 | minute << 5 | second / 2 = 7*2048 + 28*32 = 15232 (0x3B80). The
  // earliest day, 1980-01-01, gives date 1*32 + 1 = 0x21 and time 0.
  EXPECT_EQ(DosDateTime(1980, 1, 1, 0, 0, 0), 0x00210000u);
  // The last holdable second: date 127*512 + 12*32 + 31 = 0xFF9F, time 23*2048 + 59*32 + 59/2 =
  // 49021 (0xBF7D).
  EXPECT_EQ(DosDateTime(2107, 12, 31, 23, 59, 59), 0xFF9FBF7Du);
  EXPECT_EQ(DosDateTime(2024, 2, 29, 12, 0, 1), DosDateTime(2024, 2, 29, 12, 0, 0));  // 2 s steps
  // Each row must give 0: an all-zero time, a second before 1980, the first day of 2108, 29
  // February of a non-leap year, month 13, 31 April, hour 24 and day 0.
  const int bad[][6] = {{0, 0, 0, 0, 0, 0},      {1979, 12, 31, 23, 59, 59}, {2108, 1, 1, 0, 0, 0},
                        {2023, 2, 29, 0, 0, 0},  {2020, 13, 1, 0, 0, 0},     {2020, 4, 31, 0, 0, 0},
                        {2020, 1, 1, 24, 0, 0}, {2020, 1, 0, 0, 0, 0}};
  for (const auto& b : bad) EXPECT_EQ(DosDateTime(b[0], b[1], b[2], b[3], b[4], b[5]), 0u) << b[0];
}

TEST(InetHttp, PartialFileName) {
  // With a DOS time of 0 the suffix is the length alone.
  EXPECT_EQ(PartialFileName("C:\\t\\setup.exe", 500, 0), "C:\\t\\setup.exe.500");
  // 500 + 0x47553B80 = 500 + 1196768128 = 1196768628. In the next case 0xFFFFFFFF + 1196768128
  // wraps modulo 2^32 to 1196768127.
  EXPECT_EQ(PartialFileName("C:\\t\\setup.exe", 500, 0x47553B80u), "C:\\t\\setup.exe.1196768628");
  // 32-bit wrap: no length (-1) plus a date.
  EXPECT_EQ(PartialFileName("f", 0xFFFFFFFFu, 0x47553B80u), "f.1196768127");
  // Another server date gives another name.
  EXPECT_NE(PartialFileName("f", 500, DosDateTime(2015, 10, 21, 7, 28, 0)),
            PartialFileName("f", 500, DosDateTime(2015, 10, 22, 7, 28, 0)));
}

TEST(InetHttp, PartialFileMatch) {
  // The target name matches in any case. The suffix must be a dot followed by at least one digit
  // and nothing else, and the part before that dot must equal the whole target name, so neither a
  // shorter name nor an extra leading character passes.
  EXPECT_TRUE(IsPartialFileOf("setup.exe.500", "setup.exe"));
  EXPECT_TRUE(IsPartialFileOf("SETUP.EXE.4294967295", "setup.exe"));
  EXPECT_FALSE(IsPartialFileOf("setup.exe", "setup.exe"));
  EXPECT_FALSE(IsPartialFileOf("setup.exe.", "setup.exe"));
  EXPECT_FALSE(IsPartialFileOf("setup.exe.bak", "setup.exe"));
  EXPECT_FALSE(IsPartialFileOf("setup.exe.12a", "setup.exe"));
  EXPECT_FALSE(IsPartialFileOf("setup.ex.500", "setup.exe"));
  EXPECT_FALSE(IsPartialFileOf("xsetup.exe.500", "setup.exe"));
}

TEST(InetHttp, OpenFailureNamesACertificateProblemOnly) {
  // plain is the text without certificate detail, which codes 0, 12029 and 12157 keep. The
  // certificate codes append their reason in parentheses, and 12056 and 12057 share one text.
  const std::string plain = "Unable to open Internet Connection: https://h/f";
  const struct {
    uint32_t code;
    std::string text;
  } cases[] = {
      {0, plain},
      {12029, plain},  // cannot connect: no certificate involved
      {12157, plain},  // secure channel failed before any certificate
      {12037, plain + " (the server's security certificate has expired or is not yet valid)"},
      {12038, plain + " (the server's security certificate is for another name)"},
      {12045, plain + " (the server's security certificate is not from a trusted authority)"},
      {12055, plain + " (the server's security certificate has errors)"},
      {12056, plain + " (the server's security certificate could not be checked (unknown issuer or revocation status))"},
      {12057, plain + " (the server's security certificate could not be checked (unknown issuer or revocation status))"},
      {12169, plain + " (the server's security certificate is invalid)"},
      {12170, plain + " (the server's security certificate has been revoked)"},
  };
  for (const auto& c : cases) EXPECT_EQ(InetErrorOpenFailed("https://h/f", c.code), c.text) << c.code;
}

TEST(InetHttp, ContentRangeParsing) {
  // Nineteen nines (9999999999999999999) still fit in 64 bits: the first such case fails only
  // because last equals total, and the next passes with smaller first and last. 2^64 and the
  // zero-padded 1 both have 20 digits, so both fail on the digit count before any wrap.
  struct Case {
    const char* text;
    bool ok;
    uint64_t first, last, total;
  } cases[] = {
      {"bytes 0-0/500", true, 0, 0, 500},
      {"bytes 400-999/1000", true, 400, 999, 1000},
      {"  BYTES  400 - 999 / 1000 ", true, 400, 999, 1000},
      {"Bytes\t7-7/8", true, 7, 7, 8},
      {"bytes 9999999999999999999-9999999999999999999/9999999999999999999", false, 0, 0, 0},
      {"bytes 999999999999999999-999999999999999999/9999999999999999999", true,
       999999999999999999u, 999999999999999999u, 9999999999999999999u},
      {"bytes 18446744073709551616-1/2", false, 0, 0, 0},  // 2^64: no wrap to 0
      {"bytes 00000000000000000001-1/2", false, 0, 0, 0},  // over 19 digits
      {"bytes */1000", false, 0, 0, 0},
      {"bytes 5-4/10", false, 0, 0, 0},
      {"bytes 0-10/10", false, 0, 0, 0},
      {"bytes 0-9/", false, 0, 0, 0},
      {"bytes 0-9/10x", false, 0, 0, 0},
      {"bytes -9/10", false, 0, 0, 0},
      {"bytes0-9/10", false, 0, 0, 0},
      {"items 0-9/10", false, 0, 0, 0},
      {"bytes 0-9/10\r\n", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"bytes", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The outputs start at 1, so a success that left them unwritten would not match cases
    // expecting 0.
    uint64_t first = 1, last = 1, total = 1;
    EXPECT_EQ(ParseContentRange(c.text, &first, &last, &total), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(last, c.last) << c.text;
      EXPECT_EQ(total, c.total) << c.text;
    }
  }
  uint64_t a, b, t;
  // Blanks are allowed around the parts, yet the same range followed by 300 blanks is expected to
  // fail.
  EXPECT_FALSE(ParseContentRange("bytes 0-1/2" + std::string(300, ' '), &a, &b, &t));
}

TEST(InetHttp, CopyLengthFromTheProbe) {
  // The probe asks for byte 0 only, so a 206 counts only when its range is 0-0, and both
  // 4294967295 and 4294967296 as totals give 0. A 200 uses its Content-Length only when one was
  // sent, whatever Content-Range says.
  struct Case {
    int status;
    bool length_sent;
    uint32_t content_length;
    const char* range;
    uint32_t expected;
  } cases[] = {
      {206, true, 1, "bytes 0-0/104857600", 104857600u},
      {206, false, 0xFFFFFFFFu, "bytes 0-0/1", 1},
      {206, true, 1, "bytes 1-1/500", 0},  // not the range asked for
      {206, true, 1, "bytes 0-0/4294967295", 0},
      {206, true, 1, "bytes 0-0/4294967296", 0},
      {206, true, 1, "garbage", 0},
      {200, true, 500, "", 500},  // ranges ignored: the whole file's length
      {200, true, 500, "bytes 0-0/9", 500},
      {200, false, 0xFFFFFFFFu, "", 0},
      {404, true, 300, "", 0},
      {416, true, 0, "bytes */500", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DownloadCopyLength(c.status, c.length_sent, c.content_length, c.range), c.expected)
        << c.status << " " << c.range;
}

// The size query learns the length from headers alone.
TEST(InetHttp, RemoteSizeWithoutTheBody) {
  // Sizes of 2^31 and up give -1 because the result is an int32_t: both 0x80000000 from HEAD and
  // 2147483648 from a range exceed 2147483647.
  struct Case {
    bool head;  // a HEAD answer, else the answer to the one-byte range read
    int status;
    bool length_sent;
    uint32_t content_length;
    const char* range;
    int32_t expected;
  } cases[] = {
      {true, 200, true, 104857600u, "", 104857600},
      {true, 200, true, 0, "", 0},
      {true, 200, false, 0xFFFFFFFFu, "", -1},  // chunked: HEAD tells nothing
      {true, 404, true, 162, "", -1},           // the length of an error page is no size
      {true, 405, true, 0, "", -1},
      {true, 200, true, 0x80000000u, "", -1},   // beyond what the caller can hold
      {false, 206, true, 1, "bytes 0-0/104857600", 104857600},
      {false, 206, true, 1, "bytes 0-0/2147483648", -1},
      {false, 206, true, 1, "bytes 5-5/100", -1},
      {false, 200, true, 12345, "", 12345},     // range ignored: the plain answer's length
      {false, 200, false, 0xFFFFFFFFu, "", -1},
      {false, 500, true, 20, "", -1},
      {false, 416, true, 0, "bytes */0", -1},
  };
  // The head flag picks which function a row exercises. The bytes 5-5 row shows that a 206
  // reporting any start other than byte 0 gives no size.
  for (const auto& c : cases) {
    const int32_t got = c.head ? RemoteSizeFromHead(c.status, c.length_sent, c.content_length)
                               : RemoteSizeFromRangeRead(c.status, c.length_sent,
                                                         c.content_length, c.range);
    EXPECT_EQ(got, c.expected) << (c.head ? "HEAD " : "range ") << c.status << " " << c.range;
  }
  // Status 0 stands for no HEAD answer. A 200 with size -1 (no length) tries the range read, but a
  // 200 with any size, even 0, does not. Error statuses other than 405 and 501 end the query.
  const struct {
    int status;
    int32_t size;
    bool tries;
  } after_head[] = {
      {0, -1, true},   {405, -1, true}, {501, -1, true}, {200, -1, true},
      {200, 0, false}, {200, 5, false}, {404, -1, false}, {500, -1, false}, {403, -1, false},
  };
  for (const auto& c : after_head)
    EXPECT_EQ(SizeQueryTriesRangeRead(c.status, c.size), c.tries) << c.status << " " << c.size;
}

// Two copies under one partial name (re-uploaded an hour later and 2048
// bytes shorter): only the record beside the partial file tells them apart.
TEST(InetHttp, PartialIdentityRecord) {
  const char* a_date = "Wed, 21 Oct 2015 07:28:00 GMT";
  const char* b_date = "Wed, 21 Oct 2015 08:28:00 GMT";
  // The two copies collide: one hour later adds 1 << 11 = 2048 to the time half of the DOS value,
  // and 2048 fewer bytes take it off again. So both sums, and thus both names, are equal.
  ASSERT_EQ(PartialFileName("setup.exe", 100000, DosDateTime(2015, 10, 21, 7, 28, 0)),
            PartialFileName("setup.exe", 100000 - 2048, DosDateTime(2015, 10, 21, 8, 28, 0)));
  // a is the record of copy A; each case below changes one field at a time against it.
  const std::string a = PartialIdentityText(100000, a_date, "\"a\"");
  EXPECT_EQ(PartialIdentityFile("C:\\t\\setup.exe.123"), "C:\\t\\setup.exe.123.id");
  struct Case {
    const char* what;
    std::string record;
    uint32_t length;
    std::string date, etag;
    bool matches;
  } cases[] = {
      {"the same copy", a, 100000, a_date, "\"a\"", true},
      {"re-uploaded, shorter", a, 100000 - 2048, b_date, "\"a\"", false},
      {"same length, another date", a, 100000, b_date, "\"a\"", false},
      {"same length and date, another tag", a, 100000, a_date, "\"b\"", false},
      {"tag now missing", a, 100000, a_date, "", false},
      {"no record", "", 100000, a_date, "\"a\"", false},
      {"damaged record", a.substr(0, a.size() - 3), 100000, a_date, "\"a\"", false},
      {"no date: never resumed", PartialIdentityText(100000, "", ""), 100000, "", "", false},
      {"without a tag", PartialIdentityText(7, a_date, ""), 7, a_date, "", true},
      {"date in another case", a, 100000, "WED, 21 OCT 2015 07:28:00 GMT", "\"a\"", false},
      {"over-long record", a + std::string(2000, ' '), 100000, a_date, "\"a\"", false},
  };
  // The date and the ETag are compared exactly, case included. A record of a copy without a date
  // never matches, not even itself, and a cut or padded record fails.
  for (const auto& c : cases)
    EXPECT_EQ(PartialIdentityMatches(c.record, c.length, c.date, c.etag), c.matches) << c.what;

  // As with IsPartialFileOf, the name matches in any case and needs digits between the target name
  // and ".id".
  EXPECT_TRUE(IsPartialIdentityFileOf("setup.exe.500.id", "setup.exe"));
  EXPECT_TRUE(IsPartialIdentityFileOf("SETUP.EXE.500.ID", "setup.exe"));
  EXPECT_FALSE(IsPartialIdentityFileOf("setup.exe.500", "setup.exe"));
  EXPECT_FALSE(IsPartialIdentityFileOf("setup.exe.id", "setup.exe"));
  EXPECT_FALSE(IsPartialIdentityFileOf("setup.exe.50x.id", "setup.exe"));
  EXPECT_FALSE(IsPartialIdentityFileOf("other.exe.500.id", "setup.exe"));
}

TEST(InetHttp, ResumeFromAndHeaders) {
  // The resume offset is the partial size only when it lies strictly between 0 and the length and
  // the copy is dated. 1 << 33 exceeds any 32-bit length, so that download starts whole.
  struct Case {
    uint64_t partial;
    uint32_t length;
    bool dated;
    uint64_t expected;
  } cases[] = {
      {400, 1000, true, 400}, {999, 1000, true, 999}, {0, 1000, true, 0},     {1000, 1000, true, 0},
      {1001, 1000, true, 0},  {400, 1000, false, 0},  {1ull << 33, 1000, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DownloadResumeFrom(c.partial, c.length, c.dated), c.expected) << c.partial;

  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  // The date goes into If-Range exactly as the server sent it, after a Range from the offset to
  // the end.
  EXPECT_EQ(DownloadResumeHeaders(400, date),
            "Range: bytes=400-\r\nIf-Range: Wed, 21 Oct 2015 07:28:00 GMT\r\n");
  // No headers come back at offset 0, for an empty date, for a date carrying a line break that
  // would add a header, or for a 101-character date.
  EXPECT_EQ(DownloadResumeHeaders(0, date), "");
  EXPECT_EQ(DownloadResumeHeaders(400, ""), "");
  EXPECT_EQ(DownloadResumeHeaders(400, date + "\r\nX-Evil: 1"), "");
  EXPECT_EQ(DownloadResumeHeaders(400, std::string(101, 'a')), "");
}

TEST(InetHttp, JudgeResumeAnswer) {
  using A = ResumeAnswer;
  // Only a 206 for from-(length-1)/length with the same date appends, and a 200 replaces the file;
  // other answers are dropped and asked for again. When from is 0 nothing was asked, so even a 206
  // or a 404 is judged kWhole.
  struct Case {
    uint64_t from;
    uint32_t length;
    int status;
    const char* range;
    bool same_date;
    A expected;
  } cases[] = {
      {400, 1000, 206, "bytes 400-999/1000", true, A::kAppend},
      {999, 1000, 206, "bytes 999-999/1000", true, A::kAppend},
      {400, 1000, 206, "bytes 400-999/1000", false, A::kAskAgain},  // another copy's rest
      {400, 1000, 206, "bytes 401-999/1000", true, A::kAskAgain},
      {400, 1000, 206, "bytes 0-999/1000", true, A::kAskAgain},
      {400, 1000, 206, "bytes 400-998/1000", true, A::kAskAgain},  // not to the end
      {400, 1000, 206, "bytes 400-1000/1001", true, A::kAskAgain},
      {400, 1000, 206, "bytes 400-999/*", true, A::kAskAgain},
      {400, 1000, 206, "", true, A::kAskAgain},
      {400, 1000, 200, "", true, A::kWhole},  // ranges ignored or the copy changed
      {400, 1000, 200, "bytes 400-999/1000", false, A::kWhole},
      {400, 1000, 416, "bytes */1000", true, A::kAskAgain},
      {400, 1000, 404, "", true, A::kAskAgain},
      {400, 1000, 500, "", true, A::kAskAgain},
      {0, 1000, 206, "bytes 0-999/1000", true, A::kWhole},  // nothing asked: as it comes
      {0, 1000, 404, "", true, A::kWhole},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JudgeResumeAnswer(c.from, c.length, c.status, c.range, c.same_date), c.expected)
        << c.from << " " << c.status << " " << c.range << " " << c.same_date;
}

TEST(InetHttp, ErrorTexts) {
  EXPECT_EQ(InetErrorInitFailed(), "Unable to initialize \"WinINet.dll\"");
  EXPECT_EQ(InetErrorOpenFailed("http://h/f"), "Unable to open Internet Connection: http://h/f");
  EXPECT_EQ(InetErrorFileNotFound("http://h/f"), "http://h/f --- File Not Found !");
  EXPECT_EQ(InetErrorReadFailed("f.exe", ""), "f.exe --- Error downloading file");
  EXPECT_EQ(InetErrorReadFailed("f.exe", "timeout"), "f.exe --- Error downloading file (timeout)");
  EXPECT_EQ(InetErrorAborted(), "Download Aborted");
  // The detail gives the bytes received and the announced length, both in decimal.
  EXPECT_EQ(InetErrorIncomplete("f.exe", 600, 1000),
            "f.exe --- Error downloading file (received 600 of 1000 bytes)");
}

// A download into memory holds at most 4 MiB, announced or received.
TEST(InetHttp, MemoryDownloadCap) {
  // 4194304 is exactly 4 MiB and still fits. 0x100000000 + 100 would read as 100 if cut to 32
  // bits, and it must still fail.
  const struct {
    uint64_t bytes;
    bool fits;
  } cases[] = {
      {0, true},           {1, true},
      {4194303, true},     {4194304, true},
      {4194305, false},    {4000000000u, false},
      {0xFFFFFFFFu, false}, {0x100000000ull + 100, false},  // no 32-bit wrap lets it pass
  };
  for (const auto& c : cases) EXPECT_EQ(MemoryDownloadFits(c.bytes), c.fits) << c.bytes;
  EXPECT_EQ(kMaxMemoryDownload, 4194304u);
  EXPECT_EQ(InetErrorTooLarge("au.INFO"), "au.INFO --- File too large (more than 4 MiB)");
}

struct PageCase {
  const char* content;
  bool error_page;
};

TEST(InetHttp, HtmlErrorPageContent) {
  const std::string pad(982, ' ');  // + 18 characters of title = 1000
  // "<TITLE lang=en>" passes because only "<TITLE" must appear, but the "<HTML>" route needs the
  // bare tags in order. "</title><title>404</title>" fails because the first closing tag stands
  // before the first 404.
  const PageCase cases[] = {
      {"<html><head><title>Welcome</title></head></html>", true},
      {"<HTML><HEAD><TITLE>Welcome</TITLE>", true},
      {"<html>\n<head><title>x</title>", true},
      {"<title>404 Not Found</title>", true},
      {"<TITLE lang=en>Error 404</TITLE>", true},
      {"MZ binary 404 without a title", false},
      {"<title>Not Found</title> 404", false},   // 404 after the title
      {"<html><title>x</title><head>", false},   // head after the title
      {"<html lang=en><head><title>x</title>", false},  // "<HTML>" needs the bare tag
      // Each marker counts at its first occurrence, wherever later ones stand.
      {"<!--404--><title>404</title>", false},
      {"<title>x</title><title>404</title>", false},
      {"<title>404 <TITLE>x</title>", true},
      {"</title><title>404</title>", false},
      {"<head><html><head><title>x</title>", false},
      {"<html><head></title><title>x</title>", false},
      {"<html><title>x<head><title>y</title>", false},
      {"<title>404</title><!--404-->", true},
      {"<title>404", false},
      {"", false},
  };
  // An empty path means no file to read, so the content alone decides each case.
  for (const auto& c : cases) EXPECT_EQ(IsHtmlErrorPage("", c.content), c.error_page) << c.content;
  // Only the first 1000 characters count.
  EXPECT_TRUE(IsHtmlErrorPage("", pad + "<title>404</title>"));
  EXPECT_FALSE(IsHtmlErrorPage("", pad + " <title>404</title>"));
}

class TempFile {
 public:
  // Writes the bytes to a fresh file from mkstemp and keeps its path. The descriptor is closed
  // before any test reads the file, and the destructor removes it.
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/inet_http_test_XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      if (write(fd, bytes.data(), bytes.size()) < 0) path_.clear();
      close(fd);
    }
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that can be read decides instead of the content: a page file beats harmless content, and
// a binary file beats page-like content. A path that does not exist falls back to the content.
TEST(InetHttp, HtmlErrorPageFileWinsOverContent) {
  TempFile page("<html><head><title>Oops</title></head></html>");
  TempFile binary("MZ\x90\x00 plain data");
  EXPECT_TRUE(IsHtmlErrorPage(page.path(), "plain"));
  EXPECT_FALSE(IsHtmlErrorPage(binary.path(), "<title>404</title>"));
  // A missing file: the content decides.
  EXPECT_TRUE(IsHtmlErrorPage("/nonexistent/x.exe", "<title>404</title>"));
  // The file's first 1000 bytes only.
  TempFile late(std::string(1000, 'x') + "<title>404</title>");
  // 1000 filler bytes push the title past the first 1000 read from the file.
  EXPECT_FALSE(IsHtmlErrorPage(late.path(), ""));
}

TEST(InetHttp, DescribeDownloadFailure) {
  // msg starts as "old", so the test shows it overwritten with the default when the content is no
  // error page.
  std::string msg = "old";
  DescribeDownloadFailure("", "MZ data", "http://h/setup.exe", msg, "Bad Secret Token!");
  EXPECT_EQ(msg, "Bad Secret Token!");
  // The same output string is reused: error-page content replaces the default with the markup
  // text, which embeds the URL followed by a period.
  DescribeDownloadFailure("", "<title>404</title>", "http://h/setup.exe", msg, "Bad Secret Token!");
  EXPECT_EQ(msg,
            "<B>404 File Not Found...</B><P><P>URL:  http://h/setup.exe.<P><P>Please make sure the "
            "file is available and access is allowed to this file.");
}

}  // namespace
