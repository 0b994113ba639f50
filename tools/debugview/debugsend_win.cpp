// debugsend.exe: the debug viewer's command-line companion. Sends lines
// through the same debug channel the setup uses, writes trace lines, closes
// a running viewer, prints file versions and the Windows release, and shows
// what the stored-path macros expand to on this machine.
// Arguments are carried out in order.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "env/macros_win.h"
#include "sys/kdebug.h"
#include "sys/kdebug_win.h"
#include "sys/tool_info.h"
#include "sys/tool_info_win.h"
#include "sys/win64_win.h"
#include "sys/win_handle.h"

namespace {

const char kUsage[] =
    "Usage: debugsend.exe [options and lines, carried out in order]\n"
    "  TEXT               send TEXT as one debug line\n"
    "  --agent TEXT       send the process id followed by TEXT\n"
    "  --part TEXT        add TEXT to the current line without ending it\n"
    "  --trace            from now on also write each line to the trace log\n"
    "                     (X_<this file's name>.log beside this program)\n"
    "  --marker TEXT      the 3-character trace marker (default three blanks)\n"
    "  --wait-viewer SECS wait at most SECS seconds for a debug viewer\n"
    "  --close-viewer     ask the running viewer to close and wait for it\n"
    "  --version FILE     print the file and product version of FILE\n"
    "                     (empty FILE: this program)\n"
    "  --version          without FILE (alone or last): this program's name and\n"
    "                     version, \"debugsend VERSION\"\n"
    "  --help             this text\n"
    "  --os               print the Windows release as this program sees it\n"
    "  --short PATH       print the short (8.3) form the file system gives PATH\n"
    "  --hold FILE MARK RELEASE\n"
    "                     keep FILE open for reading, shared for reading only (no\n"
    "                     one can write it meanwhile), write MARK once it is, and\n"
    "                     let go when RELEASE exists (two minutes at most)\n"
    "  --handles NAME     print pid=, handles= and workingset= (bytes) of each\n"
    "                     running program whose file name is NAME\n"
    "  --expand TEXT      print the macros of TEXT expanded as the update agent\n"
    "                     does (suffix \"\\\", folder macros and \"..\" resolved)\n"
    "  --macro-folders APP COMMON AUX\n"
    "                     the install folders for later --expand (default empty)\n"
    "  --origin-exe PATH  the origin program for later --expand, as the\n"
    "                     /OriginExe= switch gives it (default: this program)\n"
    "  --                 the rest are lines, even when they start with --\n";

// Polls for the viewer window; false when it did not show up in time.
bool WaitForViewer(int seconds, bool present) {
  // GetTickCount wraps after about 49.7 days, but the unsigned difference below still gives the
  // elapsed time across a wrap. With seconds = 5 the limit is 5000 ms, polled every 20 ms, so
  // there are about 250 checks at most.
  DWORD start = GetTickCount();
  for (;;) {
    // Comparing whether a viewer was found with present covers both waits: true waits for a viewer
    // to appear, false waits for it to be gone.
    if ((kdebug::FindViewer() != nullptr) == present) return true;
    if (GetTickCount() - start >= static_cast<DWORD>(seconds) * 1000u) return false;
    Sleep(20);
  }
}

// An --agent line goes through AgentDebugLine, which the usage text describes as prefixing the
// process id; every other line goes through DebugLine. The trace copy is written after the send,
// and only once an earlier --trace has set trace.
void SendLine(const std::string& text, bool agent, bool trace) {
  if (agent)
    AgentDebugLine(text);
  else
    DebugLine(text);
  if (trace) WriteTrace(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (toolinfo::AnswerToolSwitch(argc, argv, "debugsend", kUsage)) return 0;
  bool trace = false;
  bool only_lines = false;
  int sent = 0;
  // Arguments are handled strictly left to right, so each option affects only the arguments after
  // it. For "a --trace b", a is sent untraced and b is traced.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // When an option that needs a value is the last argument, none of the value-taking branches
    // match and it ends in the unknown-option branch with exit code 2. For example, a trailing
    // "--agent" exits there.
    bool has_value = i + 1 < argc;
    // Any argument not starting with "--" is sent as a line, and so is every argument after a bare
    // "--". An empty argument becomes an empty line.
    if (only_lines || a.compare(0, 2, "--") != 0) {
      SendLine(a, false, trace);
      ++sent;
    } else if (a == "--") {
      only_lines = true;
    } else if (a == "--agent" && has_value) {
      SendLine(argv[++i], true, trace);
      ++sent;
    } else if (a == "--part" && has_value) {
      // A piece written with --part is neither counted in sent nor written to the trace.
      DebugWrite(argv[++i]);
    } else if (a == "--trace") {
      trace = true;
      // Both the local flag used by SendLine and the global TraceEnabled are set, and neither is
      // ever cleared for the rest of the run.
      TraceEnabled = true;
    } else if (a == "--marker" && has_value) {
      TraceMarker = argv[++i];
    } else if (a == "--wait-viewer" && has_value) {
      // atoi gives 0 for a non-number, so the wait makes one check and then fails with exit code 3
      // if no viewer is there.
      if (!WaitForViewer(std::atoi(argv[++i]), true)) {
        std::printf("no viewer\n");
        return 3;
      }
    } else if (a == "--close-viewer") {
      HWND viewer = kdebug::FindViewer();
      // If no viewer was found, nothing is posted, and the wait below returns true at once because
      // the window is already absent.
      if (viewer) PostMessageA(viewer, WM_CLOSE, 0, 0);
      if (!WaitForViewer(30, false)) {
        std::printf("viewer did not close\n");
        return 4;
      }
    } else if (a == "--version" && has_value) {
      // "--version" followed by any argument takes that argument as FILE. So the program's own
      // version is printed only when "--version" stands alone or last.
      std::string file = argv[++i];
      std::printf("file=%s\n", GetExeVersion(file).c_str());
      // Each version kind is printed twice: once with the default arguments and once with explicit
      // numeric arguments, under their own keys.
      std::printf("file3x2=%s\n", GetExeVersion(file, 3, 2).c_str());
      std::printf("product=%s\n", GetProductVersion(file).c_str());
      std::printf("product1x3=%s\n", GetProductVersion(file, 1, 3).c_str());
    } else if (a == "--version") {
      std::printf("%s", toolinfo::VersionText("debugsend").c_str());
    } else if (a == "--os") {
      std::string version, name, sp;
      uint32_t build = 0, code = 0;
      IdentifyOs(version, name, sp, build, code);
      std::printf("version=%s\nname=%s\nservicepack=%s\nbuild=%lu\ncode=%lu\n", version.c_str(),
                  name.c_str(), sp.c_str(), static_cast<unsigned long>(build),
                  static_cast<unsigned long>(code));
      std::printf("nt=%d xp=%d win8up=%d x64=%d server=%d\n", IsWindowsNT(), IsWindowsXP(),
                  IsWindows8OrLater(), Is64BitWindows(), IsServerOs());
    } else if (a == "--hold" && i + 3 < argc) {
      const char* file = argv[i + 1];
      const char* mark = argv[i + 2];
      const char* release = argv[i + 3];
      i += 3;
      // Sharing only FILE_SHARE_READ lets others open FILE for reading, while any open for writing
      // fails as long as held lives. If the open fails, the tool exits with code 5.
      FileHandle held(CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!held) {
        std::printf("hold failed: %lu\n", static_cast<unsigned long>(GetLastError()));
        return 5;
      }
      // The marker is created (or truncated) and closed at once: only its existence signals that
      // the hold is in place.
      FileHandle marker(CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
      marker.reset();
      // The loop polls every 20 ms for RELEASE, for at most 120000 ms (two minutes). held is
      // closed when this branch ends, right after held= is printed.
      const DWORD start = GetTickCount();
      while (GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES &&
             GetTickCount() - start < 120000)
        Sleep(20);
      std::printf("held=%s\n", file);
    } else if (a == "--handles" && has_value) {
      const char* name = argv[++i];
      // If the snapshot cannot be taken, more starts false and nothing is printed for NAME.
      KernelHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
      PROCESSENTRY32 pe;
      pe.dwSize = sizeof pe;
      for (BOOL more = snap && Process32First(snap.get(), &pe); more;
           more = Process32Next(snap.get(), &pe)) {
        // The match is case-insensitive and compares only the program's file name, not its path.
        if (lstrcmpiA(pe.szExeFile, name) != 0) continue;
        KernelHandle h(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                   pe.th32ProcessID));
        DWORD handles = 0;
        PROCESS_MEMORY_COUNTERS mem;
        mem.cb = sizeof mem;
        // When the process cannot be opened or queried, it is still listed, with handles=-1 and
        // workingset=0.
        const bool counted = h && GetProcessHandleCount(h.get(), &handles);
        const bool measured = h && GetProcessMemoryInfo(h.get(), &mem, sizeof mem);
        std::printf("pid=%lu handles=%ld workingset=%lu\n",
                    static_cast<unsigned long>(pe.th32ProcessID),
                    counted ? static_cast<long>(handles) : -1L,
                    measured ? static_cast<unsigned long>(mem.WorkingSetSize) : 0UL);
      }
    } else if (a == "--short" && has_value) {
      char buf[MAX_PATH];
      // The call returns the needed size when buf is too small and 0 on failure. In both cases
      // "short=" is printed empty.
      const DWORD n = GetShortPathNameA(argv[++i], buf, sizeof buf);
      std::printf("short=%s\n", n > 0 && n < sizeof buf ? buf : "");
    } else if (a == "--expand" && has_value) {
      // Folders from an earlier --macro-folders and the origin program from an earlier
      // --origin-exe apply to this expansion.
      std::printf("expanded=%s\n", env::ExpandMacros(argv[++i], "\\", true, true).c_str());
    } else if (a == "--macro-folders" && i + 3 < argc) {
      env::SetMacroFolders(argv[i + 1], argv[i + 2], argv[i + 3]);
      i += 3;
    } else if (a == "--origin-exe" && has_value) {
      // A false return means an earlier --expand has already fixed the origin program. So
      // --origin-exe must come before the first --expand; otherwise the tool exits with code 2.
      if (!env::SetMacroOriginExe(argv[++i])) {
        std::fprintf(stderr, "--origin-exe: the origin program was fixed by an earlier --expand\n");
        return 2;
      }
    } else if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
    } else {
      std::fprintf(stderr, "unknown option or missing value: %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  std::fflush(stdout);
  // sent counts only plain lines and --agent lines, not --part pieces.
  std::printf("sent=%d\n", sent);
  return 0;
}
