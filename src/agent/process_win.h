// Process on Win32: finding a running program by path, its main window, and
// stopping it. Every entry point prepares the path first (blanks and one
// pair of quotes removed); an empty or blank path matches nothing. The
// platform family decides how processes are listed: Toolhelp on 9x; on the
// NT family the window-based name list (XP: the process id list), PSAPI or
// "tasklist" as each operation says.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace process {

// Process id of a running program matching path (name rules of
// CandidateMatches), 0 when none.
// Toolhelp snapshot walked in order; the last match wins.
uint32_t FindPidToolhelp(const std::string& path, bool full_path_only);
// PSAPI process ids walked from the last; the first match wins.
uint32_t FindPidPsapi(const std::string& path, bool full_path_only);
// "tasklist.exe /FO csv" run through ExecPipe; by file name only.
uint32_t FindPidTasklist(const std::string& path);
// The same on the output of any program (tests replay a recorded listing).
uint32_t FindPidTasklistFrom(const std::string& program, const std::string& parameters,
                             const std::string& path);
// ProcessNameList(full_paths) walked from the last item: by file name
// when full_paths is off, by full path (or short form) when on.
uint32_t FindPidInList(const std::string& path, bool full_paths);

// NT family: FindPidInList by file name; 9x: Toolhelp by file name.
bool IsProcessRunning(const std::string& path);
// Polls IsProcessRunning every 100 ms (messages flowing) until the program
// has ended or limit_ms (0: 1000) has passed; never longer than the limit
// plus one step and one poll.
void WaitProcessEnd(const std::string& path, uint32_t limit_ms);

// The main window of the running program (TAnalizer's choice); the process
// is found by tasklist on 6.2 and later, PSAPI on other NT, Toolhelp on
// 9x. Null when there is no such process or it has no window.
HWND FindMainWindow(const std::string& path, bool full_path_only);
// Posts the message to FindMainWindow's window; false (nothing posted)
// when there is none.
bool PostProcessMessage(const std::string& path, bool full_path_only, UINT message,
                        WPARAM wparam, LPARAM lparam);
// WM_CLOSE (15, 255), then WaitProcessEnd when wait_ms > 0. True when a
// window got the message.
bool CloseByWmClose(const std::string& path, bool full_path_only, uint32_t wait_ms);
// WM_QUIT (15, 255), no wait.
bool CloseByWmQuit(const std::string& path, bool full_path_only);
// Ends the matching process with exit code 0. Never the caller itself, the
// idle or system process, or a program in the Windows folder, and only when
// the image of the process opened still matches the path (an id may have
// been reused in between). True when the system reports it terminated.
bool TerminateByPath(const std::string& path, bool full_path_only);

}  // namespace process
