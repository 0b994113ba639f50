/*
 * Win32 side of inireg: INI reads and writes through the profile-string functions, a stamp-checked
 * cache of INI values, registry reads turned into text by RegistryValueText, and account and
 * window name queries. One process-wide critical section, reached through IniLock, serialises
 * ReadIniString and every CachedIniReader call. The cache asks QueryIniFileStamp first and goes to
 * the raw read only when IniValueStillHolds rejects the remembered value. Registry paths pass
 * through SplitRegistryPath and RegistryRootKey before the key is opened.
 */
#include "sys/inireg_win.h"

#include <vector>

#include "sys/files.h"
#include "sys/kdebug.h"
#include "sys/win64_win.h"
#include "sys/win_handle.h"

namespace inireg {

namespace {

// Owns a critical section for the life of the process.
class CriticalSection {
 public:
  // Copying is deleted because a CRITICAL_SECTION must not be copied once initialised.
  CriticalSection() { ::InitializeCriticalSection(&cs_); }
  ~CriticalSection() { ::DeleteCriticalSection(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() { ::EnterCriticalSection(&cs_); }
  void Leave() { ::LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

// Scoped holder: enters on construction and leaves on destruction, so every return path of a
// locked function releases the section.
class Lock {
 public:
  explicit Lock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~Lock() { cs_.Leave(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  CriticalSection& cs_;
};

// Function-local static created on first use, so the lock exists before any INI call whatever the
// order of static initialisation.
CriticalSection& IniLock() {
  static CriticalSection cs;
  return cs;
}

constexpr DWORD kIniBufferSize = 32769;
// Values longer than this are still returned, but worth a trace line.
constexpr DWORD kIniLongValue = 10240;
constexpr DWORD kRegistryBufferSize = 10241;

}  // namespace

std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key, const std::string& def) {
  // The lock is taken before the argument check. A Win32 critical section can be entered again by
  // the thread that holds it, so CachedIniReader::Read, which holds it, can reach this function
  // through its raw read.
  Lock lock(IniLock());
  if (section.empty() || key.empty()) return def;
  std::vector<char> buf(kIniBufferSize);
  // An empty default here, so an empty value and a missing key look alike
  // and the caller's default keeps its blanks.
  DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buf.data(),
                                       kIniBufferSize, file.c_str());
  // n counts the characters copied, without the terminator, so 0 covers a missing key, an empty
  // value and a failed read alike.
  if (n == 0) return def;
  // The value is only traced here, not cut: all n characters are still returned.
  if (n > kIniLongValue) WriteTrace("ReadIniString SizeError=" + std::to_string(n));
  return std::string(buf.data(), n);
}

int64_t ReadIniInt(const std::string& file, const std::string& section, const std::string& key,
                   int64_t def) {
  int64_t value = 0;
  // def goes in as text so that a missing key parses back to def; text that does not parse also
  // yields def, and value is used only on success.
  return ParseIniInt(ReadIniString(file, section, key, std::to_string(def)), &value) ? value
                                                                                      : def;
}

bool WriteIniString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (file.empty() || section.empty() || key.empty()) return false;
  return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(),
                                      file.c_str()) != 0;
}

bool WriteIniInt(const std::string& file, const std::string& section, const std::string& key,
                 int64_t value) {
  return WriteIniString(file, section, key, std::to_string(value));
}

bool QueryIniFileStamp(const std::string& file, IniFileStamp* stamp) {
  *stamp = IniFileStamp();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    // A missing file or folder gives a valid stamp with exists false; any other error, such as
    // access denied, returns false with the cleared stamp.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  stamp->exists = true;
  // The two 32-bit halves are joined into one 64-bit value, the high half shifted up 32 bits.
  stamp->size = static_cast<int64_t>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  stamp->write_time = static_cast<int64_t>((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                           data.ftLastWriteTime.dwLowDateTime);
  return true;
}

namespace {

std::string ReadIniValue(const std::string& file, const std::string& section,
                         const std::string& key) {
  return ReadIniString(file, section, key, "");
}

// System time in FILETIME units, the scale of the write times IniValueStillHolds compares it with.
int64_t SystemTimeNow() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}  // namespace

CachedIniReader::CachedIniReader() : raw_(&ReadIniValue) {}
// A null function pointer falls back to the real read, so raw_ is never null.
CachedIniReader::CachedIniReader(RawRead raw) : raw_(raw ? raw : &ReadIniValue) {}

std::string CachedIniReader::Read(const std::string& file, const std::string& section,
                                  const std::string& key, const std::string& def) {
  Lock lock(IniLock());
  if (section.empty() || key.empty()) return def;
  // Time and stamp before the read: a write racing with it changes the
  // stamp after the one kept, so the next read goes to the file.
  const int64_t read_time = SystemTimeNow();
  IniFileStamp stamp;
  const bool stamped = QueryIniFileStamp(file, &stamp);
  // NUL separators keep the three parts apart, so file "a" with section "bc" and file "ab" with
  // section "c" get different ids; Forget relies on the file coming first.
  std::string id = file;
  id += '\0';
  id += section;
  id += '\0';
  id += key;
  auto it = entries_.find(id);
  // A remembered value is used only when this stamp query succeeded; otherwise the file is read
  // again.
  if (stamped && it != entries_.end() &&
      IniValueStillHolds(it->second.stamp, it->second.read_time, stamp))
    return it->second.value.empty() ? def : it->second.value;
  std::string value = raw_(file, section, key);
  // Without a stamp there is nothing to check a stored value against later, so any old entry is
  // dropped rather than kept.
  if (stamped) {
    Entry& e = entries_[id];
    e.stamp = stamp;
    e.read_time = read_time;
    e.value = value;
  } else if (it != entries_.end()) {
    entries_.erase(it);
  }
  // Values are stored without the default and mapped to the caller's default on each return, so
  // callers with different defaults share one entry.
  return value.empty() ? def : value;
}

void CachedIniReader::Forget(const std::string& file) {
  Lock lock(IniLock());
  const std::string prefix = file + '\0';
  // All ids of this file begin with file plus NUL and sort together, starting at lower_bound.
  // erase returns the next iterator, so the loop stops at the first id of another file; "ab\0..."
  // does not match the prefix "a\0".
  auto it = entries_.lower_bound(prefix);
  while (it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0)
    it = entries_.erase(it);
}

void CachedIniReader::ForgetAll() {
  Lock lock(IniLock());
  entries_.clear();
}

CachedIniReader& ProcessIniReader() {
  // Never destroyed: settings may still be read while statics go away.
  static CachedIniReader* reader = new CachedIniReader();
  return *reader;
}

HKEY RegistryRootKey(RegRoot root) {
  switch (root) {
    case RegRoot::kClassesRoot: return HKEY_CLASSES_ROOT;
    case RegRoot::kCurrentUser: return HKEY_CURRENT_USER;
    case RegRoot::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case RegRoot::kUsers: return HKEY_USERS;
    case RegRoot::kCurrentConfig: return HKEY_CURRENT_CONFIG;
    case RegRoot::kDynData: return HKEY_DYN_DATA;
  }
  // Reached only for a value outside the listed enumerators.
  return HKEY_CURRENT_USER;
}

std::string ReadRegistryString(const std::string& path, const std::string& value_name,
                               const std::string& def, bool view_64) {
  RegRoot root;
  std::string subkey;
  SplitRegistryPath(path, &root, &subkey);
  RegKey key;
  // KEY_WOW64_64KEY is added only when view_64 asks for the 64-bit view.
  REGSAM access = KEY_READ | (view_64 ? KEY_WOW64_64KEY : 0);
  if (::RegOpenKeyExA(RegistryRootKey(root), subkey.c_str(), 0, access, key.receive()) !=
      ERROR_SUCCESS)
    return def;
  std::vector<char> buf(kRegistryBufferSize);
  DWORD type = 0;
  DWORD size = kRegistryBufferSize;
  // On success size holds the number of bytes written, and checking it keeps the string built
  // below within buf.
  if (::RegQueryValueExA(key.get(), value_name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS ||
      size > kRegistryBufferSize)
    return def;
  // The type picks the formatting: DWORD as decimal, MULTI_SZ with "<0>" separators, other types
  // up to the first NUL.
  return RegistryValueText(type, std::string(buf.data(), size));
}

std::string GetWindowsCurrentVersionKey() {
  return IsWindowsNT() ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
                      : "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
}

std::string GetRegisteredOwner() {
  // The user name is the default, so a missing RegisteredOwner value gives the logged-on user
  // instead of "".
  return files::TrimText(ReadRegistryString(GetWindowsCurrentVersionKey(), "RegisteredOwner",
                                            GetUserName(), Is64BitWindows()));
}

std::string GetRegisteredOrganization() {
  return files::TrimText(ReadRegistryString(GetWindowsCurrentVersionKey(),
                                            "RegisteredOrganization", "",
                                            Is64BitWindows()));
}

// The names below are the ...A macros' expansions (see the header).
std::string GetUserName() {
  char buf[257];
  DWORD n = sizeof buf;
  if (!::GetUserNameA(buf, &n)) return std::string();
  // Forces a terminator into the last byte before the buffer is read as a C string.
  buf[sizeof buf - 1] = 0;
  return files::TrimText(buf);
}

std::string GetComputerName() {
  char buf[257];
  DWORD n = sizeof buf;
  if (!::GetComputerNameA(buf, &n)) return std::string();
  buf[sizeof buf - 1] = 0;
  return files::TrimText(buf);
}

std::string GetAccountDomain(const std::string& account) {
  if (account.empty()) return std::string();
  DWORD sid_size = 0, domain_size = 0;
  // The first LookupAccountNameA call passes null buffers only to learn the SID and domain sizes;
  // its failure is expected and ignored.
  SID_NAME_USE use;
  ::LookupAccountNameA(nullptr, account.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  // Sizes come from the system, but a wild answer must not become a wild
  // allocation.
  if (sid_size == 0 || sid_size > 4096 || domain_size == 0 || domain_size > 4096)
    return std::string();
  std::vector<BYTE> sid(sid_size);
  // One extra byte, set to NUL below, keeps the domain terminated even if the call fills every
  // byte it was given.
  std::vector<char> domain(domain_size + 1);
  if (!::LookupAccountNameA(nullptr, account.c_str(), sid.data(), &sid_size, domain.data(),
                            &domain_size, &use))
    return std::string();
  domain.back() = 0;
  return std::string(domain.data());
}

std::string GetUserDomain() { return GetAccountDomain(GetUserName()); }

std::string GetWindowClassName(HWND window) {
  if (!window) return std::string();
  char buf[1025];
  // n is the number of characters copied; 0 means failure or an empty class name.
  int n = ::GetClassNameA(window, buf, sizeof buf);
  return n > 0 ? std::string(buf, n) : std::string();
}

std::string GetWindowTextOf(HWND window) {
  if (!window) return std::string();
  // GetWindowTextA truncates to the buffer, so longer window texts come back cut to 102401
  // characters.
  std::vector<char> buf(102402);
  int n = ::GetWindowTextA(window, buf.data(), static_cast<int>(buf.size()));
  return n > 0 ? std::string(buf.data(), n) : std::string();
}

}  // namespace inireg
