/*
 * Recognises a lone help or version argument and builds the reply: ReadAsk picks the case and
 * AnswerText picks the text.
 */
#include "sys/tool_info.h"

#include <cstring>

#include "setupstub_version.h"

namespace toolinfo {

Ask ReadAsk(int argc, const char* const* argv) {
  if (argc != 2 || !argv || !argv[1]) return Ask::kNone;
  const char* a = argv[1];
  if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "/?") == 0)
    return Ask::kHelp;
  if (std::strcmp(a, "--version") == 0) return Ask::kVersion;
  return Ask::kNone;
}

std::string VersionText(const std::string& name) { return name + " " SETUPSTUB_VERSION "\n"; }

std::string AnswerText(Ask ask, const std::string& name, const std::string& usage) {
  switch (ask) {
    case Ask::kHelp:
      // A line end is added only when one is missing, so empty usage stays empty and a trailing
      // "\r\n" is kept.
      return usage.empty() || usage.back() == '\n' ? usage : usage + "\n";
    case Ask::kVersion:
      return VersionText(name);
    case Ask::kNone:
      break;
  }
  return "";
}

}  // namespace toolinfo
