#include "sys/win64_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "setupstub_version.h"
#include "sys/kdebug.h"
#include "sys/win_handle.h"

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
  // The version the build defines in one place, as its resource must carry it.
  const std::string version = SETUPSTUB_VERSION;
  EXPECT_EQ(GetExeVersion(stub), version);
  EXPECT_EQ(GetExeVersion(stub, 3, 2), NormalizeVersion(version, 3, 2));
  EXPECT_EQ(GetProductVersion(stub), version);
  EXPECT_EQ(GetProductVersion(stub, 2, 3), NormalizeVersion(version, 2, 3));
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

// "ProductType" of the system's product options: "WinNT" on a workstation.
std::string RegistryProductType() {
  HKEY raw = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0,
                    KEY_READ, &raw) != ERROR_SUCCESS)
    return std::string();
  RegKey key(raw);
  char buf[64] = {};
  DWORD size = sizeof buf - 1, type = 0;
  const LONG r =
      RegQueryValueExA(key.get(), "ProductType", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  return r == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : std::string();
}

// The cached record and every predicate against what the system tells
// through other ways: the packed GetVersion value, the processor of the
// native system and the registry's product type. Naming from a record is
// table-tested natively; this checks what is gathered for it.
TEST(Win64OsWin, IdentityMatchesTheSystem) {
  const win64::OsVersionRecord& rec = GetOsVersionInfo();
  EXPECT_EQ(&rec, &GetOsVersionInfo());  // read once

  const DWORD packed = GetVersion();
  win64::OsVersionRecord seen;
  seen.major = LOBYTE(LOWORD(packed));
  seen.minor = HIBYTE(LOWORD(packed));
  const bool nt = (packed & 0x80000000u) == 0;
  seen.platform = nt ? 2 : 1;
  seen.build = nt ? HIWORD(packed) : 0;
  // A query held at 6.3 or later is read from kernel32 instead.
  if (win64::NeedsKernelVersion(seen))
    seen = win64::ApplyKernelVersion(seen, GetProductVersion(SystemFile("kernel32.dll")));

  using GetNativeSystemInfoFn = void(WINAPI*)(SYSTEM_INFO*);
  auto native_info = reinterpret_cast<GetNativeSystemInfoFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNativeSystemInfo")));
  SYSTEM_INFO si = {};
  if (native_info) native_info(&si);
  const WORD arch = si.wProcessorArchitecture;
  const bool native64 = arch == PROCESSOR_ARCHITECTURE_AMD64 || arch == PROCESSOR_ARCHITECTURE_IA64 ||
                        arch == 12 /* ARM64 */;
  const std::string product_type = RegistryProductType();
  ASSERT_FALSE(product_type.empty()) << "no ProductType in the registry";
  const bool server = lstrcmpiA(product_type.c_str(), "WinNT") != 0;

  EXPECT_EQ(IsWindowsNT(), nt);
  EXPECT_EQ(Is64BitWindows(), native64) << "processor architecture " << arch;
  EXPECT_EQ(IsServerOs(), server) << product_type;

  std::string version, name, sp;
  uint32_t build = 0, code = 0;
  IdentifyOs(version, name, sp, build, code);
  const win64::OsIdentity expected = win64::IdentifyOsFrom(seen, nt && native64, nt && server);
  EXPECT_EQ(version, std::to_string(seen.major) + "." + std::to_string(seen.minor));
  EXPECT_EQ(version, expected.version);
  EXPECT_EQ(name, expected.name);
  EXPECT_EQ(code, expected.code);
  EXPECT_EQ(build, seen.build);
  EXPECT_EQ(GetOsCode(), code);
  EXPECT_EQ(IsWindowsXP(), nt && seen.major == 5 && seen.minor == 1);
  EXPECT_EQ(IsWindows8OrLater(), nt && (seen.major > 6 || (seen.major == 6 && seen.minor >= 2)));
}

}  // namespace
