/*
 * Finds running programs by path and acts on them. Each finder prepares the path, lists processes
 * by one route (Toolhelp snapshot, PSAPI process ids, tasklist output or the window-based name
 * list), then compares entries with the wanted path through CandidateMatches or the list and CSV
 * matchers. FindMainWindow turns a found pid into a window by collecting that process's top-level
 * windows into a TAnalizer, and the post and close calls build on it. TerminateByPath reopens the
 * found process and judges its actual image before ending it.
 */
#include "agent/process_win.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "agent/process.h"
#include "agent/process_psapi_win.h"
#include "agent/process_viewer_win.h"
#include "sys/exec_pipe_win.h"
#include "sys/win64_win.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"

namespace process {

namespace {

// Both the prepared path and its 8.3 form are wanted, so a program listed under its short path
// still matches; a relative path gets an empty short form.
Wanted WantedOf(const std::string& prepared) { return {prepared, ShortPathOf(prepared)}; }

// The short form of the listed path lets a long wanted path match a process recorded in 8.3 form.
Candidate CandidateOf(const std::string& full_path, const std::string& file_name) {
  return {full_path, file_name, ShortPathOf(full_path)};
}

// The 9x family has no PSAPI; its snapshot names processes by full path.
std::string ToolhelpExeOf(uint32_t pid) {
  FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return "";
  PROCESSENTRY32 e = {};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32First(snap.get(), &e); ok; ok = Process32Next(snap.get(), &e)) {
    if (e.th32ProcessID != pid) continue;
    e.szExeFile[sizeof e.szExeFile - 1] = 0;
    return e.szExeFile;
  }
  return "";
}

// End of the owner chain; the bound guards against a chain that loops.
HWND RootOwner(HWND h) {
  // A window without an owner is its own root; after 256 steps, the window reached so far is taken
  // as the root.
  for (int i = 0; i < 256; ++i) {
    HWND owner = GetWindow(h, GW_OWNER);
    if (!owner) return h;
    h = owner;
  }
  return h;
}

BOOL CALLBACK CollectWindow(HWND h, LPARAM lp) {
  TAnalizer& a = *reinterpret_cast<TAnalizer*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != a.pid()) return TRUE;
  // Two characters are enough to learn whether a caption exists, since any text gives a length of
  // at least one.
  char title[2] = {};
  AnalizedWindow w;
  w.handle = reinterpret_cast<uintptr_t>(h);
  w.root = reinterpret_cast<uintptr_t>(RootOwner(h));
  w.has_title = GetWindowTextA(h, title, sizeof title) > 0;
  w.visible = IsWindowVisible(h) != FALSE;
  a.Add(w);  // beyond the capacity windows are not recorded
  return TRUE;
}

}  // namespace

uint32_t FindPidToolhelp(const std::string& path, bool full_path_only) {
  const std::string p = PreparePath(path);
  if (p.empty()) return 0;
  const Wanted wanted = WantedOf(p);
  FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return 0;
  uint32_t found = 0;
  PROCESSENTRY32 e = {};
  e.dwSize = sizeof e;
  // The walk continues after a match, so with several instances the last one in snapshot order
  // wins.
  for (BOOL ok = Process32First(snap.get(), &e); ok; ok = Process32Next(snap.get(), &e)) {
    e.szExeFile[sizeof e.szExeFile - 1] = 0;
    const std::string exe = e.szExeFile;
    if (CandidateMatches(CandidateOf(exe, FileNamePart(exe)), wanted, full_path_only))
      found = e.th32ProcessID;
  }
  return found;
}

