// The agent's downloads, the parts that need no Windows: where a fetched
// file is stored, the status texts, the inform-file layout, the token
// comparison, the notices after a failed download, and DownloadFileAU
// itself over a host that carries out the file, network and window steps.
//
// Every fetched file is stored in the agent's folder under the file-name
// part of its name (StoredFileName), so a name such as "..\..\x.exe" from a
// downloaded information file cannot reach outside that folder. The update
// cycle must use StoredFilePath for the file it runs, shows or deletes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/au_decision.h"
#include "agent/au_files.h"
#include "agent/au_ui.h"
#include "package/byte_source.h"
#include "package/publisher_sig.h"

namespace au {

constexpr int kDownloadInfo = 1;    // the information file
constexpr int kDownloadUpdate = 2;  // the update setup
constexpr int kDownloadInform = 3;  // the inform file

// Information files larger than this are not taken (an INI file of the
// agent's keys is a few kilobytes).
constexpr uint64_t kInfoFileMaxBytes = 1024 * 1024;
// How much of an inform file the token check reads: the token lies in its
// first fields, and unscrambling works byte by byte, so a prefix suffices.
constexpr uint64_t kInformTokenReadBytes = 64 * 1024;

// ---- Stored names ----

// The file-name part of name (after the last "\" or "/"); empty when that
// is no usable file name: empty, ending in a dot or a blank (the system
// strips those, so the name would open another file than it says), a
// device name (CON, NUL, COM1, ...), or a name with control characters or
// any of < > " | ? * : (a ":" names a stream or a drive).
std::string StoredFileName(const std::string& name);
// agent_folder (ending in "\") + StoredFileName(name); empty when the name is
// not usable, or when it is one of own_names (compared without regard to
// ASCII case): a downloaded setup or inform file must never be stored over,
// run as or deleted as one of the agent's own files.
std::string StoredFilePath(const std::string& agent_folder, const std::string& name,
                           const std::vector<std::string>& own_names = {});
// Whether file_name equals one of names without regard to ASCII case.
bool IsOneOfNames(const std::string& file_name, const std::vector<std::string>& names);
// The agent's own files in its folder, for an executable path and its
// information and settings file names: the executable, its "X_" copy, the
// trace log, the information file and the settings file.
std::vector<std::string> AgentOwnFileNames(const std::string& exe_path,
                                           const std::string& info_name,
                                           const std::string& original_name);

// ---- Texts ----

// "s31", "s32", "s33" for kinds 1, 2, 3; empty otherwise.
std::string DownloadStatusKey(int kind);
// The [AutoUpdate] text of that key with its built-in default.
std::string DownloadStatusText(const AgentSettings& settings, int kind);
// Sets the status line for kind with the [MsgBox] font of the settings file.
void ShowDownloadStatus(const AgentSettings& settings, AgentUi& ui, int kind);

// After an information-file download: the error text the caller keeps. An
// HTTP redirection or not-modified status ("3" and two digits, then the end
// or a blank) is no failure of the download and is cleared; every other
// text stays, also one that merely begins with "3" (a file or host name).
std::string InfoErrorAfterDownload(const std::string& error);

// The notice for a failed update or inform download (kinds 2 and 3), or
// false when none is shown: only with an error, a path longer than 2
// characters and download confirmation on. s3 when aborted; s4 + "<P><P>" +
// path for a drive (second character ":") or share ("\\") path; else s5 +
// "<P><P>" + path.
bool DownloadFailureNotice(const AgentSettings& settings, const std::string& error,
                           const std::string& path, bool confirm_download, bool aborted,
                           std::string* message);

// ---- Inform file and tokens ----

// The inform-file layout: the content unscrambled first when it begins with
// "Scrambled=01"; then fields split at "|": the one before the first "|" is
// ignored, the second is the scrambled token, the next two are ignored, and
// everything after the fourth "|" is the body (further "|" included). A
// missing "|" leaves the field it would end and all after it empty. The
// token is Descramble of the field, empty when the field's "|" is missing.
// Returns whether the token field was complete (its closing "|" present).
bool SplitInformFile(const std::string& content, std::string* token, std::string* body);

// The plain text of a scrambled token; false when the field does not verify
// (Descramble then gives a number that changes on every call).
bool VerifiedToken(const std::string& scrambled, std::string* plain);
// Both fields verify and their plain texts are equal (exact). Two fields
// that do not verify never match, even when the same.
bool TokensMatch(const std::string& scrambled_a, const std::string& scrambled_b);
// The update token (web block item 3) of a package against own_scrambled.
bool PackageTokenMatches(ByteSource& package, const std::string& own_scrambled);
// An inform file's content: its token field present and verifying, equal
// to own_scrambled's plain text.
bool InformTokenMatches(const std::string& content, const std::string& own_scrambled);

// ---- The download ----

// Where DownloadFileAU gets its inputs and carries out its steps.
class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  virtual bool TestModeActive() = 0;
  virtual std::string TestModeURL() = 0;
  // Ends in "\".
  virtual std::string AgentFolder() = 0;
  // Web block item 3 of the agent's own package, as stored (scrambled).
  virtual std::string OwnUpdateToken() = 0;
  // File names in AgentFolder that an update or inform file must not take.
  virtual std::vector<std::string> AgentOwnFiles() = 0;
  // Whether file_name (a StoredFileName) would open one of those files. The
  // text comparison here; a host on a real file system also asks the system
  // (short aliases, a name that resolves to the same file).
  virtual bool IsOwnFile(const std::string& file_name) {
    return IsOneOfNames(file_name, AgentOwnFiles());
  }
  // Web block item 5 of the agent's own package: the publisher's key, empty
  // when the publisher does not sign (then no signature is looked for).
  virtual std::string PublisherKey() = 0;
  // pubsig::Check of the file at path, or with path empty of data, against
  // key, with the system's cryptography.
  virtual pubsig::Verdict CheckSignature(const std::string& key, const std::string& path,
                                         const std::string& data, bool sig_found,
                                         const std::string& sig_text) = 0;

