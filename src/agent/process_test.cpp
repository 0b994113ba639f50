/*
 * Table-driven checks of the platform-free process rules: each test loops over cases and prints
 * the input on failure. They pin down the edge cases the matching depends on: blanks and sentinels
 * never match, a tasklist header or an id of 0 is never an answer, name list items split at their
 * last '=', and waits survive tick wrap-around.
 */
#include "agent/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using process::Candidate;
using process::NamedPid;
using process::Wanted;

TEST(Process, PreparePath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Prod\\prod.exe", "C:\\Prod\\prod.exe"},
      {"  \"C:\\Program Files\\Prod\\prod.exe\"  ", "C:\\Program Files\\Prod\\prod.exe"},
      {"\"\"", ""},
      {"\"a\"\"", "a\""},          // one pair only
      {"\"C:\\a.exe", "\"C:\\a.exe"},  // unbalanced: kept
      {"   ", ""},
      {"\"", "\""},
  };
  // One quote character comes back unchanged, while "\"\"" loses its pair and becomes empty.
  for (const Case& c : cases) EXPECT_EQ(process::PreparePath(c.in), c.out) << c.in;
}

TEST(Process, NamesMatch) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"prod.exe", "PROD.EXE", true},
      {"  prod.exe ", "Prod.Exe", true},
      {"C:\\Prod\\prod.exe", "c:\\prod\\PROD.exe", true},
      {"prod.exe", "prod.ex", false},
      {"prod.exe", "prod.exe ", true},
      {"", "", false},            // blank matches nothing
      {"   ", "   ", false},
      {"*X*", "*X*", false},      // sentinels never match, not even each other
      {"*XX*", "*XX*", false},
      {"*", "prod.exe", false},
      {"p?od.exe", "prod.exe", false},
      {"\xE4.exe", "\xC4.exe", false},  // only ASCII letters fold
  };
  // "prod.exe" against "prod.exe " matches because both sides are trimmed before the length check.
  for (const Case& c : cases)
    EXPECT_EQ(process::NamesMatch(c.a, c.b), c.match) << "'" << c.a << "' vs '" << c.b << "'";
}

// prod_elsewhere fails against full because its file name is compared with the whole wanted path
// and the short forms differ; bare_name passes with full paths only because its full_path is the
// bare name itself.
TEST(Process, CandidateMatches) {
  const Candidate prod_elsewhere{"D:\\Other\\PROD.EXE", "PROD.EXE", "D:\\Other\\PROD.EXE"};
  const Candidate prod_here{"C:\\Program Files\\Prod\\prod.exe", "prod.exe",
                            "C:\\PROGRA~1\\Prod\\prod.exe"};
  const Candidate bare_name{"prod.exe", "prod.exe", ""};  // NT list: file name only
  const Candidate other{"C:\\x\\other.exe", "other.exe", "C:\\x\\other.exe"};
  // by_short matches prod_here only through the short forms, which are equal after upper-casing.
  const Wanted full{"C:\\Program Files\\Prod\\prod.exe", "C:\\PROGRA~1\\Prod\\prod.exe"};
  const Wanted by_short{"c:\\progra~1\\prod\\PROD.EXE", "C:\\PROGRA~1\\Prod\\prod.exe"};
  // no_file has no short form, so the wanted side becomes "*XX*"; bare_name's empty short form is
  // refused as well.
  const Wanted no_file{"C:\\Gone\\prod.exe", ""};
  const Wanted name_only{"prod.exe", ""};
  const Wanted blank{"", ""};
  struct Case {
    const char* what;
    Candidate c;
    Wanted w;
    bool full_only;
    bool match;
  } cases[] = {
      {"same full path", prod_here, full, true, true},
      {"other folder, file name allowed", prod_elsewhere, full, false, false},
      {"file name against a file name", prod_elsewhere, name_only, false, true},
      {"file name refused when full paths only", prod_elsewhere, name_only, true, false},
      {"bare name with full paths only", bare_name, name_only, true, true},  // its "full path"
      {"short forms", prod_here, by_short, true, true},
      {"no short form of the wanted path", prod_elsewhere, no_file, true, false},
      {"no short form on either side", bare_name, no_file, true, false},
      {"other program", other, full, false, false},
      {"blank wanted path", prod_here, blank, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(process::CandidateMatches(c.c, c.w, c.full_only), c.match) << c.what;
}

TEST(Process, CandidateMatchesFileNameOfAWantedFileName) {
  // The NT rule: a product named by its file name alone is found anywhere.
  const Candidate running{"D:\\Elsewhere\\Prod.exe", "Prod.exe", ""};
  // "PROD.EXE" matches the file name "Prod.exe" case-insensitively, not the full path; with full
  // paths only nothing is left to match.
  EXPECT_TRUE(process::CandidateMatches(running, {"PROD.EXE", ""}, false));
  EXPECT_FALSE(process::CandidateMatches(running, {"PROD.EXE", ""}, true));
}

TEST(Process, ParseCsv) {
  // The empty line after the header and the line of two blanks are dropped, the unquoted " 7 "
  // keeps its blanks, a lone CR ends a row, and the last row has no line break.
  const std::string text =
      "\"Image Name\",\"PID\"\r\n"
      "\r\n"
      "\"a,b.exe\",\"12\",\"1,024 K\"\n"
      "  \n"
      "plain.exe, 7 ,x\r"
      "\"say \"\"hi\"\".exe\",\"9\"";
  const auto rows = process::ParseCsv(text);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Image Name", "PID"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"a,b.exe", "12", "1,024 K"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"plain.exe", " 7 ", "x"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"say \"hi\".exe", "9"}));
  EXPECT_TRUE(process::ParseCsv("").empty());
  EXPECT_TRUE(process::ParseCsv("\r\n\n  \r\n").empty());
  // Reading stops at two rows; "c" and "d" are never looked at.
  EXPECT_EQ(process::ParseCsv("a\nb\nc\nd", 2).size(), 2u);
  // An unterminated quote runs to the end and stays one field.
  EXPECT_EQ(process::ParseCsv("\"x,\ny")[0], (std::vector<std::string>{"x,\ny"}));
}

