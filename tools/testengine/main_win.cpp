// testengine: stands in for the installation engine, so that everything the
// stub does to an engine can be observed.
// Its command line: kUsage below (what --help prints).
#include <windows.h>

#include <string>

#include "sys/tool_info_win.h"
#include "sys/win_handle.h"

// What --help prints.
const char kUsage[] =
    "testengine: stands in for the installation engine, so that everything the\n"
    "stub does to an engine can be observed.\n"
    "\n"
    "  testengine.exe [args] [/TE_LOG=file] [/TE_EXIT=n] [/TE_ATOM] [/TE_DIALOG=ms]\n"
    "                 [/TE_SLEEP=ms] /TH_ID=_token ...\n"
    "\n"
    "  /TE_LOG=file    append what the engine saw to file: its command line, working\n"
    "                  folder, own path, the show command it was started with,\n"
    "                  whether the completion atom was there, and the files beside\n"
    "                  it (name, size and local modification time)\n"
    "  /TE_EXIT=n      exit with code n (default 0)\n"
    "  /TE_ATOM        delete the completion atom named by the /TH_ID token, as an\n"
    "                  engine does when the product asks for its shortcuts to go\n"
    "  /TE_DIALOG=ms   keep a window of class \".SDialog_Class_Name.\" + token open\n"
    "                  for ms milliseconds after the engine process has ended\n"
    "                  (a second copy of this program, /TE_DIALOGHOST, holds it)\n"
    "  /TE_SLEEP=ms    stay alive ms milliseconds before ending\n"
    "  /TE_RELOG       log once more just before ending (after the sleep): shows\n"
    "                  whether the files beside it were still there at the end\n";

