// UnPack: extraction of the file entries of a package (one file or a set of
// disk files) into a target folder.
//
// This is the portable core. It reads the package files itself (FileSource)
// and talks to everything else through two small interfaces: a FileSink for
// the extracted files and an ExtractHost for the user, the message pump and
// the debug channel. The Win32 side (unpack_win.h) supplies both.
//
// Memory does not grow with the size of an entry: the package is read front
// to back in pieces of at most kReadChunk bytes (one piece may hold many
// small entries), inflated as it is read, and written in pieces of at most
// zlibopen::kOutChunk bytes (stored entries: at most kReadChunk).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sys/progress.h"
#include "ui/pump_rule.h"

namespace unpack {

// Largest single read from a package file.
constexpr size_t kReadChunk = 64 * 1024;
// Longest entry header text ("|name|date|") that is accepted.
constexpr size_t kMaxHeaderText = 32 * 1024;
// The shortest trailer: the entry loop stops where the stored trailer
// begins, at least this many bytes before the package end.
constexpr int64_t kTrailerSpan = 74;

// Why an entry name is refused; kNone for a name that is written.
enum class NameProblem {
  kNone,
  kEmpty,
  kTooLong,            // longer than kMaxHeaderText
  kLeavesFolder,       // absolute, a drive, a leading '\\' or '/', a ".." part
  kBadPart,            // an empty part, or one of dots and blanks only
  kControlCharacter,   // a byte below 0x20
  kReservedCharacter,  // ':' (a data stream)
  kDeviceName,         // CON, PRN, AUX, NUL, COM0..9, LPT0..9 (also with 0xB9, 0xB2, 0xB3)...
};
// Where extracted files go. Paths are built by the core as folder +
// separator + name; the sink never sees a name that could leave the folder.
class FileSink {
 public:
  virtual bool Exists(const std::string& path) = 0;
  // Creates the folder with all missing parents; true when it exists after.
  virtual bool MakeFolder(const std::string& folder) = 0;
  // Opens a file for writing: append extends an existing file (creating a
  // missing one), otherwise the file is created or emptied.
  virtual bool Open(const std::string& path, bool append) = 0;
  // Open(path, true), telling whether the file was there before. A sink
  // that can learn this from the open itself saves a file-system query per
  // entry, which counts with thousands of small files.
  virtual bool OpenAppend(const std::string& path, bool* existed) {
    *existed = Exists(path);
    return Open(path, true);
  }
  // Writes the whole piece to the open file; false on any shortfall.
  virtual bool Write(const char* data, size_t n) = 0;
  // Closes the open file, setting its date first when dos_date is not 0.
  virtual void Close(uint32_t dos_date) = 0;
  // MS-DOS date-time of an existing file, 0 when unknown.
  virtual uint32_t FileDate(const std::string& path) = 0;

 protected:
  ~FileSink() = default;
};

// The user, the message pump and the debug channel. Defaults do nothing.
class ExtractHost {
 public:
  // Called between reads and writes so that the window stays alive.
  virtual void Pump() {}
  virtual void Debug(const std::string& line) { (void)line; }
  virtual uint32_t ProcessId() { return 0; }
  // The target folder could not be created (extraction goes on).
  virtual void FolderFailed(const std::string& folder) { (void)folder; }
  // An extracted file could not be written; content_size is the number of
  // content bytes of the entry.
  virtual void SaveFailed(const std::string& target, uint64_t content_size) {
    (void)target, (void)content_size;
  }
  // An entry name (or the agent name) was refused, so nothing was written
  // and the package's program must not run; every refusal is reported.
  virtual void NameRefused(const std::string& target, NameProblem why) { (void)target, (void)why; }
  // Disk change: announced once per change, then the drive of the next file
  // is opened when a question follows.
  virtual void BeginDiskChange() {}
  virtual void Eject(const std::string& next_file) { (void)next_file; }
  // Shows the insert-disk question (and pauses after it); true on OK.
  virtual bool AskForDisk(const std::string& question) {
    (void)question;
    return false;
  }

