/*
 * Table-driven checks of the command-line switch functions. Most tables build the line as the
 * quoted kExe followed by the case's arguments, so each case also passes the program-name cutting
 * in ArgumentText. The cases pin down case-insensitive names, blanks before "=", quote stripping,
 * the first occurrence winning, longer names counting as other switches, number parsing limits and
 * the removal of switches from a line.
 */
#include "sys/switches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A path with blanks, so lines carry it quoted, and its file name "setup.exe" is what ArgumentText
// looks for.
const char kExe[] = "C:\\Program Files\\My App\\setup.exe";

TEST(SwitchesTest, ArgumentText) {
  struct Case {
    std::string line;
    std::string exe;
    std::string want;
  };
  // Traced: a quoted line finds "setup.exe" plus a quote and keeps what follows; an unquoted one
  // finds the bare name; "setup /a" holds neither nor the full path, so nothing is cut; with an
  // empty exe path nothing is searched for.
  const Case cases[] = {
      {"\"C:\\Program Files\\My App\\setup.exe\" /hide /x=1", kExe, "/hide /x=1"},
      {"\"C:\\Program Files\\My App\\setup.exe\"", kExe, ""},
      {"\"C:\\Program Files\\My App\\setup.exe\"   ", kExe, ""},
      {"C:\\Apps\\setup.exe /hide", kExe, "/hide"},            // unquoted, other folder
      {"setup.exe   /a  ", kExe, "/a"},                       // name only
      {"SETUP.EXE /a", kExe, "/a"},                           // case ignored
      {"\"SETUP.EXE\" /a", kExe, "/a"},
      {"setup /a", kExe, "setup /a"},                         // name absent: nothing cut
      {"C:\\PROGRA~1\\MYAPP~1\\SETUP~1.EXE /a", kExe, "C:\\PROGRA~1\\MYAPP~1\\SETUP~1.EXE /a"},
      {"setup.exe x", kExe, ""},                              // a lone character is no argument
      {"setup.exe xy", kExe, "xy"},
      {"", kExe, ""},
      {"\"C:\\x\\setup.exe\" /OriginExe=\"C:\\y\\setup.exe\"", kExe, "/OriginExe=\"C:\\y\\setup.exe\""},
      {"run /a", "", "run /a"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentText(c.line, c.exe), c.want) << c.line;
}

TEST(SwitchesTest, SwitchText) {
  struct Case {
    std::string args;  // after the quoted exe name
    std::string name;
    std::string want;
  };
  // Quotes are stripped before the search, so "D:\a /b\s.exe" loses its quotes and the value ends
  // at " /b", giving "D:\a". In "/TRANSIENTx=abc" the text after the name is "x", not "=", so the
  // search goes on to the next occurrence.
  const Case cases[] = {
      {"/SpanDiskFName1=D:\\Disk One\\setup.exe /hide", "/SpanDiskFName1=", "D:\\Disk One\\setup.exe"},
      {"/SpanDiskFName1=\"D:\\My Disk\\s.exe\" /hide", "/SpanDiskFName1=", "D:\\My Disk\\s.exe"},
      {"/hide /SpanDiskFName1=\"D:\\a /b\\s.exe\" /x", "/SpanDiskFName1=", "D:\\a"},  // quotes go first
      {"/OriginExe=C:\\a.exe", "/originexe=", "C:\\a.exe"},    // case ignored
      {"/OriginExe =C:\\a.exe", "/OriginExe=", "C:\\a.exe"},   // blank before "="
      {"/OriginExe   =  C:\\a.exe  ", "/OriginExe=", "C:\\a.exe"},
      {"/_ZZ=99 /_ZZ=1", "/_ZZ=", "99"},                       // first occurrence wins
      {"/TRANSIENTx=abc /TRANSIENT=def", "/TRANSIENT=", "def"},  // longer name is another switch
      {"/TRANSIENT=def /TRANSIENTx=abc", "/TRANSIENTx=", "abc"},
      {"/SpanDiskFName10=x", "/SpanDiskFName1=", "<def>"},
      {"/DELAY=", "/DELAY=", ""},                              // present, empty value
      {"/DELAY= /hide", "/DELAY=", ""},
      {"/hide", "/DELAY=", "<def>"},
      {"", "/DELAY=", "<def>"},
      {"x/DELAY=5", "/DELAY=", "<def>"},                      // needs a blank before "/"
      {"/WM_MSG=1234:5678", "WM_MSG", "1234:5678"},            // name without "/" and "="
      {"/url=http://host/a", "/url=", "http://host/a"},
  };
  for (const auto& c : cases) {
    // The program name comes first, quoted, as in a real launch line.
    const std::string line = std::string("\"") + kExe + "\" " + c.args;
    EXPECT_EQ(SwitchText(line, kExe, c.name, "<def>"), c.want) << c.args << " ? " << c.name;
  }
}

TEST(SwitchesTest, SwitchNumber) {
  struct Case {
    std::string args;
    int64_t def;
    int64_t want;
  };
  // Numbers come through SwitchText, so quotes and a trailing " /x" are gone before parsing.
  // 9223372036854775808 exceeds the positive limit 2^63-1 and falls back to def; 17 hex digits
  // make the text 18 characters, over the 17 allowed; def 0 tells the wrapped -1 from the
  // fallback.
  const Case cases[] = {
      {"/STOP=5", -1, 5},
      {"/STOP=$1F", -1, 31},
      {"/STOP=$1f", -1, 31},
      {"/STOP=-3", -1, -3},
      {"/STOP=+3", -1, 3},
      {"/STOP= 7 /x", -1, 7},
      {"/STOP=\"12\"", -1, 12},
      {"/STOP=9223372036854775807", -1, INT64_MAX},
      {"/STOP=-9223372036854775808", -1, INT64_MIN},
      {"/STOP=9223372036854775808", -1, -1},    // overflow
      {"/STOP=4294967296", -1, 4294967296LL},   // 64-bit, callers take the low half
      {"/STOP=$FFFFFFFFFFFFFFFF", 0, -1},
      {"/STOP=$10000000000000000", 0, 0},       // more than 16 hex digits
      {"/STOP=", -1, -1},
      {"/STOP=$", -1, -1},
      {"/STOP=12abc", -1, -1},
      {"/STOP=0x1F", -1, -1},
      {"/STOP=1 2", -1, -1},
      {"/STOP=$1G", -1, -1},
      {"/STOP=-", -1, -1},
      {"/hide", 42, 42},
      {"", 1, 1},
  };
  for (const auto& c : cases) {
    const std::string line = std::string("\"") + kExe + "\" " + c.args;
    EXPECT_EQ(SwitchNumber(line, kExe, "/STOP=", c.def), c.want) << c.args;
  }
}

TEST(SwitchesTest, SwitchPresent) {
  struct Case {
    std::string args;
    bool want;
  };
  // The test is for "/hide " inside the arguments plus a trailing blank: "/hide=1 " and "/hidex "
  // do not contain it, while "/x=/hide " does even though it sits in a value.
  const Case cases[] = {
      {"/hide", true},
      {"/HIDE", true},
      {"/x=1 /hide /y=2", true},
      {"/hidex", false},
      {"/hide=1", false},
      {"/hideme /x", false},
      {"", false},
      {"/x=/hide", true},  // the flag rule looks for the name plus a blank anywhere
      {"/x= /hide ", true},
  };
  for (const auto& c : cases) {
    const std::string line = std::string("\"") + kExe + "\" " + c.args;
    EXPECT_EQ(SwitchPresent(line, kExe, "/hide"), c.want) << c.args;
    // A name without "/" gets one put in front, so both spellings must agree.
    EXPECT_EQ(SwitchPresent(line, kExe, "hide"), c.want) << c.args;
  }
  // The program's own name ending in the switch text does not count.
  EXPECT_FALSE(SwitchPresent("\"C:\\x\\a /hide.exe\"", "C:\\x\\a /hide.exe", "/hide"));
}

TEST(SwitchesTest, NoArgumentsReadsDefaults) {
  // Only the program name, so every reader returns its default.
  const std::string line = std::string("\"") + kExe + "\"";
  EXPECT_EQ(ArgumentText(line, kExe), "");
  EXPECT_EQ(SwitchText(line, kExe, "/SpanDiskFName1=", "d"), "d");
  EXPECT_EQ(SwitchNumber(line, kExe, "/SpanCdLvl=", 1), 1);
  EXPECT_FALSE(SwitchPresent(line, kExe, "/hide"));
}

TEST(SwitchesTest, ParseSwitchNumber) {
  int64_t v = 0;
  // Blanks are trimmed first, then "$ff" reads as 255; "$-1" fails because "-" is no hex digit.
  EXPECT_TRUE(ParseSwitchNumber(" $ff ", &v));
  EXPECT_EQ(v, 255);
  EXPECT_FALSE(ParseSwitchNumber("", &v));
  EXPECT_FALSE(ParseSwitchNumber("$-1", &v));
}

TEST(SwitchesTest, RemoveSwitch) {
  struct Case {
    std::string line;
    std::string name;
    std::string want;
  };
  // The cut runs from the switch's "/" to the next "/", so the blank before the switch stays
  // ("a.exe /x " at the line end) and the blanks after it go. A value holding a blank, such as
  // "D:\a b\s.exe", is removed whole as long as it holds no "/". A name of only "=" trims to
  // nothing and leaves the line as it is. "/hidden" is kept because the character after "/hide" is
  // not a blank.
  const Case cases[] = {
      {"a.exe /SpanCdLvl=2 /x", "/SpanCdLvl=", "a.exe /x"},
      {"a.exe /x /SpanCdLvl=2", "/SpanCdLvl=", "a.exe /x "},
      {"a.exe /SpanCdLvl=2   /SpanDiskFName1=D:\\a b\\s.exe /hide", "/SpanCdLvl=", "a.exe /SpanDiskFName1=D:\\a b\\s.exe /hide"},
      {"a.exe /SpanDiskFName1=D:\\a b\\s.exe /hide", "/SpanDiskFName1=", "a.exe /hide"},
      // Any letter case, as the reader sees it.
      {"a.exe /spancdlvl=1 /x", "/SpanCdLvl=", "a.exe /x"},
      {"a.exe /SPANCDLVL=1", "/SpanCdLvl=", "a.exe "},
      {"a.exe /spandiskfname1=\"D:\\s.exe.001\" /q", "/SpanDiskFName1=", "a.exe /q"},
      {"a.exe /SpanDiskFname1=x /q", "/SpanDiskFName1=", "a.exe /q"},
      // A blank before "=" is tolerated by the reader, so here too.
      {"a.exe /SpanCdLvl =1 /x", "/SpanCdLvl=", "a.exe /x"},
      // A longer switch that begins with the name is another switch.
      {"a.exe /SpanCdLvlX=1 /x", "/SpanCdLvl=", "a.exe /SpanCdLvlX=1 /x"},
      {"a.exe /SpanCdLvlX=1 /spancdlvl=3", "/SpanCdLvl=", "a.exe /SpanCdLvlX=1 "},
      {"a.exe /SpanCdLvl=1 /SpanCdLvl=2", "/SpanCdLvl=", "a.exe /SpanCdLvl=2"},  // first only
      {"a.exe /x", "/SpanCdLvl=", "a.exe /x"},
      {"a.exe /x", "", "a.exe /x"},
      {"a.exe /x", "=", "a.exe /x"},
      // A flag switch ends at a blank.
      {"a.exe /HIDE /x", "/hide", "a.exe /x"},
      {"a.exe /hidden /x", "/hide", "a.exe /hidden /x"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveSwitch(c.line, c.name), c.want) << c.line;
}

TEST(SwitchesTest, RemoveSwitchEverywhere) {
  struct Case {
    std::string line;
    std::string want;
  };
  // No blank is needed between occurrences: each pass cuts up to the next "/", so three passes
  // empty the third line. The "/SPANCDLVL =2" case shows a blank before "=" is removed too.
  const Case cases[] = {
      {"a.exe /SpanCdLvl=1 /spancdlvl=1 /x /SPANCDLVL =2", "a.exe /x "},
      {"a.exe /x", "a.exe /x"},
      {"/SpanCdLvl=1/SpanCdLvl=1/SpanCdLvl=1", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoveSwitchEverywhere(c.line, "/SpanCdLvl="), c.want) << c.line;
}

TEST(SwitchesTest, QuoteProgramPath) {
  struct Case {
    std::string path;
    std::string want;
  };
  // Only a blank or a tab triggers quoting, so an empty path stays empty and a leading blank is
  // quoted; a path already in quotes is returned as it is.
  const Case cases[] = {
      // Without a blank: byte for byte as before.
      {"C:\\Temp\\SETUP_1\\engine.exe", "C:\\Temp\\SETUP_1\\engine.exe"},
      {"", ""},
      {"C:\\Users\\John Doe\\Temp\\SETUP_1\\engine.exe",
       "\"C:\\Users\\John Doe\\Temp\\SETUP_1\\engine.exe\""},
      {"C:\\a\tb\\x.exe", "\"C:\\a\tb\\x.exe\""},
      {" lead.exe", "\" lead.exe\""},
      // Already quoted: left alone.
      {"\"C:\\a b\\x.exe\"", "\"C:\\a b\\x.exe\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteProgramPath(c.path), c.want) << c.path;
}

}  // namespace
