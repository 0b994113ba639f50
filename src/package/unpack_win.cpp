/*
 * Connects the platform-neutral unpack engine to Win32. WinFileSink writes extracted files with
 * CreateFileA/WriteFile and stamps their MS-DOS dates, and WinExtractHost turns engine events into
 * message boxes, debug lines and disk prompts. ExtractPackage builds an unpack::ExtractRequest,
 * runs unpack::Extract with one sink and one host, then shows the collected refused names in a
 * single box and copies the result out. The sink's last_error_ carries the Win32 code into the
 * host's error texts, and a process-wide counter lets only the first failed save show a box.
 */
#include "package/unpack_win.h"

#include "sys/files_win.h"
#include "sys/kdebug.h"
#include "ui/kmsgbox_win.h"

namespace {

// At most one save error is shown per process.
int g_failed_saves = 0;

// Asks the system for the message of a Win32 code in a buffer it allocates, copies the text and
// frees the buffer. Trailing CR, LF and spaces are stripped, so a message ending in "\r\n" fits
// inline in the markup. An unknown code gives an empty string.
std::string ErrorText(DWORD code) {
  char* buf = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string text = n && buf ? std::string(buf, n) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

bool SetFileDosDate(HANDLE file, uint32_t dos_date) {
  FILETIME local, utc;
  // HIWORD holds the date and LOWORD the time. The DOS value is local time, so it is converted to
  // UTC before SetFileTime, which sets only the last-write time.
  if (!DosDateTimeToFileTime(HIWORD(dos_date), LOWORD(dos_date), &local)) return false;
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  return SetFileTime(file, nullptr, nullptr, &utc) != 0;
}

uint32_t FileDosDate(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
      !FileTimeToDosDateTime(&local, &date, &time))
    return 0;
  return uint32_t(date) << 16 | time;
}

bool WinFileSink::Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WinFileSink::MakeFolder(const std::string& folder) {
  // Each missing level in turn, from the root down.
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '\\' && folder[i] != '/') continue;
    std::string part = folder.substr(0, i);
    if (part.empty() || part.back() == ':' || part.back() == '\\' || part.back() == '/') continue;
    // Failures here are not final: the server and share of a UNC path
    // cannot be created but exist. The check below decides.
    if (GetFileAttributesA(part.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !CreateDirectoryA(part.c_str(), nullptr))
      last_error_ = GetLastError();
  }
  // Success depends only on the full path being a directory now. An existing file at that path
  // gives ERROR_DIRECTORY.
  DWORD a = GetFileAttributesA(folder.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    last_error_ = a == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
    return false;
  }
  return true;
}

bool WinFileSink::Open(const std::string& path, bool append) {
  // CREATE_ALWAYS truncates an existing file, while OPEN_ALWAYS keeps its contents and the seek
  // below puts new writes after them.
  file_.reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_) {
    last_error_ = GetLastError();
    return false;
  }
  if (append) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_END)) {
      last_error_ = GetLastError();
      // Dropping the handle after a failed seek keeps Write from overwriting the file from its
      // start; Write then fails with ERROR_INVALID_HANDLE.
      file_.reset();
      return false;
    }
  }
  return true;
}

bool WinFileSink::Write(const char* data, size_t n) {
  while (n > 0) {
    // Writes in pieces of at most 0x100000 bytes, so each count fits a DWORD. A short write just
    // advances the pointer and loops.
    DWORD piece = n > 0x100000 ? 0x100000 : DWORD(n);
    DWORD done = 0;
    // A zero-byte write counts as a failure, since otherwise the loop would never end.
    if (!file_ || !WriteFile(file_.get(), data, piece, &done, nullptr) || done == 0) {
      last_error_ = file_ ? GetLastError() : ERROR_INVALID_HANDLE;
      return false;
    }
    data += done;
    n -= done;
  }
  return true;
}

bool WinFileSink::OpenAppend(const std::string& path, bool* existed) {
  // One open tells both: OPEN_ALWAYS reports an existing file, and only
  // then is there an end to seek to.
  file_.reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_) {
    last_error_ = GetLastError();
    *existed = Exists(path);
    return false;
  }
  *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (*existed) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_END)) {
      last_error_ = GetLastError();
      file_.reset();
      return false;
    }
  }
  return true;
}

void WinFileSink::Close(uint32_t dos_date) {
  // The date is stamped through the open handle before it is released. A date of 0 leaves the
  // write time as it is, and a failed stamp is ignored.
  if (file_ && dos_date) SetFileDosDate(file_.get(), dos_date);
  file_.reset();
}

