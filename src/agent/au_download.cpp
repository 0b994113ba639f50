#include "agent/au_download.h"

#include "net/inet_http.h"
#include "package/pack_x.h"
#include "sys/inireg.h"

namespace au {

namespace {

const char kBadToken[] = "Bad Secret Token!";

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool IsDeviceName(const std::string& name) {
  // The system maps these to devices in any folder and with any extension.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = Upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$")
    return true;
  if (stem.size() != 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0))
    return false;
  // Digits 1..9, and the superscript 1, 2 and 3 of the ANSI code page,
  // which newer systems also take for port numbers.
  const unsigned char n = static_cast<unsigned char>(stem[3]);
  return (n >= '1' && n <= '9') || n == 0xB9 || n == 0xB2 || n == 0xB3;
}

}  // namespace

std::string StoredFileName(const std::string& name) {
  const size_t cut = name.find_last_of("\\/");
  const std::string part = cut == std::string::npos ? name : name.substr(cut + 1);
  // The system drops trailing dots and blanks when it opens a name
  // ("Prod.original." is "Prod.original"), and a ":" names a stream of a
  // file or a drive: the text compared against the agent's own files would
  // then not be the file written.
  if (part.empty() || part.back() == '.' || part.back() == ' ') return std::string();
  for (const char c : part) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == ':')
      return std::string();
  }
  if (IsDeviceName(part)) return std::string();
  return part;
}

bool IsOneOfNames(const std::string& file_name, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (n.size() != file_name.size()) continue;
    size_t i = 0;
    while (i < n.size() && Upper(n[i]) == Upper(file_name[i])) ++i;
    if (i == n.size()) return true;
  }
  return false;
}

std::vector<std::string> AgentOwnFileNames(const std::string& exe_path,
                                           const std::string& info_name,
                                           const std::string& original_name) {
  const size_t cut = exe_path.find_last_of("\\/:");
  const std::string exe = cut == std::string::npos ? exe_path : exe_path.substr(cut + 1);
  std::vector<std::string> names = {exe, info_name, original_name};
  const std::string running = exe.compare(0, 2, "X_") == 0 ? exe : "X_" + exe;
  names.push_back(running);
  if (exe.compare(0, 2, "X_") == 0) names.push_back(exe.substr(2));
  const size_t dot = running.rfind('.');
  names.push_back((dot == std::string::npos ? running : running.substr(0, dot)) + ".log");
  return names;
}

std::string StoredFilePath(const std::string& agent_folder, const std::string& name,
                           const std::vector<std::string>& own_names) {
  const std::string part = StoredFileName(name);
  if (part.empty() || IsOneOfNames(part, own_names)) return std::string();
  return agent_folder + part;
}

std::string DownloadStatusKey(int kind) {
  switch (kind) {
    case kDownloadInfo: return "s31";
    case kDownloadUpdate: return "s32";
    case kDownloadInform: return "s33";
    default: return std::string();
  }
}

std::string DownloadStatusText(const AgentSettings& settings, int kind) {
  const std::string key = DownloadStatusKey(kind);
  return key.empty() ? std::string() : settings.AUString(key, AUStringDefault(key));
}

void ShowDownloadStatus(const AgentSettings& settings, AgentUi& ui, int kind) {
  ui.SetStatus(DownloadStatusText(settings, kind), settings.Text(Key::kMsgBoxFontName),
               static_cast<int>(settings.Number(Key::kMsgBoxFontSize)),
               static_cast<int>(settings.Number(Key::kMsgBoxCharSet)));
}

std::string InfoErrorAfterDownload(const std::string& error) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const bool status_3xx = error.size() >= 3 && error[0] == '3' && digit(error[1]) &&
                          digit(error[2]) && (error.size() == 3 || error[3] == ' ');
  return status_3xx ? std::string() : error;
}

bool DownloadFailureNotice(const AgentSettings& settings, const std::string& error,
                           const std::string& path, bool confirm_download, bool aborted,
                           std::string* message) {
  if (error.empty() || path.size() <= 2 || !confirm_download) return false;
  const auto text = [&](const char* key) { return settings.AUString(key, AUStringDefault(key)); };
  if (aborted)
    *message = text("s3");
  else if (path[1] == ':' || path.compare(0, 2, "\\\\") == 0)
    *message = text("s4") + "<P><P>" + path;
  else
    *message = text("s5") + "<P><P>" + path;
  return true;
}

bool SplitInformFile(const std::string& content, std::string* token, std::string* body) {
  token->clear();
  body->clear();
  const std::string text = inireg::UnscrambleValue(content);
  const size_t p1 = text.find('|');
  if (p1 == std::string::npos) return false;
  const size_t p2 = text.find('|', p1 + 1);
  if (p2 == std::string::npos) return false;
  *token = Descramble(text.substr(p1 + 1, p2 - p1 - 1));
  const size_t p3 = text.find('|', p2 + 1);
  const size_t p4 = p3 == std::string::npos ? p3 : text.find('|', p3 + 1);
  if (p4 != std::string::npos) *body = text.substr(p4 + 1);
  return true;
}

