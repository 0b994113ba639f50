/*
 * Splits the file's bytes into lines, then answers lookups by scanning those lines in order. The
 * first header whose name matches and the first key line under it are the ones found, with names
 * compared regardless of ASCII case. Set checks its arguments and edits a single line or inserts
 * lines. It then reads the value back through Get and restores a saved copy of the lines if the
 * result differs. Bytes joins the lines again with CR LF, and IniTextStore sends each call to one
 * of its two texts.
 */
#include "ini_text.h"

#include <cctype>

namespace initext {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs count as blanks.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Each char is cast to unsigned char before tolower, because passing a negative char to tolower is
// undefined.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The section name of a header line, false for any other line.
bool HeaderName(const std::string& line, std::string* name) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  const size_t close = t.find(']');
  *name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// Key and raw value of a key line; false for comments, headers and blanks.
bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  // A line without '=' is still a key line, with the whole line as its key and an empty value,
  // which is how "NoEquals" reads as the default.
  const size_t eq = t.find('=');
  *key = Trim(t.substr(0, eq));
  *value = eq == std::string::npos ? std::string() : Trim(t.substr(eq + 1));
  return true;
}

std::string Unquoted(const std::string& v) {
  // Only a matching pair is removed: 'x' gives x, while "x' and a lone quote stay as they are.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
    return v.substr(1, v.size() - 2);
  return v;
}

bool HasLineEnd(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

IniText::IniText(const std::string& bytes) {
  std::string cur;
  bool open = false;
  // open records whether text follows the last line end: "a\n" gives one line, "a\nb" two and ""
  // none.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines_.push_back({cur});
      cur.clear();
      open = false;
      // CR LF counts as one line end, so it does not produce an empty line.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
      open = true;
    }
  }
  if (open) lines_.push_back({cur});
}

int IniText::FindSection(const std::string& section) const {
  std::string name;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (HeaderName(lines_[i].text, &name) && SameName(name, section)) return int(i);
  return -1;
}

int IniText::FindKey(int header, const std::string& key) const {
  std::string name, k, v;
  // The scan stops at the next header, so keys in a later section of the same name are never
  // found.
  for (size_t i = size_t(header) + 1; i < lines_.size(); ++i) {
    if (HeaderName(lines_[i].text, &name)) break;
    if (KeyOf(lines_[i].text, &k, &v) && SameName(k, key)) return int(i);
  }
  return -1;
}

std::string IniText::Get(const std::string& section, const std::string& key,
                         const std::string& def) const {
  const int header = FindSection(section);
  if (header < 0) return def;
  const int at = FindKey(header, key);
  if (at < 0) return def;
  std::string k, v;
  KeyOf(lines_[size_t(at)].text, &k, &v);
  v = Unquoted(v);
  // An empty value, including one left by stripping a pair of quotes, returns def.
  return v.empty() ? def : v;
}

bool IniText::Has(const std::string& section, const std::string& key) const {
  const int header = FindSection(section);
  return header >= 0 && FindKey(header, key) >= 0;
}

bool IniText::Set(const std::string& section, const std::string& key, const std::string& value,
                  std::string* error) {
  if (section.empty() || HasLineEnd(section) || section.find(']') != std::string::npos ||
      Trim(section) != section) {
    *error = "[" + section + "]: not a section name a profile read finds";
    return false;
  }
  if (key.empty() || HasLineEnd(key) || key.find('=') != std::string::npos || Trim(key) != key ||
      key[0] == ';' || key[0] == '[') {
    *error = "[" + section + "] " + key + ": not a key name a profile read finds";
    return false;
  }
  if (HasLineEnd(value) || Trim(value) != value || Unquoted(value) != value) {
    *error = "[" + section + "] " + key + "=" + value +
             ": the value would read back differently (line end, blanks at either end or "
             "enclosing quotes)";
    return false;
  }
  // This snapshot lets the read-back check below undo the edit.
  const std::vector<Line> before = lines_;
  int header = FindSection(section);
  if (header < 0) {
    // A blank line separates the new section only when the last line has text.
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back({""});
    lines_.push_back({"[" + section + "]"});
    lines_.push_back({key + "=" + value});
  } else {
    const int at = FindKey(header, key);
    if (at >= 0) {
      std::string k, v;
      KeyOf(lines_[size_t(at)].text, &k, &v);
      // The author's key spelling is kept, but the spacing around '=' is dropped: "  VersionNew =
      // 101 " becomes "VersionNew=102".
      lines_[size_t(at)].text = k + "=" + value;
    } else {
      // After the section's last key: comments and blank lines that follow
      // it belong to the next section as far as a reader can tell.
      size_t insert = size_t(header) + 1;
      std::string name, k, v;
      for (size_t i = size_t(header) + 1; i < lines_.size(); ++i) {
        if (HeaderName(lines_[i].text, &name)) break;
        if (KeyOf(lines_[i].text, &k, &v)) insert = i + 1;
      }
      lines_.insert(lines_.begin() + long(insert), Line{key + "=" + value});
    }
  }
  // error is written only when Set fails.
  if (Get(section, key) != value) {
    lines_ = before;
    *error = "[" + section + "] " + key + ": the value would not read back as written";
    return false;
  }
  return true;
}

std::string IniText::Bytes() const {
  std::string out;
  // The last line also gets CR LF, even when the input had no final line end.
  for (const Line& l : lines_) out += l.text + "\r\n";
  return out;
}

std::string IniTextStore::Read(au::AgentFile file, const std::string& section,
                               const std::string& key, const std::string& def) {
  // Any file other than kInfo reads from original.
  return (file == au::AgentFile::kInfo ? info : original).Get(section, key, def);
}

bool IniTextStore::Write(au::AgentFile file, const std::string& section, const std::string& key,
                         const std::string& value) {
  std::string error;
  // Only success or failure reaches the caller, and the error text is dropped.
  return (file == au::AgentFile::kInfo ? info : original).Set(section, key, value, &error);
}

}  // namespace initext
