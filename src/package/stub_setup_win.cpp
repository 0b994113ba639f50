#include "package/stub_setup_win.h"

#include <cstdlib>

#include "package/setup_pauses.h"
#include "package/stub_setup.h"
#include "package/unpack_win.h"
#include "sys/exec_pipe_win.h"
#include "sys/files_win.h"
#include "sys/switches_win.h"
#include "sys/inireg_win.h"
#include "sys/kdebug.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"
#include "ui/slang_id.h"

namespace setup {
namespace {

// Per-process folders, each computed on first use and then kept.
std::string g_setup_temp;
// Set while this run owns g_setup_temp (made and not yet removed).
bool g_setup_temp_taken = false;
// Marks g_setup_temp as this run's (see ClaimFolder).
KernelHandle g_setup_temp_hold;
bool g_alt_checked = false;
std::string g_alt_base;
std::string g_alt_folder;

std::string Text(const TGFileInfo& package, const char* key) {
  return package.LangString(key, LangDefaultText(key));
}

using files::FileExists;
using files::FolderExists;

// Creates folder with every missing parent.
bool MakeFolderTree(const std::string& folder) {
  if (folder.empty()) return false;
  if (FolderExists(folder)) return true;
  for (size_t at = folder.find('\\', 3); at != std::string::npos; at = folder.find('\\', at + 1))
    CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);
  return FolderExists(folder);
}

// 10000..100000 inclusive.
int RandomFolderNumber() {
  static bool seeded = false;
  if (!seeded) {
    std::srand(GetTickCount() ^ (GetCurrentProcessId() << 16));
    seeded = true;
  }
  return 10000 + (std::rand() * 32768 + std::rand()) % 90001;
}

uint32_t OwnDosDateTime() {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(files::OwnPath(false).c_str(), GetFileExInfoStandard, &data)) return 0;
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
      !FileTimeToDosDateTime(&local, &date, &time))
    return 0;
  return (uint32_t(date) << 16) | time;
}

std::string OwnFileName() {
  const std::string path = files::OwnPath(false);
  return path.substr(path.find_last_of('\\') + 1);
}

// Free bytes of a drive whose test write succeeds; 0 otherwise.
int64_t ProbeDrive(char letter) {
  const std::string root = std::string(1, letter) + ":\\";
  if (GetDriveTypeA(root.c_str()) != DRIVE_FIXED) return 0;
  std::string test = root + "TEMP";
  if (FolderExists(test)) test += "\\TEMP" + std::to_string(RandomFolderNumber());
  const bool made_here = !FolderExists(test);
  MakeFolderTree(test);
  int64_t space = 0;
  const std::string probe = test + "\\~aa.tmp";
  if (files::SaveFile(probe, "aa") && FileExists(probe)) space = files::DiskFree(root);
  DeleteFileA(probe.c_str());
  if (made_here) files::DeleteFolderTree(test, true);
  return space;
}

// The named object that marks folder as taken; null when another run holds
// it (the handle is closed then). Created with the run's lifetime: a crashed
// run's folder is free again.
HANDLE ClaimFolder(const std::string& folder, bool* held_elsewhere) {
  HANDLE h = CreateMutexA(nullptr, FALSE, SetupTempHoldName(folder).c_str());
  *held_elsewhere = h && GetLastError() == ERROR_ALREADY_EXISTS;
  return h;
}

}  // namespace

