/*
 * Turns version numbers into text and names Windows releases without calling the system.
 * FormatFileVersion and ProductVersionText share NormalizeVersion, but call it only when a width
 * above 1 or fewer than four parts is requested. ApplyKernelVersion replaces the numbers of a
 * record that NeedsKernelVersion flags. IdentifyOsFrom then maps a record, plus the 64-bit and
 * server flags, to a name and a one-bit code through the kNtReleases table.
 */
#include "sys/win64.h"
#include "sys/text_format.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Callers pass small constants; the bounds keep a wrong value from asking
// for gigabytes of zeros.
constexpr int kMaxWidth = 32;
constexpr int kMaxParts = 32;

// Strips every byte up to space, controls included, from both ends; an all-blank string gives
// empty.
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Width 1 with four parts is what the unnormalised text already is, so only other requests change
// it.
bool NeedsNormalizing(int width, int parts) { return width > 1 || parts < 4; }

}  // namespace

std::string NormalizeVersion(const std::string& text, int width, int parts) {
  // Both values are clamped to 0..32, so negative parts give an empty result and a huge request
  // gives at most 32 numbers of 32 digits.
  width = std::min(std::max(width, 0), kMaxWidth);
  parts = std::min(std::max(parts, 0), kMaxParts);
  std::vector<std::string> numbers(1);
  for (char c : text) {
    if (c == '.' || c == ',') {
      if (numbers.size() >= static_cast<std::size_t>(parts)) break;  // the rest is not used
      numbers.emplace_back();
    } else if (c >= '0' && c <= '9') {
      numbers.back() += c;
    }
  }
  std::string out;
  for (int i = 0; i < parts; ++i) {
    // Missing numbers start empty and become "0" below.
    std::string n = static_cast<std::size_t>(i) < numbers.size() ? numbers[i] : std::string();
    // The number's value: no leading zeros, "0" when empty.
    std::size_t nz = n.find_first_not_of('0');
    n = nz == std::string::npos ? "0" : n.substr(nz);
    // Padding only adds zeros; a longer number is kept whole, so 120 at width 2 stays "120".
    if (static_cast<int>(n.size()) < width) n.insert(0, static_cast<std::size_t>(width) - n.size(), '0');
    if (i > 0) out += '.';
    out += n;
  }
  // With parts 0 the output is empty, and the npos check turns that into the empty result.
  std::size_t b = out.find_first_not_of('.');
  if (b == std::string::npos) return std::string();
  std::size_t e = out.find_last_not_of('.');
  return out.substr(b, e - b + 1);
}

namespace win64 {

std::string FormatFileVersion(uint32_t version_ms, uint32_t version_ls, int width, int parts) {
  std::string text = FormatText("%u.%u.%u.%u", static_cast<unsigned>(version_ms >> 16),
                                static_cast<unsigned>(version_ms & 0xFFFF),
                                static_cast<unsigned>(version_ls >> 16),
                                static_cast<unsigned>(version_ls & 0xFFFF));
  return NeedsNormalizing(width, parts) ? NormalizeVersion(text, width, parts) : text;
}

std::string ProductVersionText(const std::string& raw, int width, int parts) {
  std::string text = raw;
  // Commas become dots but spaces remain, so "2, 0, 0, 1" reads "2. 0. 0. 1" unless normalising
  // keeps only the digits.
  std::replace(text.begin(), text.end(), ',', '.');
  return NeedsNormalizing(width, parts) ? NormalizeVersion(text, width, parts) : text;
}

// Requires both major at least 6 and minor at least 3, so 6.3 and 6.4 qualify but 10.0 does not.
bool NeedsKernelVersion(const OsVersionRecord& rec) { return rec.major >= 6 && rec.minor >= 3; }

OsVersionRecord ApplyKernelVersion(OsVersionRecord rec, const std::string& kernel_product_version) {
  uint32_t n[3] = {0, 0, 0};
  std::size_t pos = 0;
  // Reads at most three fields split by '.' or ','. After the last field pos passes the end, which
  // stops the loop and leaves any later numbers 0.
  for (int i = 0; i < 3 && pos <= kernel_product_version.size(); ++i) {
    std::size_t end = kernel_product_version.find_first_of(".,", pos);
    if (end == std::string::npos) end = kernel_product_version.size();
    // Blanks around a field are trimmed, so " 22621" from a comma-separated text reads 22621.
    std::string part = Trim(kernel_product_version.substr(pos, end - pos));
    uint64_t v = 0;
    for (char c : part) {
      // Digits are read up to the first non-digit. A field that passes 32 bits becomes 0, so
      // "99999999999" reads 0 while later fields still count.
      if (c < '0' || c > '9') break;
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > 0xFFFFFFFFu) {
        v = 0;
        break;
      }
    }
    n[i] = static_cast<uint32_t>(v);
    pos = end + 1;
  }
  rec.major = n[0];
  rec.minor = n[1];
  rec.build = n[2];
  return rec;
}

