// pack list: what a setup, web setup, agent or disk holds. A summary first
// (kind, files, sizes, checksum, web items, version), the stored fields with
// -v, and one JSON document for scripts with --json.
#pragma once
#include <string>

namespace packlist {

// Returns the exit code: 0 listed, 1 no package or damaged, 2 usage error.
int List(int argc, char** argv, const char* usage);

// Control bytes as \xNN, so that a name cannot move the terminal's cursor.
std::string Printable(const std::string& s);

// What a reader failure means to an author, with the reader's reason after.
std::string ExplainReadError(const std::string& reason);

}  // namespace packlist
