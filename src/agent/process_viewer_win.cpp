/*
 * Collects the top-level windows of running programs into a TProcessData through EnumWindows,
 * naming each window by its process. A Toolhelp snapshot, taken once before the walk, supplies the
 * executable field for each pid. With full paths, each pid's image path is read at most once and
 * cached in the Enumeration handed to the callback. The callback returns Offer's verdict, so the
 * walk stops wherever TProcessData decides. The name list reuses this walk, except on Windows XP,
 * where it is built from the process id list.
 */
#include "agent/process_viewer_win.h"

#include <windows.h>
#include <tlhelp32.h>

#include <map>
#include <vector>

#include "agent/process_psapi_win.h"
#include "sys/win64_win.h"
#include "sys/win_handle.h"

namespace process {

namespace {

// Snapshot executable field per process id.
std::map<uint32_t, std::string> SnapshotNames() {
  std::map<uint32_t, std::string> names;
  FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return names;
  PROCESSENTRY32 e = {};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32First(snap.get(), &e); ok; ok = Process32Next(snap.get(), &e)) {
    // Forces a terminator into the fixed-size field so the copy below cannot read past it.
    e.szExeFile[sizeof e.szExeFile - 1] = 0;
    names[e.th32ProcessID] = e.szExeFile;
  }
  return names;
}

// State shared by one EnumWindows walk and handed to OfferWindow through its LPARAM. Its pointers
// must outlive the walk, which ListProcessWindows ensures by keeping both objects on its stack.
struct Enumeration {
  TProcessData* data;
  const std::map<uint32_t, std::string>* snapshot;
  bool full_paths;
  bool names_only;
  std::map<uint32_t, std::string> image_paths;  // read once per process
};

// A pid absent from the snapshot, such as a process started after it, gets an empty name, or with
// full paths whatever ProcessImagePath finds. A failed read falls back to the snapshot name and is
// cached as well, so it is not retried for the process's other windows.
std::string NameOfPid(Enumeration& en, uint32_t pid) {
  std::string name;
  auto it = en.snapshot->find(pid);
  if (it != en.snapshot->end()) name = it->second;
  if (!en.full_paths) return name;
  auto known = en.image_paths.find(pid);
  if (known != en.image_paths.end()) return known->second;
  std::string path = ProcessImagePath(pid);
  if (path.empty()) path = name;
  en.image_paths[pid] = path;
  return path;
}

BOOL CALLBACK OfferWindow(HWND h, LPARAM lp) {
  Enumeration& en = *reinterpret_cast<Enumeration*>(lp);
  WindowRecord w;
  DWORD pid = 0;
  w.thread = GetWindowThreadProcessId(h, &pid);
  w.pid = pid;
  w.name = NameOfPid(en, pid);
  w.handle = reinterpret_cast<uintptr_t>(h);
  // Class, caption and visibility cost a round trip each under Wine; the
  // name list needs none of them.
  if (en.names_only) return en.data->Offer(w) ? TRUE : FALSE;
  // Class names and captions longer than 511 characters are cut. Each read starts from an empty
  // buffer, so a failed call yields an empty string rather than the previous text.
  char text[512];
  text[0] = 0;
  GetClassNameA(h, text, sizeof text);
  w.window_class = text;
  text[0] = 0;
  // Reads the stored caption; sends nothing to another process's window.
  GetWindowTextA(h, text, sizeof text);
  w.title = text;
  w.visible = IsWindowVisible(h) != FALSE;
  return en.data->Offer(w) ? TRUE : FALSE;
}

}  // namespace

std::string ProcessImagePath(uint32_t pid) {
  // Pid 0 is the idle process, which cannot be opened.
  if (pid == 0) return "";
  KernelHandle h(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (h) {
    std::string path = FirstModuleFileName(h.get(), true);
    if (!path.empty()) return path;
  }
  // Vista and later also answer with the limited right, which protected
  // processes grant.
  using Query = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
  // Resolved by name once, on the first call that gets this far; it stays null where kernel32
  // lacks the function, and then only the PSAPI route above is tried.
  static Query query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameA")));
  if (!query) return "";
  KernelHandle limited(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!limited) return "";
  char buf[MAX_PATH * 2] = {};
  // One byte is held back for the terminator, and a reported length of the whole buffer or more
  // counts as a failure.
  DWORD len = sizeof buf - 1;
  if (!query(limited.get(), 0, buf, &len) || len >= sizeof buf) return "";
  return std::string(buf, len);
}

std::string ShortPathOf(const std::string& path) {
  // Only a drive path such as "C:\x" or a path starting with two backslashes counts as absolute.
  const bool absolute = (path.size() > 2 && path[1] == ':' && path[2] == '\\') ||
                        path.compare(0, 2, "\\\\") == 0;
  if (!absolute) return "";
  char buf[MAX_PATH * 2];
  const DWORD n = GetShortPathNameA(path.c_str(), buf, sizeof buf);
  // A result equal to or larger than the buffer is the size needed, not a length, so it is treated
  // as a failure.
  if (n == 0 || n >= sizeof buf) return "";
  return std::string(buf, n);
}

TProcessData ListProcessWindows(int32_t list_all, const std::string& target_name,
                                int64_t target_pid, bool full_paths, bool names_only) {
  TProcessData data(list_all, target_name, target_pid);
  // The snapshot predates the walk, so a program started in between gets a name only through
  // ProcessImagePath, and only when full_paths is on.
  const std::map<uint32_t, std::string> snapshot = SnapshotNames();
  Enumeration en{&data, &snapshot, full_paths, names_only, {}};
  EnumWindows(OfferWindow, reinterpret_cast<LPARAM>(&en));
  return data;
}

std::string ProcessNameList(bool with_paths) {
  std::vector<NamedPid> items;
  if (IsWindowsXP()) {
    // Pid 0 and the system pid are never opened; XpProcessName supplies their names. Any other
    // process that cannot be opened is passed to XpProcessName with an empty name.
    const uint32_t system_pid = SystemProcessId(GetOsCode());
    for (uint32_t pid : ProcessIds()) {
      std::string name;
      if (pid != 0 && pid != system_pid) {
        KernelHandle h(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
        if (h) name = FirstModuleFileName(h.get(), with_paths);
      }
      items.push_back({XpProcessName(pid, name, system_pid), pid});
    }
  } else {
    // List_all 0 with target "*" and pid -1 walks every window and keeps the first window of each
    // program. Names_only skips the class, caption and visibility reads for each window.
    items = ListProcessWindows(0, "*", -1, with_paths, true).NamesWithPids();
  }
  return BuildNameList(items);
}

}  // namespace process
