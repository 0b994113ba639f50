// An INI file held as its lines, read the way the agent's profile reads see
// it and edited without disturbing what the author wrote: comments, blank
// lines, the order of sections and keys, keys the agent does not know and
// the spelling of every line that is not changed stay byte for byte. Line
// ends are written as CR LF, which is what Windows reads.
//
// Portable (no OpenSSL, no libcurl): `pack release` edits the information
// file with it, and `pack check` reads a fetched one through IniTextStore.
// Failures are results: false plus an error text.
#pragma once
#include <string>
#include <vector>

#include "agent/au_files.h"

namespace initext {

class IniText {
 public:
  IniText() = default;
  // Takes the file's bytes; any line end (CR LF, LF, lone CR) splits lines.
  explicit IniText(const std::string& bytes);

  // What a profile read returns for the key: the first section of that name
  // and its first key of that name (both without regard to ASCII case);
  // blanks around the value dropped, and one pair of matching quotes around
  // it removed. def when the key is missing or its value empty.
  std::string Get(const std::string& section, const std::string& key,
                  const std::string& def = std::string()) const;
  bool Has(const std::string& section, const std::string& key) const;

  // Sets the value: the key's line is rewritten in place (keeping the
  // author's spelling of the key); a missing key goes after the last key of
  // its section, a missing section to the end. False, with nothing changed,
  // for a section or key the reads could not find again (empty, line ends,
  // "=" or "]" where they would cut it, a leading ";" or "[") and for a
  // value that would read back differently (line ends, blanks at either
  // end, enclosing quotes).
  bool Set(const std::string& section, const std::string& key, const std::string& value,
           std::string* error);

  // The whole file, every line ended by CR LF.
  std::string Bytes() const;

 private:
  struct Line {
    std::string text;  // without its line end
  };
  // Index of the section header, -1 when there is none.
  int FindSection(const std::string& section) const;
  // Index of the key's line within the section starting at header, -1 when
  // it is not there.
  int FindKey(int header, const std::string& key) const;

  std::vector<Line> lines_;
};

// au::IniStore over two files in memory: what the agent's typed reads and
// decision code see of an information file and a settings file. Writes go
// to the texts (the decision writes a drawn rollout bucket).
class IniTextStore : public au::IniStore {
 public:
  IniText info;
  IniText original;

  std::string Read(au::AgentFile file, const std::string& section, const std::string& key,
                   const std::string& def) override;
  bool Write(au::AgentFile file, const std::string& section, const std::string& key,
             const std::string& value) override;
};

}  // namespace initext