std::string TakeSetupTempFolder(const std::string& temp_path, uint32_t own_dos_datetime,
                                const std::string& own_path, KernelHandle& hold) {
  hold.reset();
  for (int choice = 0; choice < kSetupTempChoices; ++choice) {
    const std::string folder = SetupTempFolderName(temp_path, own_dos_datetime, choice);
    // A CD set's second level runs from the folder its first level made.
    const bool ours = IsBelowFolder(own_path, folder);
    // The claim comes first and is atomic: of two runs starting together
    // one gets the name and the other moves on. A held folder belongs to a
    // running setup whose engine may be using its files right now.
    bool held_elsewhere = false;
    hold.reset(ClaimFolder(folder, &held_elsewhere));
    if (held_elsewhere && !ours) {
      hold.reset();
      continue;
    }
    // Whatever an earlier, ended run left behind goes (but the program that
    // runs from it, which cannot be deleted).
    if (FolderExists(folder)) files::DeleteFolderTree(folder, true);
    if (!MakeFolderTree(folder)) {
      hold.reset();
      continue;
    }
    return folder;
  }
  // Every name is held: share the first one rather than empty it under
  // a running engine.
  const std::string folder = SetupTempFolderName(temp_path, own_dos_datetime);
  MakeFolderTree(folder);
  return folder;
}

std::string GetSetupTempFolder() {
  if (g_setup_temp_taken) return g_setup_temp;
  g_setup_temp = TakeSetupTempFolder(files::TempFolder(true), OwnDosDateTime(), files::OwnPath(false),
                                     g_setup_temp_hold);
  g_setup_temp_taken = true;
  return g_setup_temp;
}

bool FindAlternativeTempDrive() {
  if (g_alt_checked) return !g_alt_base.empty();
  g_alt_checked = true;
  const char letters[3] = {'C', 'D', 'E'};
  int64_t space[3];
  for (int i = 0; i < 3; ++i) space[i] = ProbeDrive(letters[i]);
  const std::string temp = files::TempFolder(true);
  char current = temp.empty() ? 'C' : temp[0];
  if (current >= 'a' && current <= 'z') current = static_cast<char>(current - 'a' + 'A');
  char best = current;
  int64_t best_space = 0;
  for (int i = 0; i < 3; ++i)
    if (space[i] > best_space) {
      best = letters[i];
      best_space = space[i];
    }
  if (best != current) {
    g_alt_base = std::string(1, best) + ":\\TEMP";
    if (FolderExists(g_alt_base)) g_alt_base += "\\TEMP";
  }
  return !g_alt_base.empty();
}

std::string GetAlternativeTempFolder() {
  if (g_alt_folder.empty() && !g_alt_base.empty()) {
    g_alt_folder = g_alt_base + "_" + std::to_string(RandomFolderNumber());
    if (FolderExists(g_alt_folder)) files::DeleteFolderTree(g_alt_folder, true);
    MakeFolderTree(g_alt_folder);
  }
  return g_alt_folder;
}

void RemoveAlternativeTempFolder() {
  if (!g_alt_folder.empty()) files::DeleteFolderTree(g_alt_folder, false);
}

bool HasEnoughTempSpace(const std::string& folder, const TGFileInfo& package) {
  const double needed = package.SpaceRequired(folder);
  const double free = static_cast<double>(files::DiskFree(folder));
  return needed < free && FolderExists(folder);
}

bool ConfirmTempSpace(const std::string& folder, const TGFileInfo& package) {
  SpaceQuestionInput in;
  in.folder = folder;
  in.needed = package.SpaceRequired(folder);
  in.free = static_cast<double>(files::DiskFree(folder));
  in.always_confirm = package.ConfirmTempExtraction();
  in.s2 = Text(package, "s2");
  in.s3 = Text(package, "s3");
  in.s4 = Text(package, "s4");
  in.s5 = Text(package, "s5");
  in.s6 = Text(package, "s6");
  const std::string message = SpaceQuestion(in);
  if (message.empty()) return true;
  return MsgConfirm(0, message, Text(package, "Confirm"), package.LangCharset(),
                    Text(package, "BtnText"));
}

HANDLE StartProgram(const std::string& command_line, int show_command, DWORD* error) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = static_cast<WORD>(show_command);
  PROCESS_INFORMATION pi = {};
  std::string cmd = command_line;  // CreateProcess may write into it
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  if (error) *error = 0;
  KernelHandle thread(pi.hThread);
  return pi.hProcess;
}

void WaitForProgramEnd(HANDLE process, int poll_ms) {
  DWORD code = STILL_ACTIVE;
  do {
    WaitX(0, poll_ms);
  } while (process && GetExitCodeProcess(process, &code) && code == STILL_ACTIVE);
}

