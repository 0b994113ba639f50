// ShellDir: the user's and all users' special folders (profile, application
// data, documents, start menu, programs menu, desktop).
//
// The shell is asked first; where it cannot answer (older systems without the
// newer entry points) the folder is built from the Windows folder and the
// profile layout of those systems, so every operation yields some folder. The
// fallback chains are pure logic over ShellAnswers; shell_dir_win.h supplies
// the live answers.
#pragma once
#include <string>

#include "sys/files.h"

namespace env {

// Shell folder identifiers (the Win32 CSIDL values).
constexpr int kCsidlPrograms = 2;
constexpr int kCsidlPersonal = 5;
constexpr int kCsidlStartMenu = 11;
constexpr int kCsidlDesktopDirectory = 16;
constexpr int kCsidlCommonStartMenu = 22;
constexpr int kCsidlCommonPrograms = 23;
constexpr int kCsidlCommonDesktopDirectory = 25;
constexpr int kCsidlAppData = 26;
constexpr int kCsidlLocalAppData = 28;
constexpr int kCsidlCommonAppData = 35;
constexpr int kCsidlCommonDocuments = 46;
constexpr int kCsidlFlagCreate = 0x8000;  // create the folder when missing

// What the folder operations need to know about the machine.
class ShellAnswers {
 public:
  virtual ~ShellAnswers() = default;
  // The folder-path query (current folder, no access token); "" when the
  // library or entry point is missing or the call does not succeed.
  virtual std::string FolderPath(int csidl) = 0;
  // The special-folder query (never creates the folder); "" when the
  // library or entry point is missing or the call fails.
  virtual std::string SpecialFolder(int csidl) = 0;
  // True when path names an existing directory (never asked about "").
  virtual bool DirectoryExists(const std::string& path) = 0;
  // The Windows folder as the system reports it.
  virtual std::string WindowsFolder() = 0;
  // The registered owner, defaulting to the logged-on user's name.
  virtual std::string RegisteredOwner() = 0;
  // The test for a byte that starts a double-byte character in the code
  // page of the paths; nullptr for a single-byte code page.
  virtual files::LeadBytePredicate LeadByteTest() = 0;
};

// Every operation below ends its result in exactly one backslash when
// backslash is set and in none otherwise (a trailing byte 0x5C of a
// double-byte character is no backslash).

// Windows folder + "\Profiles\" + registered owner when that directory
// exists, else the Windows folder.
std::string ProfileFallbackDir(ShellAnswers& shell, bool backslash);

// The parent of the documents folder; else the profile fallback.
std::string GetUserDir(ShellAnswers& shell, bool backslash);
// The parent of GetUserDir's folder; else the profile fallback.
std::string GetDocumentsAndSettingsDir(ShellAnswers& shell, bool backslash);
// The parent of the common application data folder; else the Windows folder.
std::string GetAllUsersDir(ShellAnswers& shell, bool backslash);
std::string GetUserAppDataDir(ShellAnswers& shell, bool backslash);
std::string GetUserLocalAppDataDir(ShellAnswers& shell, bool backslash);
std::string GetAllUsersAppDataDir(ShellAnswers& shell, bool backslash);
std::string GetMyDocumentsDir(ShellAnswers& shell, bool backslash);
std::string GetAllUsersDocumentsDir(ShellAnswers& shell, bool backslash);
std::string GetUserStartMenuDir(ShellAnswers& shell, bool backslash);
std::string GetAllUsersStartMenuDir(ShellAnswers& shell, bool backslash);
std::string GetUserStartProgramMenuDir(ShellAnswers& shell, bool backslash);
std::string GetAllUsersStartProgramMenuDir(ShellAnswers& shell, bool backslash);
std::string GetUserDesktopDir(ShellAnswers& shell, bool backslash);
std::string GetAllUsersDesktopDir(ShellAnswers& shell, bool backslash);

// The folder part of path without its trailing backslash, a trailing
// backslash of path itself ignored: "C:\Users\u1\Documents" -> "C:\Users\u1".
// "" when path holds no "\" (or ":"). Double-byte aware through is_lead.
std::string ParentFolder(const std::string& path, files::LeadBytePredicate is_lead);

}  // namespace env
