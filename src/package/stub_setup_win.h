// Setup run on Win32: temporary folders, the space check and question, the
// extraction, the engine start, the wait for its windows and the atom
// handshake. StartSetupRun is the main window's first-tick job for a setup;
// RunPackagedSetup is the one path by which any setup file is run (the plain
// setup, the web setup and the agent's update). The window the run shows
// itself in comes in as a SetupWindow (setup_window.h).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "package/pack_x.h"
#include "package/setup_window.h"
#include "sys/win_handle.h"

namespace setup {

// "<temp>\SETUP_<time word>" (or the next free "_n" form while other runs
// hold it): made, emptied and held on first use, then kept until
// RemoveSetupTempFolder, after which the next call takes one again.
std::string GetSetupTempFolder();
// The choice behind GetSetupTempFolder: the first of the run's names that no
// other run holds (or that own_path lies in), made and emptied; hold gets
// the handle that marks it as taken.
std::string TakeSetupTempFolder(const std::string& temp_path, uint32_t own_dos_datetime,
                                const std::string& own_path, KernelHandle& hold);
// A fixed C:, D: or E: drive with more room than the temporary drive; computed once.
bool FindAlternativeTempDrive();
// The alternative drive base + "_" + random number, made on first use; empty without a base.
std::string GetAlternativeTempFolder();
void RemoveAlternativeTempFolder();

// SpaceRequired of the folder's drive is below its free space, and the folder exists.
bool HasEnoughTempSpace(const std::string& folder, const TGFileInfo& package);
// Asks (s2..s6) when the package wants confirmation or the drive is short;
// true when no question was needed or the user said Yes.
bool ConfirmTempSpace(const std::string& folder, const TGFileInfo& package);

// Unpacks setup_file into temp_folder (or the alternative folder), runs its
// engine and waits for it and its dialog window. Sets the window's exit code
// to the engine's when the engine ran, to the failure's code (SetupExitCode)
// when the run failed, and leaves it alone when the user declined. An engine
// that cannot be started is reported in a box, hidden runs included. True
// when the completion atom had been removed by then. stage, when given,
// says how far the run got.
enum class SetupStage {
  kDeclined,    // the user said No to the space question
  kNotStarted,  // the package did not unpack, or its engine would not start
  kEngineRan,
};
bool RunPackagedSetup(SetupWindow& window, const std::string& temp_folder,
                      const std::string& setup_file, const std::string& agent_name,
                      const std::string& command_line, bool foreground,
                      SetupStage* stage = nullptr);

// CreateProcess with the show command; null when it failed (*error, when
// given, then holds GetLastError).
HANDLE StartProgram(const std::string& command_line, int show_command, DWORD* error = nullptr);
// Waits (pumping messages) while the process runs.
void WaitForProgramEnd(HANDLE process, int poll_ms = 500);

// "ForcePrompt" under HKCU\Software\Delvanor\Tarsen\SpanDisk is exactly "1".
bool ReadForcePrompt();

// Web setup: writes the agent copy of the running file into folder.
bool WriteAgentCopy(const std::string& folder, const std::string& agent_name);
// Both DownloadTokens verify and are equal.
bool DownloadTokensMatch(const TGFileInfo& fetched, const TGFileInfo& own);

}  // namespace setup

// The web setup's part of the setup run: agent copy, local copy or download,
// token check, RunPackagedSetup, final error box and exit code.
void WebSetupRun(SetupWindow& window, const std::string& source_base,
                 const std::string& agent_name);

// ---- Entry points of the program start and the main window ----

// Setup executable, first tick of the main window (which has stopped its
// timer): the whole setup run, ending with window.EndRun(); the exit code is
// whatever the run stored with window.SetExitCode.
void StartSetupRun(SetupWindow& window);
// Deletes the setup temporary folder with everything in it, when this run
// made one.
void RemoveSetupTempFolder();
// First level of a CD set: copy self as "Y_" to the setup temporary folder
// and start the copy as the second level. Returns the process exit code: 0,
// or SetupExitCode::kSpanCdCopyFailed when the copy could not be made or
// started.
uint32_t RunSpanCdCopy();