  // The size of an existing file (not a folder); false when there is none.
  virtual bool FileSize(const std::string& path, int64_t* size) = 0;
  // At most max_bytes from the start of a file; empty when it cannot be read.
  virtual std::string ReadHead(const std::string& path, uint64_t max_bytes) = 0;
  // Creates or truncates path and writes data; true when all was written.
  virtual bool WriteWhole(const std::string& path, const std::string& data) = 0;
  // Copies source to target; the target is replaced only by a complete copy.
  virtual bool CopyInto(const std::string& source, const std::string& target) = 0;
  virtual void Remove(const std::string& path) = 0;
  // The update token (web block item 3) of the package at path, as stored.
  virtual std::string PackageUpdateToken(const std::string& path) = 0;
  // SHA-256 of a whole file; false when it cannot be read or hashed.
  virtual bool FileSha256(const std::string& path, pubsig::Bytes32* digest) = 0;

  virtual bool InternetConnected() = 0;
  virtual void SetDownloadAbort(bool abort) = 0;
  virtual bool DownloadAborted() = 0;
  // Fetches url into target (empty: into *content); the error text, empty on
  // success. With owner_main_window the main window owns the transfer.
  virtual std::string HttpDownload(const std::string& url, const std::string& target,
                                   bool owner_main_window, std::string* content) = 0;

  virtual AgentUi& Ui() = 0;
  virtual void Trace(const std::string& line) = 0;
  virtual void AgentDebug(const std::string& text) = 0;
};

// Whether the file at local_file is the one the offer names: true when the
// information file binds no hash to it (kind 2: [NewSetup]
// SHA256OfUpdateFile, kind 3: [AutoInform] SHA256OfInformFile), else when
// its SHA-256 equals that value (64 hex digits, either case). A value that
// is no such hash matches no file.
bool OfferedHashMatches(DownloadHost& host, const AgentSettings& settings,
                        const std::string& local_file, int kind);

// Whether the token of the fetched file (local_file: a package for kind 2,
// an inform file for kind 3) matches the agent's own. False for any other
// kind and for a missing or empty file.
bool TokenMatches(DownloadHost& host, const std::string& local_file, int kind);

// With a publisher key: fetches at + ".sig" (over HTTP when over_http,
// else from the drive folder or share) and checks the fetched file against
// it, the file at local_file or, with local_file empty, content. A missing
// signature is one that is not there, empty, or an error page.
pubsig::Verdict CheckPublisherSignature(DownloadHost& host, const std::string& key,
                                        const std::string& at, bool over_http, bool owner_main,
                                        const std::string& local_file, const std::string& content);

// Fetches base + name (file-name part only; for kinds 2 and 3 none of the
// agent's own files) for kind 1, 2 or 3: from a drive
// folder or share when the file is there, else (outside test mode, with a
// connection) over HTTP; stores it in the agent folder; for kinds 2 and 3
// checks its token (a mismatch deletes it and shows "Bad Secret Token!" or
// the error-page text; a file whose SHA-256 differs from the one the
// information file binds to it is handled the same way, before its token
// and signature are looked at) and, with download confirmation on, tells the user of
// a failed download. With a publisher key in the agent's package, every
// fetched file must first pass CheckPublisherSignature: a kind 1 file that
// fails counts as not fetched, a kind 2 or 3 file is deleted and the user
// told, like a token mismatch. Kind 1 always writes the information file:
// the fetched content only when it passed every check (no error page, not
// too large, signature), empty otherwise; a write that fails fails the
// download. error gets the download's error text. True when the file was
// fetched (kind 1: checked and written; kinds 2, 3: with a matching token).
bool DownloadFileAU(DownloadHost& host, const AgentSettings& settings, const AgentState& state,
                    const std::string& base, const std::string& file_name, int kind,
                    std::string* error);

}  // namespace au
