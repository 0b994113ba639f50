/*
 * Table-driven tests of the Windows-free functions: each case gives one input and checks the whole
 * output. The scramble tests pin the mask arithmetic at positions past 256 and round-trip every
 * allowed key. The IniValueStillHolds table walks the slack boundary one tick at a time.
 */
#include "sys/inireg.h"

#include <gtest/gtest.h>

namespace {

using inireg::RegRoot;

TEST(SplitRegistryPath, Table) {
  struct Case {
    const char* path;
    RegRoot root;
    const char* subkey;
  } cases[] = {
      {"HKEY_CURRENT_USER\\Software\\Delvanor\\Tarsen\\SpanDisk", RegRoot::kCurrentUser,
       "Software\\Delvanor\\Tarsen\\SpanDisk"},
      {"hklm\\Software\\X", RegRoot::kLocalMachine, "Software\\X"},
      {"Software\\X", RegRoot::kCurrentUser, "Software\\X"},
      {"HKLM", RegRoot::kLocalMachine, ""},
      {"  HKCR\\.txt  ", RegRoot::kClassesRoot, ".txt"},
      {"HKEY_USERS\\.DEFAULT", RegRoot::kUsers, ".DEFAULT"},
      {"HKU\\S-1", RegRoot::kUsers, "S-1"},
      {"HKEY_CURRENT_CONFIG\\System", RegRoot::kCurrentConfig, "System"},
      {"HKCC", RegRoot::kCurrentConfig, ""},
      {"HKEY_DYN_DATA\\PerfStats", RegRoot::kDynData, "PerfStats"},
      {"hkdd", RegRoot::kDynData, ""},
      {"HKEY_local_machine\\A\\B", RegRoot::kLocalMachine, "A\\B"},
      {"HKXX\\Software", RegRoot::kCurrentUser, "Software"},  // unknown root
      {"HKXX", RegRoot::kCurrentUser, ""},
      {"", RegRoot::kCurrentUser, ""},
      {"HK", RegRoot::kCurrentUser, ""},
  };
  for (const Case& c : cases) {
    // Both outputs start with values no case expects to keep, so a case passes only if
    // SplitRegistryPath writes both root and subkey.
    RegRoot root = RegRoot::kDynData;
    std::string subkey = "junk";
    inireg::SplitRegistryPath(c.path, &root, &subkey);
    EXPECT_EQ(root, c.root) << c.path;
    EXPECT_EQ(subkey, c.subkey) << c.path;
  }
}

// DWORD cases read the 4 bytes little-endian; the 3-byte DWORD shows that the type alone does not
// pick the numeric form.
TEST(RegistryValueText, Table) {
  using std::string;
  struct Case {
    uint32_t type;
    string data;
    string text;
  } cases[] = {
      {inireg::kRegDword, string("\xff\xff\xff\xff", 4), "4294967295"},
      {inireg::kRegDword, string("\x01\x02\x00\x00", 4), "513"},
      {inireg::kRegDword, string("\x00\x00\x00\x00", 4), "0"},
      {inireg::kRegDword, string("12\0", 3), "12"},  // not 4 bytes: plain text
      {inireg::kRegMultiSz, string("a\0b\0\0", 5), "a<0>b"},
      {inireg::kRegMultiSz, string("one\0\0two\0\0", 10), "one<0><0>two"},
      {inireg::kRegMultiSz, string("a\0", 2), "a"},  // 2 bytes: up to the NUL
      {inireg::kRegMultiSz, string("ab", 2), "ab"},
      {inireg::kRegMultiSz, string("abc", 3), "abc"},  // unterminated
      {1 /* REG_SZ */, string("text\0junk", 9), "text"},
      {1, string("no terminator"), "no terminator"},
      {3 /* REG_BINARY */, string("\x41\x42\x00\x43", 4), "AB"},
      {2 /* REG_EXPAND_SZ */, string("%TEMP%\0", 7), "%TEMP%"},
      {1, string(), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inireg::RegistryValueText(c.type, c.data), c.text) << c.type << " " << c.text;
}

TEST(ParseIniInt, Table) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-17", true, -17},
      {"+5", true, 5},
      {"  12  ", true, 12},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"12abc", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"1 2", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    // 777 is a sentinel: on failure the value must be left untouched, which the second check
    // asserts.
    int64_t v = 777;
    EXPECT_EQ(inireg::ParseIniInt(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 777) << c.text;
  }
}

// Expected plain texts come from applying the masks by hand, so these cases pin the format
// independently of ScrambleValue.
TEST(UnscrambleValue, KnownValues) {
  // Worked by hand: byte 1 XOR (1 + K), byte 2 XOR ((2 - K) mod 256), ...
  EXPECT_EQ(inireg::UnscrambleValue(std::string("Scrambled=01!c\xA3")), "AB");
  EXPECT_EQ(inireg::UnscrambleValue(std::string("Scrambled=01z3\xE1\\")), "Hi!");
}

TEST(UnscrambleValue, EdgeCases) {
  EXPECT_EQ(inireg::UnscrambleValue(""), "");
  EXPECT_EQ(inireg::UnscrambleValue("plain text"), "plain text");
  EXPECT_EQ(inireg::UnscrambleValue("scrambled=01!c"), "scrambled=01!c");  // marker is exact
  // A prefix shorter than the 12-character marker is not the marker, so the text comes back
  // unchanged.
  EXPECT_EQ(inireg::UnscrambleValue("Scrambled=0"), "Scrambled=0");
  EXPECT_EQ(inireg::UnscrambleValue("Scrambled=01A"), "");  // key, nothing else
  EXPECT_EQ(inireg::UnscrambleValue("Scrambled=01"), "");   // marker alone
  // A leading blank is not trimmed, so the marker is not at byte 0 and nothing is unscrambled.
  EXPECT_EQ(inireg::UnscrambleValue(" Scrambled=01Ax"), " Scrambled=01Ax");
}

TEST(ScrambleValue, PositionsWrapAt256) {
  // An all-zero plain text makes each body byte equal its mask, so the body shows the masks
  // directly; 300 bytes reach positions past 256.
  const std::string s = inireg::ScrambleValue(std::string(300, '\0'), '!');
  // 12 marker characters, 1 key character and 300 scrambled bytes.
  ASSERT_EQ(s.size(), 12u + 1 + 300);
  EXPECT_EQ(s.substr(0, 13), "Scrambled=01!");
  const std::string body = s.substr(13);
  EXPECT_EQ(static_cast<unsigned char>(body[0]), 34);         // i = 1: 1 + 33
  EXPECT_EQ(static_cast<unsigned char>(body[1]), 225);        // i = 2: 2 - 33 + 256
  EXPECT_EQ(static_cast<unsigned char>(body[254]), 32);       // i = 255: 288 - 256
  EXPECT_EQ(static_cast<unsigned char>(body[299]), 11);       // i = 300: 267 - 256
}

TEST(ScrambleValue, RoundTripEveryKey) {
  std::string plain;
  // 700 bytes take positions through two full wraps of 256, and the stride of 37 spreads the plain
  // values over the byte range.
  for (int i = 0; i < 700; ++i) plain += static_cast<char>((i * 37 + 11) & 0xFF);
  for (int k = inireg::kScrambleKeyFirst; k <= inireg::kScrambleKeyLast; ++k) {
    const std::string s = inireg::ScrambleValue(plain, static_cast<char>(k));
    ASSERT_EQ(s.size(), plain.size() + 13) << k;
    // Shows that the scramble changes the body for every key.
    EXPECT_NE(s.substr(13), plain) << k;
    EXPECT_EQ(inireg::UnscrambleValue(s), plain) << k;
  }
  // An empty plain text scrambles to the marker plus key alone, which unscrambles back to "".
  EXPECT_EQ(inireg::UnscrambleValue(inireg::ScrambleValue("", 'Q')), "");
}

TEST(ScrambleValue, KeyOutsideRangeRefused) {
  // ' ' (32) and '{' (123) sit just outside 33..122 on each side, while '!' and 'z' are its two
  // ends inside.
  EXPECT_EQ(inireg::ScrambleValue("x", ' '), "");
  EXPECT_EQ(inireg::ScrambleValue("x", '{'), "");
  EXPECT_EQ(inireg::ScrambleValue("x", '\0'), "");
  EXPECT_NE(inireg::ScrambleValue("x", '!'), "");
  EXPECT_NE(inireg::ScrambleValue("x", 'z'), "");
}

TEST(IniValueStillHolds, Table) {
  const int64_t t = 130000000000000000LL;  // some write time
  const int64_t slack = inireg::kIniStampSlack;
  const inireg::IniFileStamp file{true, 120, t};
  // A default stamp has exists false and zero size and time.
  const inireg::IniFileStamp missing{};
  struct Case {
    const char* what;
    inireg::IniFileStamp cached;
    int64_t read_time;
    inireg::IniFileStamp now;
    bool holds;
  } cases[] = {
      {"unchanged, written long before the read", file, t + 10 * slack, file, true},
      {"missing then and now", missing, t, missing, true},
      {"grown", file, t + 10 * slack, {true, 121, t}, false},
      {"same size, written again", file, t + 10 * slack, {true, 120, t + 1}, false},
      {"same size, write time moved back", file, t + 10 * slack, {true, 120, t - 1}, false},
      {"deleted", file, t + 10 * slack, missing, false},
      {"created", missing, t, file, false},
      // A same-size write in the same clock step would keep the stamp.
      {"written just before the read", file, t + slack, file, false},
      {"written within the slack", file, t + slack / 2, file, false},
      {"written after the read began", file, t - 1, file, false},
      {"written just outside the slack", file, t + slack + 1, file, true},
  };
  // Expected results follow the strict test write_time < read_time - slack: a read at t + slack
  // gives t < t, false, and one at t + slack + 1 gives true.
  for (const Case& c : cases)
    EXPECT_EQ(inireg::IniValueStillHolds(c.cached, c.read_time, c.now), c.holds) << c.what;
}

}  // namespace
