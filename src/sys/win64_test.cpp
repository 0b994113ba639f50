/*
 * Table tests for the portable version code. They cover normalising texts, clamping absurd widths
 * and part counts, and formatting fixed file versions. They also cover when product versions are
 * normalised, when the kernel version replaces the query, the release naming table with its edge
 * rows, and the Windows 8 test.
 */
#include "sys/win64.h"

#include <gtest/gtest.h>

namespace {

using win64::OsVersionRecord;

TEST(Win64Version, Normalize) {
  struct Case {
    const char* text;
    int width, parts;
    const char* expected;
  };
  // Cases cover padding, the never-cut rule, commas, stray letters, an empty field ("1..3" gives a
  // 0 in the middle), leading zeros dropped before padding, empty text, zero parts and more than
  // four parts.
  const Case cases[] = {
      {"5.1.260.0", 1, 3, "5.1.260"},
      {"1.2", 2, 4, "01.02.00.00"},
      {"1.2.3.4", 3, 2, "001.002"},
      {"2, 0, 0, 1", 1, 3, "2.0.0"},
      {"4.3.1.120", 2, 4, "04.03.01.120"},  // never cut
      {"v1.2 beta", 1, 2, "1.2"},
      {"1..3", 1, 3, "1.0.3"},
      {"007.1", 1, 2, "7.1"},
      {"", 1, 2, "0.0"},
      {"1.2.3", 1, 0, ""},
      {"9.8.7.6.5", 1, 5, "9.8.7.6.5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NormalizeVersion(c.text, c.width, c.parts), c.expected)
        << c.text << " w" << c.width << " p" << c.parts;
}

TEST(Win64Version, AbsurdWidthAndPartsAreBounded) {
  // The worst case after clamping is 32 numbers of 32 digits plus 31 dots, 1055 characters, within
  // 32 * 33. Negative parts clamp to 0 and give empty.
  EXPECT_LE(NormalizeVersion("1.2", 1 << 30, 1 << 30).size(), 32u * 33u);
  EXPECT_EQ(NormalizeVersion("1.2", -5, -1), "");
}

TEST(Win64Version, FileVersionFormat) {
  struct Case {
    uint32_t ms, ls;
    int width, parts;
    const char* expected;
  };
  // Width 0 with four parts skips normalising just as width 1 does; 0x00040003 and 0x00010078 give
  // 4.3.1.120.
  const Case cases[] = {
      {0x00010000, 0x00000001, 1, 4, "1.0.0.1"},
      {0x00010002, 0x00030004, 3, 2, "001.002"},
      {0x00050001, 0x01040000, 1, 3, "5.1.260"},
      {0xFFFFFFFF, 0xFFFFFFFF, 1, 4, "65535.65535.65535.65535"},
      {0x00040003, 0x00010078, 0, 4, "4.3.1.120"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(win64::FormatFileVersion(c.ms, c.ls, c.width, c.parts), c.expected);
}

TEST(Win64Version, ProductVersionIsOnlyNormalisedWhenAsked) {
  // Width 1 with four parts is not normalised, so the spaces after commas survive. With three
  // parts, normalising keeps only the digits.
  EXPECT_EQ(win64::ProductVersionText("2, 0, 0, 1", 1, 4), "2. 0. 0. 1");
  EXPECT_EQ(win64::ProductVersionText("2, 0, 0, 1", 1, 3), "2.0.0");
  // Width 2 pads the single digits but keeps 19041 whole.
  EXPECT_EQ(win64::ProductVersionText("10.0.19041.1", 2, 4), "10.00.19041.01");
  // Empty text with no normalising comes back empty.
  EXPECT_EQ(win64::ProductVersionText("", 1, 4), "");
}

TEST(Win64Os, KernelVersionReplacesHeldBackQuery) {
  struct Case {
    uint32_t major, minor;
    bool needs;
  };
  // Only major at least 6 together with minor at least 3 needs the kernel version; 10.0 and 6.2 do
  // not.
  const Case need_cases[] = {{6, 3, true}, {6, 4, true}, {6, 2, false}, {5, 3, false}, {10, 0, false}};
  for (const Case& c : need_cases) {
    OsVersionRecord r;
    r.major = c.major;
    r.minor = c.minor;
    EXPECT_EQ(win64::NeedsKernelVersion(r), c.needs) << c.major << "." << c.minor;
  }
  struct Kernel {
    const char* text;
    uint32_t major, minor, build;
  };
  // Fields may be comma-separated with spaces, and missing fields read 0. An overflowing field
  // becomes 0 while later fields still read.
  const Kernel kernels[] = {
      {"10.0.19041.1", 10, 0, 19041}, {"10, 0, 22621, 2506", 10, 0, 22621}, {"6.3", 6, 3, 0},
      {"", 0, 0, 0},                  {"99999999999.1.2", 0, 1, 2},
  };
  for (const Kernel& k : kernels) {
    OsVersionRecord r;
    r.major = 6;
    r.minor = 3;
    r.build = 9600;
    r.platform = 2;
    r.service_pack = "x";
    OsVersionRecord out = win64::ApplyKernelVersion(r, k.text);
    EXPECT_EQ(out.major, k.major) << k.text;
    EXPECT_EQ(out.minor, k.minor) << k.text;
    EXPECT_EQ(out.build, k.build) << k.text;
    // Only major, minor and build change; platform and service pack pass through untouched.
    EXPECT_EQ(out.platform, 2u);
    EXPECT_EQ(out.service_pack, "x");
  }
}

TEST(Win64Os, NamingTable) {
  struct Case {
    uint32_t platform, major, minor, build;
    bool is64, server;
    const char* version;
    const char* name;
    uint32_t code;
  };
  // Every row gets the service pack "  Service Pack 3 " and must get it back trimmed, whatever the
  // platform.
  const Case cases[] = {
      {0, 3, 1, 0, false, false, "3.1", "32S", 0},
      {1, 4, 0, 950, false, false, "4.0", "95", 1},
      {1, 4, 10, 1998, false, false, "4.10", "98", 2},
      {1, 4, 10, 3000, false, false, "4.90", "ME", 4},  // ME reporting 4.10
      {1, 4, 90, 3000, false, false, "4.90", "ME", 4},
      {1, 5, 0, 0, false, false, "5.0", "9x", 1},
      {2, 4, 0, 1381, false, false, "4.0", "NT", 8},
      {2, 5, 0, 2195, false, true, "5.0", "2000", 16},
      {2, 5, 1, 2600, false, false, "5.1", "XP", 32},
      {2, 5, 2, 3790, false, false, "5.2", "2003", 64},
      {2, 5, 2, 3790, true, false, "5.2", "XP.64", 256},
      {2, 5, 2, 3790, true, true, "5.2", "XP.64", 256},  // no server name for 5.2
      {2, 6, 0, 6002, false, false, "6.0", "Vista", 128},
      {2, 6, 0, 6002, true, false, "6.0", "Vista.64", 512},
      {2, 6, 0, 6002, true, true, "6.0", "2008.64", 8192},
      {2, 6, 0, 6002, false, true, "6.0", "2008", 4096},
      {2, 6, 1, 7601, false, false, "6.1", "7", 1024},
      {2, 6, 1, 7601, true, false, "6.1", "7.64", 2048},
      {2, 6, 1, 7601, true, true, "6.1", "2008R2.64", 16384},
      {2, 6, 1, 7601, false, true, "6.1", "7", 1024},  // 32-bit 2008 R2 reads "7"
      {2, 6, 2, 9200, false, false, "6.2", "8", 32768},
      {2, 6, 2, 9200, true, false, "6.2", "8.64", 65536},
      {2, 6, 2, 9200, true, true, "6.2", "2012.64", 131072},
      {2, 6, 3, 9600, false, false, "6.3", "8.1", 262144},
      {2, 6, 3, 9600, true, false, "6.3", "8.1.64", 524288},
      {2, 6, 3, 9600, true, true, "6.3", "2012R2.64", 1048576},
      {2, 10, 0, 19041, false, false, "10.0", "10", 2097152},
      {2, 10, 0, 19041, true, false, "10.0", "10.64", 4194304},
      {2, 10, 0, 20348, true, true, "10.0", "10.64", 4194304},  // server 10 reads like desktop
      {2, 6, 10, 1, false, false, "6.10", "NTx", 8},  // exact text, 6.10 is not 6.1
      {2, 11, 0, 1, true, true, "11.0", "NTx", 8},
  };
  // Each row checks version text, name, code and build against the naming table.
  for (const Case& c : cases) {
    OsVersionRecord r;
    r.platform = c.platform;
    r.major = c.major;
    r.minor = c.minor;
    r.build = c.build;
    r.service_pack = "  Service Pack 3 ";
    win64::OsIdentity id = win64::IdentifyOsFrom(r, c.is64, c.server);
    EXPECT_EQ(id.version, c.version) << c.name;
    EXPECT_EQ(id.name, c.name) << c.version;
    EXPECT_EQ(id.code, c.code) << c.name;
    EXPECT_EQ(id.build, c.build);
    EXPECT_EQ(id.service_pack, "Service Pack 3");
  }
}

TEST(Win64Os, Windows8OrLater) {
  struct Case {
    uint32_t platform, major, minor;
    bool expected;
  };
  // 6.10 is false because its minor starts with the digit 1, while 6.25 is true. Platform 1 is
  // false even at 10.0.
  const Case cases[] = {
      {2, 6, 2, true},  {2, 6, 3, true},   {2, 10, 0, true}, {2, 6, 1, false},
      {2, 6, 10, false}, {2, 6, 25, true}, {2, 5, 9, false}, {1, 10, 0, false},
  };
  for (const Case& c : cases) {
    OsVersionRecord r;
    r.platform = c.platform;
    r.major = c.major;
    r.minor = c.minor;
    EXPECT_EQ(win64::IsWindows8OrLaterFrom(r), c.expected)
        << c.platform << ":" << c.major << "." << c.minor;
  }
}

}  // namespace
