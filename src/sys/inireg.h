// INI and registry access, the parts that need no Windows: registry path
// splitting, value text, INI integers and the "Scrambled=01" value format.
#pragma once
#include <cstdint>
#include <string>

namespace inireg {

// The registry roots a textual path can name.
enum class RegRoot {
  kClassesRoot,
  kCurrentUser,
  kLocalMachine,
  kUsers,
  kCurrentConfig,
  kDynData,
};

// The root for a name such as "HKEY_LOCAL_MACHINE" or "hklm" (case is
// ignored); kCurrentUser for anything else.
RegRoot RegistryRootByName(const std::string& name);

// "HKLM\Software\X" -> (kLocalMachine, "Software\X"); "HKLM" -> (kLocalMachine,
// ""); a path not starting with "HK" is a key under HKEY_CURRENT_USER. The
// path is trimmed first.
void SplitRegistryPath(const std::string& path, RegRoot* root, std::string* subkey);

// Registry value types the text conversion tells apart.
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

// The text of a registry value's bytes: a 4-byte REG_DWORD as unsigned
// decimal; a REG_MULTI_SZ of more than 2 bytes with trailing NULs dropped
// and every other NUL written "<0>" ("a\0b\0\0" -> "a<0>b"); anything else
// up to its first NUL.
std::string RegistryValueText(uint32_t type, const std::string& data);

// Decimal text (optional sign, surrounding blanks allowed) to a 64-bit
// integer; false for anything else, "12abc" and overflow included.
bool ParseIniInt(const std::string& text, int64_t* value);

// Scrambled values: the marker, one key character (codes 33..122), then
// the plain bytes, byte i (1-based) XOR ((i + K) mod 256) for odd i and
// XOR ((i - K) mod 256) for even i.
constexpr char kScrambleMarker[] = "Scrambled=01";
constexpr unsigned char kScrambleKeyFirst = 33;
constexpr unsigned char kScrambleKeyLast = 122;

// The plain text of a scrambled value; text without the marker comes back
// unchanged, the marker alone (no key character) gives "".
std::string UnscrambleValue(const std::string& text);
// The exact inverse: marker + key + scrambled bytes. Empty when the key is
// outside 33..122.
std::string ScrambleValue(const std::string& plain, char key);

// What a remembered INI value is checked against before it is used again:
// the file's size and last write time (100 ns units, as FILETIME).
struct IniFileStamp {
  bool exists = false;
  int64_t size = 0;
  int64_t write_time = 0;
};

// A write time this close to the moment a value was read may hide a later
// write of the same size within one tick of a coarse file clock (FAT
// counts in 2 s steps): such a value is read again.
constexpr int64_t kIniStampSlack = 2 * 10000000LL;

// True when a value read at read_time (system time, 100 ns units, taken
// before the stamp and the read) from a file stamped `cached` still holds
// for the same file stamped `now`: the same size and write time (or missing
// both times), the write time well before the read.
bool IniValueStillHolds(const IniFileStamp& cached, int64_t read_time, const IniFileStamp& now);

}  // namespace inireg
