/*
 * Supplies the Win32 answers that the folder operations of shell_dir.h run on: two shell queries
 * bound by name at run time, a directory check, the Windows and system folders and the registered
 * owner. ShellQueries loads both libraries and looks up both entry points once, on the first
 * query. A library or entry point that cannot be found leaves its pointer null, and that query
 * then returns an empty string. LiveShell holds one WinShellAnswers for the process, and each
 * exported Get...Dir hands it, with the backslash flag, to the operation of the same name that
 * takes a ShellAnswers.
 */
#include "env/shell_dir_win.h"

#include "sys/files_win.h"
#include "sys/inireg_win.h"

namespace env {

namespace {

// The shell queries write at most MAX_PATH characters; the buffer is
// larger and zero-filled, and its last byte stays NUL whatever they do.
constexpr size_t kShellBuffer = 1025;

// A GetWindowsDirectoryA-style call: the text, or "" on failure.
template <typename F>
std::string SystemPath(F query) {
  // Starts at MAX_PATH + 1 characters. These calls return the length copied without the NUL when
  // the buffer was big enough, or the size needed with the NUL when it was not. For example, a
  // 300-character path first returns 301, the buffer grows to 302, and the next try returns 300.
  std::string buf(MAX_PATH + 1, '\0');
  // Four tries at most, so a path that keeps growing between calls ends in an empty result rather
  // than an endless loop.
  for (int tries = 0; tries < 4; ++tries) {
    UINT n = query(&buf[0], static_cast<UINT>(buf.size()));
    // Zero is the failure return of these calls.
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    // A required size above 32768 gives an empty result instead of a buffer of that size.
    if (n > 32768) return std::string();
    buf.assign(n + 1, '\0');
  }
  return std::string();
}

}  // namespace

void ShellQueries::Bind() {
  // Binding runs once per object, even when it fails; later calls reuse whatever pointers it left.
  if (bound_) return;
  bound_ = true;
  shell_.reset(::LoadLibraryA(shell_library_.c_str()));
  if (shell_)
    special_folder_ = reinterpret_cast<SpecialFolderFn>(
        reinterpret_cast<void*>(::GetProcAddress(shell_.get(), "SHGetSpecialFolderPathA")));
  folder_.reset(::LoadLibraryA(folder_library_.c_str()));
  if (folder_)
    folder_path_ = reinterpret_cast<FolderPathFn>(
        reinterpret_cast<void*>(::GetProcAddress(folder_.get(), "SHGetFolderPathA")));
}

std::string ShellQueries::SpecialFolder(int csidl) {
  Bind();
  if (!special_folder_) return std::string();
  char buf[kShellBuffer] = {};
  // A FALSE return gives an empty string, whatever the buffer holds.
  if (!special_folder_(nullptr, buf, csidl, FALSE)) return std::string();
  buf[kShellBuffer - 1] = '\0';
  return buf;
}

std::string ShellQueries::FolderPath(int csidl) {
  Bind();
  if (!folder_path_) return std::string();
  char buf[kShellBuffer] = {};
  const DWORD kCurrentFolder = 0;
  // Only S_OK counts; any other result, even a success code such as S_FALSE, gives an empty
  // string.
  if (folder_path_(nullptr, csidl, nullptr, kCurrentFolder, buf) != S_OK) return std::string();
  buf[kShellBuffer - 1] = '\0';
  return buf;
}

bool DirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD a = ::GetFileAttributesA(path.c_str());
  // A missing path yields INVALID_FILE_ATTRIBUTES, and a plain file lacks the directory bit, so
  // both give false.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string WindowsFolderPath() {
  // The lambda fits GetWindowsDirectoryA to the call shape that SystemPath expects.
  return SystemPath([](LPSTR b, UINT n) { return ::GetWindowsDirectoryA(b, n); });
}

std::string SystemFolderPath() {
  return SystemPath([](LPSTR b, UINT n) { return ::GetSystemDirectoryA(b, n); });
}

std::string WinShellAnswers::RegisteredOwner() { return inireg::GetRegisteredOwner(); }

files::LeadBytePredicate WinShellAnswers::LeadByteTest() { return &files::AnsiLeadByte; }

WinShellAnswers& LiveShell() {
  // Built on the first call and shared by every forwarding function below, so the libraries are
  // bound at most once for all of them.
  static WinShellAnswers shell;
  return shell;
}

std::string GetUserDir(bool b) { return GetUserDir(LiveShell(), b); }
std::string GetDocumentsAndSettingsDir(bool b) { return GetDocumentsAndSettingsDir(LiveShell(), b); }
std::string GetAllUsersDir(bool b) { return GetAllUsersDir(LiveShell(), b); }
std::string GetUserAppDataDir(bool b) { return GetUserAppDataDir(LiveShell(), b); }
std::string GetUserLocalAppDataDir(bool b) { return GetUserLocalAppDataDir(LiveShell(), b); }
std::string GetAllUsersAppDataDir(bool b) { return GetAllUsersAppDataDir(LiveShell(), b); }
std::string GetMyDocumentsDir(bool b) { return GetMyDocumentsDir(LiveShell(), b); }
std::string GetAllUsersDocumentsDir(bool b) { return GetAllUsersDocumentsDir(LiveShell(), b); }
std::string GetUserStartMenuDir(bool b) { return GetUserStartMenuDir(LiveShell(), b); }
std::string GetAllUsersStartMenuDir(bool b) { return GetAllUsersStartMenuDir(LiveShell(), b); }
std::string GetUserStartProgramMenuDir(bool b) { return GetUserStartProgramMenuDir(LiveShell(), b); }
std::string GetAllUsersStartProgramMenuDir(bool b) {
  return GetAllUsersStartProgramMenuDir(LiveShell(), b);
}
std::string GetUserDesktopDir(bool b) { return GetUserDesktopDir(LiveShell(), b); }
std::string GetAllUsersDesktopDir(bool b) { return GetAllUsersDesktopDir(LiveShell(), b); }

}  // namespace env
