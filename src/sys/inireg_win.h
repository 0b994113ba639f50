// INI files, registry values, account and window names on Win32. Every read
// gives its default on any failure; writes report failure by their result.
//
// <windows.h> is included on purpose: it turns GetUserName and
// GetComputerName into ...A macros, and every file that sees these
// declarations must see the same spelling.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "sys/inireg.h"

namespace inireg {

// The value of key in section of an INI file, or def when the key is
// missing or empty (or section/key is empty). Serialised by a process-wide
// lock.
std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key, const std::string& def = "");
// ReadIniString as a decimal integer; def when missing or not a number.
int64_t ReadIniInt(const std::string& file, const std::string& section, const std::string& key,
                   int64_t def);
// WritePrivateProfileString; false when file, section or key is empty.
bool WriteIniString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value);
bool WriteIniInt(const std::string& file, const std::string& section, const std::string& key,
                 int64_t value);

// The size and last write time of a file; false when they cannot be asked
// (a missing file is a stamp that says so, not a failure).
bool QueryIniFileStamp(const std::string& file, IniFileStamp* stamp);

// ReadIniString for values read again and again (the agent's once a
// second): the profile functions open the file only when its stamp changed
// since the same file, section and key were last read (IniValueStillHolds),
// or after Forget(file); otherwise one attribute query answers. What a
// value is stays what ReadIniString gives. Serialised by the INI lock.
class CachedIniReader {
 public:
  // The read behind the cache: ReadIniString with an empty default.
  using RawRead = std::string (*)(const std::string& file, const std::string& section,
                                  const std::string& key);
  CachedIniReader();
  // A seam for tests that count the file reads.
  explicit CachedIniReader(RawRead raw);
  CachedIniReader(const CachedIniReader&) = delete;
  CachedIniReader& operator=(const CachedIniReader&) = delete;

  std::string Read(const std::string& file, const std::string& section, const std::string& key,
                   const std::string& def = "");
  // Drops the values of a file, for a write by this process.
  void Forget(const std::string& file);
  // Drops every value, for files put in place by a copy, which keeps the
  // source's write time.
  void ForgetAll();

 private:
  struct Entry {
    IniFileStamp stamp;
    int64_t read_time = 0;
    std::string value;  // empty for a missing or empty value
  };
  RawRead raw_;
  // file NUL section NUL key, as given.
  std::map<std::string, Entry> entries_;
};

// The process's reader.
CachedIniReader& ProcessIniReader();

// The HKEY of a root name from SplitRegistryPath.
HKEY RegistryRootKey(RegRoot root);

// The text of value_name under the key named by path ("HKLM\Software\X",
// "Software\X" for HKEY_CURRENT_USER); def when the key or value is
// missing, unreadable or larger than 10240 bytes. view_64 reads the 64-bit
// registry view on 64-bit Windows. Text as RegistryValueText.
std::string ReadRegistryString(const std::string& path, const std::string& value_name,
                               const std::string& def = "", bool view_64 = false);

// "HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion" on the
// NT family, "...\Windows\CurrentVersion" otherwise.
std::string GetWindowsCurrentVersionKey();
// Registered owner (default: the user name) and organisation (default ""),
// trimmed; the 64-bit view on 64-bit Windows.
std::string GetRegisteredOwner();
std::string GetRegisteredOrganization();

// User and computer name, trimmed; empty on failure.
std::string GetUserName();
std::string GetComputerName();
// The domain of an account on the local system; empty when unknown.
std::string GetAccountDomain(const std::string& account);
// GetAccountDomain(GetUserName()).
std::string GetUserDomain();

// Class name (at most 1024 characters) and text (at most 102401) of a
// window; empty for no window.
std::string GetWindowClassName(HWND window);
std::string GetWindowTextOf(HWND window);

}  // namespace inireg