// What "tasklist /FO csv" prints: a header row in the system's language,
// then one quoted row per process; memory sizes hold a comma.
const char kEnglish[] =
    "\r\n\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n"
    "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
    "\"System\",\"4\",\"Services\",\"0\",\"1,108 K\"\r\n"
    "\"prod.exe\",\"0\",\"Console\",\"1\",\"0 K\"\r\n"
    "\"PROD.EXE\",\"2412\",\"Console\",\"1\",\"12,004 K\"\r\n"
    "\"prod.exe\",\"3000\",\"Console\",\"1\",\"12,004 K\"\r\n"
    "\"Acme, Inc.exe\",\"77\",\"Console\",\"1\",\"9,000 K\"\r\n";
// A localised header and LF-only line ends.
const char kGerman[] =
    "\"Abbildname\",\"PID\",\"Sitzungsname\",\"Sitz.-Nr.\",\"Speichernutzung\"\n"
    "\"prod.exe\",\"512\",\"Console\",\"1\",\"4.096 K\"\n";
const char kHeaderMatches[] =  // a header whose first column happens to match
    "\"prod.exe\",\"PID\"\n\"prod.exe\",\"44\"\n";

// kEnglish begins with an empty line and lists prod.exe with id 0 before PROD.EXE with 2412, so
// 2412 is returned and the later 3000 never reached. In kHeaderMatches the header's "PID" fails
// ParsePid and the search goes on to 44; "99999999999" has 11 digits and is refused before
// conversion.
TEST(Process, FindPidInTasklistCsv) {
  struct Case {
    const char* csv;
    const char* path;
    uint32_t pid;
  } cases[] = {
      {kEnglish, "C:\\Program Files\\Prod\\prod.exe", 2412},  // first positive id
      {kEnglish, "  \"prod.exe\"  ", 2412},
      {kEnglish, "Acme, Inc.exe", 77},                      // comma inside quotes
      {kEnglish, "C:\\x\\Acme, Inc.exe", 77},
      {kEnglish, "Acme", 0},
      {kEnglish, "Image Name", 0},                          // the header has no id
      {kEnglish, "System Idle Process", 0},                 // id 0 is no answer
      {kEnglish, "other.exe", 0},
      {kEnglish, "", 0},
      {kEnglish, "   ", 0},
      {kGerman, "d:\\prod.exe", 512},                       // LF only, localised header
      {kHeaderMatches, "prod.exe", 44},
      {"", "prod.exe", 0},                                  // tasklist printed nothing
      {"\"prod.exe\",\"99999999999\"\n", "prod.exe", 0},    // beyond 32 bits
      {"\"prod.exe\"\n", "prod.exe", 0},                    // no id column
  };
  for (const Case& c : cases)
    EXPECT_EQ(process::FindPidInTasklistCsv(c.csv, c.path), c.pid) << c.path;
}

// pid starts at 7 and, after the refused inputs, still holds the last accepted value, showing
// failures leave it untouched.
TEST(Process, ParsePid) {
  uint32_t pid = 7;
  EXPECT_TRUE(process::ParsePid(" 4294967295 ", &pid));
  EXPECT_EQ(pid, 4294967295u);
  EXPECT_FALSE(process::ParsePid("4294967296", &pid));
  EXPECT_FALSE(process::ParsePid("-1", &pid));
  EXPECT_FALSE(process::ParsePid("", &pid));
  EXPECT_FALSE(process::ParsePid("12a", &pid));
  EXPECT_EQ(pid, 4294967295u);
}