namespace {

// Value of "/NAME=" up to the next " /" (quotes dropped), or def.
std::string Switch(const std::string& cmd, const char* name, const std::string& def = "") {
  // Quotes are stripped first, so /TE_LOG="C:\a b\log.txt" yields the path without them. The key
  // is searched with a leading space, so a switch counts only after a space. Example: for "x.exe
  // /TE_EXIT=3 /TH_ID=_ab" the key is " /TE_EXIT=", and the value runs from after it up to "
  // /TH_ID", giving "3".
  std::string plain;
  for (char c : cmd)
    if (c != '"') plain += c;
  const std::string key = std::string(" ") + name;
  const size_t at = plain.find(key);
  if (at == std::string::npos) return def;
  size_t start = at + key.size();
  // The value ends at the next " /". It may therefore hold spaces, but not a space followed by a
  // slash. Trailing spaces are trimmed, and a switch that is not found returns def.
  size_t end = plain.find(" /", start);
  std::string v = plain.substr(start, end == std::string::npos ? std::string::npos : end - start);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

// A space is appended so the last switch on the line matches too. The match needs a space on both
// sides, so "/TE_DIALOGHOST" does not match "/TE_DIALOG=500". Quotes are not stripped here, so a
// quoted flag is not found.
bool Flag(const std::string& cmd, const char* name) {
  return (cmd + " ").find(std::string(" ") + name + " ") != std::string::npos;
}

void Append(const std::string& path, const std::string& text) {
  // OPEN_ALWAYS creates the log if it is missing, and FILE_APPEND_DATA puts every write at the
  // end, so the first record and the /TE_RELOG record follow each other. If the file cannot be
  // opened, the text is dropped without notice.
  FileHandle h(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return;
  DWORD done = 0;
  WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

// Gives one line "file=NAME SIZE YYYY-MM-DD HH:MM:SS" per entry (SIZE is "<dir>" for folders), or
// an empty string when the folder cannot be listed.
std::string FilesBeside(const std::string& folder) {
  std::string out;
  WIN32_FIND_DATAA fd;
  FindHandle f(FindFirstFileA((folder + "\\*").c_str(), &fd));
  if (!f) return out;
  do {
    // Every name starting with '.' is skipped: "." and "..", but also any other dot-named entry.
    if (fd.cFileName[0] == '.') continue;
    out += "file=" + std::string(fd.cFileName);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      out += " <dir>";
    else
      out += " " + std::to_string((static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    FILETIME local;
    SYSTEMTIME t;
    // The time is given in local time, and it is left off the line when either conversion fails.
    if (FileTimeToLocalFileTime(&fd.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &t)) {
      char when[32];
      wsprintfA(when, " %04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
      out += when;
    }
    out += "\r\n";
  } while (FindNextFileA(f.get(), &fd));
  return out;
}

// The single timer's first tick destroys the window, and WM_DESTROY posts the quit message that
// ends the GetMessage loop in HoldDialogWindow.
LRESULT CALLBACK DialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_TIMER) {
    DestroyWindow(w);
    return 0;
  }
  if (m == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// Keeps a window of the dialog class open for ms milliseconds.
void HoldDialogWindow(const std::string& token, UINT ms) {
  // The class name carries the token, so the stub looks for this exact class.
  const std::string cls = ".SDialog_Class_Name." + token;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DialogProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = cls.c_str();
  RegisterClassA(&wc);
  HWND w = CreateWindowA(cls.c_str(), "test engine dialog", WS_OVERLAPPED, 0, 0, 100, 50, nullptr,
                         nullptr, wc.hInstance, nullptr);
  if (!w) return;
  SetTimer(w, 1, ms, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (toolinfo::AnswerToolSwitch(__argc, __argv, "testengine", kUsage)) return 0;
  // The raw command line is used, not argv, so the log shows exactly what the caller passed.
  const std::string cmd = GetCommandLineA();
  const std::string token = Switch(cmd, "/TH_ID=");

  // The helper copy returns before logging and before any other step, so it leaves no log record
  // and always exits with 0.
  if (Flag(cmd, "/TE_DIALOGHOST")) {
    HoldDialogWindow(token, static_cast<UINT>(atoi(Switch(cmd, "/TE_DIALOG=", "0").c_str())));
    return 0;
  }

  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  char cwd[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, cwd);
  std::string folder = exe;
  // The folder is the exe path up to its last backslash: "C:\t\testengine.exe" gives "C:\t".
  folder = folder.substr(0, folder.find_last_of('\\'));

  const std::string atom_name = "VwyaWgxhwpUqrtGzykxZvOefpdc" + token;
  // The atom is looked up before /TE_ATOM can delete it, so the log shows its state at start.
  // Without a token it counts as absent.
  const bool atom_there = !token.empty() && GlobalFindAtomA(atom_name.c_str()) != 0;

  STARTUPINFOA si = {};
  si.cb = sizeof si;
  // wShowWindow is only meaningful when STARTF_USESHOWWINDOW is set; otherwise "default" is
  // logged. A caller passing SW_HIDE logs "show=0".
  GetStartupInfoA(&si);
  const std::string show =
      (si.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(si.wShowWindow) : std::string("default");

  const std::string log = Switch(cmd, "/TE_LOG=");
  if (!log.empty()) {
    Append(log, "cmdline=" + cmd + "\r\ncwd=" + cwd + "\r\nexe=" + exe + "\r\nshow=" + show +
                    "\r\ntoken=" + token +
                    "\r\natom=" + (atom_there ? "present" : "absent") + "\r\n" + FilesBeside(folder) +
                    "end\r\n");
  }

  if (Flag(cmd, "/TE_ATOM") && atom_there) {
    GlobalDeleteAtom(GlobalFindAtomA(atom_name.c_str()));
  }

  const std::string dialog_ms = Switch(cmd, "/TE_DIALOG=");
  if (!dialog_ms.empty() && !token.empty()) {
    // The dialog outlives the engine process, as a real engine's does.
    std::string child = "\"" + std::string(exe) + "\" /TE_DIALOGHOST /TE_DIALOG=" + dialog_ms +
                        " /TH_ID=" + token;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Handles are not inherited and the child is not waited for, so it keeps running after this
    // process has ended.
    if (CreateProcessA(nullptr, &child[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      // Wait until its window exists, so the stub cannot miss it.
      const std::string cls = ".SDialog_Class_Name." + token;
      // The window is polled up to 100 times at 50 ms, about five seconds, after which the program
      // goes on whether or not the window showed.
      for (int i = 0; i < 100 && !FindWindowA(cls.c_str(), nullptr); ++i) Sleep(50);
      // The handles are wrapped only so they are closed when this block ends.
      KernelHandle thread(pi.hThread), process(pi.hProcess);
    }
  }

  const std::string sleep_ms = Switch(cmd, "/TE_SLEEP=");
  // A value that is not a number gives 0 through atoi, which makes this Sleep(0).
  if (!sleep_ms.empty()) Sleep(static_cast<DWORD>(atoi(sleep_ms.c_str())));
  // The second record comes after the sleep and holds only the command line, the exe path and the
  // file list.
  if (!log.empty() && Flag(cmd, "/TE_RELOG"))
    Append(log, "cmdline=" + cmd + "\r\nexe=" + exe + "\r\n" + FilesBeside(folder) + "end\r\n");

  // A value that is not a number gives exit code 0, the same as when no /TE_EXIT is given.
  return atoi(Switch(cmd, "/TE_EXIT=", "0").c_str());
}
