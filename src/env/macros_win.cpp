/*
 * Supplies the live Win32 values behind the macro expander: WinMachineValues answers each
 * MachineValues query from inireg, files, the shell answers, the local clock and the user locale.
 * The free functions at the end run the operations of macros.h on the one process-wide instance
 * that LiveMachine returns. The origin program path is kept in shared static state and is fixed
 * only once. It is fixed by whichever comes first: a non-empty SetMacroOriginExe or the first
 * OriginExePath call. After that, neither of them changes it.
 */
#include "env/macros_win.h"

#include "sys/files_win.h"
#include "sys/inireg_win.h"

namespace env {

namespace {

// Once fixed is true, path is never written again. Both writers test fixed before they write.
struct Origin {
  bool fixed = false;
  std::string path;
};

// A function-local static, so the state exists on first use whatever the order of static
// initialisation.
Origin& OriginState() {
  static Origin origin;
  return origin;
}

// GetFullPathNameA returns the length without the terminator when the buffer fits. When it does
// not fit, it returns the size needed including the terminator, so the loop regrows the buffer.
// For example, a 300-character result against the first 261-byte buffer returns 301, the buffer
// becomes 302 bytes, and the next call returns 300, which fits. Empty input, a failed call or four
// tries without success all give "".
std::string FullPathOf(const std::string& path) {
  if (path.empty()) return std::string();
  std::string buf(MAX_PATH + 1, '\0');
  for (int tries = 0; tries < 4; ++tries) {
    char* file_part = nullptr;
    DWORD n = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buf.size()), &buf[0], &file_part);
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    // Answers above this bound give up with "" rather than allocate.
    if (n > 32768) return std::string();
    buf.assign(n + 1, '\0');
  }
  return std::string();
}

// GetLocaleInfoA counts the terminating NUL, so n > 1 means at least one real character. A failure
// (0) or empty text (1) gives "".
std::string LocaleText(LCTYPE type) {
  char buf[128] = {};
  int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf);
  return n > 1 ? std::string(buf) : std::string();
}

// Only the first byte of the locale text is used. A separator of "." gives '.', and a failed read
// gives the fallback.
char LocaleChar(LCTYPE type, char fallback) {
  const std::string text = LocaleText(type);
  return text.empty() ? fallback : text[0];
}

}  // namespace

std::string WinMachineValues::LoggedUserName() { return inireg::GetUserName(); }
std::string WinMachineValues::RegisteredOrganization() {
  return inireg::GetRegisteredOrganization();
}
std::string WinMachineValues::ComputerName() { return inireg::GetComputerName(); }
std::string WinMachineValues::UserDomain() { return inireg::GetUserDomain(); }
std::string WinMachineValues::TempFolder() { return files::TempFolder(false); }
std::string WinMachineValues::OwnExePath() { return files::OwnPath(false); }

// If nothing fixed the origin before this first call, the running executable becomes the origin
// for good, and a later SetMacroOriginExe returns false.
std::string WinMachineValues::OriginExePath() {
  Origin& o = OriginState();
  if (!o.fixed) {
    o.path = files::OwnPath(false);
    o.fixed = true;
  }
  return o.path;
}

std::string WinMachineValues::RegistryValue(const std::string& key_path, const std::string& name) {
  return inireg::ReadRegistryString(key_path, name, std::string(), false);
}

DateParts WinMachineValues::Now() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  DateParts d;
  d.year = st.wYear;
  d.month = st.wMonth;
  d.day = st.wDay;
  d.hour = st.wHour;
  d.minute = st.wMinute;
  d.second = st.wSecond;
  d.date_separator = LocaleChar(LOCALE_SDATE, '/');
  d.time_separator = LocaleChar(LOCALE_STIME, ':');
  // The range check keeps the offset within the twelve month-name constants. March (3) reads
  // LOCALE_SMONTHNAME1 + 2.
  if (st.wMonth >= 1 && st.wMonth <= 12)
    d.month_name = LocaleText(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + st.wMonth - 1));
  return d;
}

std::string WinMachineValues::FullPath(const std::string& path) { return FullPathOf(path); }

// Constructed on first call. Every free function below routes through this instance.
WinMachineValues& LiveMachine() {
  static WinMachineValues machine;
  return machine;
}

// An empty value returns true without fixing anything, so a later call or OriginExePath still
// decides. If resolving fails, the raw value is kept as given.
bool SetMacroOriginExe(const std::string& origin_exe) {
  Origin& o = OriginState();
  if (o.fixed) return false;
  if (origin_exe.empty()) return true;
  // A relative value means the folder it was started from, which is the
  // current one only now.
  std::string full = FullPathOf(origin_exe);
  o.path = full.empty() ? origin_exe : full;
  o.fixed = true;
  return true;
}

std::string ExpandMacros(const std::string& text, const std::string& suffix, bool dots,
                         bool folders) {
  return ExpandMacros(LiveMachine(), text, suffix, dots, folders);
}

std::string DateMacroText(char code) { return DateMacroText(code, LiveMachine().Now()); }

// Hands files::AnsiLeadByte to the two-argument overload as its lead-byte test.
std::string CollapseBackslashes(const std::string& text) {
  return CollapseBackslashes(text, &files::AnsiLeadByte);
}

std::string ResolveDotDirs(const std::string& text) { return ResolveDotDirs(LiveMachine(), text); }

}  // namespace env
