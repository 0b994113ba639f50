// Macro expansion: names in angle brackets ("<InstallDir>", "<WinDir>",
// "<Date=6>", ...) in stored paths and texts replaced by values of the
// machine, the user and the installed product.
//
// Pure logic over MachineValues, so that every expansion can be worked out
// off Windows; macros_win.h supplies the live values. Directory values carry
// no trailing backslash: the suffix ("\" for the agent) is added behind a
// directory macro only when more path text follows it (ReplaceDirMacro).
#pragma once
#include <cstddef>
#include <string>

#include "env/shell_dir.h"
#include "sys/files.h"

namespace env {

// The local time and the user's locale pieces the date macro writes.
struct DateParts {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  char date_separator = '/';
  char time_separator = ':';
  std::string month_name;  // full name of `month`
};

// Everything an expansion may ask of the machine. Values are asked for only
// when their macro occurs in the text.
class MachineValues : public ShellAnswers {
 public:
  virtual std::string LoggedUserName() = 0;
  virtual std::string RegisteredOrganization() = 0;
  virtual std::string ComputerName() = 0;
  // The domain of the logged-on user's account; "" when the lookup fails.
  virtual std::string UserDomain() = 0;
  virtual std::string SystemFolder() = 0;
  // The user's temporary folder (a trailing backslash is removed here).
  virtual std::string TempFolder() = 0;
  // Full path of the running executable.
  virtual std::string OwnExePath() = 0;
  // Full path of the origin program (the "/OriginExe=" value or, without
  // it, the running executable), fixed for the process.
  virtual std::string OriginExePath() = 0;
  // A registry value as text (key path such as "HKLM\Software\X"); "" when
  // missing or unreadable.
  virtual std::string RegistryValue(const std::string& key_path, const std::string& name) = 0;
  virtual DateParts Now() = 0;
  // The system's full path of a file name ("." and ".." resolved, relative
  // names taken from the current directory); "" when it cannot be worked out.
  virtual std::string FullPath(const std::string& path) = 0;
};

// The install folders (application, common, auxiliary), "" until set; kept
// for the process until the next call.
void SetMacroFolders(const std::string& application, const std::string& common,
                     const std::string& auxiliary);

// An expansion never adds more than this to its input, and makes at most
// kMaxReplacements replacements; an input that would need more comes back
// unchanged. A value holding macro names is never expanded by the same
// replacement that inserted it, so every expansion ends.
constexpr size_t kMaxGrowth = 1u << 20;
constexpr size_t kMaxReplacements = 1u << 16;

// The date macro's text for code '#', '0'..'7'; "" for any other code.
//   '#' dd/mmmm/yyyy   '0' whole days between 1 Jan 2000 and now
//   '1' dd-mm-yy  '2' mm-dd-yy  '3' yy-mm-dd  '4' dd-mm-yyyy  '5' mm-dd-yyyy
//   '6' yyyy-mm-dd  '7' yyyy-mm-dd hh:nn:ss
// "/" is the date separator, ":" the time separator, "mmmm" the month name.
std::string DateMacroText(char code, const DateParts& now);

// Replaces every occurrence of macro (any letter case) by value + suffix.
// The suffix is dropped when the first occurrence ends the text, is
// followed by a blank, or the text is a self-delimited list whose separator
// (neither '<' nor a letter) follows it. Text without the macro, or whose
// result would grow by more than kMaxGrowth, comes back unchanged.
std::string ReplaceDirMacro(const std::string& text, const std::string& macro,
                            const std::string& value, const std::string& suffix);

// Reduces doubled backslashes to one after the first character, except the
// last two characters and (in a self-delimited list) a pair right behind a
// separator; a 0x5C trailing byte of a double-byte character is no
// backslash. 'C:\\A\\B' -> 'C:\A\B'; '\\server' stays. Texts of two
// characters or fewer are unchanged.
std::string CollapseBackslashes(const std::string& text, files::LeadBytePredicate is_lead);

// When text holds "\.." or "..\": a self-delimited list starting with ','
// or '|' gets each such item replaced by its full path, any other text is
// replaced whole. A path the system cannot resolve stays as written.
std::string ResolveDotDirs(MachineValues& machine, const std::string& text);

// The whole expansion with the folders of SetMacroFolders. dots: resolve
// "..", folders: expand the folder, drive and disk macros. A name in angle
// brackets that is no macro stays as written.
std::string ExpandMacros(MachineValues& machine, const std::string& text, const std::string& suffix,
                         bool dots, bool folders);

}  // namespace env
