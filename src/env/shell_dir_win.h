// ShellDir on Win32: the live shell answers and the folder operations of
// shell_dir.h on them.
#pragma once
#include <string>

#include "env/shell_dir.h"
#include "sys/win_handle.h"

namespace env {

constexpr const char kShellLibrary[] = "shell32.dll";
constexpr const char kFolderLibrary[] = "SHFolder.dll";

// The two shell queries, bound by name on first use; a missing library or
// entry point answers "" ("not found"). A library once loaded stays loaded
// for the life of the object.
class ShellQueries {
 public:
  ShellQueries(const std::string& shell_library, const std::string& folder_library)
      : shell_library_(shell_library), folder_library_(folder_library) {}
  ShellQueries(const ShellQueries&) = delete;
  ShellQueries& operator=(const ShellQueries&) = delete;

  // SHGetSpecialFolderPathA, without creating the folder.
  std::string SpecialFolder(int csidl);
  // SHGetFolderPathA, no access token, the current folder.
  std::string FolderPath(int csidl);

 private:
  using SpecialFolderFn = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
  using FolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
  void Bind();

  std::string shell_library_, folder_library_;
  bool bound_ = false;
  ModuleHandle shell_, folder_;
  SpecialFolderFn special_folder_ = nullptr;
  FolderPathFn folder_path_ = nullptr;
};

// An existing directory ("" never is).
bool DirectoryExists(const std::string& path);
// GetWindowsDirectoryA and GetSystemDirectoryA as reported; "" on failure.
std::string WindowsFolderPath();
std::string SystemFolderPath();

// The machine as the folder operations see it. The library names can be
// changed to check how a system without the newer shell behaves.
class WinShellAnswers : public ShellAnswers {
 public:
  WinShellAnswers(const std::string& shell_library = kShellLibrary,
                  const std::string& folder_library = kFolderLibrary)
      : queries_(shell_library, folder_library) {}

  std::string FolderPath(int csidl) override { return queries_.FolderPath(csidl); }
  std::string SpecialFolder(int csidl) override { return queries_.SpecialFolder(csidl); }
  bool DirectoryExists(const std::string& path) override { return env::DirectoryExists(path); }
  std::string WindowsFolder() override { return WindowsFolderPath(); }
  std::string RegisteredOwner() override;
  files::LeadBytePredicate LeadByteTest() override;

 private:
  ShellQueries queries_;
};

// The process-wide live answers, with the system's libraries.
WinShellAnswers& LiveShell();

// The operations of shell_dir.h on the live answers.
std::string GetUserDir(bool backslash);
std::string GetDocumentsAndSettingsDir(bool backslash);
std::string GetAllUsersDir(bool backslash);
std::string GetUserAppDataDir(bool backslash);
std::string GetUserLocalAppDataDir(bool backslash);
std::string GetAllUsersAppDataDir(bool backslash);
std::string GetMyDocumentsDir(bool backslash);
std::string GetAllUsersDocumentsDir(bool backslash);
std::string GetUserStartMenuDir(bool backslash);
std::string GetAllUsersStartMenuDir(bool backslash);
std::string GetUserStartProgramMenuDir(bool backslash);
std::string GetAllUsersStartProgramMenuDir(bool backslash);
std::string GetUserDesktopDir(bool backslash);
std::string GetAllUsersDesktopDir(bool backslash);

}  // namespace env