uint32_t FindPidPsapi(const std::string& path, bool full_path_only) {
  const std::string p = PreparePath(path);
  if (p.empty()) return 0;
  const Wanted wanted = WantedOf(p);
  const std::vector<uint32_t> ids = ProcessIds();
  // Counts down without wrapping: "i-- > 0" stops after index 0, and an empty list runs no step.
  for (size_t i = ids.size(); i-- > 0;) {
    KernelHandle h(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
    if (!h) continue;
    const std::string full = FirstModuleFileName(h.get(), true);
    // Processes whose first module cannot be read are skipped.
    if (full.empty()) continue;
    const std::string base = FirstModuleFileName(h.get(), false);
    if (CandidateMatches(CandidateOf(full, base), wanted, full_path_only)) return ids[i];
  }
  return 0;
}

uint32_t FindPidTasklistFrom(const std::string& program, const std::string& parameters,
                             const std::string& path) {
  // The emptiness check uses the prepared path, but the CSV is searched with path as given.
  if (PreparePath(path).empty()) return 0;
  std::string output;
  uint32_t exit_code = 0;
  // A failed run leaves the output empty, and then nothing matches.
  execpipe::ExecPipe(program, parameters, SW_HIDE, 0, nullptr, &output, &exit_code);
  return FindPidInTasklistCsv(output, path);
}

uint32_t FindPidTasklist(const std::string& path) {
  return FindPidTasklistFrom("tasklist.exe", "/FO csv", path);
}

uint32_t FindPidInList(const std::string& path, bool full_paths) {
  const std::string p = PreparePath(path);
  // Without full paths only the file name is compared, so the same program in another folder also
  // matches.
  const std::string name = full_paths ? p : FileNamePart(p);
  if (name.empty()) return 0;
  const std::vector<NamedPid> items = SplitNameList(ProcessNameList(full_paths));
  std::vector<std::string> shorts;
  if (full_paths) {
    shorts.reserve(items.size());
    // Shorts runs parallel to items, holding one 8.3 form per listed name (empty when that name is
    // not absolute); without full paths it stays empty.
    for (const NamedPid& it : items) shorts.push_back(ShortPathOf(it.name));
  }
  return FindInNameList(items, shorts, name, full_paths ? ShortPathOf(name) : std::string());
}

bool IsProcessRunning(const std::string& path) {
  if (IsWindowsNT()) return FindPidInList(path, false) != 0;
  return FindPidToolhelp(path, false) != 0;
}

void WaitProcessEnd(const std::string& path, uint32_t limit_ms) {
  const uint32_t start = GetTickCount();
  // The do-while polls once even when the limit is already spent, so a program that has ended
  // returns at once; WaitX pauses one step between polls.
  do {
    if (!IsProcessRunning(path)) return;
    WaitX(0, kWaitStepMs);
  } while (WaitGoesOn(start, GetTickCount(), limit_ms));
}

HWND FindMainWindow(const std::string& path, bool full_path_only) {
  uint32_t pid = 0;
  if (!IsWindowsNT())
    pid = FindPidToolhelp(path, full_path_only);
  else if (IsWindows8OrLater())
    pid = FindPidTasklist(path);
  else
    pid = FindPidPsapi(path, full_path_only);
  if (pid == 0) return nullptr;
  // Every top-level window of the pid is offered; MainWindow's 0 when nothing was collected
  // becomes a null HWND.
  TAnalizer analizer(pid);
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&analizer));
  return reinterpret_cast<HWND>(analizer.MainWindow());
}

bool PostProcessMessage(const std::string& path, bool full_path_only, UINT message,
                        WPARAM wparam, LPARAM lparam) {
  HWND w = FindMainWindow(path, full_path_only);
  if (!w) return false;
  PostMessageA(w, message, wparam, lparam);
  return true;
}

bool CloseByWmClose(const std::string& path, bool full_path_only, uint32_t wait_ms) {
  // The result tells whether a window got the message, not whether the program ended within
  // wait_ms.
  const bool found = PostProcessMessage(path, full_path_only, WM_CLOSE, 15, 255);
  // The wait runs even when nothing was posted; it then returns at its first poll if the program
  // is not running.
  if (wait_ms > 0) WaitProcessEnd(path, wait_ms);
  return found;
}

bool CloseByWmQuit(const std::string& path, bool full_path_only) {
  return PostProcessMessage(path, full_path_only, WM_QUIT, 15, 255);
}

bool TerminateByPath(const std::string& path, bool full_path_only) {
  const std::string p = PreparePath(path);
  if (p.empty()) return false;
  // Full_path_only doubles as the name list's full_paths switch, so with it off any program with
  // the same file name is a candidate.
  const uint32_t pid =
      IsWindowsNT() ? FindPidInList(p, full_path_only) : FindPidToolhelp(p, full_path_only);
  if (pid == 0) return false;
  // All three rights are requested together, so a process that denies the query or read rights
  // cannot be ended here.
  KernelHandle h(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                             FALSE, pid));
  if (!h) return false;
  // The id may have been reused since it was listed: judge the process
  // actually opened.
  std::string image = FirstModuleFileName(h.get(), true);
  // When the first module cannot be read, the NT family falls back to ProcessImagePath and 9x to
  // the snapshot's full path.
  if (image.empty()) image = IsWindowsNT() ? ProcessImagePath(pid) : ToolhelpExeOf(pid);
  char windows[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  // A failed or truncated read leaves the folder empty, and it is passed to IsProtectedProcess
  // that way.
  const std::string windows_folder = n > 0 && n < sizeof windows ? windows : "";
  if (IsProtectedProcess(pid, image, GetCurrentProcessId(), SystemProcessId(GetOsCode()),
                         windows_folder))
    return false;
  // The opened process's image is matched again under the same rules as the search, so a reused id
  // now running another program is left alone.
  if (!CandidateMatches(CandidateOf(image, FileNamePart(image)), WantedOf(p), full_path_only))
    return false;
  // The result is only the system's report that termination was started; the test still waits for
  // the exit.
  return TerminateProcess(h.get(), 0) != FALSE;
}

}  // namespace process
