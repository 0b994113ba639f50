// The agent's view of a folder as text: the file names, the test mode, the
// overrides and every key of both files as the agent reads it, with its type
// applied. For authors checking a product's settings without an update run.
#pragma once
#include <string>

#include "agent/au_files.h"

namespace au {

struct AgentViewInputs {
  AgentPaths paths;
  bool info_exists = false;
  bool original_exists = false;
  // Whether a new file can be made in the folder: without that the agent
  // can neither store an update nor replace itself there.
  bool folder_writable = true;
  bool test_mode = false;
  std::string test_mode_url;
  TransientOverrides overrides;
};

// One "name=value" line per item (CR LF), sections as "[Name]" lines, each
// key followed by "  ; " and its type, its default and, where it helps, what
// the file holds ("file: yes", "default", "slot 2"). Control bytes of values
// are written \xNN.
std::string AgentViewText(const AgentViewInputs& in, IniStore& store);

}  // namespace au
