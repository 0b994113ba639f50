// UnPack on Win32: the real file sink, the user side of the extraction (the
// one save-error box, the folder error, the insert-disk question with the
// tray opened first) and ExtractPackage, the call the setup run makes.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/unpack.h"
#include "sys/progress.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"

// Extracted files through CreateFileA/WriteFile. Folders named inside an
// entry are never created; only MakeFolder creates the target folder.
class WinFileSink : public unpack::FileSink {
 public:
  bool Exists(const std::string& path) override;
  bool MakeFolder(const std::string& folder) override;
  bool Open(const std::string& path, bool append) override;
  bool OpenAppend(const std::string& path, bool* existed) override;
  bool Write(const char* data, size_t n) override;
  void Close(uint32_t dos_date) override;
  uint32_t FileDate(const std::string& path) override;
  // GetLastError of the last failed call (0 when none failed).
  DWORD last_error() const { return last_error_; }

 private:
  FileHandle file_;
  DWORD last_error_ = 0;
};

// The user side: message pumping (unpack::NextPumpAction), debug
// lines, the folder error box, the save error box (only the first failed
// save of the process shows one), the disk change with AutoPlay refused,
// the tray opened and the OK/Cancel question followed by a 500 ms pause.
//
// Refused names do not count as failed saves: every one is told, in one box
// shown by ReportRefusedNames after the extraction, whatever boxes came
// before (at most kListedRefusals names are listed; the rest are counted).
class WinExtractHost : public unpack::ExtractHost {
 public:
  static constexpr size_t kListedRefusals = 8;
  // Shows an error box with the given markup text.
  using ErrorBox = std::function<void(const std::string& text)>;
  WinExtractHost(WinFileSink& sink, const std::string& caption, const std::string& button_texts,
                 int charset, ErrorBox error_box = nullptr);

  void Pump() override;
  void Debug(const std::string& line) override;
  uint32_t ProcessId() override;
  void FolderFailed(const std::string& folder) override;
  void SaveFailed(const std::string& target, uint64_t content_size) override;
  void NameRefused(const std::string& target, unpack::NameProblem why) override;
  // The box for the names refused so far, if any; they are then forgotten.
  void ReportRefusedNames();
  void BeginDiskChange() override;
  void Eject(const std::string& next_file) override;
  bool AskForDisk(const std::string& question) override;

 private:
  WinFileSink& sink_;
  std::string caption_, buttons_;
  int charset_;
  ErrorBox error_box_;
  TimedPump pump_;
  std::vector<std::string> refused_;
  uint32_t refused_total_ = 0;
};

// Sets the last-write time of an open file from an MS-DOS date-time (local
// time, date in the high word). False for an invalid date.
bool SetFileDosDate(HANDLE file, uint32_t dos_date);
// The MS-DOS date-time (local) of a file's last write; 0 when unknown.
uint32_t FileDosDate(const std::string& path);

// Extracts the package that starts in `source` into `target_folder` (see
// unpack::Extract), asking for further disks with `prompt_text` ("<DISK_NUM>"
// replaced) in an OK/Cancel box with the given caption, button texts and
// character set. Outputs: *checksum_good (false for a bad checksum, a missing
// first file and any damage: bad lengths, truncation, zlib errors) and
// *run_entry (the "*" entry's name field; empty when none, after a cancelled
// disk prompt, after damage, and when an entry name was refused because it
// would leave the target folder). Returns true only when the engine may be
// started: checksum good, nothing refused or damaged, and a run entry.
// details, when given, receives the whole result.
bool ExtractPackage(const std::string& source, const std::string& target_folder,
                    const std::string& agent_name, bool* checksum_good, ProgressCallback progress,
                    const std::string& prompt_text, const std::string& caption,
                    const std::string& button_texts, int charset, bool force_prompt,
                    std::string* run_entry, unpack::ExtractResult* details = nullptr,
                    int pause_after_ms = 500);

// The failed-save box's space report: system error text, data size, the
// target's current size and the free bytes on its drive, in markup.
std::string SaveSpaceReport(const std::string& error_text, uint64_t data_size,
                            int64_t file_size, int64_t bytes_free);
// Failed saves so far in this process (only the first one shows a box).
int FailedSaveCount();
