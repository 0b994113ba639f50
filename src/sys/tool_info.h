// The two switches every Windows tool of this project answers before it
// reads its own command line: "--help" (its usage) and "--version" (its name
// and the build's version from setupstub_version.h).
#pragma once

#include <string>

namespace toolinfo {

enum class Ask { kNone, kHelp, kVersion };

// What a command line asks for. Only a lone switch counts ("--help", "-h",
// "/?" or "--version" as the one argument), so that a tool's own use of a
// switch with a value (debugsend --version FILE) stays its own.
Ask ReadAsk(int argc, const char* const* argv);

// "NAME VERSION" and a line end.
std::string VersionText(const std::string& name);

// The text that answers `ask`: the usage (with a line end at its end) for
// kHelp, VersionText for kVersion, empty for kNone.
std::string AnswerText(Ask ask, const std::string& name, const std::string& usage);

}  // namespace toolinfo
