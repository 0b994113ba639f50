#include "sys/switches.h"

namespace {

bool IsSpace(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

size_t FindNoCase(const std::string& hay, const std::string& needle, size_t from = 0) {
  if (needle.empty()) return std::string::npos;
  return Upper(hay).find(Upper(needle), from);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/Name=" / "Name" / " /Name =" -> "/Name"
std::string SwitchStem(const std::string& name) {
  std::string n = Trim(name);
  while (!n.empty() && n.back() == '=') n = Trim(n.substr(0, n.size() - 1));
  if (n.empty() || n[0] != '/') n.insert(0, 1, '/');
  return n;
}

// Position just after the "=" of the first occurrence of the value switch, or npos.
size_t FindValueStart(const std::string& args, const std::string& stem) {
  const std::string hay = Upper(args);
  const std::string needle = " " + Upper(stem);
  size_t pos = hay.find(needle);
  while (pos != std::string::npos) {
    size_t i = pos + needle.size();
    while (i < hay.size() && hay[i] == ' ') ++i;
    if (i < hay.size() && hay[i] == '=') return i + 1;
    pos = hay.find(needle, pos + 1);
  }
  return std::string::npos;
}

}  // namespace

std::string ArgumentText(const std::string& command_line, const std::string& exe_path) {
  const std::string name = FileNameOf(exe_path);
  std::string rest;
  size_t pos = FindNoCase(command_line, name + "\"");
  if (!name.empty() && pos != std::string::npos) {
    rest = command_line.substr(pos + name.size() + 1);
  } else if (!name.empty() && (pos = FindNoCase(command_line, name)) != std::string::npos) {
    rest = command_line.substr(pos + name.size());
  } else {
    rest = command_line;
    pos = FindNoCase(rest, exe_path);
    if (pos != std::string::npos) rest.erase(pos, exe_path.size());
    return Trim(rest);
  }
  rest = Trim(rest);
  // A lone leftover character (a closing quote after a short name) is no argument.
  if (rest.size() == 1) rest.clear();
  return rest;
}

std::string SwitchText(const std::string& command_line, const std::string& exe_path, const std::string& name,
                       const std::string& def) {
  std::string args;
  for (char c : ArgumentText(command_line, exe_path))
    if (c != '"') args.push_back(c);
  args.insert(0, 1, ' ');
  const size_t start = FindValueStart(args, SwitchStem(name));
  if (start == std::string::npos) return def;
  size_t end = args.find(" /", start);
  if (end == std::string::npos) end = args.size();
  return Trim(args.substr(start, end - start));
}

bool ParseSwitchNumber(const std::string& text, int64_t* out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  if (t[0] == '$') {
    if (t.size() < 2 || t.size() > 17) return false;
    uint64_t v = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      const char c = t[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = (v << 4) | static_cast<uint64_t>(d);
    }
    *out = static_cast<int64_t>(v);  // 16 digits wrap, as "$FFFFFFFFFFFFFFFF" = -1
    return true;
  }
  size_t i = 0;
  bool neg = false;
  if (t[i] == '-' || t[i] == '+') neg = t[i++] == '-';
  if (i >= t.size()) return false;
  uint64_t v = 0;
  const uint64_t limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    const uint64_t d = static_cast<uint64_t>(t[i] - '0');
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

int64_t SwitchNumber(const std::string& command_line, const std::string& exe_path, const std::string& name,
                     int64_t def) {
  // An absent switch and an empty value both fall back to def.
  int64_t v;
  return ParseSwitchNumber(SwitchText(command_line, exe_path, name, ""), &v) ? v : def;
}

bool SwitchPresent(const std::string& command_line, const std::string& exe_path, const std::string& name) {
  std::string n = Trim(name);
  if (n.empty()) return false;
  if (n[0] != '/') n.insert(0, 1, '/');
  return FindNoCase(ArgumentText(command_line, exe_path) + " ", n + " ") != std::string::npos;
}

std::string RemoveSwitch(const std::string& command_line, const std::string& switch_name) {
  // Found as the reader finds a switch: in any letter case and with blanks
  // before "=". A guard that missed "/spancdlvl=1" while the reader saw it
  // let a CD set copy itself without end.
  std::string stem = Trim(switch_name);
  const bool value_switch = !stem.empty() && stem.back() == '=';
  while (!stem.empty() && stem.back() == '=') stem = Trim(stem.substr(0, stem.size() - 1));
  if (stem.empty()) return command_line;
  const std::string hay = Upper(command_line);
  const std::string needle = Upper(stem);
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) {
    size_t i = p + needle.size();
    if (value_switch) {
      while (i < hay.size() && hay[i] == ' ') ++i;
      if (i >= hay.size() || hay[i] != '=') continue;
    } else if (i < hay.size() && hay[i] != ' ') {
      continue;
    }
    // Everything from the switch up to the next "/" goes (the switch's own
    // leading "/" included).
    size_t end = command_line.find('/', p + 1);
    if (end == std::string::npos) end = command_line.size();
    return command_line.substr(0, p) + command_line.substr(end);
  }
  return command_line;
}

std::string RemoveSwitchEverywhere(const std::string& command_line, const std::string& switch_name) {
  // Every removal shortens the text, so this ends.
  std::string line = command_line;
  for (;;) {
    std::string next = RemoveSwitch(line, switch_name);
    if (next.size() == line.size()) return line;
    line.swap(next);
  }
}

std::string QuoteProgramPath(const std::string& path) {
  // Unquoted, the system tries every shorter name up to a blank first:
  // "C:\Users\John Doe\Temp\x.exe" would start "C:\Users\John.exe".
  if (path.find_first_of(" \t") == std::string::npos) return path;
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') return path;
  return "\"" + path + "\"";
}