bool ReadForcePrompt() {
  return inireg::ReadRegistryString("HKEY_CURRENT_USER\\Software\\Delvanor\\Tarsen\\SpanDisk",
                                    "ForcePrompt", "0") == "1";
}

bool RunPackagedSetup(SetupWindow& window, const std::string& temp_folder,
                      const std::string& setup_file, const std::string& agent_name,
                      const std::string& command_line, bool foreground,
                      SetupStage* stage) {
  SetupStage reached = SetupStage::kDeclined;
  TGFileInfo package(setup_file);
  const TGFileInfo& own = window.OwnPackage();
  bool go_on = true;
  bool atom_removed = false;
  std::string folder = temp_folder;

  const SetupPauses pauses = PausesFor(package.QuickStart());
  if (package.ShowActivityBar()) window.ShowActivityBar(true);
  window.SetStatusText(Text(package, "s1"), package.LangFontName(), package.LangFontSize(),
                       package.LangCharset());
  if (!HasEnoughTempSpace(folder, package) && FindAlternativeTempDrive())
    folder = GetAlternativeTempFolder();
  WriteTrace(std::string("========= ForegroundOp=") + (foreground ? "TRUE" : "FALSE") +
             " ==========");
  if (foreground) go_on = ConfirmTempSpace(folder, package);

  if (go_on) {
    reached = SetupStage::kNotStarted;
    const std::string prompt = Text(package, "s8");
    const std::string caption = Text(package, "Attention");
    const std::string buttons = Text(package, "BtnText");
    const int charset = package.LangCharset();
    if (foreground) window.Show();
    WaitX(1, pauses.after_show_ms);

    bool checksum_good = false;
    std::string run_entry;
    unpack::ExtractResult result;
    ExtractPackage(setup_file, folder, agent_name, &checksum_good, window.Progress(), prompt,
                   caption, buttons, charset, ReadForcePrompt(), &run_entry, &result,
                   pauses.after_unpack_ms);
    WaitX(0, pauses.after_extract_ms);

    // A damaged package counts as a bad checksum: the user hears of it and
    // no engine is started. A refused name was reported by the extraction.
    const ExtractVerdict verdict = JudgeExtraction(result);
    if (verdict == ExtractVerdict::kBadPackage)
      MsgError(0, Text(package, "s7"), Text(package, "Error"), charset, buttons);
    if (verdict != ExtractVerdict::kRunEngine) {
      if (const uint32_t code = ExitCodeOf(verdict)) window.SetExitCode(code);
    } else {
      const std::string token = ThreadToken(GetCurrentThreadId());
      EngineCommandInput in;
      in.temp_folder = folder;
      in.run_entry = result.run_entry;
      in.command_line = command_line;
      in.token = token;
      in.own_path = files::OwnPath(false);
      in.own_is_agent = own.IsAutoUpdateAgent();
      const std::string command = BuildEngineCommand(in);

      // Read before the engine can change them.
      const std::string settings = files::OwnFolder(true) + own.OriginalFileName();
      const std::string startup_link = inireg::ReadIniString(settings, "UnInstall", "StartUpLink");
      const std::string update_link =
          inireg::ReadIniString(settings, "UnInstall", "CheckforNewUpdateLink");

      const std::string pid = std::to_string(GetCurrentProcessId());
      WriteTrace(pid + " ==== WinExec(Engine.exe) >>" + command + "<<");
      DebugLine(pid + " ==== WinExec(Engine.exe) >>" + command + "<<");

      const std::string atom_name = CompletionAtomName(token);
      const ATOM atom = GlobalAddAtomA(atom_name.c_str());
      DWORD start_error = 0;
      KernelHandle engine(StartProgram(command, foreground ? SW_SHOW : SW_HIDE, &start_error));
      window.Hide();
      if (!engine) {
        // Deployment tools read the exit code, a user reads the box: both
        // hear of it, hidden runs too.
        window.SetExitCode(EngineNotStartedCode(result));
        DebugLine(pid + " ==== Engine not started: " + std::to_string(start_error));
        MsgError(0, EngineNotStartedText(EngineProgramPath(in), execpipe::SystemErrorText(start_error)),
                 Text(package, "Error"), charset, buttons);
      }
      if (engine) reached = SetupStage::kEngineRan;
      WaitX(0, pauses.after_engine_start_ms);
      WaitForProgramEnd(engine.get(), pauses.engine_poll_ms);
      DWORD code = 0;
      if (engine && GetExitCodeProcess(engine.get(), &code)) window.SetExitCode(code);

      const std::string dialog_class = DialogClassName(token);
      while (FindWindowA(dialog_class.c_str(), nullptr)) WaitX(0, pauses.dialog_poll_ms);
      WaitX(0, pauses.after_engine_ms);

      const bool atom_gone = GlobalFindAtomA(atom_name.c_str()) == 0;
      if (!atom_gone && atom) GlobalDeleteAtom(atom);
      // An engine that cannot remove the atom (a third-party installer) is
      // counted by its exit code when its package says which codes count.
      const std::string success_codes = package.SuccessExitCodes();
      atom_removed = engine && RunCounts(atom_gone, code, success_codes);
      if (engine && !atom_removed) {
        const std::string why = RunNotCountedText(code, success_codes);
        WriteTrace(why);
        DebugLine(pid + " " + why);
      }
      if (atom_removed) {
        const std::string info = files::OwnFolder(true) + own.InfoFileName();
        if (inireg::ReadIniString(info, "NewSetup", "RemoveStartUpShortcut", "0") == "1" &&
            !startup_link.empty() && FileExists(startup_link))
          DeleteFileA(startup_link.c_str());
        if (inireg::ReadIniString(info, "NewSetup", "RemoveCheckForNewUpdateShortcut", "0") == "1" &&
            !update_link.empty() && FileExists(update_link))
          DeleteFileA(update_link.c_str());
      }
    }
  }
  RemoveAlternativeTempFolder();
  if (stage) *stage = reached;
  return atom_removed;
}

}  // namespace setup

