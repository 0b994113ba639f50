// INI files, registry values, account and window names on Win32. Every read
// gives its default on any failure; writes report failure by their result.
//
// <windows.h> is included on purpose: it turns GetUserName and
// GetComputerName into ...A macros, and every file that sees these
// declarations must see the same spelling.
#pragma once
#include <windows.h>

#include <cstdint>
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
