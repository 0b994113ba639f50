/*
 * Works out the user's and all users' special folders only through a ShellAnswers object, so the
 * logic can be driven by tables. Each public operation asks the shell first and keeps an answer
 * only if it exists as a directory. Otherwise it falls back along a chain ending in the Windows
 * folder or a child of it. That last step is never checked for existence, so every call returns
 * some path. The backslash flag is applied once at the end with the shell's lead-byte test, and
 * Child inserts exactly one backslash between a folder and a name.
 */
#include "env/shell_dir.h"

namespace env {

namespace {

// Never passes "" to the shell, keeping the DirectoryExists contract.
bool Exists(ShellAnswers& shell, const std::string& path) {
  return !path.empty() && shell.DirectoryExists(path);
}

// Adds or strips the trailing backslash. The lead-byte test keeps a double-byte trailing 0x5C from
// being taken for one.
std::string Flagged(ShellAnswers& shell, const std::string& path, bool backslash) {
  return files::WithBackslash(path, backslash, shell.LeadByteTest());
}

// "folder + \ + name": the folder taken with one trailing backslash.
std::string Child(ShellAnswers& shell, const std::string& folder, const char* name) {
  return Flagged(shell, folder, true) + name;
}

// The shell's answer when that folder exists, else "".
std::string Existing(ShellAnswers& shell, const std::string& path) {
  return Exists(shell, path) ? path : std::string();
}

std::string UserDir(ShellAnswers& shell) {
  const std::string docs = shell.FolderPath(kCsidlPersonal | kCsidlFlagCreate);
  if (Exists(shell, docs)) {
    std::string parent = ParentFolder(docs, shell.LeadByteTest());
    if (Exists(shell, parent)) return parent;
  }
  return ProfileFallbackDir(shell, false);
}

// If common application data or its parent is missing, the Windows folder is returned unchecked.
std::string AllUsersDir(ShellAnswers& shell) {
  const std::string data = shell.FolderPath(kCsidlCommonAppData | kCsidlFlagCreate);
  if (Exists(shell, data)) {
    std::string parent = ParentFolder(data, shell.LeadByteTest());
    if (Exists(shell, parent)) return parent;
  }
  return shell.WindowsFolder();
}

enum class Fallback { kProfile, kWindows };

// Rows "folder-path query, else fallback folder + \ + name". The fallback
// is only worked out when needed: it costs a registry read.
std::string FolderOr(ShellAnswers& shell, int csidl, Fallback fallback, const char* name,
                     bool backslash) {
  std::string path = Existing(shell, shell.FolderPath(csidl | kCsidlFlagCreate));
  // Per-user rows build on the profile fallback and common rows on the Windows folder. With no
  // shell answer and no profile, the documents row gives "C:\WINDOWS\My Documents".
  if (path.empty())
    path = Child(shell,
                 fallback == Fallback::kProfile ? ProfileFallbackDir(shell, false)
                                                : shell.WindowsFolder(),
                 name);
  return Flagged(shell, path, backslash);
}

// Rows "special-folder query, else the user's folder + name, else all
// users' folder + name" (the user's step skipped when !per_user).
std::string SpecialOr(ShellAnswers& shell, int csidl, bool per_user, const char* name,
                      bool backslash) {
  // The special-folder query carries no create flag. Its answer is dropped if the folder is not
  // there.
  std::string path = Existing(shell, shell.SpecialFolder(csidl));
  // The user's child is kept only if it exists. The all-users child on the next line is taken
  // unchecked, which ends the chain.
  if (path.empty() && per_user) path = Existing(shell, Child(shell, UserDir(shell), name));
  if (path.empty()) path = Child(shell, AllUsersDir(shell), name);
  return Flagged(shell, path, backslash);
}

}  // namespace

std::string ParentFolder(const std::string& path, files::LeadBytePredicate is_lead) {
  const std::string trimmed = files::WithBackslash(path, false, is_lead);
  // Walk from the start so that a 0x5C trailing byte is never taken for a
  // separator.
  size_t cut = std::string::npos;
  for (size_t i = 0; i < trimmed.size();) {
    const unsigned char c = static_cast<unsigned char>(trimmed[i]);
    if (c == '\\' || c == ':') cut = i;
    // A lead byte steps over its trail byte, so in "C:\a\b" followed by 0x95 0x5C "c" the 0x5C is
    // skipped and the result is "C:\a". A lead byte in last position steps by one so the walk
    // never passes the end.
    i += (is_lead && is_lead(c) && i + 1 < trimmed.size()) ? 2 : 1;
  }
  if (cut == std::string::npos) return std::string();
  // "C:" keeps its colon; a folder keeps everything before its backslash.
  return trimmed.substr(0, trimmed[cut] == ':' ? cut + 1 : cut);
}

// With a Windows folder "C:\WINDOWS" and an owner X, this tries "C:\WINDOWS\Profiles\X". Child
// adds no second backslash when the Windows folder already ends in one.
std::string ProfileFallbackDir(ShellAnswers& shell, bool backslash) {
  const std::string windows = shell.WindowsFolder();
  std::string profile = Child(shell, windows, "Profiles\\") + shell.RegisteredOwner();
  if (!Exists(shell, profile)) profile = windows;
  return Flagged(shell, profile, backslash);
}

std::string GetUserDir(ShellAnswers& shell, bool backslash) {
  return Flagged(shell, UserDir(shell), backslash);
}

// Goes two levels up from documents, checking each level. Any missing level falls to the profile
// fallback.
std::string GetDocumentsAndSettingsDir(ShellAnswers& shell, bool backslash) {
  std::string path;
  const std::string docs = shell.FolderPath(kCsidlPersonal | kCsidlFlagCreate);
  if (Exists(shell, docs)) {
    const std::string user = ParentFolder(docs, shell.LeadByteTest());
    if (Exists(shell, user)) path = Existing(shell, ParentFolder(user, shell.LeadByteTest()));
  }
  if (path.empty()) path = ProfileFallbackDir(shell, false);
  return Flagged(shell, path, backslash);
}

std::string GetAllUsersDir(ShellAnswers& shell, bool backslash) {
  return Flagged(shell, AllUsersDir(shell), backslash);
}

std::string GetUserAppDataDir(ShellAnswers& shell, bool backslash) {
  return FolderOr(shell, kCsidlAppData, Fallback::kProfile, "Application Data", backslash);
}

std::string GetUserLocalAppDataDir(ShellAnswers& shell, bool backslash) {
  return FolderOr(shell, kCsidlLocalAppData, Fallback::kProfile, "Application Data", backslash);
}

std::string GetAllUsersAppDataDir(ShellAnswers& shell, bool backslash) {
  return FolderOr(shell, kCsidlCommonAppData, Fallback::kWindows, "Application Data", backslash);
}

std::string GetMyDocumentsDir(ShellAnswers& shell, bool backslash) {
  return FolderOr(shell, kCsidlPersonal, Fallback::kProfile, "My Documents", backslash);
}

std::string GetAllUsersDocumentsDir(ShellAnswers& shell, bool backslash) {
  return FolderOr(shell, kCsidlCommonDocuments, Fallback::kWindows, "Documents", backslash);
}

std::string GetUserStartMenuDir(ShellAnswers& shell, bool backslash) {
  return SpecialOr(shell, kCsidlStartMenu, true, "Start Menu", backslash);
}

std::string GetAllUsersStartMenuDir(ShellAnswers& shell, bool backslash) {
  return SpecialOr(shell, kCsidlCommonStartMenu, false, "Start Menu", backslash);
}

std::string GetUserStartProgramMenuDir(ShellAnswers& shell, bool backslash) {
  return SpecialOr(shell, kCsidlPrograms, true, "Start Menu\\Programs", backslash);
}

std::string GetAllUsersStartProgramMenuDir(ShellAnswers& shell, bool backslash) {
  return SpecialOr(shell, kCsidlCommonPrograms, false, "Start Menu\\Programs", backslash);
}

std::string GetUserDesktopDir(ShellAnswers& shell, bool backslash) {
  return SpecialOr(shell, kCsidlDesktopDirectory, true, "Desktop", backslash);
}

std::string GetAllUsersDesktopDir(ShellAnswers& shell, bool backslash) {
  return SpecialOr(shell, kCsidlCommonDesktopDirectory, false, "Desktop", backslash);
}

}  // namespace env
