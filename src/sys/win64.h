// Win64: version texts and the naming of Windows releases (portable part).
#pragma once
#include <cstdint>
#include <string>

// Keeps digits and "." ("," counts as "."), then writes `parts` numbers
// (0 when missing), each with zeros in front up to `width` (never cut),
// joined by ".". "5.1.260.0", 1, 3 -> "5.1.260"; "1.2", 2, 4 -> "01.02.00.00".
std::string NormalizeVersion(const std::string& text, int width, int parts);

namespace win64 {

// "%d.%d.%d.%d" of a fixed file version (high and low words of the most and
// least significant halves); normalised when width > 1 or parts < 4.
std::string FormatFileVersion(uint32_t version_ms, uint32_t version_ls, int width, int parts);
// A version resource's "ProductVersion" string: "," becomes "." and it is
// normalised only when width > 1 or parts < 4 ("2, 0, 0, 1" stays "2. 0. 0. 1").
std::string ProductVersionText(const std::string& raw, int width, int parts);

// The system's version record.
struct OsVersionRecord {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platform = 0;      // 0 Win32s, 1 Windows 9x, 2 NT family
  std::string service_pack;   // the record's service-pack text
  uint32_t product_type = 0;  // 1 workstation, 2 domain controller, 3 server; 0 unknown
};

// The version query may be held at 6.3: from 6.3 on, major, minor and build
// come from kernel32's product version ("10.0.19041.1"); missing numbers are 0.
bool NeedsKernelVersion(const OsVersionRecord& rec);
OsVersionRecord ApplyKernelVersion(OsVersionRecord rec, const std::string& kernel_product_version);

// OS codes, one bit per release.
enum OsCode : uint32_t {
  kOsWin32s = 0,
  kOs95 = 1,          // also other 9x
  kOs98 = 2,
  kOsMe = 4,
  kOsNT = 8,          // NT 4 and unknown NT releases
  kOs2000 = 16,
  kOsXP = 32,
  kOs2003 = 64,
  kOsVista = 128,
  kOsXP64 = 256,
  kOsVista64 = 512,
  kOs7 = 1024,
  kOs7_64 = 2048,
  kOs2008 = 4096,
  kOs2008_64 = 8192,
  kOs2008R2_64 = 16384,
  kOs8 = 32768,
  kOs8_64 = 65536,
  kOs2012_64 = 131072,
  kOs81 = 262144,
  kOs81_64 = 524288,
  kOs2012R2_64 = 1048576,
  kOs10 = 2097152,
  kOs10_64 = 4194304,
};

struct OsIdentity {
  std::string version;       // "major.minor" ("4.90" for ME reporting 4.10 build 3000)
  std::string name;          // "XP", "7.64", "2012R2.64", "NTx", "32S", ...
  std::string service_pack;  // trimmed
  uint32_t build = 0;
  uint32_t code = 0;
};

// Names a release from its version record and the 64-bit and server tests.
OsIdentity IdentifyOsFrom(const OsVersionRecord& rec, bool is_64bit, bool is_server);
// NT family and the version text read as a decimal number is at least 6.2.
bool IsWindows8OrLaterFrom(const OsVersionRecord& rec);

}  // namespace win64
