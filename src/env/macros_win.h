// Macro expansion on Win32: the live machine values and the expansion on
// them.
#pragma once
#include <string>

#include "env/macros.h"
#include "env/shell_dir_win.h"

namespace env {

// The values of the running machine, user and process. Registry values
// are read in the program's usual (32-bit) registry view; the registered
// owner and organisation as inireg reads them.
class WinMachineValues : public MachineValues {
 public:
  std::string FolderPath(int csidl) override { return shell_.FolderPath(csidl); }
  std::string SpecialFolder(int csidl) override { return shell_.SpecialFolder(csidl); }
  bool DirectoryExists(const std::string& path) override { return env::DirectoryExists(path); }
  std::string WindowsFolder() override { return WindowsFolderPath(); }
  std::string RegisteredOwner() override { return shell_.RegisteredOwner(); }
  files::LeadBytePredicate LeadByteTest() override { return shell_.LeadByteTest(); }

  std::string LoggedUserName() override;
  std::string RegisteredOrganization() override;
  std::string ComputerName() override;
  std::string UserDomain() override;
  std::string SystemFolder() override { return SystemFolderPath(); }
  std::string TempFolder() override;
  std::string OwnExePath() override;
  std::string OriginExePath() override;
  std::string RegistryValue(const std::string& key_path, const std::string& name) override;
  DateParts Now() override;
  std::string FullPath(const std::string& path) override;

 private:
  WinShellAnswers shell_;
};

// The process-wide live values.
WinMachineValues& LiveMachine();

// The origin program: the value of the "/OriginExe=" switch, handed in by
// the program body (which owns the switch reader). It is fixed at its first
// use: without a value by then it is the running executable, and later
// calls return false and change nothing. An empty value is ignored.
bool SetMacroOriginExe(const std::string& origin_exe);

// The operations of macros.h on the live values.
std::string ExpandMacros(const std::string& text, const std::string& suffix, bool dots,
                         bool folders);
std::string DateMacroText(char code);
std::string CollapseBackslashes(const std::string& text);
std::string ResolveDotDirs(const std::string& text);

}  // namespace env