bool VerifiedToken(const std::string& scrambled, std::string* plain) {
  // A field that does not verify gives a fresh number on every call.
  *plain = Descramble(scrambled);
  return Descramble(scrambled) == *plain;
}

bool TokensMatch(const std::string& scrambled_a, const std::string& scrambled_b) {
  std::string a, b;
  return VerifiedToken(scrambled_a, &a) && VerifiedToken(scrambled_b, &b) && a == b;
}

bool PackageTokenMatches(ByteSource& package, const std::string& own_scrambled) {
  const TGFileInfo info(package);
  return TokensMatch(info.UpdateToken(false), own_scrambled);
}

bool InformTokenMatches(const std::string& content, const std::string& own_scrambled) {
  const std::string text = inireg::UnscrambleValue(content);
  const size_t p1 = text.find('|');
  if (p1 == std::string::npos) return false;
  const size_t p2 = text.find('|', p1 + 1);
  if (p2 == std::string::npos) return false;
  return TokensMatch(text.substr(p1 + 1, p2 - p1 - 1), own_scrambled);
}

bool OfferedHashMatches(DownloadHost& host, const AgentSettings& settings,
                        const std::string& local_file, int kind) {
  if (kind != kDownloadUpdate && kind != kDownloadInform) return true;
  const std::string text = settings.Text(kind == kDownloadUpdate ? Key::kSha256OfUpdateFile
                                                                 : Key::kSha256OfInformFile);
  if (text.empty()) return true;
  pubsig::Bytes32 want{};
  if (!pubsig::ParseSha256Hex(text, &want)) return false;
  pubsig::Bytes32 got{};
  return !local_file.empty() && host.FileSha256(local_file, &got) && got == want;
}

bool TokenMatches(DownloadHost& host, const std::string& local_file, int kind) {
  // No file, no token: a check on nothing never passes, whatever the
  // agent's own token is, so a stale or missing copy is never run.
  int64_t size = 0;
  if (local_file.empty() || !host.FileSize(local_file, &size) || size <= 0) return false;
  if (kind == kDownloadUpdate)
    return TokensMatch(host.PackageUpdateToken(local_file), host.OwnUpdateToken());
  if (kind == kDownloadInform)
    return InformTokenMatches(host.ReadHead(local_file, kInformTokenReadBytes),
                              host.OwnUpdateToken());
  return false;
}

pubsig::Verdict CheckPublisherSignature(DownloadHost& host, const std::string& key,
                                        const std::string& at, bool over_http, bool owner_main,
                                        const std::string& local_file, const std::string& content) {
  const std::string sig_at = at + pubsig::kSigSuffix;
  std::string sig;
  bool found = false;
  if (over_http) {
    found = host.HttpDownload(sig_at, std::string(), owner_main, &sig).empty() && !sig.empty() &&
            !IsHtmlErrorPage(sig_at, sig);
  } else {
    int64_t size = 0;
    found = host.FileSize(sig_at, &size) && size > 0;
    if (found) sig = host.ReadHead(sig_at, pubsig::kSigFileMaxBytes + 1);
  }
  return host.CheckSignature(key, local_file, local_file.empty() ? content : std::string(), found,
                             sig);
}

