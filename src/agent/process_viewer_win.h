// ProcessViewer on Win32: the top-level windows of the running programs and
// the process name list built from them (or, on Windows XP, from the
// process id list).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "agent/process_viewer.h"

namespace process {

// Enumerates the top-level windows into a TProcessData (see Offer for what
// is recorded and where it stops). Each window is named by the executable
// field of its process's snapshot entry (a file name on the NT family, a
// full path on 9x); with full_paths, by the full image path read from the
// process instead (its file name when that cannot be read). With
// names_only the records carry only process id, name and handle.
TProcessData ListProcessWindows(int32_t list_all, const std::string& target_name,
                                int64_t target_pid, bool full_paths = false,
                                bool names_only = false);

// "|name=pid|...|". On Windows XP from the process id list (first module's
// full path with with_paths, else its file name; "System Idle Process" and
// "System Process" for the two system ids); elsewhere from the first window
// of each program (so only programs with a top-level window are listed),
// named by full path with with_paths.
std::string ProcessNameList(bool with_paths);

// The full path of the image a process runs, read from the process; empty
// when it cannot be opened or read.
std::string ProcessImagePath(uint32_t pid);

// 8.3 form of an absolute path to an existing file; empty otherwise (a bare
// file name would be looked up in the current folder, which says nothing
// about a running program).
std::string ShortPathOf(const std::string& path);

}  // namespace process
