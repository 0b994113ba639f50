// Process: finding a running program by the path it was started from, the
// parts that need no Windows. The wanted path usually comes from a
// downloaded file, so every rule here errs towards "no match": an empty
// path, a sentinel or a text that cannot be a file name matches nothing.
// The Win32 side (process_win.h) gathers process names and short forms and
// hands them to these rules.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace process {

// Stand-ins for a name that must not take part in a comparison: the file
// name when only full paths count, and a short form that does not exist.
// Neither can be a real path ('*' is not allowed in file names), and
// NamesMatch refuses them on either side.
constexpr const char kNoFileName[] = "*X*";
constexpr const char kNoShortName[] = "*XX*";

// Blanks around removed, then one pair of enclosing double quotes.
std::string PreparePath(const std::string& path);

// File name part of a path (after the last '\', '/' or ':').
std::string FileNamePart(const std::string& path);

// Equal after trimming blanks and upper-casing (ASCII). Never true when
// either side is empty or holds '*' or '?' (sentinels, masks).
bool NamesMatch(const std::string& a, const std::string& b);

// What is known of one running program. full_path may be a bare file name
// (the system's process list gives only that on the NT family); short_path
// is the 8.3 form of full_path, empty when there is none.
struct Candidate {
  std::string full_path;
  std::string file_name;
  std::string short_path;
};

// The wanted program: path as prepared, and its 8.3 form (empty: none).
struct Wanted {
  std::string path;
  std::string short_path;
};

// A running program matches the wanted path when its full path matches, or
// its file name does (not when full_path_only), or the short forms do.
bool CandidateMatches(const Candidate& c, const Wanted& w, bool full_path_only);

// ---- tasklist ----

// Splits "tasklist /FO csv" output into rows of fields: quoted fields may
// hold commas and doubled quotes; CR LF, LF and lone CR end rows; blank
// rows are dropped. At most max_rows rows are returned.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text, size_t max_rows = 100000);

// First positive process id in the CSV whose first column matches the file
// name part of path (case-insensitive, blanks trimmed); the header row,
// whatever its language, has no numeric id and is passed over. 0 when none.
uint32_t FindPidInTasklistCsv(const std::string& csv, const std::string& path);

// Decimal text (blanks around allowed) that fits in 32 bits; false
// otherwise.
bool ParsePid(const std::string& text, uint32_t* pid);

// ---- the process name list ----

// Id of the system process on the NT family by release code (win64
// OsCode): 2 on NT 4, 8 on Windows 2000, 4 later.
uint32_t SystemProcessId(uint32_t os_code);

// Name of a process in the Windows XP walk: id 0 is "System Idle Process",
// the system process "System Process", anything else its module name.
std::string XpProcessName(uint32_t pid, const std::string& module_name, uint32_t system_pid);

struct NamedPid {
  std::string name;
  uint32_t pid = 0;
};

// "|name=pid|...|" of the non-empty names, in order.
std::string BuildNameList(const std::vector<NamedPid>& items);
// The items of such a list; each is split at its last "=" (a file name may
// hold "="), items without a number are skipped.
std::vector<NamedPid> SplitNameList(const std::string& list);

// Id of the last item (walking from the end) whose name matches name, or
// whose short form matches short_name. 0 when none. short_forms[i] is the
// short form of items[i].name (empty: none); it may be shorter than items.
uint32_t FindInNameList(const std::vector<NamedPid>& items,
                        const std::vector<std::string>& short_forms, const std::string& name,
                        const std::string& short_name);

// ---- waiting ----

// Whether a wait begun at tick start with the given limit goes on at tick
// now (32-bit ticks; wrap-around counted). A limit of 0 means 1000 ms.
bool WaitGoesOn(uint32_t start, uint32_t now, uint32_t limit_ms);
constexpr uint32_t kWaitStepMs = 100;
constexpr uint32_t kDefaultWaitMs = 1000;

// ---- stopping ----

// Processes that TerminateByPath never ends whatever the wanted path says:
// the caller itself, the idle and system processes, and programs in the
// Windows folder (windows_folder without trailing "\"; compared
// case-insensitively). image_path is the process's full path as read
// from the process itself; empty when it could not be read, which also
// protects it.
bool IsProtectedProcess(uint32_t pid, const std::string& image_path, uint32_t own_pid,
                        uint32_t system_pid, const std::string& windows_folder);

}  // namespace process
