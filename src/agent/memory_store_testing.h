// For the agent's native tests: the two INI files in memory. Names compare
// without regard to case and an empty value reads as the default, as the
// system's profile functions and the INI module do.
#pragma once
#include <cctype>
#include <map>
#include <string>
#include <tuple>

#include "agent/au_files.h"

namespace au {

class MemoryStore : public IniStore {
 public:
  std::string Read(AgentFile file, const std::string& section, const std::string& key,
                   const std::string& def) override {
    ++reads;
    auto it = values.find(Id(file, section, key));
    return it == values.end() || it->second.empty() ? def : it->second;
  }
  bool Write(AgentFile file, const std::string& section, const std::string& key,
             const std::string& value) override {
    ++writes;
    values[Id(file, section, key)] = value;
    return true;
  }
  void Set(AgentFile file, const std::string& section, const std::string& key,
           const std::string& value) {
    values[Id(file, section, key)] = value;
  }
  void Set(Key key, const std::string& value) {
    const KeyInfo& k = KeyInfoOf(key);
    Set(k.file, k.section, k.name, value);
  }
  std::string Get(AgentFile file, const std::string& section, const std::string& key) const {
    auto it = values.find(Id(file, section, key));
    return it == values.end() ? "<missing>" : it->second;
  }

  using Id3 = std::tuple<AgentFile, std::string, std::string>;
  static Id3 Id(AgentFile f, std::string s, std::string k) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Id3(f, s, k);
  }
  std::map<Id3, std::string> values;
  int reads = 0;
  int writes = 0;
};

}  // namespace au
