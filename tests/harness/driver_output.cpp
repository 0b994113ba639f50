/*
 * Parses the key=value lines a driver program printed into a multimap, kept beside the raw text
 * and the exit code, so Get and All can look keys up.
 */
#include "harness/driver_output.h"

#include <sstream>

namespace harness {

std::string Lines::Get(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? "<missing " + key + ">" : it->second;
}

std::vector<std::string> Lines::All(const std::string& key) const {
  std::vector<std::string> out;
  for (auto [it, end] = values.equal_range(key); it != end; ++it) out.push_back(it->second);
  return out;
}

Lines ParseLines(const std::string& output, int exit_code) {
  Lines l;
  l.raw = output;
  l.exit_code = exit_code;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    // Splits at the first '=', so "a=b=c" gives key a and value "b=c"; a line starting with '='
    // has no key and is skipped.
    if (eq != std::string::npos && eq > 0) l.values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return l;
}

}  // namespace harness
