/*
 * Windows-free halves of INI and registry handling: ASCII text helpers, registry path parsing and
 * value formatting, strict decimal parsing, the position-keyed XOR scramble and the cache-validity
 * test on file stamps. RegistryRootByName feeds SplitRegistryPath. ApplyScramble serves both
 * ScrambleValue and UnscrambleValue, because XOR with the same masks undoes itself.
 */
#include "sys/inireg.h"

#include <cstring>

namespace inireg {

namespace {

// ASCII-only upper-casing; bytes outside a to z, non-ASCII ones included, are kept as they are.
std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Strips every byte of code 32 or lower from both ends, so tabs, CR, LF and other control bytes go
// as well as spaces; an all-blank string gives "".
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// The XOR mask of byte i (1-based): the key is added for odd i and
// subtracted for even i.
unsigned char ScrambleMask(size_t i, unsigned char key) {
  // The sum and difference are taken in size_t and cut to one byte, so they wrap modulo 256: key
  // 33 at i = 2 gives 2 - 33 + 256 = 225, and at i = 255 gives 288 - 256 = 32.
  return static_cast<unsigned char>((i % 2) ? (i + key) : (i - key));
}

std::string ApplyScramble(const char* data, size_t n, unsigned char key) {
  std::string out(data, n);
  // Positions count from 1, so the first byte takes the odd-position mask.
  for (size_t i = 1; i <= n; ++i)
    out[i - 1] = static_cast<char>(static_cast<unsigned char>(out[i - 1]) ^ ScrambleMask(i, key));
  return out;
}

}  // namespace

RegRoot RegistryRootByName(const std::string& name) {
  struct Entry {
    const char* long_name;
    const char* short_name;
    RegRoot root;
  };
  static const Entry kRoots[] = {
      {"HKEY_CLASSES_ROOT", "HKCR", RegRoot::kClassesRoot},
      {"HKEY_CURRENT_USER", "HKCU", RegRoot::kCurrentUser},
      {"HKEY_LOCAL_MACHINE", "HKLM", RegRoot::kLocalMachine},
      {"HKEY_USERS", "HKU", RegRoot::kUsers},
      {"HKEY_CURRENT_CONFIG", "HKCC", RegRoot::kCurrentConfig},
      {"HKEY_DYN_DATA", "HKDD", RegRoot::kDynData},
  };
  // Comparing in upper case lets "hklm" and "HKEY_local_machine" match their entries.
  const std::string up = Upper(name);
  for (const Entry& e : kRoots)
    if (up == e.long_name || up == e.short_name) return e.root;
  // An unknown name, including "HK" alone or "HKXX", falls back to the current user root rather
  // than failing.
  return RegRoot::kCurrentUser;
}

void SplitRegistryPath(const std::string& path, RegRoot* root, std::string* subkey) {
  const std::string p = Trim(path);
  *root = RegRoot::kCurrentUser;
  *subkey = p;
  // Only a path whose first two characters are "HK" in any case names its root; any other path
  // stays whole as a subkey. Only the first backslash splits, so "HKLM\A\B" keeps "A\B".
  if (p.size() >= 2 && Upper(p.substr(0, 2)) == "HK") {
    size_t slash = p.find('\\');
    if (slash == std::string::npos) {
      *root = RegistryRootByName(p);
      subkey->clear();
    } else {
      *root = RegistryRootByName(p.substr(0, slash));
      *subkey = p.substr(slash + 1);
    }
  }
}

std::string RegistryValueText(uint32_t type, const std::string& data) {
  if (type == kRegDword && data.size() == 4) {
    uint32_t v = 0;
    // Bytes are little-endian: index 3 ends up highest, so "\x01\x02\x00\x00" gives 0x0201 = 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[i]);
    return std::to_string(v);
  }
  // A MULTI_SZ of 2 bytes or fewer, such as "a\0", falls through to the first-NUL rule below; one
  // made only of NULs gives "".
  if (type == kRegMultiSz && data.size() > 2) {
    size_t end = data.size();
    while (end > 0 && data[end - 1] == '\0') --end;
    std::string out;
    for (size_t i = 0; i < end; ++i) {
      if (data[i] == '\0')
        out += "<0>";
      else
        out += data[i];
    }
    return out;
  }
  // With no NUL, find gives npos and substr keeps the whole data.
  return data.substr(0, data.find('\0'));
}

bool ParseIniInt(const std::string& text, int64_t* value) {
  const std::string t = Trim(text);
  size_t i = 0;
  bool negative = false;
  // The sign is consumed here; a lone sign leaves nothing and fails on the next line.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  // Accumulate as a negative number so INT64_MIN fits.
  constexpr int64_t kMin = INT64_MIN;
  int64_t acc = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    int digit = t[i] - '0';
    // This check runs before multiplying. acc * 10 - digit stays at or above INT64_MIN exactly
    // when acc is at least (INT64_MIN + digit) / 10, and that division truncates toward zero. For
    // "-9223372036854775808", acc is -922337203685477580 before the last digit 8, equal to the
    // bound, so the step is taken and gives INT64_MIN.
    if (acc < (kMin + digit) / 10) return false;
    acc = acc * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so "9223372036854775808" is refused here.
    if (acc == kMin) return false;
    acc = -acc;
  }
  *value = acc;
  return true;
}

std::string UnscrambleValue(const std::string& text) {
  const size_t marker = std::strlen(kScrambleMarker);
  // The marker must match exactly, case included, starting at byte 0.
  if (text.compare(0, marker, kScrambleMarker) != 0 || text.size() < marker) return text;
  if (text.size() == marker) return std::string();
  // The key byte is used as it stands; unscrambling does not check it against 33..122.
  const unsigned char key = static_cast<unsigned char>(text[marker]);
  return ApplyScramble(text.data() + marker + 1, text.size() - marker - 1, key);
}

std::string ScrambleValue(const std::string& plain, char key) {
  const unsigned char k = static_cast<unsigned char>(key);
  if (k < kScrambleKeyFirst || k > kScrambleKeyLast) return std::string();
  return std::string(kScrambleMarker) + key + ApplyScramble(plain.data(), plain.size(), k);
}

bool IniValueStillHolds(const IniFileStamp& cached, int64_t read_time, const IniFileStamp& now) {
  if (cached.exists != now.exists) return false;
  if (!cached.exists) return true;
  return cached.size == now.size && cached.write_time == now.write_time &&
         cached.write_time < read_time - kIniStampSlack;
}

}  // namespace inireg