namespace {

// One row per NT "major.minor" text: the desktop name and code, then optional 64-bit, 64-bit
// server and 32-bit server variants. A null name leaves the earlier choice standing.
struct NtRelease {
  const char* version;
  const char* name;
  uint32_t code;
  const char* name64;  // nullptr: no 64-bit name
  uint32_t code64;
  const char* server64;
  uint32_t server64_code;
  const char* server32;
  uint32_t server32_code;
};

const NtRelease kNtReleases[] = {
    {"4.0", "NT", kOsNT, nullptr, 0, nullptr, 0, nullptr, 0},
    {"5.0", "2000", kOs2000, nullptr, 0, nullptr, 0, nullptr, 0},
    {"5.1", "XP", kOsXP, nullptr, 0, nullptr, 0, nullptr, 0},
    {"5.2", "2003", kOs2003, "XP.64", kOsXP64, nullptr, 0, nullptr, 0},
    {"6.0", "Vista", kOsVista, "Vista.64", kOsVista64, "2008.64", kOs2008_64, "2008", kOs2008},
    {"6.1", "7", kOs7, "7.64", kOs7_64, "2008R2.64", kOs2008R2_64, nullptr, 0},
    {"6.2", "8", kOs8, "8.64", kOs8_64, "2012.64", kOs2012_64, nullptr, 0},
    {"6.3", "8.1", kOs81, "8.1.64", kOs81_64, "2012R2.64", kOs2012R2_64, nullptr, 0},
    {"10.0", "10", kOs10, "10.64", kOs10_64, nullptr, 0, nullptr, 0},
};

}  // namespace

OsIdentity IdentifyOsFrom(const OsVersionRecord& rec, bool is_64bit, bool is_server) {
  OsIdentity id;
  id.version = std::to_string(rec.major) + "." + std::to_string(rec.minor);
  id.service_pack = Trim(rec.service_pack);
  id.build = rec.build;
  switch (rec.platform) {
    case 0:
      id.name = "32S";
      id.code = kOsWin32s;
      break;
    case 1:
      // A 9x record of 4.10 with build 3000 is renamed 4.90 before naming, so it reads as ME.
      if (id.version == "4.10" && id.build == 3000) id.version = "4.90";
      if (id.version == "4.0") {
        id.name = "95";
        id.code = kOs95;
      } else if (id.version == "4.10") {
        id.name = "98";
        id.code = kOs98;
      } else if (id.version == "4.90") {
        id.name = "ME";
        id.code = kOsMe;
      } else {
        id.name = "9x";
        id.code = kOs95;
      }
      break;
    case 2: {
      id.name = "NTx";
      id.code = kOsNT;
      // Rows match on the exact version text, so 6.10 matches no row and keeps "NTx".
      for (const NtRelease& r : kNtReleases) {
        if (id.version != r.version) continue;
        id.name = r.name;
        id.code = r.code;
        if (is_64bit && r.name64) {
          id.name = r.name64;
          id.code = r.code64;
        }
        // Server replaces the name only when the row has a server name for that bitness. Otherwise
        // the earlier name stands: 32-bit 6.1 server stays "7".
        if (is_server) {
          if (is_64bit && r.server64) {
            id.name = r.server64;
            id.code = r.server64_code;
          } else if (!is_64bit && r.server32) {
            id.name = r.server32;
            id.code = r.server32_code;
          }
        }
        break;
      }
      break;
    }
    default:
      // Not a platform this program knows; treated like a failed query.
      id.name = "32S";
      id.code = kOsWin32s;
      break;
  }
  return id;
}

bool IsWindows8OrLaterFrom(const OsVersionRecord& rec) {
  if (rec.platform != 2) return false;
  // Any major other than 6 decides alone: 10 gives true, 5 gives false.
  if (rec.major != 6) return rec.major > 6;
  // "6.<minor>" as a decimal number is at least 6.2 exactly when the first
  // digit of the minor number is 2 or more (6.10 is 6.1).
  return std::to_string(rec.minor)[0] >= '2';
}

}  // namespace win64