// Any code other than 8 and 16 gives 4; an empty module name passes through unchanged.
TEST(Process, SystemProcessNames) {
  EXPECT_EQ(process::SystemProcessId(8), 2u);         // NT 4
  EXPECT_EQ(process::SystemProcessId(16), 8u);        // 2000
  EXPECT_EQ(process::SystemProcessId(32), 4u);        // XP
  EXPECT_EQ(process::SystemProcessId(2097152), 4u);   // 10
  EXPECT_EQ(process::XpProcessName(0, "", 4), "System Idle Process");
  EXPECT_EQ(process::XpProcessName(4, "", 4), "System Process");
  EXPECT_EQ(process::XpProcessName(8, "smss.exe", 4), "smss.exe");
  EXPECT_EQ(process::XpProcessName(8, "", 4), "");
}

// The entry with an empty name is left out of the list, and "a=b.exe=13" splits at the last '='
// into "a=b.exe" and 13.
TEST(Process, NameListRoundTrip) {
  const std::vector<NamedPid> items = {
      {"System Idle Process", 0}, {"", 3}, {"prod.exe", 12}, {"a=b.exe", 13}};
  const std::string list = process::BuildNameList(items);
  EXPECT_EQ(list, "|System Idle Process=0|prod.exe=12|a=b.exe=13|");
  const auto back = process::SplitNameList(list);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].name, "a=b.exe");
  EXPECT_EQ(back[2].pid, 13u);
  // "no number=x" has a non-numeric tail and "=" an empty one, so neither gives an item.
  EXPECT_TRUE(process::SplitNameList("|no number=x|=|").size() == 0);
  EXPECT_TRUE(process::SplitNameList("").empty());
  EXPECT_EQ(process::BuildNameList({}), "|");
}

// shorts lines up with items; only the last item has a short form, equal to its own name.
TEST(Process, FindInNameList) {
  const std::vector<NamedPid> items = {
      {"prod.exe", 10}, {"other.exe", 11}, {"PROD.EXE", 12}, {"C:\\LONGNA~1\\x.exe", 13}};
  const std::vector<std::string> shorts = {"", "", "", "C:\\LONGNA~1\\x.exe"};
  struct Case {
    const char* name;
    const char* short_name;
    uint32_t pid;
  } cases[] = {
      {"prod.exe", "", 12},                      // last item first
      {"other.exe", "", 11},
      {"C:\\Long Name\\x.exe", "c:\\longna~1\\X.EXE", 13},
      {"C:\\Long Name\\x.exe", "", 0},           // no short form: "*XX*"
      {"", "", 0},
      {"none.exe", "", 0},
  };
  // "prod.exe" finds PROD.EXE (12) before prod.exe (10) because the walk starts at the end; the
  // long name matches no item by name and is found only through the short form of the last item.
  for (const Case& c : cases)
    EXPECT_EQ(process::FindInNameList(items, shorts, c.name, c.short_name), c.pid) << c.name;
}

// 1500 - 1000 = 500 equals the limit and goes on, 1501 goes past it. From the wrapped start
// 0xFFFFFF00, 0xF0 is 496 ms later and 0x200 is 768 ms later.
TEST(Process, WaitGoesOn) {
  struct Case {
    uint32_t start, now, limit;
    bool goes_on;
  } cases[] = {
      {1000, 1000, 500, true},
      {1000, 1500, 500, true},
      {1000, 1501, 500, false},
      {1000, 2000, 0, true},     // 0 means 1000 ms
      {1000, 2001, 0, false},
      {0xFFFFFF00u, 0x000000F0u, 500, true},   // tick count wrapped
      {0xFFFFFF00u, 0x00000200u, 500, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(process::WaitGoesOn(c.start, c.now, c.limit), c.goes_on) << c.now;
}

// The caller is 77 and the system process 4. "C:\WindowsApps" begins with the folder's letters but
// not with the folder plus a backslash; the last two checks show a trailing backslash on the
// folder is ignored and an empty folder protects nothing by path.
TEST(Process, ProtectedProcesses) {
  const std::string win = "C:\\Windows";
  struct Case {
    uint32_t pid;
    const char* image;
    bool is_protected;
  } cases[] = {
      {0, "C:\\x\\prod.exe", true},                       // idle
      {4, "C:\\x\\prod.exe", true},                       // system
      {77, "C:\\x\\prod.exe", true},                      // the caller itself
      {99, "C:\\x\\prod.exe", false},
      {99, "c:\\windows\\system32\\csrss.exe", true},
      {99, "C:\\WINDOWS\\explorer.exe", true},
      {99, "C:\\WindowsApps\\prod.exe", false},           // only the folder itself
      {99, "", true},                                     // unreadable
  };
  for (const Case& c : cases)
    EXPECT_EQ(process::IsProtectedProcess(c.pid, c.image, 77, 4, win), c.is_protected)
        << c.pid << " " << c.image;
  EXPECT_TRUE(process::IsProtectedProcess(99, "C:\\Windows\\x.exe", 77, 4, "C:\\Windows\\"));
  EXPECT_FALSE(process::IsProtectedProcess(99, "C:\\x.exe", 77, 4, ""));
}

}  // namespace
