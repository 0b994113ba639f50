// The UI driver and the demo programs print one "key=value" per line; tests
// read those lines back through this.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace harness {

struct Lines {
  std::multimap<std::string, std::string> values;
  std::string raw;
  int exit_code = -1;
  // The first value of key, or "<missing key>" so a failed expectation says what was absent.
  std::string Get(const std::string& key) const;
  // Every value of key, in output order.
  std::vector<std::string> All(const std::string& key) const;
};

// Splits output into key=value lines (CR LF or LF; lines without "=" are kept only in raw).
Lines ParseLines(const std::string& output, int exit_code = -1);

}  // namespace harness
