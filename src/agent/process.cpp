/*
 * Pure string rules behind finding a program by its start path: trimming and unquoting a path, a
 * case-folded name comparison that refuses blanks and wildcard text, a small CSV reader for
 * tasklist output, a "|name=pid|" list format, and checks for wait timeouts and protected
 * processes. NamesMatch is the one comparison all matching goes through, so the sentinels from
 * process.h fail wherever they appear. The functions keep no state and can be called in any order.
 */
#include "agent/process.h"

namespace process {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

std::string PreparePath(const std::string& path) {
  std::string p = TrimBlanks(path);
  // A lone quote character is shorter than two and is kept; only one outer pair is removed, so
  // "\"a\"\"" becomes a".
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
  return p;
}

std::string FileNamePart(const std::string& path) {
  // ':' counts as a separator too, so "C:prod.exe" yields "prod.exe"; a path with none of the
  // three is returned whole.
  const size_t at = path.find_last_of("\\/:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool NamesMatch(const std::string& a, const std::string& b) {
  const std::string x = TrimBlanks(a), y = TrimBlanks(b);
  if (x.empty() || y.empty()) return false;
  // A '*' or '?' on either side fails the comparison, which is how kNoFileName and kNoShortName
  // never match, not even each other.
  if (x.find_first_of("*?") != std::string::npos || y.find_first_of("*?") != std::string::npos)
    return false;
  // Only ASCII letters are folded; bytes above 127 must be equal as they are.
  return x.size() == y.size() && Upper(x) == Upper(y);
}

bool CandidateMatches(const Candidate& c, const Wanted& w, bool full_path_only) {
  if (NamesMatch(c.full_path, w.path)) return true;
  // The candidate's file name is compared with the whole wanted path, so it matches only when the
  // wanted path is written as a bare name; the sentinel makes this test fail through NamesMatch
  // when full paths only count.
  const std::string name = full_path_only ? std::string(kNoFileName) : c.file_name;
  if (NamesMatch(name, w.path)) return true;
  // An empty wanted short form becomes kNoShortName, so an empty candidate short form cannot pair
  // with it.
  const std::string wanted_short = w.short_path.empty() ? std::string(kNoShortName) : w.short_path;
  return NamesMatch(c.short_path, wanted_short);
}

std::vector<std::vector<std::string>> ParseCsv(const std::string& text, size_t max_rows) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  // Set only by a quote or a non-blank character, so an empty line or a line of blanks is dropped
  // at end_row, while a row holding a quoted empty field is kept.
  bool row_has_text = false;
  auto end_field = [&] {
    row.push_back(field);
    field.clear();
  };
  auto end_row = [&] {
    end_field();
    if (row_has_text) rows.push_back(row);
    row.clear();
    row_has_text = false;
  };
  // Stops as soon as max_rows rows are kept, leaving the rest of the text unread.
  for (size_t i = 0; i < text.size() && rows.size() < max_rows; ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      row_has_text = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\r' || c == '\n') {
      // CR LF is consumed as one break, so it does not produce an extra empty row.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_row();
    } else {
      field += c;
      if (!IsBlank(c)) row_has_text = true;
    }
  }
  // Closes a last row that had no line break; an unterminated quoted field also ends here, holding
  // everything after its opening quote.
  if (rows.size() < max_rows && (row_has_text || !row.empty())) end_row();
  return rows;
}

bool ParsePid(const std::string& text, uint32_t* pid) {
  const std::string t = TrimBlanks(text);
  // More than 10 digits cannot fit in 32 bits, and the limit keeps v far from overflowing 64 bits;
  // "-1" or "+1" fail the digit test.
  if (t.empty() || t.size() > 10) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Ten digits can still exceed 32 bits, e.g. 4294967296, refused here; *pid is written only on
  // success.
  if (v > 0xFFFFFFFFull) return false;
  *pid = static_cast<uint32_t>(v);
  return true;
}

uint32_t FindPidInTasklistCsv(const std::string& csv, const std::string& path) {
  const std::string name = FileNamePart(PreparePath(path));
  for (const std::vector<std::string>& row : ParseCsv(csv)) {
    // The header row passes this test when its first column matches but then fails ParsePid on its
    // "PID" text.
    if (row.size() < 2 || !NamesMatch(row[0], name)) continue;
    uint32_t pid = 0;
    // An id of 0 is passed over, so the search goes on to a later row with the same name.
    if (ParsePid(row[1], &pid) && pid > 0) return pid;
  }
  return 0;
}

uint32_t SystemProcessId(uint32_t os_code) {
  if (os_code == 8) return 2;    // NT 4 (and unknown NT releases are newer)
  if (os_code == 16) return 8;   // Windows 2000
  return 4;
}

std::string XpProcessName(uint32_t pid, const std::string& module_name, uint32_t system_pid) {
  if (pid == 0) return "System Idle Process";
  if (pid == system_pid) return "System Process";
  return module_name;
}

std::string BuildNameList(const std::vector<NamedPid>& items) {
  std::string list = "|";
  for (const NamedPid& it : items) {
    if (it.name.empty()) continue;
    list += it.name + "=" + std::to_string(it.pid) + "|";
  }
  return list;
}

std::vector<NamedPid> SplitNameList(const std::string& list) {
  std::vector<NamedPid> items;
  if (list.empty()) return items;
  // The first character is taken as the separator, whatever it is; each item runs to the next
  // separator or the end.
  const char sep = list[0];
  size_t start = 1;
  while (start < list.size()) {
    size_t end = list.find(sep, start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    const size_t eq = item.rfind('=');
    NamedPid np;
    if (eq != std::string::npos && ParsePid(item.substr(eq + 1), &np.pid)) {
      np.name = item.substr(0, eq);
      items.push_back(np);
    }
    start = end + 1;
  }
  return items;
}

uint32_t FindInNameList(const std::vector<NamedPid>& items,
                        const std::vector<std::string>& short_forms, const std::string& name,
                        const std::string& short_name) {
  const std::string wanted_short = short_name.empty() ? std::string(kNoShortName) : short_name;
  // Walks backwards so a later item wins when several match; i-- > 0 stops after index 0 without
  // wrapping.
  for (size_t i = items.size(); i-- > 0;) {
    if (NamesMatch(items[i].name, name)) return items[i].pid;
    if (i < short_forms.size() && NamesMatch(short_forms[i], wanted_short)) return items[i].pid;
  }
  return 0;
}

bool WaitGoesOn(uint32_t start, uint32_t now, uint32_t limit_ms) {
  const uint32_t limit = limit_ms == 0 ? kDefaultWaitMs : limit_ms;
  // Unsigned subtraction gives the elapsed ticks across a wrap: start 0xFFFFFF00 and now 0xF0 give
  // 0x1F0 = 496 ms, within a 500 ms limit. The limit itself still counts as going on.
  return static_cast<uint32_t>(now - start) <= limit;
}

bool IsProtectedProcess(uint32_t pid, const std::string& image_path, uint32_t own_pid,
                        uint32_t system_pid, const std::string& windows_folder) {
  if (pid == 0 || pid == own_pid || pid == system_pid) return true;
  const std::string image = TrimBlanks(image_path);
  if (image.empty()) return true;
  std::string folder = TrimBlanks(windows_folder);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  if (folder.empty()) return false;
  // The appended backslash keeps a sibling such as "C:\WindowsApps" from matching the folder
  // "C:\Windows".
  const std::string prefix = Upper(folder) + "\\";
  return Upper(image).compare(0, prefix.size(), prefix) == 0;
}

}  // namespace process
