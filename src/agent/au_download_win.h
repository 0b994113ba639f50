// The agent's downloads on Win32: a host that carries out the steps of
// DownloadFileAU (au_download.h) with the file system, WinINet and the
// agent's user-interface seam, and the running agent's forms of the
// operations.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/au_download.h"

namespace au {

class WinDownloadHost : public DownloadHost {
 public:
  // The running agent: its folder, its own package's token and publisher
  // key, ProcessAgentUi().
  WinDownloadHost();
  // A given folder (ending in "\"), own token (scrambled, as stored), seam,
  // own file names (see AgentOwnFileNames) and publisher key.
  WinDownloadHost(std::string agent_folder, std::string own_token, AgentUi& ui,
                  std::vector<std::string> own_files = {}, std::string publisher_key = {});

  bool TestModeActive() override;
  std::string TestModeURL() override;
  std::string AgentFolder() override { return folder_; }
  std::string OwnUpdateToken() override { return own_token_; }
  std::vector<std::string> AgentOwnFiles() override { return own_files_; }
  // The text comparison, then what the file system says (OpensOwnFile).
  bool IsOwnFile(const std::string& file_name) override;
  std::string PublisherKey() override { return publisher_key_; }
  // Through CNG (pubsig::CheckFile, pubsig::CheckData).
  pubsig::Verdict CheckSignature(const std::string& key, const std::string& path,
                                 const std::string& data, bool sig_found,
                                 const std::string& sig_text) override;
  bool FileSize(const std::string& path, int64_t* size) override;
  std::string ReadHead(const std::string& path, uint64_t max_bytes) override;
  bool WriteWhole(const std::string& path, const std::string& data) override;
  // Through a temporary file beside the target, moved over it when complete.
  bool CopyInto(const std::string& source, const std::string& target) override;
  void Remove(const std::string& path) override;
  std::string PackageUpdateToken(const std::string& path) override;
  bool FileSha256(const std::string& path, pubsig::Bytes32* digest) override;
  bool InternetConnected() override;
  void SetDownloadAbort(bool abort) override;
  bool DownloadAborted() override;
  // HTTP_DownloadFile_Incremental with the process's progress forwarder,
  // which feeds this host's seam.
  std::string HttpDownload(const std::string& url, const std::string& target,
                           bool owner_main_window, std::string* content) override;
  AgentUi& Ui() override { return ui_; }
  void Trace(const std::string& line) override;
  void AgentDebug(const std::string& text) override;

 private:
  std::string folder_;
  std::string own_token_;
  AgentUi& ui_;
  std::vector<std::string> own_files_;
  std::string publisher_key_;
};

// names (files in folder, ending in "\") and the short aliases the file
// system gave those that exist: a name that equals one of these without
// regard to case opens one of the files.
std::vector<std::string> WithShortAliases(const std::string& folder,
                                          const std::vector<std::string>& names);
// Whether folder + name opens an existing file that is one of folder +
// names: the same file by the system's identity (volume and file index), or
// the same long name once the system has resolved name. False when nothing
// exists under name.
bool OpensOwnFile(const std::string& folder, const std::string& name,
                  const std::vector<std::string>& names);
// The running agent's own files (AgentOwnFileNames) with their short
// aliases: what a downloaded name must not be.
std::vector<std::string> RunningAgentOwnFiles();

// The running agent's forms (its files, ProcessAgentState(), ProcessAgentUi()).
bool DownloadFileAU(const std::string& base, const std::string& file_name, int kind,
                    std::string* error);
void ShowDownloadStatus(int kind);
bool TokenMatches(const std::string& local_file, int kind);

// Where the running agent keeps the update setup and the inform file of the
// current information file: AgentFolder + the file-name part of
// NameOfUpdateFile / NameOfInformFile; empty when the name is not usable or
// names one of the agent's own files.
// The update cycle runs, shows and deletes exactly these paths.
std::string StoredUpdateFilePath();
std::string StoredInformFilePath();

}  // namespace au
