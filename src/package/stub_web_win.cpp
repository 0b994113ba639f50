// Web setup: the setup file is not packed into this executable but fetched
// (or found beside it), checked against this file's download token and then
// run like any setup through RunPackagedSetup.
#include <windows.h>

#include <string>

#include "net/inet_http.h"
#include "net/inet_http_win.h"
#include "net/kprogbar.h"
#include "package/pack_x.h"
#include "package/publisher_sig.h"
#include "package/publisher_sig_win.h"
#include "package/setup_pauses.h"
#include "package/stub_setup.h"
#include "package/setup_window.h"
#include "package/stub_setup_win.h"
#include "sys/files_win.h"
#include "sys/kdebug.h"
#include "sys/progress.h"
#include "sys/switches_win.h"
#include "sys/win_handle.h"
#include "ui/kmsgbox_win.h"
#include "ui/slang_id.h"

namespace setup {
namespace {

// The error text of a run that the user declined: ends quietly.
const char kDeclined[] = "!";
const char kBadToken[] = "Bad Secret Token!";

std::string Text(const TGFileInfo& package, const char* key) {
  return package.LangString(key, LangDefaultText(key));
}

// A stored name is used only as a plain file name inside a folder we chose.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && PackFileNamePart(name) == name;
}

// Descramble gives a fresh number for a field that does not verify, so a
// field that verifies is one that reads the same twice.
bool VerifiedPlainToken(const std::string& scrambled, std::string* plain) {
  *plain = Descramble(scrambled);
  return Descramble(scrambled) == *plain;
}

// The one progress forwarder of the process, feeding the main window.
TProgBar& DownloadBar(SetupWindow& window) {
  static TProgBar bar(window.Progress());
  return bar;
}

// With a publisher key in this web setup: the setup file's NAME.sig, from
// the web for a downloaded file, else from beside the local copy. Empty,
// absent and error-page answers count as no signature.
pubsig::Verdict CheckSetupSignature(const std::string& key, HWND owner, bool downloaded,
                                    const std::string& url, const std::string& setup_file) {
  std::string sig;
  bool found = false;
  if (downloaded) {
    const std::string sig_url = url + pubsig::kSigSuffix;
    std::string error;
    found = DownloadFile(owner, sig_url, std::string(), error, nullptr, sig) && !sig.empty() &&
            !IsHtmlErrorPage(sig_url, sig);
  } else {
    sig = files::LoadFile(setup_file + pubsig::kSigSuffix, pubsig::kSigFileMaxBytes + 1);
    found = !sig.empty();
  }
  return pubsig::CheckFile(key, setup_file, found, sig);
}

}  // namespace

bool WriteAgentCopy(const std::string& folder, const std::string& agent_name) {
  if (!IsPlainFileName(agent_name)) return false;
  const std::string own_path = files::OwnPath(false);
  const std::string image = AgentCopyImage(files::LoadFile(own_path));
  if (image.empty()) return false;
  const std::string target = files::WithBackslash(folder, true, files::AnsiLeadByte) + agent_name;
  if (!files::SaveFile(target, image)) return false;

  // The copy carries the executable's own date-time, to the last tick.
  WIN32_FILE_ATTRIBUTE_DATA own;
  if (!GetFileAttributesExA(own_path.c_str(), GetFileExInfoStandard, &own)) return true;
  FileHandle h(CreateFileA(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h) SetFileTime(h.get(), nullptr, nullptr, &own.ftLastWriteTime);
  return true;
}

bool DownloadTokensMatch(const TGFileInfo& fetched, const TGFileInfo& own) {
  std::string a, b;
  if (!VerifiedPlainToken(fetched.DownloadToken(false), &a)) return false;
  if (!VerifiedPlainToken(own.DownloadToken(false), &b)) return false;
  return a == b;
}

}  // namespace setup

