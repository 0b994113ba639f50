#include "sys/win64_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "sys/kdebug.h"

namespace {

std::string BesideMe(const std::string& name) {
  std::string me = kdebug::RunningExePath();
  return me.substr(0, me.find_last_of('\\') + 1) + name;
}

std::string SystemFile(const char* name) {
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, MAX_PATH);
  return std::string(dir) + "\\" + name;
}

// The stub is built beside the Windows programs; the test program may live
// in a tree of its own next to that folder.
std::string FindStub() {
  for (const char* rel : {"stub.exe", "..\\win32\\stub.exe"}) {
    std::string path = BesideMe(rel);
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  }
  return std::string();
}

TEST(Win64VersionWin, StubCarriesItsVersion) {
  std::string stub = FindStub();
  ASSERT_FALSE(stub.empty()) << "stub.exe not found near " << kdebug::RunningExePath();
  EXPECT_EQ(GetExeVersion(stub), "1.0.0.1");
  EXPECT_EQ(GetExeVersion(stub, 3, 2), "001.000");
  EXPECT_EQ(GetProductVersion(stub), "1.0.0.1");
  EXPECT_EQ(GetProductVersion(stub, 2, 3), "01.00.00");
}

TEST(Win64VersionWin, MissingFileOrResourceGivesEmpty) {
  EXPECT_EQ(GetExeVersion(BesideMe("no-such-file.exe")), "");
  EXPECT_EQ(GetProductVersion(BesideMe("no-such-file.exe")), "");
  EXPECT_EQ(GetProductVersion(""), "");  // this program has no version resource
}

TEST(Win64VersionWin, SystemLibraryVersion) {
  std::string v = GetExeVersion(SystemFile("kernel32.dll"));
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(NormalizeVersion(v, 1, 4), v);  // four plain numbers
  EXPECT_FALSE(GetProductVersion(SystemFile("kernel32.dll")).empty());
}

TEST(Win64OsWin, IdentityFollowsTheRecord) {
  const win64::OsVersionRecord& rec = GetOsVersionInfo();
  EXPECT_EQ(&rec, &GetOsVersionInfo());  // read once
  std::string version, name, sp;
  uint32_t build = 0, code = 0;
  IdentifyOs(version, name, sp, build, code);
  win64::OsIdentity expected = win64::IdentifyOsFrom(rec, Is64BitWindows(), IsServerOs());
  EXPECT_EQ(version, expected.version);
  EXPECT_EQ(name, expected.name);
  EXPECT_EQ(code, expected.code);
  EXPECT_EQ(build, rec.build);
  EXPECT_EQ(GetOsCode(), code);
  // The tests run in a 32-bit NT-family Wine prefix on a workstation setting.
  EXPECT_TRUE(IsWindowsNT());
  EXPECT_FALSE(Is64BitWindows());
  EXPECT_FALSE(IsServerOs());
  EXPECT_EQ(IsWindowsXP(), version == "5.1");
  EXPECT_EQ(IsWindows8OrLater(), win64::IsWindows8OrLaterFrom(rec));
  EXPECT_NE(name, "32S");
  EXPECT_NE(code, 0u);
  // From 6.3 on the record comes from kernel32, never "held" at 6.3 when
  // kernel32 says otherwise.
  if (win64::NeedsKernelVersion(rec) || rec.major >= 10) {
    std::string kernel = NormalizeVersion(GetProductVersion(SystemFile("kernel32.dll")), 1, 2);
    EXPECT_EQ(version, kernel);
  }
}

}  // namespace
