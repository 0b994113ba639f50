#include "sys/files.h"

namespace files {

std::string WithBackslash(const std::string& path, bool add, LeadBytePredicate is_lead) {
  std::string out = path;
  if (!out.empty() && out.back() == '\\') {
    // Walk from the start: a "\" that a lead byte swallowed as its second
    // byte is part of a character, not a separator.
    size_t i = 0;
    const size_t last = out.size() - 1;
    while (i < last) i += (is_lead && is_lead(static_cast<unsigned char>(out[i]))) ? 2 : 1;
    if (i == last) out.pop_back();
  }
  if (add) out += '\\';
  return out;
}

std::string StripExtensions(const std::string& path, bool all) {
  size_t start = path.find_last_of("\\/:");
  std::string name = (start == std::string::npos) ? path : path.substr(start + 1);
  size_t dot = all ? name.find('.') : name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string TrimText(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

bool SaveWritesInChunks(uint64_t length, bool has_progress) {
  return has_progress || length > kSaveChunkLimit;
}

uint64_t SaveChunkSize(uint64_t length) {
  uint64_t chunk = length / 10;
  if (chunk > kSaveChunkLimit) chunk = kSaveChunkLimit;
  if (chunk <= 1024) chunk = length < 1024 ? length : 1024;
  return chunk;
}

std::string DiskFreeQueryPath(const std::string& path) {
  std::string dir = path;
  for (char& c : dir)
    if (c == '/') c = '\\';
  if (dir.size() >= 3) {
    size_t cut = dir.find('\\', 3);
    if (cut != std::string::npos) dir.erase(cut);
  }
  return dir;
}

std::string DriveRootOf(const std::string& path) {
  if (path.empty()) return std::string();
  char c = path[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::string(1, c) + ":\\";
}

char EjectDriveLetter(const std::string& path) {
  if (path.empty()) return 0;
  char c = path[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return (c >= 'A' && c <= 'Z') ? c : 0;
}

namespace {

// cmd expands "%" even inside quotes; a literal one is written "%%".
std::string ScriptPath(const std::string& path, bool quoted) {
  std::string out;
  if (quoted) out += '"';
  for (char c : path) {
    out += c;
    if (c == '%') out += '%';
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

std::string SelfDeleteScript(const std::string& target, const std::string& folder,
                             const std::string& script, bool remove_folder,
                             bool short_names, int tries) {
  const bool q = !short_names;
  const std::string t = ScriptPath(target, q);
  const std::string crlf = "\r\n";
  std::string s;
  s += "@ECHO OFF" + crlf;
  s += "SET DELMETRIES=0" + crlf;
  s += ":START" + crlf;
  s += "DEL " + t + crlf;
  s += "IF NOT exist " + t + " GOTO DONE" + crlf;
  // The program may still be running, or the file may never be deletable:
  // retry for a while, not for ever.
  s += "SET /A DELMETRIES=DELMETRIES+1" + crlf;
  s += "IF %DELMETRIES% GEQ " + std::to_string(tries) + " GOTO DONE" + crlf;
  s += "PING -n 2 127.0.0.1 >NUL" + crlf;
  s += "GOTO START" + crlf;
  s += ":DONE" + crlf;
  if (remove_folder) s += "RD " + ScriptPath(folder, q) + crlf;
  // Last line: cmd reads the script as it goes, so nothing may follow.
  s += "DEL " + ScriptPath(script, q) + crlf;
  return s;
}

std::string SelfDeleteScriptNameFor(uint32_t process_id) {
  return "_DEL_ME_" + std::to_string(process_id) + ".BAT";
}

}  // namespace files
