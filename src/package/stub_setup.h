// Setup run: the decisions and texts of the setup run, the CD-set start and
// the web setup, as pure functions of their inputs. The Win32 side
// (stub_setup_win.cpp) gathers the inputs and carries the results out.
#pragma once
#include <cstdint>
#include <string>

#include "package/unpack.h"

namespace setup {

// Exit codes of a setup run whose engine did not run (an engine that ran
// passes its own code through unchanged). A user who declined (space
// question, download question, disk prompt) ends with 0. The codes stay
// below 256: tools that keep only the low byte of an exit code still tell
// them apart.
enum SetupExitCode : uint32_t {
  kExitDamagedPackage = 201,    // "Bad CRC!": checksum, damage, missing package file
  kExitRefusedName = 202,       // an entry name was refused
  kExitWriteFailed = 203,       // the temporary folder or a file could not be written
  kExitEngineNotStarted = 204,  // the engine could not be started
  kExitNoConnection = 205,      // web setup: no Internet connection
  kExitDownloadFailed = 206,    // web setup: HTTP error, incomplete body, error page
  kExitDownloadAborted = 207,   // web setup: the download was stopped (window closed)
  kExitBadToken = 208,          // web setup: the setup file carries another token
  kExitSpanCdCopyFailed = 209,  // CD set: the second level could not be copied or started
  kExitBadSignature = 210,      // web setup: the setup file's publisher signature failed
};

// What the extraction leaves the setup run to do.
enum class ExtractVerdict {
  kRunEngine,     // everything extracted safely, and there is an engine
  kBadPackage,    // the "Bad CRC!" box: checksum, damage, missing package file
  kRefusedName,   // an entry name was refused (the extraction told the user)
  kWriteFailed,   // nothing to run because files could not be written
  kCancelled,     // the user cancelled a disk prompt: ends quietly
  kNothingToRun,  // a package without a run entry: ends quietly
};
ExtractVerdict JudgeExtraction(const unpack::ExtractResult& result);
// The exit code of a run that ends with this verdict (0 for kRunEngine:
// the engine's own code follows).
uint32_t ExitCodeOf(ExtractVerdict verdict);
// The exit code when the engine could not be started: a failed write is the
// likelier cause when there was one.
uint32_t EngineNotStartedCode(const unpack::ExtractResult& result);
// The box text for an engine that could not be started.
std::string EngineNotStartedText(const std::string& program, const std::string& system_text);

// Size text for messages: bytes / 1048576 with 1 decimal above 10, 2 from 1,
// else 3 ('.' as decimal point, no grouping); negative counts as 0.
std::string FormatMegabytes(double bytes);

// "SETUP_" + decimal value of the time-of-day word of the own DOS date-time,
// appended to the temporary path (which gets one trailing backslash). Choice
// 0 is that name; choice n > 0 adds "_n", for when another run holds the
// earlier ones (files of the same time of day, such as 00:00:00, share a word).
std::string SetupTempFolderName(const std::string& temp_path, uint32_t own_dos_datetime,
                                int choice = 0);
// How many names a run tries before it falls back to choice 0.
constexpr int kSetupTempChoices = 100;
// Name of the object a run holds while it uses the setup temporary folder:
// the same for every spelling of one folder (case, separators, a trailing
// separator), and short enough for any path.
std::string SetupTempHoldName(const std::string& folder);
// Whether path lies below folder (case-insensitive, either separator): a
// program started from its own setup folder (a CD set's second level) keeps it.
bool IsBelowFolder(const std::string& path, const std::string& folder);

// "_" + thread id: ties the engine's /TH_ID, the atom and the dialog class.
std::string ThreadToken(uint32_t thread_id);
std::string CompletionAtomName(const std::string& token);
std::string DialogClassName(const std::string& token);

// Whether an engine's exit code is one of a package's success codes: a
// comma-separated list of decimal numbers (blanks around items allowed);
// items that are no number match nothing, an empty list matches nothing.
bool IsSuccessExitCode(uint32_t exit_code, const std::string& success_codes);
// Whether an engine's run counts as completed: it removed the completion
// atom, or the package counts its runs by exit code and this one is listed.
bool RunCounts(bool atom_removed, uint32_t exit_code, const std::string& success_codes);
// Why a run that ended did not count, for the trace and the debug channel.
std::string RunNotCountedText(uint32_t exit_code, const std::string& success_codes);

// Replaces every occurrence of `what` in `text` (case-sensitive).
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with);

struct EngineCommandInput {
  std::string temp_folder;    // where the package was extracted
  std::string run_entry;      // packaged name of the "*" entry, with its arguments
  std::string command_line;   // argument text handed on
  std::string token;          // ThreadToken()
  std::string own_path;       // the running executable's full path
  bool own_is_agent = false;  // adds " /AutoUpdateProg"
};
// The engine's command line, with "/SpanCdLvl=" and "/SpanDiskFName1=" removed
// (any letter case); the program path is quoted when it holds a blank.
std::string BuildEngineCommand(const EngineCommandInput& in);
// The engine's full path, unquoted.
std::string EngineProgramPath(const EngineCommandInput& in);

// The temp-space question, or empty when nothing needs asking. s2..s6 are
// the language texts; needed >= free counts as short of space.
struct SpaceQuestionInput {
  std::string folder;
  double needed = 0;
  double free = 0;
  bool always_confirm = false;  // ConfirmTempExtraction
  std::string s2, s3, s4, s5, s6;
};
std::string SpaceQuestion(const SpaceQuestionInput& in);

// Level-1 CD start: the command line of the "Y_" copy.
std::string SpanCdCopyName(const std::string& own_file_name);
std::string SpanCdCopyCommand(const std::string& copy_path, const std::string& own_args,
                              const std::string& own_path);

// Web setup: the agent copy made of the own image (cut at the package end
// pointer when fewer than 10000 bytes follow it), marked as an agent.
std::string AgentCopyImage(const std::string& own_image);

// The download question with "<SIZE>" filled from DownloadSize.
std::string DownloadQuestion(const std::string& s11, const std::string& download_size);

}  // namespace setup