// ---- Entry points called by the program start and the main window ----

void StartSetupRun(SetupWindow& window) {
  const TGFileInfo& own = window.OwnPackage();
  const std::string source_base = own.DownloadLocation();
  const std::string agent_name = own.CreatesAgent() ? own.AgentFileName() : std::string();

  if (own.IsWebSetup()) {
    WebSetupRun(window, source_base, agent_name);
  } else {
    std::string setup_file = files::OwnPath(false);
    const std::string disk1 = SwitchText("/SpanDiskFName1=", "");
    if (!disk1.empty()) setup_file = disk1;
    const bool hidden = SwitchPresent("/hide") || own.HiddenSetup();
    setup::RunPackagedSetup(window, setup::GetSetupTempFolder(), setup_file, agent_name,
                            ArgumentText(), !hidden);
  }
  RemoveSetupTempFolder();
  window.EndRun();
}

void RemoveSetupTempFolder() {
  // Only a folder this run made; never make one just to delete it.
  if (!setup::g_setup_temp_taken) return;
  setup::g_setup_temp_hold.reset();
  setup::g_setup_temp_taken = false;
  files::DeleteFolderTree(setup::g_setup_temp, false);
}

uint32_t RunSpanCdCopy() {
  const std::string own_path = files::OwnPath(false);
  const std::string copy = setup::GetSetupTempFolder() + "\\" + setup::SpanCdCopyName(setup::OwnFileName());
  if (!CopyFileA(own_path.c_str(), copy.c_str(), FALSE)) return setup::kExitSpanCdCopyFailed;
  KernelHandle child(setup::StartProgram(setup::SpanCdCopyCommand(copy, ArgumentText(), own_path),
                                         SW_HIDE));
  return child ? 0u : static_cast<uint32_t>(setup::kExitSpanCdCopyFailed);
}
