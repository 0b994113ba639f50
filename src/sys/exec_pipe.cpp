/*
 * Builds the command line and the start-error text for child processes and appends pipe output,
 * all without Windows calls.
 */
#include "sys/exec_pipe.h"

#include <cstring>

namespace execpipe {

namespace {

// Bytes 0 to 32 count as blanks at both ends.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string BuildCommandLine(const std::string& program, const std::string& parameters) {
  std::string line = program;
  // Trimming happens only in this branch: a path without a blank, or one that already holds a
  // double quote, is taken as it stands.
  if (line.find(' ') != std::string::npos && line.find('"') == std::string::npos)
    line = "\"" + Trim(line) + "\"";
  if (!parameters.empty()) line += " " + parameters;
  return line;
}

std::string StartErrorText(const std::string& command_line, const std::string& system_text) {
  // A line of exactly 32766 characters is still within the limit and gets the cut text.
  if (command_line.size() > kMaxCommandLine) return "Command line is too long";
  return command_line.substr(0, 256) + " --- " + system_text;
}

void AppendUpToNul(std::string& text, const char* chunk, size_t n) {
  // When the chunk holds no NUL, all n bytes are appended.
  const void* nul = std::memchr(chunk, 0, n);
  text.append(chunk, nul ? static_cast<size_t>(static_cast<const char*>(nul) - chunk) : n);
}

}  // namespace execpipe