bool DownloadFileAU(DownloadHost& host, const AgentSettings& settings, const AgentState& state,
                    const std::string& base_in, const std::string& file_name_in, int kind,
                    std::string* error_out) {
  std::string error;
  if (error_out) error_out->clear();
  if (kind != kDownloadInfo && kind != kDownloadUpdate && kind != kDownloadInform) return false;

  bool result = false;
  std::string content;
  std::string local_copy;
  std::string file_name = StoredFileName(file_name_in);
  // An offer naming one of the agent's own files gets nothing stored at all.
  if (kind != kDownloadInfo && !file_name.empty() && host.IsOwnFile(file_name)) file_name.clear();
  const bool test_mode = host.TestModeActive();
  const std::string base = test_mode ? host.TestModeURL() : base_in;
  std::string path = base + "\\" + file_name;
  host.AgentDebug(" DownloadFileAU: " + path);
  host.Trace(std::string("TestMode=") + (test_mode ? "TRUE" : "FALSE"));
  host.Trace("Download START: " + path);

  AgentUi& ui = host.Ui();
  const bool confirm = settings.Flag(Key::kRequestConfirmationBeforeDownload);
  const bool show_window = kind == kDownloadUpdate && confirm && state.CheckMode != 1;
  if (show_window) ui.ShowMainWindow(true);
  ShowDownloadStatus(settings, ui, kind);

  // Without a base or a usable name there is nothing to look for; an empty
  // base would otherwise name the root of the current drive.
  const bool usable = !file_name.empty() && !base.empty();
  const std::string stored = file_name.empty() ? std::string() : host.AgentFolder() + file_name;
  int64_t size = 0;
  bool transferred = false;
  if (usable && host.FileSize(path, &size)) {
    if (kind == kDownloadInfo) {
      content = host.ReadHead(path, kInfoFileMaxBytes + 1);
    } else if (size > 0) {
      if (host.CopyInto(path, stored)) {
        local_copy = stored;
        if (show_window) {
          ui.Progress(0, 10, 0, std::string(), 1, 0);
          for (int i = 0; i < 10; ++i) {
            ui.Progress(1, 0, 0, std::string(), 0, 0);
            ui.Wait(300);
          }
          ui.Progress(0, 0, 0, std::string(), 1, 0);
        }
      } else {
        // The earlier file (if any) is left as it was, and not checked.
        error = "Unable to copy " + path;
      }
    }
  } else if (usable && !test_mode && host.InternetConnected()) {
    ui.Wait(500);
    path = base + "/" + file_name;
    host.SetDownloadAbort(false);
    if (kind != kDownloadInfo) local_copy = stored;
    error = host.HttpDownload(path, local_copy, state.CheckMode == 1, &content);
    transferred = true;
    ui.Wait(500);
  }
  if (show_window) ui.ShowMainWindow(false);
  host.Trace("Download END:   " + path);

  // Nothing fetched is used before the publisher's signature over it has
  // verified; the token inside a file is no proof, every agent carries it.
  const std::string key = host.PublisherKey();
  const auto signature_fails = [&](const std::string& local_file) {
    if (key.empty()) return false;
    const pubsig::Verdict verdict = CheckPublisherSignature(
        host, key, path, transferred, state.CheckMode == 1, local_file, content);
    if (verdict == pubsig::Verdict::kGood) {
      host.Trace(pubsig::VerdictText(verdict, file_name));
      return false;
    }
    host.Trace("ERROR: " + pubsig::VerdictText(verdict, file_name));
    error = pubsig::FailureMessage(verdict, path);
    return true;
  };

  if (kind == kDownloadInfo) {
    if (content.size() > kInfoFileMaxBytes) {
      error = path + " --- File too large";
      content.clear();
    }
    if (error.empty() && !content.empty())
      DescribeDownloadFailure(std::string(), content, path, error, std::string());
    // A file that fails its signature counts as not fetched.
    if (error.empty() && !content.empty() && signature_fails(std::string())) content.clear();
    bool fetched = error.empty() && !content.empty();
    // Only what passed every check reaches the file the decision reads; a
    // failed probe leaves it empty, so stale values of an older offer are
    // never read as the current one.
    if (!fetched) content.clear();
    // A file that cannot be written (read-only, locked) still holds the
    // older offer: the probe has then fetched nothing the cycle may act on.
    if (!stored.empty() && !host.WriteWhole(stored, content)) {
      if (error.empty()) error = "Unable to write " + stored;
      host.Trace("ERROR: Unable to write " + stored);
      fetched = false;
    }
    result = fetched;
    error = InfoErrorAfterDownload(error);
  } else if (error.empty() && !local_copy.empty() &&
             !OfferedHashMatches(host, settings, local_copy, kind)) {
    // Another file than the one offered (an older release under the new
    // name, with its own valid signature): refused like a foreign token.
    std::string message;
    DescribeDownloadFailure(std::string(), host.ReadHead(local_copy, 1000), path, message,
                            kBadToken);
    host.Remove(local_copy);
    host.Trace("ERROR: SHA-256 of " + file_name + " differs from the offer's");
    host.Trace("ERROR: " + message);
    ui.MsgError(0, message, settings.Text(Key::kMsgBoxError),
                static_cast<int>(settings.Number(Key::kMsgBoxCharSet)),
                settings.Text(Key::kMsgBoxBtnText));
  } else if (error.empty() && !local_copy.empty() && signature_fails(local_copy)) {
    // Handled like a foreign token: deleted at once and always told.
    host.Remove(local_copy);
    ui.MsgError(0, error, settings.Text(Key::kMsgBoxError),
                static_cast<int>(settings.Number(Key::kMsgBoxCharSet)),
                settings.Text(Key::kMsgBoxBtnText));
    error.clear();
  } else if (error.empty()) {
    result = true;
    if (!TokenMatches(host, local_copy, kind)) {
      result = false;
      std::string message;
      const std::string head =
          local_copy.empty() ? std::string() : host.ReadHead(local_copy, 1000);
      DescribeDownloadFailure(std::string(), head, path, message, kBadToken);
      if (!local_copy.empty()) host.Remove(local_copy);
      host.Trace("ERROR: " + message);
      ui.MsgError(0, message, settings.Text(Key::kMsgBoxError),
                  static_cast<int>(settings.Number(Key::kMsgBoxCharSet)),
                  settings.Text(Key::kMsgBoxBtnText));
    }
  } else {
    std::string message;
    // The abort flag tells of this transfer only; a drive copy never clears
    // it, so a flag left by an earlier transfer must not name this failure.
    const bool aborted = transferred && host.DownloadAborted();
    if (DownloadFailureNotice(settings, error, path, confirm, aborted, &message)) {
      host.Trace("ATTENTION: " + message);
      ui.MsgAttention(0, message, settings.Text(Key::kMsgBoxAttention),
                      static_cast<int>(settings.Number(Key::kMsgBoxCharSet)),
                      settings.Text(Key::kMsgBoxBtnText));
    }
  }
  if (error_out) *error_out = error;
  return result;
}

}  // namespace au
