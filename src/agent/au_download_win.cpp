/*
 * Supplies the Windows side of the agent's update download. WinDownloadHost answers the download
 * cycle's questions about files, signatures, test mode and the network, and the free functions
 * build a host for the running agent and pass it to the overloads that take a host. Own-file
 * checks compare a name with the agent's file names and their 8.3 short aliases. They then fall
 * back to volume serial and file index, so another name for the same file is still caught. HTTP
 * progress reaches the UI through a file-scope pointer that HttpDownload sets only while its
 * transfer runs.
 */
#include "agent/au_download_win.h"

#include <windows.h>

#include <utility>

#include "agent/au_decision_win.h"
#include "agent/au_files_win.h"
#include "agent/au_ui_win.h"
#include "net/inet_http.h"
#include "net/inet_http_win.h"
#include "net/kprogbar.h"
#include "package/pack_x.h"
#include "package/publisher_sig_win.h"
#include "sys/files_win.h"
#include "sys/inireg_win.h"
#include "sys/kdebug.h"
#include "sys/win_handle.h"

namespace au {

namespace {

// Returns the text after the last backslash or slash, or the whole string when there is neither;
// "C:\a\b.exe" gives "b.exe", and a trailing separator gives "".
std::string LastComponent(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Volume serial and file index of an existing file; false when it cannot
// be opened for its attributes. Shared for everything: the running agent
// and a file another process writes are still to be recognised.
bool FileIdentity(const std::string& path, DWORD* volume, DWORD* high, DWORD* low) {
  // Access 0 asks for attributes only, and FILE_FLAG_BACKUP_SEMANTICS lets a directory open as
  // well.
  FileHandle h(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Volume serial plus both halves of the file index identify one file, whatever name or link
  // reached it.
  BY_HANDLE_FILE_INFORMATION info;
  if (!h || !::GetFileInformationByHandle(h.get(), &info)) return false;
  *volume = info.dwVolumeSerialNumber;
  *high = info.nFileIndexHigh;
  *low = info.nFileIndexLow;
  return true;
}

}  // namespace

// Returns names followed by each existing file's short alias that is not already in the list;
// folder is joined by plain concatenation, so it should end with a separator.
std::vector<std::string> WithShortAliases(const std::string& folder,
                                          const std::vector<std::string>& names) {
  std::vector<std::string> all = names;
  for (const std::string& n : names) {
    char buf[MAX_PATH];
    const std::string path = folder + n;
    const DWORD len = ::GetShortPathNameA(path.c_str(), buf, sizeof buf);
    // Zero means failure, such as a missing file; a result of at least the buffer size is the size
    // needed, so a path that is too long is skipped rather than cut.
    if (len == 0 || len >= sizeof buf) continue;
    const std::string alias = LastComponent(std::string(buf, len));
    if (!alias.empty() && !IsOneOfNames(alias, all)) all.push_back(alias);
  }
  return all;
}

// A missing file is never own; an existing one is own if its long name is in names, or if it is
// the same file as one of them.
bool OpensOwnFile(const std::string& folder, const std::string& name,
                  const std::vector<std::string>& names) {
  const std::string path = folder + name;
  if (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  char buf[MAX_PATH];
  const DWORD len = ::GetLongPathNameA(path.c_str(), buf, sizeof buf);
  // This catches a short alias given for one of the listed long names.
  if (len > 0 && len < sizeof buf && IsOneOfNames(LastComponent(std::string(buf, len)), names))
    return true;
  // The identity fallback covers hard links and other names whose long form differs from every
  // listed name.
  DWORD volume = 0, high = 0, low = 0;
  if (!FileIdentity(path, &volume, &high, &low)) return false;
  for (const std::string& n : names) {
    DWORD v = 0, h = 0, l = 0;
    if (FileIdentity(folder + n, &v, &h, &l) && v == volume && h == high && l == low) return true;
  }
  return false;
}

// Lists the running agent's own files: names derived from its executable path, info name and
// original name, plus their short aliases in the agent folder.
std::vector<std::string> RunningAgentOwnFiles() {
  const AgentPaths p = RunningAgentPaths();
  return WithShortAliases(au::AgentFolder(),
                          AgentOwnFileNames(files::OwnPath(false), p.info_name, p.original_name));
}

namespace {

// The progress forwarder takes a plain function; it feeds the seam of the
// host whose transfer is running.
AgentUi* g_progress_ui = nullptr;

// The pointer is read on each call, so progress is dropped while no transfer has set it.
void ForwardProgress(int kind, int64_t first, int64_t second, const std::string& text,
                     int64_t third, int64_t fourth) {
  if (g_progress_ui) g_progress_ui->Progress(kind, first, second, text, third, fourth);
}

// Built once on first use; the single bar serves whichever host is downloading.
TProgBar& DownloadBar() {
  static TProgBar bar(&ForwardProgress);
  return bar;
}

}  // namespace

// Reads the update token and publisher key from the running executable's file information.
WinDownloadHost::WinDownloadHost()
    : folder_(au::AgentFolder()), ui_(ProcessAgentUi()), own_files_(RunningAgentOwnFiles()) {
  const TGFileInfo own(files::OwnPath(false));
  own_token_ = own.UpdateToken(false);
  publisher_key_ = own.PublisherKey();
}

WinDownloadHost::WinDownloadHost(std::string agent_folder, std::string own_token, AgentUi& ui,
                                 std::vector<std::string> own_files, std::string publisher_key)
    : folder_(std::move(agent_folder)),
      own_token_(std::move(own_token)),
      ui_(ui),
      own_files_(std::move(own_files)),
      publisher_key_(std::move(publisher_key)) {}

pubsig::Verdict WinDownloadHost::CheckSignature(const std::string& key, const std::string& path,
                                                const std::string& data, bool sig_found,
                                                const std::string& sig_text) {
  // An empty path means the data is checked in memory instead of a file on disk.
  return path.empty() ? pubsig::CheckData(key, data, sig_found, sig_text)
                      : pubsig::CheckFile(key, path, sig_found, sig_text);
}

bool WinDownloadHost::IsOwnFile(const std::string& file_name) {
  // Aliases are recomputed on each call, so they match the files as they stand now.
  return IsOneOfNames(file_name, WithShortAliases(folder_, own_files_)) ||
         OpensOwnFile(folder_, file_name, own_files_);
}

bool WinDownloadHost::TestModeActive() { return au::TestModeActive(); }
std::string WinDownloadHost::TestModeURL() { return TestModeURLValue(); }

bool WinDownloadHost::FileSize(const std::string& path, int64_t* size) {
  return ExistingFileSize(path, size);
}

std::string WinDownloadHost::ReadHead(const std::string& path, uint64_t max_bytes) {
  return files::LoadFile(path, max_bytes);
}

bool WinDownloadHost::WriteWhole(const std::string& path, const std::string& data) {
  return files::SaveFile(path, data);
}

bool WinDownloadHost::CopyInto(const std::string& source, const std::string& target) {
  // A copy that fails half-way must not leave a cut file under the name the
  // cycle would run.
  const std::string staged = target + "." + std::to_string(::GetCurrentProcessId()) + ".part";
  if (!::CopyFileA(source.c_str(), staged.c_str(), FALSE)) {
    ::DeleteFileA(staged.c_str());
    return false;
  }
  ::SetFileAttributesA(staged.c_str(), FILE_ATTRIBUTE_NORMAL);
  // The finished copy replaces any existing target with one rename.
  if (!::MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ::DeleteFileA(staged.c_str());
    return false;
  }
  return true;
}

// Attributes are reset first because a read-only file is not deleted; failures are ignored.
void WinDownloadHost::Remove(const std::string& path) {
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileA(path.c_str());
}

bool WinDownloadHost::FileSha256(const std::string& path, pubsig::Bytes32* digest) {
  return pubsig::Sha256File(path, digest);
}

std::string WinDownloadHost::PackageUpdateToken(const std::string& path) {
  return TGFileInfo(path).UpdateToken(false);
}

bool WinDownloadHost::InternetConnected() {
  std::string error;
  // The error text is discarded; only the yes or no answer is returned.
  return CheckInternetConnection(error);
}

void WinDownloadHost::SetDownloadAbort(bool abort) { ::SetDownloadAbort(abort); }
bool WinDownloadHost::DownloadAborted() { return ::DownloadAborted(); }

std::string WinDownloadHost::HttpDownload(const std::string& url, const std::string& target,
                                          bool owner_main_window, std::string* content) {
  HWND owner = owner_main_window ? static_cast<HWND>(ui_.MainWindow()) : nullptr;
  // The previous pointer is restored afterwards, so a nested download hands progress back to the
  // outer host's UI.
  AgentUi* previous = g_progress_ui;
  g_progress_ui = &ui_;
  std::string error;
  // content is dereferenced, so callers must pass a non-null pointer.
  HTTP_DownloadFile_Incremental(owner, url, target, error, &DownloadBar(), *content);
  g_progress_ui = previous;
  return error;
}

void WinDownloadHost::Trace(const std::string& line) { WriteTrace(line); }
void WinDownloadHost::AgentDebug(const std::string& text) { AgentDebugLine(text); }

bool DownloadFileAU(const std::string& base, const std::string& file_name, int kind,
                    std::string* error) {
  WinDownloadHost host;
  const bool done = DownloadFileAU(host, RunningSettings().get(), ProcessAgentState(), base,
                                   file_name, kind, error);
  // A file copied into place may keep the stamp of the one it replaced.
  inireg::ProcessIniReader().ForgetAll();
  return done;
}

void ShowDownloadStatus(int kind) { ShowDownloadStatus(RunningSettings().get(), ProcessAgentUi(), kind); }

bool TokenMatches(const std::string& local_file, int kind) {
  WinDownloadHost host;
  return TokenMatches(host, local_file, kind);
}

namespace {

// Returns the stored path, or "" when there is none or when the stored file name opens one of the
// agent's own files.
std::string StoredOwnChecked(const std::string& name) {
  const std::string folder = au::AgentFolder();
  const std::vector<std::string> own = RunningAgentOwnFiles();
  const std::string path = StoredFilePath(folder, name, own);
  return path.empty() || OpensOwnFile(folder, StoredFileName(name), own) ? std::string() : path;
}

}  // namespace

std::string StoredUpdateFilePath() { return StoredOwnChecked(NameOfUpdateFile()); }
std::string StoredInformFilePath() { return StoredOwnChecked(NameOfInformFile()); }

}  // namespace au