uint32_t WinFileSink::FileDate(const std::string& path) { return FileDosDate(path); }

void WinExtractHost::Pump() { pump_.Pump(); }

void WinExtractHost::Debug(const std::string& line) { DebugLine(line); }

uint32_t WinExtractHost::ProcessId() { return GetCurrentProcessId(); }

WinExtractHost::WinExtractHost(WinFileSink& sink, const std::string& caption,
                               const std::string& button_texts, int charset, ErrorBox error_box)
    : sink_(sink), caption_(caption), buttons_(button_texts), charset_(charset),
      error_box_(std::move(error_box)) {
  // Without a box given, errors go to MsgError with the host's charset and button texts; the tests
  // pass a collector instead.
  if (!error_box_)
    error_box_ = [this](const std::string& text) { MsgError(0, text, "", charset_, buttons_); };
}

void WinExtractHost::FolderFailed(const std::string& folder) {
  error_box_(folder + "<P><P>Unable to create Directory!<P><P>" + ErrorText(sink_.last_error()));
}

void WinExtractHost::SaveFailed(const std::string& target, uint64_t size) {
  // The counter is process-wide and keeps counting past one. FailedSaveCount therefore reports
  // every failure across all hosts, while only the first shows a box.
  if (++g_failed_saves != 1) return;
  error_box_(target + "<P><P>Unable to save Extracted File!<P><P>" +
             SaveSpaceReport(ErrorText(sink_.last_error()), size, files::FileSizeByName(target),
                             files::DiskFree(target)));
}

void WinExtractHost::NameRefused(const std::string& target, unpack::NameProblem why) {
  ++refused_total_;
  // refused_total_ counts every refusal, while the list keeps at most kListedRefusals texts for
  // the box.
  if (refused_.size() < kListedRefusals) refused_.push_back(unpack::RefusedNameText(target, why));
}

void WinExtractHost::ReportRefusedNames() {
  if (refused_total_ == 0) return;
  const std::string text = unpack::RefusedNamesBoxText(refused_, refused_total_);
  // The names are forgotten before the box is shown, so a second call does nothing.
  refused_.clear();
  refused_total_ = 0;
  error_box_(text);
}

void WinExtractHost::BeginDiskChange() { EnableAutoPlayCancel(); }

void WinExtractHost::Eject(const std::string& next_file) { files::EjectCD(next_file); }

bool WinExtractHost::AskForDisk(const std::string& question) {
  const bool ok = MsgOkCancel(0, question, caption_, charset_, buttons_);
  WaitX(0, 500);
  return ok;
}

std::string SaveSpaceReport(const std::string& error_text, uint64_t data_size, int64_t file_size,
                            int64_t bytes_free) {
  return error_text + "<P>" + "  Data Size: <T>" + std::to_string(data_size) + " Bytes<P>" +
         "  File Size:  <T>" + std::to_string(file_size) + " Bytes<P>" + "  Bytes Free: <T>" +
         std::to_string(bytes_free) + " Bytes";
}

int FailedSaveCount() { return g_failed_saves; }

bool ExtractPackage(const std::string& source, const std::string& target_folder,
                    const std::string& agent_name, bool* checksum_good, ProgressCallback progress,
                    const std::string& prompt_text, const std::string& caption,
                    const std::string& button_texts, int charset, bool force_prompt,
                    std::string* run_entry, unpack::ExtractResult* details, int pause_after_ms) {
  const int64_t start = MillisecondClock();
  unpack::ExtractRequest rq;
  rq.source = source;
  rq.target_folder = target_folder;
  rq.agent_name = agent_name;
  rq.progress = progress;
  rq.prompt_text = prompt_text;
  rq.force_prompt = force_prompt;
  rq.separator = '\\';
  WinFileSink sink;
  WinExtractHost host(sink, caption, button_texts, charset);
  unpack::ExtractResult res = unpack::Extract(rq, sink, host);
  // Refusals are shown after Extract returns, so their box follows any folder or save box shown
  // during the extraction.
  host.ReportRefusedNames();
  if (checksum_good) *checksum_good = res.checksum_good;
  if (run_entry) *run_entry = res.run_entry;
  DebugLine("UnCompressTime: " + std::to_string(MillisecondClock() - start) + " MS");
  DebugLine("");
  WaitX(0, pause_after_ms);
  // SafeToRun is read before res is moved into details, so the moved-from result is never relied
  // on.
  const bool safe = res.SafeToRun();
  if (details) *details = std::move(res);
  return safe;
}