// The web-setup run proper: local copy or download, token check, setup run,
// clean-up of the fetched file, final error box. Returns the exit code of a
// run that did not reach the engine (0 when it did or the user declined).
uint32_t DownloadAndRunSetup(SetupWindow& window, const std::string& temp_folder,
                             const std::string& source, const std::string& name) {
  const TGFileInfo& own = window.OwnPackage();
  const int charset = own.LangCharset();
  const std::string buttons = setup::Text(own, "BtnText");
  const std::string url = source + "/" + name;
  const bool hidden = SwitchPresent("/hide") || own.HiddenSetup();

  std::string error;
  uint32_t failure = 0;  // the exit code that goes with error
  bool downloaded = false;
  std::string setup_file;
  HWND owner = hidden ? nullptr : static_cast<HWND>(window.OwnerWindow());

  // A name with folders in it could put the fetched file anywhere.
  const std::string file_name = PackFileNamePart(name);
  const std::string local =
      files::WithBackslash(source, true, files::AnsiLeadByte) + file_name;
  if (!setup::IsPlainFileName(file_name)) {
    error = InetErrorFileNotFound(url);
    failure = setup::kExitDownloadFailed;
  } else if (files::FileExists(local)) {
    setup_file = local;
  } else {
    window.SetStatusText(setup::Text(own, "s10"), own.LangFontName(), own.LangFontSize(), charset);
    if (own.ConfirmDownload() && !hidden) {
      const std::string question = setup::DownloadQuestion(setup::Text(own, "s11"), own.DownloadSize());
      if (!MsgConfirm(0, question, setup::Text(own, "Confirm"), charset, buttons)) error = setup::kDeclined;
    }
    std::string system_text;
    if (!CheckInternetConnection(system_text)) {
      // A user who said No still hears of the missing connection, but a
      // declined run ends with 0 all the same.
      if (error != setup::kDeclined) failure = setup::kExitNoConnection;
      error = setup::Text(own, "s12");
      if (!system_text.empty()) error += "<P><P>" + system_text;
    }

    SetDownloadAbort(false);
    setup_file = files::TempFolder(true) + file_name;
    TProgBar& bar = setup::DownloadBar(window);
    if (error.empty()) {
      // Only a whole body (exactly the announced length) ever replaces the
      // target; a short, length-less or aborted transfer leaves an error.
      std::string content;
      DownloadFile(owner, url, setup_file, error, &bar, content);
      if (error.empty()) downloaded = true;
      else failure = DownloadAborted() ? setup::kExitDownloadAborted : setup::kExitDownloadFailed;
    }
    const setup::SetupPauses pauses = setup::PausesFor(own.QuickStart());
    WaitX(0, pauses.after_download_ms);
    window.Progress()(kProgressReset, 10, 0, std::string(), 1, 0);
    WaitX(0, pauses.after_bar_reset_ms);
  }

  const std::string bound = own.DownloadSha256();
  if (error.empty() && !bound.empty()) {
    // Built for one setup file: any other (an older release under the same
    // name, a local copy left from before) is foreign, signed or not.
    pubsig::Bytes32 want{}, got{};
    if (!pubsig::ParseSha256Hex(bound, &want) || !pubsig::Sha256File(setup_file, &got) ||
        got != want) {
      DebugLine(std::to_string(GetCurrentProcessId()) + " WebSetup: SHA-256 of " + file_name +
                " is not the one this setup was built for");
      DescribeDownloadFailure(setup_file, std::string(), url, error, setup::kBadToken);
      failure = error == setup::kBadToken ? setup::kExitBadToken : setup::kExitDownloadFailed;
    }
  }
  const std::string key = own.PublisherKey();
  if (error.empty() && !key.empty()) {
    // Signed before it is even opened as a package: a keyed web setup
    // reads no byte its publisher did not sign, a local copy included.
    const pubsig::Verdict verdict =
        setup::CheckSetupSignature(key, owner, downloaded, url, setup_file);
    DebugLine(std::to_string(GetCurrentProcessId()) + " WebSetup: " +
              pubsig::VerdictText(verdict, file_name));
    if (verdict != pubsig::Verdict::kGood) {
      error = pubsig::FailureMessage(verdict, downloaded ? url : setup_file);
      failure = setup::kExitBadSignature;
    }
  }
  if (error.empty()) {
    // A local copy must belong to this web setup as much as a fetched one.
    TGFileInfo fetched(setup_file);
    if (!setup::DownloadTokensMatch(fetched, own)) {
      DescribeDownloadFailure(setup_file, std::string(), url, error, setup::kBadToken);
      // A fetched error page is a failed download, not a foreign setup.
      failure = error == setup::kBadToken ? setup::kExitBadToken : setup::kExitDownloadFailed;
    }
  }
  if (error.empty())
    setup::RunPackagedSetup(window, temp_folder, setup_file, std::string(), ArgumentText(), !hidden);
  if (downloaded) DeleteFileA(setup_file.c_str());

  if (!error.empty() && error != setup::kDeclined) {
    DebugLine(std::to_string(GetCurrentProcessId()) + " WebSetup: " + error);
    MsgError(0, error, setup::Text(own, "Error"), charset, buttons);
  }
  return failure;
}

void WebSetupRun(SetupWindow& window, const std::string& source_base,
                 const std::string& agent_name) {
  const TGFileInfo& own = window.OwnPackage();
  const std::string temp_folder = setup::GetSetupTempFolder();
  if (!agent_name.empty()) setup::WriteAgentCopy(temp_folder, agent_name);

  std::string source = source_base;
  const std::string name = own.DownloadFileName();
  const std::string file_name = PackFileNamePart(name);
  if (!own.AlwaysDownload() && setup::IsPlainFileName(file_name) &&
      files::FileExists(files::OwnFolder(true) + file_name))
    source = files::OwnFolder(false);
  if (const uint32_t failure = DownloadAndRunSetup(window, temp_folder, source, name))
    window.SetExitCode(failure);
}