 protected:
  ~ExtractHost() = default;
};

struct ExtractRequest {
  std::string source;         // first disk file
  std::string target_folder;  // destination
  std::string agent_name;     // non-empty: also write the agent file (folder part ignored)
  ProgressCallback progress = nullptr;
  std::string prompt_text;    // insert-disk question, "<DISK_NUM>" replaced
  bool force_prompt = false;  // ask for every further disk
  char separator = '\\';      // between the target folder and a name
};

struct ExtractResult {
  // False when the first disk file is missing, a disk file fails its
  // checksum, or the package is damaged (see damaged).
  bool checksum_good = false;
  // A damaged package: bad length, truncated file, zlib error, missing
  // trailer. Extraction stopped at once; damage holds the reason (zlib's
  // own text for inflate errors).
  bool damaged = false;
  std::string damage;
  bool cancelled = false;      // the user cancelled a disk prompt
  // The name field of the entry marked "*"; cleared when the user cancelled,
  // the package is damaged or a name was refused.
  std::string run_entry;
  uint32_t files_saved = 0;    // entries written completely
  uint32_t failed_saves = 0;   // entries that could not be written
  // Entries (or the agent file) whose name was refused (see NameProblem);
  // any refusal keeps the program from running.
  uint32_t refused_names = 0;
  bool agent_written = false;
  int disks = 0;               // disk files read

  // True when every entry was extracted safely and there is a program to run.
  bool SafeToRun() const {
    return checksum_good && !damaged && !cancelled && refused_names == 0 && !run_entry.empty();
  }
};

// Extracts every entry of the package (following the disk chain).
ExtractResult Extract(const ExtractRequest& request, FileSink& sink, ExtractHost& host);

// ---- Pieces of the extraction, for the Win32 side and the tests. ----

// Message pumping while extracting: the rule of ui/pump_rule.h.
constexpr uint32_t kPumpLookMs = pump::kLookMs;
constexpr uint32_t kPumpIdleMs = pump::kIdleMs;
using PumpAction = pump::Action;
inline PumpAction NextPumpAction(uint32_t now, uint32_t last_look, uint32_t last_dispatch) {
  return pump::Next(now, last_look, last_dispatch);
}

// The source with a final ".001" removed (case-sensitive).
std::string DiskBaseName(const std::string& source);
// Base + "." + the disk number with at least three digits.
std::string DiskFileName(const std::string& base, int disk);
// The prompt with every "<DISK_NUM>" (any case) replaced by the number.
std::string DiskQuestion(const std::string& prompt, int disk);
// Sources from which an agent file may be made: ending ".exe" or ".exe.001", any case.
bool AgentSourceQualifies(const std::string& source);

struct EntryHeader {
  std::string name;       // file name, "*" and arguments removed
  uint32_t dos_date = 0;  // 0 when missing or not a number
  bool is_run = false;    // the header marks the program to run
  std::string run_entry;  // the name field with "*" and arguments (or the header)
};
// Parses "|name|date|" (the first character is the separator).
EntryHeader ParseEntryHeader(const std::string& header);
// Decimal text as a 32-bit date-time (negative values wrap); 0 when not a number.
uint32_t ParseDosDate(const std::string& text);
// The problem of a name, the most serious first (leaving the folder before
// anything else). Device names are matched before the first dot, blanks at
// the end ignored, in any case.
NameProblem EntryNameProblem(const std::string& name);
inline bool IsSafeEntryName(const std::string& name) {
  return EntryNameProblem(name) == NameProblem::kNone;
}
// The user's text for a problem.
const char* NameProblemText(NameProblem problem);
// Characters of a target shown in a box before it is cut with "...".
constexpr size_t kShownNameLength = 200;
// The box text for a refused name: the target (control characters shown
// as '?', cut after kShownNameLength characters), "Unable to save Extracted
// File!" and the reason.
std::string RefusedNameText(const std::string& target, NameProblem problem);
// One box for all refused names of an extraction: the texts of the names
// listed (RefusedNameText each), and a line counting the refused names that
// are not listed when total is larger.
std::string RefusedNamesBoxText(const std::vector<std::string>& texts, uint32_t total);

}  // namespace unpack
