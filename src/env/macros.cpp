/*
 * Expands macro names written in angle brackets inside a text, matching each name in any ASCII
 * letter case and filling in values from a MachineValues and from the install folders that
 * SetMacroFolders keeps in a process-wide static. ExpandMacros runs one Expansion through the date
 * step, the value step and, when asked, the folder step. A snapshot taken between the value and
 * folder steps decides whether the older install-folder names are dropped and whether doubled
 * backslashes are collapsed. Each step fetches a value only when its name occurs. Once the
 * Expansion overflows its limits, every later step does nothing and the caller gets the input
 * back; dot directories are resolved last, on the finished text.
 */
#include "env/macros.h"

#include <cstdint>
#include <vector>

#include "ui/sub.h"

namespace env {

namespace {

struct InstallFolders {
  std::string application, common, auxiliary;
};

// Function-local static, so the folders exist before first use; SetMacroFolders writes them and
// ExpandFolders reads them through this one instance.
InstallFolders& Folders() {
  static InstallFolders folders;
  return folders;
}

// Folds only 'A'..'Z'; every other byte, including bytes above 0x7F, compares as itself.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Case-folded comparison of name against text starting at at; false when name would run past the
// end, so callers may pass any position up to text.size().
bool MatchAt(const std::string& text, size_t at, const std::string& name) {
  if (at + name.size() > text.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (LowerAscii(text[at + i]) != LowerAscii(name[i])) return false;
  return true;
}

// Every macro name starts with '<', so the scan jumps from '<' to '<' and
// stays linear in the text.
size_t FindNoCase(const std::string& text, const std::string& name, size_t from = 0) {
  // An empty name would match everywhere, so it is reported as absent.
  if (name.empty()) return std::string::npos;
  const char first = name[0];
  // A letter can appear in either case, so the loop then tests every position; any other first
  // character is found directly with find, which is what lets the scan jump from '<' to '<'.
  const bool letter = IsAsciiLetter(first);
  for (size_t at = from; at + name.size() <= text.size(); ++at) {
    if (!letter) {
      at = text.find(first, at);
      // After the jump the name must still fit; npos or a short tail ends the search.
      if (at == std::string::npos || at + name.size() > text.size()) return std::string::npos;
    }
    if (MatchAt(text, at, name)) return at;
  }
  return std::string::npos;
}

// Decimal text of value, zero-padded to width digits, with the sign placed in front of the
// padding: Digits(-5, 2) gives "-05", Digits(2026, 4) gives "2026".
std::string Digits(int64_t value, size_t width) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also covers the most negative int64_t, whose magnitude does
  // not fit in int64_t.
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string out;
  // A do-while writes "0" for zero instead of an empty string.
  do {
    out.insert(out.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
  while (out.size() < width) out.insert(out.begin(), '0');
  if (negative) out.insert(out.begin(), '-');
  return out;
}

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts the year from March so the leap day falls at its end; January and February belong to
  // the previous year.
  y -= m <= 2;
  // Floor division into 400-year eras of 146097 days, correct for negative years too.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: (153 * months since March + 2) / 5 sums the month lengths, with
  // March giving 0. Traced for 2000-01-01: y 1999, era 4, yoe 399, doy 306, doe 146037, result
  // 10957.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 shifts the count from the era origin to 1 January 1970.
  return era * 146097 + doe - 719468;
}

// The text under expansion. Every replacement is one left-to-right pass
// that never looks into what it inserted, and all of them together stay
// within kMaxGrowth and kMaxReplacements; past that the expansion is
// marked overflowed and its caller hands back the input.
class Expansion {
 public:
  // limit_ caps text_ for the whole life of the expansion, measured from the original input rather
  // than from the current text.
  explicit Expansion(const std::string& text) : text_(text), limit_(text.size() + kMaxGrowth) {}

  const std::string& text() const { return text_; }
  bool overflowed() const { return overflowed_; }
  // Stays false after an overflow, so Value and Dir stop asking the machine for values.
  bool Has(const std::string& name) const {
    return !overflowed_ && FindNoCase(text_, name) != std::string::npos;
  }

  // Every occurrence of name by value.
  void ReplaceAll(const std::string& name, const std::string& value) {
    if (overflowed_) return;
    // All positions are collected on the current text before anything is inserted, and each search
    // resumes behind the previous match, so matches never overlap and an inserted value is never
    // searched.
    std::vector<size_t> at;
    for (size_t p = FindNoCase(text_, name); p != std::string::npos;
         p = FindNoCase(text_, name, p + name.size())) {
      at.push_back(p);
      // Checked while collecting, so a text with a huge number of occurrences stops early instead
      // of building the whole list.
      if (replacements_ + at.size() > kMaxReplacements) return Overflow();
    }
    if (at.empty()) return;
    // size is the text with every name removed; it cannot exceed limit_, since text_ never does.
    size_t size = text_.size() - at.size() * name.size();
    // Division keeps the test itself from overflowing: with 10 characters of room and a
    // 3-character value, 4 occurrences give 4 > 10 / 3 = 3 and overflow. An empty value only
    // shrinks the text, so it skips the test.
    if (value.size() > 0 && at.size() > (limit_ - size) / value.size()) return Overflow();
    size += at.size() * value.size();
    std::string out;
    // The final size is known exactly, so the output is built with one allocation and then swapped
    // in.
    out.reserve(size);
    size_t from = 0;
    for (size_t p : at) {
      out.append(text_, from, p - from);
      out += value;
      from = p + name.size();
    }
    out.append(text_, from, std::string::npos);
    text_.swap(out);
    replacements_ += at.size();
  }

  // The suffix rule: value + suffix, the suffix dropped where no path text
  // follows the first occurrence.
  void ReplaceDir(const std::string& name, const std::string& value, const std::string& suffix) {
    if (overflowed_) return;
    // The choice is made once, from the first occurrence, and applied to all: in "a<X> b<X>c" the
    // blank behind the first drops the suffix for both.
    const size_t first = FindNoCase(text_, name);
    if (first == std::string::npos) return;
    const size_t behind = first + name.size();
    // An empty suffix leaves nothing to decide.
    bool keep = !suffix.empty();
    if (behind >= text_.size() || text_[behind] == ' ') {
      keep = false;
    } else {
      // A text whose first and last characters are the same non-letter, non-'<' character is taken
      // as a list separated by it, so "|<X>|" gives "|V|" rather than "|V\|".
      const char sep = text_[0];
      if (text_.size() >= 2 && sep == text_.back() && sep != '<' && !IsAsciiLetter(sep) &&
          text_[behind] == sep)
        keep = false;
    }
    ReplaceAll(name, keep ? value + suffix : value);
  }

  // Replaces a known span in place; only a net growth is checked against limit_, and the span
  // counts as one replacement.
  void ReplaceRange(size_t at, size_t length, const std::string& value) {
    if (overflowed_) return;
    if (value.size() > length && value.size() - length > limit_ - text_.size()) return Overflow();
    text_.replace(at, length, value);
    ++replacements_;
  }

  // No limit check; here it only receives the collapsed text, which is never longer.
  void Set(std::string text) { text_.swap(text); }

 private:
  // Sticky: every replacing method returns at once after this, leaving text_ at its last state,
  // which the callers then discard.
  void Overflow() { overflowed_ = true; }

  std::string text_;
  const size_t limit_;
  // Counts every occurrence replaced, across all calls, against kMaxReplacements.
  size_t replacements_ = 0;
  bool overflowed_ = false;
};

// Replaces name by what value() gives, asking for the value only when the
// name occurs.
template <typename F>
void Value(Expansion& e, const char* name, F value) {
  // value() runs only when the name is present, so an absent macro costs the machine nothing;
  // ReplaceAll then searches again.
  if (e.Has(name)) e.ReplaceAll(name, value());
}

template <typename F>
void Dir(Expansion& e, const char* name, const std::string& suffix, F value) {
  if (e.Has(name)) e.ReplaceDir(name, value(), suffix);
}

std::string NoBackslash(MachineValues& m, const std::string& path) {
  return files::WithBackslash(path, false, m.LeadByteTest());
}

std::string WindowsDir(MachineValues& m) { return NoBackslash(m, m.WindowsFolder()); }
std::string SystemDir(MachineValues& m) { return NoBackslash(m, m.SystemFolder()); }
std::string OwnDir(MachineValues& m) { return ParentFolder(m.OwnExePath(), m.LeadByteTest()); }
std::string OriginDir(MachineValues& m) {
  return ParentFolder(m.OriginExePath(), m.LeadByteTest());
}

// An empty path, such as a missing registry value, counts as absent without asking the machine.
bool Exists(MachineValues& m, const std::string& path) {
  return !path.empty() && m.DirectoryExists(path);
}

// The system folder without its last "32" when that exists, else the
// Windows folder's "System", else the system folder.
std::string System16Dir(MachineValues& m) {
  const std::string sys = SystemDir(m);
  std::string candidate = sys;
  // rfind removes only the last "32": "C:\W32\sys32" becomes "C:\W32\sys".
  const size_t at = candidate.rfind("32");
  if (at != std::string::npos) candidate.erase(at, 2);
  if (Exists(m, candidate)) return candidate;
  // Second choice: the Windows folder joined with "System" through files::WithBackslash.
  candidate = files::WithBackslash(WindowsDir(m), true, m.LeadByteTest()) + "System";
  if (Exists(m, candidate)) return candidate;
  return sys;
}

// Uses the Fonts entry of the user's shell folders when it names an existing directory, else the
// Windows folder joined with "Fonts".
std::string FontDir(MachineValues& m) {
  const std::string fonts = m.RegistryValue(
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
      "Fonts");
  if (Exists(m, fonts)) return fonts;
  return files::WithBackslash(WindowsDir(m), true, m.LeadByteTest()) + "Fonts";
}

const char kCurrentVersion[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const char kUserShellFolders[] =
    "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

void ExpandDate(MachineValues& m, Expansion& e) {
  const std::string& t = e.text();
  const size_t at = FindNoCase(t, "<Date=");
  // Only the first "<Date="; a code without its closing ">" right behind
  // leaves the text alone (also when the text ends after the code).
  if (at == std::string::npos || at + 7 >= t.size() || t[at + 7] != '>') return;
  // "<Date=" is six characters, so the code sits at at+6 and the whole macro spans 8 characters,
  // which ReplaceRange swaps for the date text: for 5 March 2026, "<Date=6>.log" becomes
  // "2026-03-05.log".
  const char code = t[at + 6];
  if (code != '#' && (code < '0' || code > '7')) return;
  e.ReplaceRange(at, 8, DateMacroText(code, m.Now()));
}

// Runs in a fixed order, and a value is searched only by the steps after it: a user name of
// "<WinDir>" is expanded later, while a computer name of "<LoggedUserName>" stays.
void ExpandValues(MachineValues& m, Expansion& e) {
  // These names are trimmed through files::TrimText; the domain is passed on as it comes.
  Value(e, "<LoggedUserName>", [&] { return files::TrimText(m.LoggedUserName()); });
  Value(e, "<UserName>", [&] { return files::TrimText(m.RegisteredOwner()); });
  Value(e, "<CompanyName>", [&] { return files::TrimText(m.RegisteredOrganization()); });
  Value(e, "<ComputerName>", [&] { return files::TrimText(m.ComputerName()); });
  Value(e, "<CurrentDomainName>", [&] { return m.UserDomain(); });
  Value(e, "<LastExecutableExitCode>", [] { return std::string("0"); });
  Value(e, "<ReqFreeDiskSpaceMB>", [] { return std::string("0"); });
  // Names with no value here; each is removed from the text.
  static const char* const kRemoved[] = {
      "<EnteredUserName>", "<EnteredCompanyName>",   "<EnteredSerialNum>",
      "<EnteredStartProgramMenu>", "<VendorCompanyName>", "<ProjectName>",
      "<ProgramDescriptiveName>",  "<ProgramVersion>",    "<SelectedLanguage>"};
  // Constant empty values need no lazy lookup, so ReplaceAll is called directly.
  for (const char* name : kRemoved) e.ReplaceAll(name, std::string());
}

void ExpandFolders(MachineValues& m, Expansion& e, const std::string& suffix,
                   const std::string& snapshot) {
  const InstallFolders& f = Folders();
  // Removed after the snapshot was taken, so this removal alone counts as a change and makes the
  // old install-folder macros drop: "<UnInstallExePath><InstallDir>x" gives "x".
  e.ReplaceAll("<UnInstallExePath>", std::string());
  // One search guards eight: "<RunTimeDir_1>" to "<RunTimeDir_8>" get an empty value under the
  // suffix rule, so "<RunTimeDir_1>x" becomes "\x"; "<RunTimeDir_9>" and "<RunTimeDir_01>" are not
  // macros.
  if (e.Has("<RunTimeDir_")) {
    for (int i = 1; i <= 8; ++i)
      e.ReplaceDir("<RunTimeDir_" + Digits(i, 1) + ">", std::string(), suffix);
  }
  e.ReplaceDir("<Application Folder>", f.application, suffix);
  e.ReplaceDir("<Common Folder>", f.common, suffix);
  e.ReplaceDir("<Auxiliary Folder>", f.auxiliary, suffix);
  Dir(e, "<Windows Directory>", suffix, [&] { return WindowsDir(m); });
  Dir(e, "<System Directory>", suffix, [&] { return SystemDir(m); });
  Dir(e, "<System16 Directory>", suffix, [&] { return System16Dir(m); });

  // A text that already named a folder through the newer macros above drops
  // the older install-folder macros instead of naming a second folder.
  for (const char* name : {"<InstallDir>", "<InstallCommonDir>", "<InstallAuxDir>"})
    if (e.text() != snapshot) e.ReplaceAll(name, std::string());

  // Removing "<AbsoluteDir>" first lets the install-folder macros' suffix rule judge the text that
  // follows it; the second removal clears any "<AbsoluteDir>" that the install folders brought in.
  e.ReplaceAll("<AbsoluteDir>", std::string());
  e.ReplaceDir("<InstallDir>", f.application, suffix);
  e.ReplaceDir("<InstallCommonDir>", f.common, suffix);
  e.ReplaceDir("<InstallAuxDir>", f.auxiliary, suffix);
  e.ReplaceAll("<AbsoluteDir>", std::string());

  Dir(e, "<WinDir>", suffix, [&] { return WindowsDir(m); });
  Dir(e, "<WinSysDir>", suffix, [&] { return SystemDir(m); });
  Dir(e, "<WinSys32Dir>", suffix, [&] { return SystemDir(m); });
  Dir(e, "<WinSys16Dir>", suffix, [&] { return System16Dir(m); });

  // A drive is the first three characters ("C:\") and a disk the first two ("C:"); a shorter
  // folder gives all it has, so a Windows folder of "C:\", stripped to "C:", yields "C:" for both.
  Value(e, "<InstallDrive>", [&] { return f.application.substr(0, 3); });
  Value(e, "<WinDrive>", [&] { return WindowsDir(m).substr(0, 3); });
  Value(e, "<WinSysDrive>", [&] { return SystemDir(m).substr(0, 3); });
  Value(e, "<OriginDrive>", [&] { return OriginDir(m).substr(0, 3); });
  Value(e, "<InstallDisk>", [&] { return f.application.substr(0, 2); });
  Value(e, "<WinDisk>", [&] { return WindowsDir(m).substr(0, 2); });
  Value(e, "<WinSysDisk>", [&] { return SystemDir(m).substr(0, 2); });
  Value(e, "<OriginDisk>", [&] { return OriginDir(m).substr(0, 2); });

  Dir(e, "<StartMenuDir>", suffix, [&] { return m.RegistryValue(kUserShellFolders, "Start Menu"); });
  Dir(e, "<ProgramFilesDir>", suffix,
      [&] { return m.RegistryValue(kCurrentVersion, "ProgramFilesDir"); });
  Dir(e, "<CommonFilesDir>", suffix,
      [&] { return m.RegistryValue(kCurrentVersion, "CommonFilesDir"); });
  Dir(e, "<FontDir>", suffix, [&] { return FontDir(m); });
  Dir(e, "<SrcDir>", suffix, [&] { return OwnDir(m); });
  Dir(e, "<OriginDir>", suffix, [&] { return OriginDir(m); });
  Dir(e, "<TempDir>", suffix, [&] { return NoBackslash(m, m.TempFolder()); });
  Dir(e, "<ServiceDir>", suffix, [&] { return OwnDir(m); });

  using Folder = std::string (*)(ShellAnswers&, bool);
  // Each entry reads a shell folder through ShellAnswers, which MachineValues extends; going
  // through Dir means the shell is queried only for names present.
  static const struct {
    const char* name;
    Folder folder;
  } kShell[] = {
      {"<UserDir>", &GetUserDir},
      {"<UserAppDataDir>", &GetUserAppDataDir},
      {"<UserLocalAppDataDir>", &GetUserLocalAppDataDir},
      {"<MyDocumentsDir>", &GetMyDocumentsDir},
      {"<UserStartMenuDir>", &GetUserStartMenuDir},
      {"<UserStartProgramMenuDir>", &GetUserStartProgramMenuDir},
      {"<UserDesktopDir>", &GetUserDesktopDir},
      {"<DocumentsAndSettingsDir>", &GetDocumentsAndSettingsDir},
      {"<AllUsersDir>", &GetAllUsersDir},
      {"<AllUsersAppDataDir>", &GetAllUsersAppDataDir},
      {"<AllUsersDocumentsDir>", &GetAllUsersDocumentsDir},
      {"<AllUsersStartMenuDir>", &GetAllUsersStartMenuDir},
      {"<AllUsersStartProgramMenuDir>", &GetAllUsersStartProgramMenuDir},
      {"<AllUsersDesktopDir>", &GetAllUsersDesktopDir},
  };
  for (const auto& s : kShell) Dir(e, s.name, suffix, [&] { return s.folder(m, false); });

  // Collapsing happens only when the folder step changed the text, so a path typed with doubled
  // backslashes and no folder macro keeps them; an overflowed expansion is discarded anyway.
  if (!e.overflowed() && e.text() != snapshot)
    e.Set(CollapseBackslashes(e.text(), m.LeadByteTest()));
}

// Either form means a ".." path component may be present; "a..b" matches neither.
bool HasDotDirs(const std::string& text) {
  return text.find("\\..") != std::string::npos || text.find("..\\") != std::string::npos;
}

}  // namespace

// Copies the three folders into the shared static; passing "" resets them.
void SetMacroFolders(const std::string& application, const std::string& common,
                     const std::string& auxiliary) {
  InstallFolders& f = Folders();
  f.application = application;
  f.common = common;
  f.auxiliary = auxiliary;
}

std::string DateMacroText(char code, const DateParts& now) {
  const std::string dd = Digits(now.day, 2), mm = Digits(now.month, 2);
  // The two-digit year is taken modulo 100 and made non-negative: 2026 gives "26".
  const std::string yyyy = Digits(now.year, 4), yy = Digits(((now.year % 100) + 100) % 100, 2);
  switch (code) {
    case '#':
      return dd + now.date_separator + now.month_name + now.date_separator + yyyy;
    case '0': {
      // Whole days between 2000-01-01 00:00 and now, with the time of day included. For 2026-03-05
      // 07:08:09 the date difference is 9560 days. For 1999-12-30 12:00 it is -2 days plus 43200
      // s, that is -129600 s, which becomes 129600 and then 1.
      const int64_t days = DaysFromCivil(now.year, now.month, now.day) - DaysFromCivil(2000, 1, 1);
      int64_t seconds = days * 86400 + now.hour * 3600 + now.minute * 60 + now.second;
      if (seconds < 0) seconds = -seconds;
      // The division truncates after taking the absolute value, so dates on either side of 2000
      // round toward it.
      return Digits(seconds / 86400, 1);
    }
    case '1':
      return dd + "-" + mm + "-" + yy;
    case '2':
      return mm + "-" + dd + "-" + yy;
    case '3':
      return yy + "-" + mm + "-" + dd;
    case '4':
      return dd + "-" + mm + "-" + yyyy;
    case '5':
      return mm + "-" + dd + "-" + yyyy;
    case '6':
      return yyyy + "-" + mm + "-" + dd;
    case '7':
      return yyyy + "-" + mm + "-" + dd + " " + Digits(now.hour, 2) + now.time_separator +
             Digits(now.minute, 2) + now.time_separator + Digits(now.second, 2);
    default:
      return std::string();
  }
}

// Uses a fresh Expansion with its own limits; on overflow the input comes back, otherwise the
// result of the single replacement.
std::string ReplaceDirMacro(const std::string& text, const std::string& macro,
                            const std::string& value, const std::string& suffix) {
  Expansion e(text);
  e.ReplaceDir(macro, value, suffix);
  return e.overflowed() ? text : e.text();
}

// trail marks the second byte of each double-byte character, found by scanning from the start so
// that lead and trail bytes pair up in order; with a null is_lead nothing is marked.
std::string CollapseBackslashes(const std::string& text, files::LeadBytePredicate is_lead) {
  const size_t n = text.size();
  if (n <= 2) return text;
  std::vector<bool> trail(n, false);
  for (size_t k = 0; k < n;) {
    // A lead byte in the last position has no trail byte to mark.
    if (is_lead && is_lead(static_cast<unsigned char>(text[k])) && k + 1 < n) {
      trail[k + 1] = true;
      k += 2;
    } else {
      ++k;
    }
  }
  auto backslash = [&](size_t k) { return text[k] == '\\' && !trail[k]; };
  const char sep = text[0];
  // A text that begins and ends with the same character is treated as a list, and its separator is
  // checked before any pair is dropped.
  const bool list = sep == text[n - 1];
  // Going from the end to the front, each removal only shortens what lies
  // behind the pair in hand, so every decision can be read off the input:
  // the second backslash of a pair goes, for pairs from the second
  // character up to (not including) the last two characters.
  std::string out;
  out.reserve(n);
  out.push_back(text[0]);
  for (size_t k = 1; k < n; ++k) {
    // k >= 2 keeps the first character out of any pair, and k + 2 <= n keeps the last character
    // from being the second backslash of a dropped pair.
    const bool pair = k >= 2 && k + 2 <= n && backslash(k) && backslash(k - 1);
    // Inside a list, a pair whose preceding character is a separator, and not itself a trail byte,
    // starts a UNC path and is kept.
    if (pair && !(list && text[k - 2] == sep && !trail[k - 2])) continue;
    out.push_back(text[k]);
  }
  // In a list the first item's leading pair is a UNC path like any other
  // item's, so it keeps both backslashes.
  if (!list && out.size() >= 3 && out[1] == '\\' && out[2] == '\\' && !trail[1]) out.erase(1, 1);
  return out;
}

std::string ResolveDotDirs(MachineValues& machine, const std::string& text) {
  if (!HasDotDirs(text)) return text;
  // The list form needs the first character to be ',' or '|' and SUB::Count to report at least
  // one; otherwise the whole text goes to FullPath.
  if ((text[0] == ',' || text[0] == '|') && SUB::Count(text) >= 1) {
    const char sep = text[0];
    std::string out(1, sep);
    size_t start = 1;
    // Each item between two separators is copied and followed by its separator; empty items stay
    // empty, so ",,"  keeps its shape.
    for (size_t next; (next = text.find(sep, start)) != std::string::npos; start = next + 1) {
      std::string item = text.substr(start, next - start);
      if (HasDotDirs(item)) {
        std::string full = machine.FullPath(item);
        // An item that FullPath cannot resolve comes back as "" and keeps its written form.
        if (!full.empty()) item.swap(full);
      }
      out += item;
      out += sep;
    }
    return out;
  }
  std::string full = machine.FullPath(text);
  // The same rule applies to a whole text.
  return full.empty() ? text : full;
}

std::string ExpandMacros(MachineValues& machine, const std::string& text, const std::string& suffix,
                         bool dots, bool folders) {
  Expansion e(text);
  // Without any '<' there is no macro to find, so the text goes straight to dot resolution.
  if (text.find('<') != std::string::npos) {
    ExpandDate(machine, e);
    ExpandValues(machine, e);
    // The text after the date and value steps; ExpandFolders compares against it to tell whether
    // any folder-step replacement changed the text.
    const std::string snapshot = e.text();
    if (folders) ExpandFolders(machine, e, suffix, snapshot);
  }
  // Any overflow returns the original input, with no dot resolution either.
  if (e.overflowed()) return text;
  return dots ? ResolveDotDirs(machine, e.text()) : e.text();
}

}  // namespace env
