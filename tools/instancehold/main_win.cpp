// instancehold: plays the first instance of a program for its
// single-instance test. Starts PROGRAM suspended, learns the image path the
// system reports for it, holds a hidden top-level window whose class is that
// path (what a running setup registers), lets the program run and counts
// the top-level windows of that class until it ends.
// Its command line: kUsage below (what --help prints).
#include <windows.h>

#include <string>

#include "sys/tool_info_win.h"
#include "sys/win_handle.h"

// What --help prints.
const char kUsage[] =
    "instancehold: plays the first instance of a program for its\n"
    "single-instance test. Starts PROGRAM suspended, learns the image path the\n"
    "system reports for it, holds a hidden top-level window whose class is that\n"
    "path (what a running setup registers), lets the program run and counts\n"
    "the top-level windows of that class until it ends.\n"
    "\n"
    "  instancehold.exe PROGRAM [ARGS...]\n"
    "\n"
    "Prints \"class=PATH\", \"exit=N\" (the program's exit code) and\n"
    "\"max_windows=N\" (1 = the program never made a window of its own).\n"
    "Exit code 0, or 2 with \"error=...\" when it could not run the program.\n";

namespace {

// Unlike the other tools, this writes without checking the handle, so it depends on standard
// output existing.
void Out(const std::string& line) {
  const std::string s = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &written,
            nullptr);
}

// Prints "error=WHY" and returns 2, which main returns directly as its exit code.
int Fail(const std::string& why) {
  Out("error=" + why);
  return 2;
}

// Shared between WindowsOfClass and CountWindow through the LPARAM: cls points at the class name
// being searched for, and n counts the matches.
struct Count {
  const std::string* cls;
  int n;
};

// Returns TRUE every time, so every top-level window is visited. Class names longer than 511
// characters are cut short and so cannot match a longer cls.
BOOL CALLBACK CountWindow(HWND h, LPARAM lp) {
  Count* c = reinterpret_cast<Count*>(lp);
  char name[512] = {};
  if (GetClassNameA(h, name, sizeof name) > 0 && *c->cls == name) ++c->n;
  return TRUE;
}

// The count includes the holder window created in main, because it is also a top-level window of
// that class.
int WindowsOfClass(const std::string& cls) {
  Count c = {&cls, 0};
  EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&c));
  return c.n;
}

// QueryFullProcessImageNameA is newer than the headers' target version.
std::string ImagePath(HANDLE process) {
  using Query = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
  // The function is looked up at run time. When kernel32 lacks it, query is null, the result is
  // empty, and main ends the program.
  Query query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameA")));
  char buf[MAX_PATH * 2] = {};
  // On the way in, len is the buffer size. On success the call sets it to the length of the path
  // without the terminator, so std::string(buf, len) takes exactly the path.
  DWORD len = sizeof buf;
  if (!query || !query(process, 0, buf, &len)) return "";
  return std::string(buf, len);
}

// Only a space triggers quoting: C:\My App\a.exe becomes "C:\My App\a.exe", while C:\a.exe is
// passed unchanged.
std::string Quoted(const char* arg) {
  std::string a = arg;
  return a.find(' ') == std::string::npos ? a : "\"" + a + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (toolinfo::AnswerToolSwitch(argc, argv, "instancehold", kUsage)) return 0;
  if (argc < 2) return Fail("usage: instancehold PROGRAM [ARGS...]");
  std::string cmd = Quoted(argv[1]);
  for (int i = 2; i < argc; ++i) cmd += " " + Quoted(argv[i]);

  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessA may write into its command-line buffer, so a writable copy is passed and cmd
  // stays intact for the error message.
  std::string mutable_cmd = cmd;
  // The program starts suspended so it cannot look for the class before the holder window exists.
  if (!CreateProcessA(nullptr, &mutable_cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                      nullptr, nullptr, &si, &pi))
    return Fail("cannot start " + cmd);
  KernelHandle process(pi.hProcess);
  KernelHandle thread(pi.hThread);

  // The image path, queried while the program is still suspended, becomes the window class name.
  const std::string cls = ImagePath(process.get());
  if (cls.empty()) {
    // The suspended process is terminated so it does not stay behind, never run.
    TerminateProcess(process.get(), 1);
    return Fail("no image path");
  }
  Out("class=" + cls);

  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = cls.c_str();
  // The result of RegisterClassA is not checked here; a failed registration shows up as
  // CreateWindowExA failing below.
  RegisterClassA(&wc);
  // WS_OVERLAPPED without WS_VISIBLE keeps the holder a hidden top-level window.
  WindowHandle window(CreateWindowExA(0, cls.c_str(), "holder", WS_OVERLAPPED, 0, 0, 10, 10,
                                      nullptr, nullptr, wc.hInstance, nullptr));
  if (!window) {
    TerminateProcess(process.get(), 1);
    return Fail("cannot hold a window of that class");
  }

  // The program runs only now, after the holder window exists.
  ResumeThread(thread.get());
  // The starting count already includes the holder, so max_windows is at least 1.
  int max_windows = WindowsOfClass(cls);
  const HANDLE waited = process.get();
  for (;;) {
    // Returns when the process ends, when input arrives for this thread, or after 20 ms, whichever
    // comes first.
    const DWORD r = MsgWaitForMultipleObjects(1, &waited, FALSE, 20, QS_ALLINPUT);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // The windows are counted on every pass, including the last one after the program ends, so a
    // window made just before the exit is still seen.
    const int n = WindowsOfClass(cls);
    if (n > max_windows) max_windows = n;
    // The loop breaks only after that final count.
    if (r == WAIT_OBJECT_0) break;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  Out("exit=" + std::to_string(code));
  Out("max_windows=" + std::to_string(max_windows));
  return 0;
}
