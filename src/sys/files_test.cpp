#include "sys/files.h"

#include <gtest/gtest.h>

namespace {

// A code page where 0x81..0x9F start double-byte characters.
bool TestLead(unsigned char c) { return c >= 0x81 && c <= 0x9F; }

TEST(WithBackslash, Table) {
  struct Case {
    const char* in;
    bool add;
    const char* out;
  } cases[] = {
      {"C:\\", false, "C:"},
      {"C:\\", true, "C:\\"},
      {"C:", true, "C:\\"},
      {"C:\\Temp", false, "C:\\Temp"},
      {"C:\\Temp", true, "C:\\Temp\\"},
      {"C:\\Temp\\\\", false, "C:\\Temp\\"},  // only one removed
      {"", false, ""},
      {"", true, "\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files::WithBackslash(c.in, c.add), c.out) << c.in << " add=" << c.add;
    EXPECT_EQ(files::WithBackslash(c.in, c.add, &TestLead), c.out) << c.in;
  }
}

TEST(WithBackslash, TrailByteBackslashIsKept) {
  // "\x95\\" is one double-byte character whose second byte is "\".
  EXPECT_EQ(files::WithBackslash("C:\\\x95\\", false, &TestLead), "C:\\\x95\\");
  EXPECT_EQ(files::WithBackslash("C:\\\x95\\", true, &TestLead), "C:\\\x95\\\\");
  // A real separator after a complete double-byte character goes.
  EXPECT_EQ(files::WithBackslash("C:\\\x95\x41\\", false, &TestLead), "C:\\\x95\x41");
  // Lead-range byte that is itself a trail byte: "\x95\x95" is one character,
  // so the final "\" is a separator.
  EXPECT_EQ(files::WithBackslash("\x95\x95\\", false, &TestLead), "\x95\x95");
  // Without the code page's help every trailing "\" is a separator.
  EXPECT_EQ(files::WithBackslash("C:\\\x95\\", false), "C:\\\x95");
}

TEST(StripExtensions, Table) {
  struct Case {
    const char* in;
    bool all;
    const char* out;
  } cases[] = {
      {"C:\\a\\setup.tar.gz", false, "setup.tar"},
      {"C:\\a\\setup.tar.gz", true, "setup"},
      {"C:\\dir.d\\name", false, "name"},
      {"C:\\dir.d\\name", true, "name"},
      {"stub.exe", false, "stub"},
      {"D:stub.exe", false, "stub"},
      {"/x/y/prog.EXE", false, "prog"},
      {"C:\\folder\\", false, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(files::StripExtensions(c.in, c.all), c.out) << c.in;
}

TEST(TrimText, Table) {
  EXPECT_EQ(files::TrimText(" \t\r\nabc d \r\n"), "abc d");
  EXPECT_EQ(files::TrimText("\x01\x1f"), "");
  EXPECT_EQ(files::TrimText("\xe9x\xe9"), "\xe9x\xe9");  // high bytes are not blanks
}

TEST(SaveChunks, WhenChunked) {
  EXPECT_FALSE(files::SaveWritesInChunks(0, false));
  EXPECT_FALSE(files::SaveWritesInChunks(1048576, false));
  EXPECT_TRUE(files::SaveWritesInChunks(1048577, false));
  EXPECT_TRUE(files::SaveWritesInChunks(0, true));
  EXPECT_TRUE(files::SaveWritesInChunks(10, true));
}

TEST(SaveChunks, SizeTable) {
  struct Case {
    uint64_t length, chunk;
  } cases[] = {
      {0, 0},
      {100, 100},
      {1024, 1024},
      {5000, 1024},
      {10249, 1024},       // tenth 1024
      {10250, 1025},       // tenth 1025
      {20000, 2000},
      {5 * 1048576ull, 524288},
      {10485760ull, 1048576},
      {10485770ull, 1048576},
      {50 * 1048576ull, 1048576},
      {6000000000ull, 1048576},
  };
  for (const Case& c : cases) EXPECT_EQ(files::SaveChunkSize(c.length), c.chunk) << c.length;
}

TEST(DiskFreePaths, Table) {
  struct Case {
    const char* in;
    const char* query;
    const char* root;
  } cases[] = {
      {"C:\\Users\\me\\file.txt", "C:\\Users", "C:\\"},
      {"c:/users/me", "c:\\users", "C:\\"},
      {"C:\\", "C:\\", "C:\\"},
      {"C:", "C:", "C:\\"},
      {"d:\\Setup", "d:\\Setup", "D:\\"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files::DiskFreeQueryPath(c.in), c.query) << c.in;
    EXPECT_EQ(files::DriveRootOf(c.in), c.root) << c.in;
  }
}

TEST(EjectDriveLetter, Table) {
  EXPECT_EQ(files::EjectDriveLetter("d:\\disk2.exe"), 'D');
  EXPECT_EQ(files::EjectDriveLetter("Z:"), 'Z');
  EXPECT_EQ(files::EjectDriveLetter("\\\\server\\share"), 0);
  EXPECT_EQ(files::EjectDriveLetter("1:\\"), 0);
  EXPECT_EQ(files::EjectDriveLetter(""), 0);
}

TEST(SelfDeleteScript, QuotedWithFolder) {
  const std::string s = files::SelfDeleteScript("C:\\My App\\x.exe", "C:\\My App",
                                                "C:\\Temp\\_DEL_ME_.BAT", true, false);
  EXPECT_EQ(s,
            "@ECHO OFF\r\n"
            "SET DELMETRIES=0\r\n"
            ":START\r\n"
            "DEL \"C:\\My App\\x.exe\"\r\n"
            "IF NOT exist \"C:\\My App\\x.exe\" GOTO DONE\r\n"
            "SET /A DELMETRIES=DELMETRIES+1\r\n"
            "IF %DELMETRIES% GEQ 120 GOTO DONE\r\n"
            "PING -n 2 127.0.0.1 >NUL\r\n"
            "GOTO START\r\n"
            ":DONE\r\n"
            "RD \"C:\\My App\"\r\n"
            "DEL \"C:\\Temp\\_DEL_ME_.BAT\"\r\n");
}

TEST(SelfDeleteScript, ShortNamesUnquotedWithoutFolder) {
  const std::string s = files::SelfDeleteScript("C:\\MYAPP~1\\X.EXE", "C:\\MYAPP~1",
                                                "C:\\TEMP\\_DEL_ME_.BAT", false, true);
  EXPECT_NE(s.find("DEL C:\\MYAPP~1\\X.EXE\r\n"), std::string::npos);
  EXPECT_NE(s.find("IF NOT exist C:\\MYAPP~1\\X.EXE GOTO DONE\r\n"), std::string::npos);
  EXPECT_EQ(s.find("RD "), std::string::npos);
  EXPECT_EQ(s.find('"'), std::string::npos);
  // The script's own deletion is its last line.
  const std::string last = "DEL C:\\TEMP\\_DEL_ME_.BAT\r\n";
  ASSERT_GE(s.size(), last.size());
  EXPECT_EQ(s.substr(s.size() - last.size()), last);
}

TEST(SelfDeleteScript, PercentSignsAreLiteral) {
  const std::string s =
      files::SelfDeleteScript("C:\\100%\\a.exe", "C:\\100%", "C:\\T\\_DEL_ME_.BAT", true, false);
  EXPECT_NE(s.find("DEL \"C:\\100%%\\a.exe\"\r\n"), std::string::npos);
  EXPECT_NE(s.find("RD \"C:\\100%%\"\r\n"), std::string::npos);
}

}  // namespace

TEST(FilesSelfDelete, ScriptNameIsOwnedByItsProcess) {
  struct Case {
    uint32_t pid;
    const char* name;
  } cases[] = {{0, "_DEL_ME_0.BAT"}, {36, "_DEL_ME_36.BAT"}, {4294967295u, "_DEL_ME_4294967295.BAT"}};
  for (const Case& c : cases) EXPECT_EQ(files::SelfDeleteScriptNameFor(c.pid), c.name);
  EXPECT_NE(files::SelfDeleteScriptNameFor(8), files::SelfDeleteScriptNameFor(9));
}
