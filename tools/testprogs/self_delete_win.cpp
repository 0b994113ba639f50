// Calls DeleteMySelf and ends, for the self-deletion test. Arguments:
// "remove-folder" and/or "short-names".
#include <cstring>

#include "sys/files_win.h"

int main(int argc, char** argv) {
  bool remove_folder = false, short_names = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "remove-folder") == 0) remove_folder = true;
    if (std::strcmp(argv[i], "short-names") == 0) short_names = true;
  }
  files::DeleteMySelf(remove_folder, short_names);
  return 0;
}
