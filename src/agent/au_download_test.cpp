/*
 * Runs the agent's download code against an in-memory host and records what it did.
 * FakeDownloadHost keeps files in a map keyed by full path and answers HTTP from a second map
 * keyed by URL. It logs every write, copy, removal, HTTP call, signature check, hash request and
 * trace line, while RecordingUi logs status lines, progress steps, waits and message boxes.
 * FoldCrypto's Fold serves as both the signature digest and the file hash, so the signatures and
 * offered hashes the tests build must come from Fold too. RunDownload builds settings and state
 * afresh on each call, so a case sees only the store and overrides it passes in.
 */
#include "agent/au_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "package/byte_source.h"
#include "package/pack_x.h"
#include "package_writer.h"
#include "sys/inireg.h"

#include "agent/memory_store_testing.h"

namespace au {
namespace {

// An [AutoUpdate] text of the settings file.
void SetText(MemoryStore& store, const std::string& key, const std::string& value) {
  // Writes to the settings file (AgentFile::kOriginal) under [AutoUpdate]. Its keys such as s32
  // and s5 replace the built-in status and notice texts, as the checks further down show.
  store.Set(AgentFile::kOriginal, kAutoUpdateSection, key, value);
}

// The one-argument scramble. Token comparisons go by the unscrambled text, so two Scrambled calls
// of the same text always match in these tests.
std::string Scrambled(const std::string& plain) { return packwriter::Scramble(plain); }

// A package without image whose web block carries the scrambled token.
std::string PackageWithToken(const std::string& scrambled_token,
                             const std::string& engine = "MZ engine") {
  packwriter::PackageSpec spec;
  // The web block's items are split at "|", and the scrambled token follows "agent.exe". An empty
  // scrambled_token leaves that item empty, which is how the tests make a package with no token at
  // all.
  spec.raw_web_block = "|http://x|P.INFO|agent.exe|" + scrambled_token + "||";
  spec.entries.push_back(packwriter::File("engine.exe*", engine));
  std::string error;
  // BuildPackage reports a failure as empty bytes plus an error text. The EXPECT shows a broken
  // fixture at once, instead of letting later token checks fail for an unclear reason.
  const std::string bytes = packwriter::BuildPackage(spec, &error);
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

// ---- Stored names ----

TEST(StoredNames, OnlyAPlainFileNameInsideTheAgentFolder) {
  struct Case { const char* name; const char* stored; };
  // Each pair is an input name and the file-name part expected back, empty when it must be
  // refused. Folder parts of either slash kind are dropped. A colon, a trailing dot or blank, a
  // reserved device base name (with or without extension), or a control or wildcard character
  // refuses the whole name. CONSOLE.exe and COM0 show that only exact device names count.
  const Case cases[] = {
      {"setup.exe", "setup.exe"},
      {"..\\..\\x.exe", "x.exe"},
      {"../../x.exe", "x.exe"},
      {"C:\\Windows\\x.exe", "x.exe"},
      {"\\\\srv\\share\\x.exe", "x.exe"},
      // A ":" names a drive or a stream of another file.
      {"C:x.exe", ""},
      {"x.exe:stream", ""},
      {"Prod.original:$DATA", ""},
      {"x.exe::$DATA", ""},
      {"C:\\Agent\\P.INFO", "P.INFO"},
      {"", ""},
      {"..", ""},
      {".", ""},
      {"...", ""},
      {". .", ""},
      {"dir\\", ""},
      {"CON", ""},
      {"con.txt", ""},
      {"Nul .exe", ""},
      {"COM1", ""},
      {"lpt9.log", ""},
      {"COM0", "COM0"},
      {"COM\xB9", ""},
      {"lpt\xB2.txt", ""},
      {"COM\xB4", "COM\xB4"},
      // The system drops trailing dots and blanks: these name another file.
      {"setup.exe.", ""},
      {"setup.exe ", ""},
      {"setup.exe. . ", ""},
      {"setup", "setup"},
      {"a.b.c", "a.b.c"},
      {"CONSOLE.exe", "CONSOLE.exe"},
      {"a|b.exe", ""},
      {"a*.exe", ""},
      {"a?.exe", ""},
      {"a\"b", ""},
      {"a<b", ""},
      {"tab\t.exe", ""},
      {".hidden", ".hidden"},
      {"my setup.exe", "my setup.exe"},
  };
  // Every case is checked twice: as a bare name, and as a path in C:\Agent\. The path must be the
  // folder plus the stored name, or empty when the name is refused.
  for (const Case& c : cases) {
    EXPECT_EQ(StoredFileName(c.name), c.stored) << c.name;
    EXPECT_EQ(StoredFilePath("C:\\Agent\\", c.name),
              *c.stored ? std::string("C:\\Agent\\") + c.stored : std::string())
        << c.name;
  }
}

// ---- Texts ----

TEST(StoredNames, NeverOneOfTheAgentsOwnFiles) {
  // The executable here is already the X_ copy, which shows what the list holds in that case.
  const std::vector<std::string> own =
      AgentOwnFileNames("C:\\P\\X_agent.exe", "Prod.v2.INFO", "Prod.original");
  // The order is the executable, the information file, the settings file, then the X_ name, the
  // plain name and the log. The X_ name appears twice because the executable already carries it;
  // the list is only searched, so the repeat changes nothing.
  EXPECT_EQ(own, (std::vector<std::string>{"X_agent.exe", "Prod.v2.INFO", "Prod.original",
                                           "X_agent.exe", "agent.exe", "X_agent.log"}));
  struct Case { const char* name; bool allowed; };
  const Case cases[] = {
      {"setup.exe", true},      {"agent.exe", false},      {"AGENT.EXE", false},
      {"x_agent.exe", false},   {"X_agent.log", false},    {"prod.v2.info", false},
      {"..\\Prod.original", false}, {"Prod.original.exe", true}, {"agent.exe.bak", true},
      {"Prod.original.", false},  {"agent.exe ", false},     {"X_agent.exe. ", false},
      {"prod.v2.info...", false}, {"x_agent.log:x", false},  {"PROD.ORIGINAL", false},
  };
  // "allowed" means StoredFilePath gives a path. Matching ignores ASCII case, and folder parts are
  // dropped first ("..\Prod.original"). Names refused on their own (trailing dots or blanks, a
  // colon) fail too. A longer name that merely begins with an own file's name, such as
  // agent.exe.bak, passes.
  for (const Case& c : cases)
    EXPECT_EQ(StoredFilePath("C:\\P\\", c.name, own).empty(), !c.allowed) << c.name;
  // With a plain executable name and no folder, the list has a single X_ name, and the log is
  // named after that X_ copy, giving five entries.
  EXPECT_EQ(AgentOwnFileNames("agent.exe", "a.INFO", "a.original"),
            (std::vector<std::string>{"agent.exe", "a.INFO", "a.original", "X_agent.exe",
                                      "X_agent.log"}));
}

TEST(DownloadTexts, StatusKeysAndDefaults) {
  // An empty store and no overrides: every text comes from its built-in default.
  MemoryStore store;
  TransientOverrides overrides;
  AgentSettings s(store, overrides);
  EXPECT_EQ(DownloadStatusText(s, 1), "Downloading INFO File...");
  EXPECT_EQ(DownloadStatusText(s, 2), "Downloading UPDATE File...");
  EXPECT_EQ(DownloadStatusText(s, 3), "Downloading INFORM File...");
  // Kinds outside 1..3 have no status key, so the text is empty rather than a default.
  EXPECT_EQ(DownloadStatusText(s, 0), "");
  EXPECT_EQ(DownloadStatusText(s, 4), "");
  SetText(store, "s32", "Lade...");
  EXPECT_EQ(DownloadStatusText(s, 2), "Lade...");
}

TEST(DownloadTexts, InformationFileErrorsThatAreCleared) {
  struct Case { const char* error; const char* kept; };
  // Only "3" followed by exactly two digits, then the end or a blank, is cleared. "30" has one
  // digit too few and "3000 bytes" two too many, so both are kept. The "3d..." texts begin with a
  // host or file name and are kept.
  const Case cases[] = {
      {"", ""},
      {"304 Not Modified", ""},
      {"301", ""},
      {"302 Found", ""},
      {"3d.INFO --- Error downloading file", "3d.INFO --- Error downloading file"},
      {"3dhost/P.INFO --- File Not Found !", "3dhost/P.INFO --- File Not Found !"},
      {"3000 bytes", "3000 bytes"},
      {"30", "30"},
      {"404 Not Found", "404 Not Found"},
      {"Unable to open Internet Connection: http://h/P.INFO",
       "Unable to open Internet Connection: http://h/P.INFO"},
      {"Download Aborted", "Download Aborted"},
  };
  for (const Case& c : cases) EXPECT_EQ(InfoErrorAfterDownload(c.error), c.kept) << c.error;
}

TEST(DownloadTexts, FailureNotices) {
  MemoryStore store;
  TransientOverrides overrides;
  AgentSettings s(store, overrides);
  struct Case { const char* error; const char* path; bool confirm; bool aborted; const char* message; };
  // Fields are error, path, confirmation on, aborted, and the expected message (null when no
  // notice is shown). Drive paths (second character ":") and share paths ("\\") get s4; any other
  // path gets s5; an abort gets s3 without the path. An empty error, confirmation off, or a path
  // of two characters or fewer shows nothing.
  const Case cases[] = {
      {"e", "http://h/u/setup.exe", true, false,
       "Unable to Download File!<P><P>http://h/u/setup.exe"},
      {"e", "C:\\Up/setup.exe", true, false, "File not Found!<P><P>C:\\Up/setup.exe"},
      {"e", "\\\\srv\\share/setup.exe", true, false,
       "File not Found!<P><P>\\\\srv\\share/setup.exe"},
      {"e", "http://h/u/setup.exe", true, true, "File Download Aborted!"},
      {"e", "http://h/u/setup.exe", false, false, nullptr},
      {"", "http://h/u/setup.exe", true, false, nullptr},
      {"e", "ab", true, false, nullptr},
      {"e", "abc", true, false, "Unable to Download File!<P><P>abc"},
  };
  for (const Case& c : cases) {
    // The sentinel lets a failing case show whether the message was written at all; it is compared
    // only when a notice is expected.
    std::string message = "untouched";
    EXPECT_EQ(DownloadFailureNotice(s, c.error, c.path, c.confirm, c.aborted, &message),
              c.message != nullptr)
        << c.path;
    if (c.message) {
      EXPECT_EQ(message, c.message) << c.path;
    }
  }
  // A settings-file s5 replaces the default text, and the "<P><P>" separator and path are still
  // appended.
  SetText(store, "s5", "Kein Download!");
  std::string message;
  ASSERT_TRUE(DownloadFailureNotice(s, "e", "http://x/y", true, false, &message));
  EXPECT_EQ(message, "Kein Download!<P><P>http://x/y");
}

// ---- Inform file ----

TEST(InformFile, SplitIntoTokenAndBody) {
  const std::string tok = Scrambled("alpha");
  struct Case {
    const char* name;
    std::string content;
    bool complete;
    std::string token;
    std::string body;
  };
  const Case cases[] = {
      {"plain", "x|" + tok + "|a|b|Hello <b>you</b>", true, "alpha", "Hello <b>you</b>"},
      {"body keeps its bars", "|" + tok + "|||a|b|c", true, "alpha", "a|b|c"},
      {"empty body", "|" + tok + "|||", true, "alpha", ""},
      {"no fourth bar", "|" + tok + "||x", true, "alpha", ""},
      {"no third bar", "|" + tok + "|x", true, "alpha", ""},
      {"no second bar", "|" + tok, false, "", ""},
      {"no bar at all", "just text", false, "", ""},
      {"empty", "", false, "", ""},
      {"scrambled form", inireg::ScrambleValue("v|" + tok + "|1|2|Body|x", 'K'), true, "alpha",
       "Body|x"},
      {"marker alone", "Scrambled=01", false, "", ""},
  };
  for (const Case& c : cases) {
    // Both outputs start as "old" so that each case proves SplitInformFile overwrites them, also
    // when it returns false.
    std::string token = "old", body = "old";
    EXPECT_EQ(SplitInformFile(c.content, &token, &body), c.complete) << c.name;
    EXPECT_EQ(token, c.token) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

TEST(InformFile, UnverifiableTokenFieldGivesANumber) {
  std::string token, body;
  // A token field that does not verify still counts as complete. Its token is then digits only, so
  // it never equals the field's own text.
  EXPECT_TRUE(SplitInformFile("|garbage|||b", &token, &body));
  EXPECT_FALSE(token.empty());
  EXPECT_NE(token, "garbage");
  EXPECT_EQ(token.find_first_not_of("0123456789"), std::string::npos) << token;
  EXPECT_EQ(body, "b");
}

// ---- Tokens ----

TEST(Tokens, BothMustVerifyAndAgree) {
  struct Case { const char* name; std::string a, b; bool match; };
  // In the first case, the second field comes from the two-argument Scramble of the same text and
  // still matches, so the comparison is on plain text rather than the stored form. Fields that do
  // not verify never match, even when identical. Each pair is also tried swapped.
  const Case cases[] = {
      {"same", Scrambled("alpha"), packwriter::Scramble("alpha", 99), true},
      {"different", Scrambled("alpha"), Scrambled("beta"), false},
      {"case counts", Scrambled("alpha"), Scrambled("Alpha"), false},
      {"both verify to empty", Scrambled(""), Scrambled(""), true},
      {"one empty", Scrambled(""), Scrambled("alpha"), false},
      {"both fields missing", "", "", false},
      {"same garbage", "zzzzzzzzzzzzzzzz", "zzzzzzzzzzzzzzzz", false},
      {"garbage against a token", "zzzzzzzzzzzzzzzz", Scrambled("alpha"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TokensMatch(c.a, c.b), c.match) << c.name;
    EXPECT_EQ(TokensMatch(c.b, c.a), c.match) << c.name << " (swapped)";
  }
}

TEST(Tokens, PackageAndInformContent) {
  // PackageTokenMatches reads the token from the package's web block. A byte string that is no
  // package has no token that verifies, so it fails.
  const std::string own = Scrambled("secret");
  const std::string good = PackageWithToken(Scrambled("secret"));
  const std::string bad = PackageWithToken(Scrambled("other"));
  MemorySource good_src(good), bad_src(bad);
  EXPECT_TRUE(PackageTokenMatches(good_src, own));
  EXPECT_FALSE(PackageTokenMatches(bad_src, own));
  const std::string not_a_package = "MZ just bytes";
  MemorySource junk(not_a_package);
  EXPECT_FALSE(PackageTokenMatches(junk, own));

  EXPECT_TRUE(InformTokenMatches("|" + Scrambled("secret") + "|||body", own));
  // Content scrambled as a whole is unscrambled before the token field is read.
  EXPECT_TRUE(InformTokenMatches(
      inireg::ScrambleValue("|" + Scrambled("secret") + "|||body", '!'), own));
  EXPECT_FALSE(InformTokenMatches("|" + Scrambled("other") + "|||body", own));
  // Without any "|" there is no token field, so even an own token that verifies to empty text gets
  // no match.
  EXPECT_FALSE(InformTokenMatches("no bars", Scrambled("")));  // no token field, no match
  // The token field lacks its closing "|", so it does not count, although its text would verify.
  EXPECT_FALSE(InformTokenMatches("|" + Scrambled("secret"), own));
}

// ---- DownloadFileAU ----

struct Box {
  // One message box as shown: which Msg* call made it, its text and its caption. The table tests
  // compare boxes as a whole.
  std::string kind, text, caption;
  bool operator==(const Box& o) const {
    return kind == o.kind && text == o.text && caption == o.caption;
  }
};

// Keeps UI calls as strings so that a test can compare the exact sequence; the event and box lists
// are public for that.
class RecordingUi : public AgentUi {
 public:
  void ShowMainWindow(bool show) override { events.push_back(show ? "show" : "hide"); }
  void SetStatus(const std::string& text, const std::string& font, int size, int charset) override {
    events.push_back("status " + text + " / " + font + " " + std::to_string(size) + " " +
                     std::to_string(charset));
  }
  void Progress(int kind, int64_t first, int64_t, const std::string&, int64_t, int64_t) override {
    // Kind 0 is logged as "reset" with its first number (10 before the drive-copy animation, 0
    // after it); any other kind is logged as a plain "step".
    events.push_back(kind == 0 ? "reset " + std::to_string(first) : "step");
  }
  void MsgError(int, const std::string& text, const std::string& caption, int,
                const std::string&) override {
    boxes.push_back({"error", text, caption});
  }
  void MsgAttention(int, const std::string& text, const std::string& caption, int,
                    const std::string&) override {
    boxes.push_back({"attention", text, caption});
  }
  bool MsgConfirm(int, const std::string& text, const std::string& caption, int,
                  const std::string&) override {
    boxes.push_back({"confirm", text, caption});
    // Answers yes to every confirmation, so no test path stops at a question.
    return true;
  }
  void Wait(int ms) override { events.push_back("wait " + std::to_string(ms)); }
  void* MainWindow() override { return nullptr; }
  void Notify(int code, intptr_t value) override {
    events.push_back("notify " + std::to_string(code) + " " + std::to_string(value));
  }
  SetupWindow* Window() override { return nullptr; }
  std::vector<std::string> events;
  std::vector<Box> boxes;
};

// One canned HTTP reply. A non-empty error is returned as the download's error text, and the body
// is then not delivered.
struct HttpAnswer {
  std::string error;
  std::string body;
};

// Stands in for the system's cryptography: the "digest" folds the bytes into
// 32, and a signature is good when r||s is that digest twice over, so a
// changed byte or a signature of other bytes fails the way a real one does.
class FoldCrypto : public pubsig::Crypto {
 public:
  // bytes is the file's content, or null when the file does not exist, in which case Digest fails.
  // available decides whether ECDSA P-256 is offered; the "system without ECDSA" case turns it
  // off.
  FoldCrypto(const std::string* bytes, bool available) : bytes_(bytes), available_(available) {}
  // Folds the bytes into 32 positions: each byte goes to position i mod 32, which is multiplied by
  // 31 before the byte is added. Then the length's low byte is XORed into position 0. For "ab",
  // position 0 becomes 97 and position 1 becomes 98; then 97 XOR 2 gives 99, and the other 30
  // positions stay 0.
  static pubsig::Bytes32 Fold(const std::string& bytes) {
    pubsig::Bytes32 d{};
    for (size_t i = 0; i < bytes.size(); ++i) d[i % 32] = uint8_t(d[i % 32] * 31 + uint8_t(bytes[i]));
    d[0] ^= uint8_t(bytes.size());
    return d;
  }
  bool EcdsaP256Available() override { return available_; }
  bool Digest(pubsig::Bytes32* digest) override {
    if (!bytes_) return false;
    *digest = Fold(*bytes_);
    return true;
  }
  // Ignores the public key. A signature under another key can only be refused by pubsig::Check on
  // the signature text, which carries the key, as the "another key" case's trace shows.
  bool Verify(const pubsig::PublicKey&, const pubsig::Bytes32& digest,
              const pubsig::Bytes64& rs) override {
    return std::equal(digest.begin(), digest.end(), rs.begin()) &&
           std::equal(digest.begin(), digest.end(), rs.begin() + 32);
  }

 private:
  const std::string* bytes_;
  bool available_;
};

// A public key whose coordinate bytes all equal fill; 7 and 9 give two distinct keys.
pubsig::PublicKey TestKey(uint8_t fill) {
  pubsig::PublicKey key;
  key.xy.fill(fill);
  return key;
}

// The signature line FoldCrypto accepts for bytes under key.
std::string FoldSignature(const std::string& bytes, const pubsig::PublicKey& key) {
  // Builds r||s as the fold twice over, the only form Verify accepts, and wraps it with the key in
  // pubsig's signature text.
  const pubsig::Bytes32 d = FoldCrypto::Fold(bytes);
  pubsig::Bytes64 rs;
  std::copy(d.begin(), d.end(), rs.begin());
  std::copy(d.begin(), d.end(), rs.begin() + 32);
  return pubsig::SignatureText(key, rs);
}

class FakeDownloadHost : public DownloadHost {
 public:
  bool TestModeActive() override { return test_mode; }
  std::string TestModeURL() override { return test_url; }
  std::string AgentFolder() override { return "C:\\Agent\\"; }
  std::string OwnUpdateToken() override { return own_token; }
  std::vector<std::string> AgentOwnFiles() override {
    return AgentOwnFileNames("C:\\Agent\\agent.exe", "P.INFO", "P.original");
  }
  std::string PublisherKey() override { return publisher_key; }
  pubsig::Verdict CheckSignature(const std::string& key, const std::string& path,
                                 const std::string& data, bool sig_found,
                                 const std::string& sig_text) override {
    // Records the path asked about, or "[memory]" when content is checked without a path. A path
    // that is not among the files gives FoldCrypto no bytes, so its digest fails.
    checked.push_back(path.empty() ? "[memory]" : path);
    const auto it = files.find(path);
    const std::string* bytes = path.empty() ? &data : it == files.end() ? nullptr : &it->second;
    FoldCrypto crypto(bytes, ecdsa);
    return pubsig::Check(key, sig_found, sig_text, crypto);
  }
  bool FileSize(const std::string& path, int64_t* size) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    *size = static_cast<int64_t>(it->second.size());
    return true;
  }
  // Returns at most max bytes. A missing file reads as empty, the same as an unreadable one in the
  // interface.
  std::string ReadHead(const std::string& path, uint64_t max) override {
    auto it = files.find(path);
    return it == files.end() ? std::string() : it->second.substr(0, max);
  }
  bool WriteWhole(const std::string& path, const std::string& data) override {
    // The attempt is recorded before fail_write is looked at, so a failed write still shows in
    // writes and leaves the old content in files.
    writes.push_back(path);
    if (fail_write) return false;
    files[path] = data;
    return true;
  }
  bool CopyInto(const std::string& source, const std::string& target) override {
    // Records the pair first. With fail_copy the target keeps its previous content, matching the
    // rule that only a complete copy replaces it.
    copies.push_back(source + " -> " + target);
    if (fail_copy) return false;
    files[target] = files[source];
    return true;
  }
  void Remove(const std::string& path) override {
    removed.push_back(path);
    files.erase(path);
  }
  std::string PackageUpdateToken(const std::string& path) override {
    // Reads the whole file (no size limit) and parses it as a package to take its update token.
    const std::string bytes = ReadHead(path, UINT64_MAX);
    MemorySource src(bytes);
    return TGFileInfo(src).UpdateToken(false);
  }
  bool FileSha256(const std::string& path, pubsig::Bytes32* digest) override {
    // Records the request, then hashes with Fold. An offered hash in these tests must therefore be
    // Sha256Hex of the fold of the served bytes; a missing file fails.
    hashed.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return false;
    *digest = FoldCrypto::Fold(it->second);
    return true;
  }
  bool InternetConnected() override { return connected; }
  void SetDownloadAbort(bool abort) override { aborted = abort; }
  bool DownloadAborted() override { return aborted; }
  std::string HttpDownload(const std::string& url, const std::string& target, bool owner_main,
                           std::string* content) override {
    // Logs the URL, the target, and " owned" when the main window owns the transfer; tests compare
    // these strings exactly.
    http_calls.push_back(url + " -> [" + target + "]" + (owner_main ? " owned" : ""));
    auto it = http.find(url);
    // An unknown URL answers like a missing remote file, with the URL in the error text.
    if (it == http.end()) return url + " --- File Not Found !";
    // abort_during_http raises the abort flag during the transfer, before the reply's error is
    // returned.
    if (abort_during_http) aborted = true;
    if (!it->second.error.empty()) return it->second.error;
    // An empty target means the content goes into memory. The information-file fetch uses this,
    // and it is logged with "[]".
    if (target.empty())
      *content = it->second.body;
    else
      files[target] = it->second.body;
    return std::string();
  }
  AgentUi& Ui() override { return ui; }
  void Trace(const std::string& line) override { traces.push_back(line); }
  void AgentDebug(const std::string& text) override { debug.push_back(text); }

  bool test_mode = false;
  std::string test_url;
  std::string own_token = Scrambled("secret");
  bool connected = false;
  // Starts set so that the tests can see DownloadFileAU clear it before an HTTP transfer.
  bool aborted = true;  // the download must clear it
  bool abort_during_http = false;
  bool fail_copy = false;
  bool fail_write = false;  // the file is read-only or locked: nothing changes
  std::string publisher_key;
  bool ecdsa = true;
  std::vector<std::string> checked;  // what CheckSignature was asked about
  std::vector<std::string> hashed;   // what FileSha256 was asked about
  std::map<std::string, std::string> files;
  std::map<std::string, HttpAnswer> http;
  std::vector<std::string> writes, copies, removed, http_calls, traces, debug;
  RecordingUi ui;
};

// A minimal information file that passes the content checks.
const char kInfo[] = "[NewSetup]\r\nVersionNew=106\r\n";
// An HTML page. Served in place of a file, it is taken as a web server's error page and reported
// with the "404 File Not Found" text.
const char kErrorPage[] = "<html><head><title>Welcome</title></head><body>x</body></html>";

// confirm puts RequestConfirmationBeforeDownload=1 into the store, and check_mode goes to
// AgentState::CheckMode.
struct Conditions {
  bool confirm = false;
  int check_mode = 0;
};

// Runs one download with settings over the given store and overrides, or fresh empty ones. confirm
// is written into whichever store is used, so a store passed in keeps that key afterwards.
bool RunDownload(FakeDownloadHost& host, const std::string& base, const std::string& name, int kind,
         std::string* error, Conditions setup = Conditions(), MemoryStore* store_in = nullptr,
         TransientOverrides* overrides_in = nullptr) {
  MemoryStore local_store;
  MemoryStore& store = store_in ? *store_in : local_store;
  if (setup.confirm) store.Set(Key::kRequestConfirmationBeforeDownload, "1");
  TransientOverrides local_overrides;
  AgentSettings settings(store, overrides_in ? *overrides_in : local_overrides);
  AgentState state;
  state.CheckMode = setup.check_mode;
  return DownloadFileAU(host, settings, state, base, name, kind, error);
}

// A drive folder that holds the file is used even with a connection, so no HTTP request is made.
// The status line uses Tahoma 8 with charset 0, since the store has no [MsgBox] font.
TEST(DownloadFileAUTest, InformationFileFromADriveFolderMakesNoWebRequest) {
  FakeDownloadHost host;
  host.connected = true;
  host.files["C:\\Up\\P.INFO"] = kInfo;
  std::string error = "old";
  // The file name is given as a full path; only its file-name part is appended to the base, and
  // the result is stored in the agent folder.
  EXPECT_TRUE(RunDownload(host, "C:\\Up", "C:\\Agent\\P.INFO", 1, &error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(host.http_calls.empty());
  EXPECT_EQ(host.files["C:\\Agent\\P.INFO"], kInfo);
  EXPECT_EQ(host.debug, std::vector<std::string>{" DownloadFileAU: C:\\Up\\P.INFO"});
  EXPECT_EQ(host.traces, (std::vector<std::string>{"TestMode=FALSE",
                                                   "Download START: C:\\Up\\P.INFO",
                                                   "Download END:   C:\\Up\\P.INFO"}));
  EXPECT_EQ(host.ui.events,
            std::vector<std::string>{"status Downloading INFO File... / Tahoma 8 0"});
  EXPECT_TRUE(host.ui.boxes.empty());
}

// One kind-1 scenario: where the file can be found, what comes back, what the stored information
// file holds afterwards, and which HTTP calls were made.
struct InfoCase {
  const char* name;
  std::string base;
  bool connected;
  bool test_mode;
  std::string test_url;
  std::map<std::string, std::string> files;
  std::map<std::string, HttpAnswer> http;
  bool result;
  std::string error;
  std::string written;  // the information file afterwards
  std::vector<std::string> http_calls;
};

TEST(DownloadFileAUTest, InformationFileTable) {
  // One byte over the limit, so the size check refuses it.
  const std::string big(kInfoFileMaxBytes + 1, 'x');
  // An HTTP fetch goes into memory ("[]"), and an error page is refused with its 404 text. A 3xx
  // reply clears the error but still fetches nothing. Without a connection nothing is tried and no
  // error is set, and an empty drive file counts as no file. Test mode searches only the test URL
  // as a folder, never HTTP. An empty base finds nothing, although "\P.INFO" and "/P.INFO" would
  // answer.
  const InfoCase cases[] = {
      {"over HTTP into memory", "http://h/u", true, false, "", {},
       {{"http://h/u/P.INFO", {"", kInfo}}}, true, "", kInfo,
       {"http://h/u/P.INFO -> []"}},
      {"web server error page", "http://h/u", true, false, "", {},
       {{"http://h/u/P.INFO", {"", kErrorPage}}}, false,
       "<B>404 File Not Found...</B><P><P>URL:  http://h/u/P.INFO.<P><P>Please make sure the "
       "file is available and access is allowed to this file.",
       "", {"http://h/u/P.INFO -> []"}},
      {"HTTP error", "http://h/u", true, false, "", {}, {}, false,
       "http://h/u/P.INFO --- File Not Found !", "", {"http://h/u/P.INFO -> []"}},
      {"an error beginning with 3 is kept", "http://3d", true, false, "", {},
       {{"http://3d/P.INFO", {"3d.INFO --- Error downloading file", ""}}}, false,
       "3d.INFO --- Error downloading file", "", {"http://3d/P.INFO -> []"}},
      {"a 3xx status is cleared, still no file", "http://h", true, false, "", {},
       {{"http://h/P.INFO", {"304 Not Modified", ""}}}, false, "", "", {"http://h/P.INFO -> []"}},
      {"no file and no connection", "http://h/u", false, false, "", {}, {}, false, "", "", {}},
      {"empty file", "C:\\Up", true, false, "", {{"C:\\Up\\P.INFO", ""}}, {}, false, "", "", {}},
      {"test mode fetches only from files", "http://h/u", true, true, "http://t", {},
       {{"http://t/P.INFO", {"", kInfo}}, {"http://h/u/P.INFO", {"", kInfo}}}, false, "", "",
       {}},
      {"test mode folder", "http://h/u", true, true, "C:\\T", {{"C:\\T\\P.INFO", kInfo}}, {},
       true, "", kInfo, {}},
      {"over-long file is not taken", "C:\\Up", false, false, "", {{"C:\\Up\\P.INFO", big}}, {},
       false, "C:\\Up\\P.INFO --- File too large", "", {}},
      {"empty base looks nowhere", "", true, false, "", {{"\\P.INFO", kInfo}},
       {{"/P.INFO", {"", kInfo}}}, false, "", "", {}},
  };
  for (const InfoCase& c : cases) {
    FakeDownloadHost host;
    host.connected = c.connected;
    host.test_mode = c.test_mode;
    host.test_url = c.test_url;
    host.files = c.files;
    // A stale file is put in place first, so each case proves the information file is rewritten,
    // with the fetched content or empty.
    host.files["C:\\Agent\\P.INFO"] = "stale offer";
    host.http = c.http;
    std::string error;
    EXPECT_EQ(RunDownload(host, c.base, "C:\\Agent\\P.INFO", 1, &error), c.result) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(host.files["C:\\Agent\\P.INFO"], c.written) << c.name << ": written in every case";
    EXPECT_EQ(host.http_calls, c.http_calls) << c.name;
    EXPECT_TRUE(host.ui.boxes.empty()) << c.name << ": kind 1 shows nothing";
    // Every case that reached HTTP must have cleared the abort flag the host starts with.
    if (!c.http_calls.empty()) {
      EXPECT_FALSE(host.aborted) << c.name;
    }
  }
}

// A file that cannot be written keeps the older offer: whatever was fetched,
// the probe has then fetched nothing the cycle may act on.
TEST(DownloadFileAUTest, InformationFileThatCannotBeWrittenFailsTheProbe) {
  // Each case gives the error the caller ends up with. The write failure's own text appears only
  // when nothing failed before; otherwise the error page's or the HTTP error's text stays. The
  // write failure's trace line appears once in every case.
  struct Case {
    const char* name;
    std::map<std::string, HttpAnswer> http;
    std::string error;
  };
  const Case cases[] = {
      {"fetched and good", {{"http://h/u/P.INFO", {"", kInfo}}},
       "Unable to write C:\\Agent\\P.INFO"},
      {"error page", {{"http://h/u/P.INFO", {"", kErrorPage}}},
       "<B>404 File Not Found...</B><P><P>URL:  http://h/u/P.INFO.<P><P>Please make sure the "
       "file is available and access is allowed to this file."},
      {"HTTP error", {}, "http://h/u/P.INFO --- File Not Found !"},
  };
  for (const Case& c : cases) {
    FakeDownloadHost host;
    host.connected = true;
    host.fail_write = true;
    host.files["C:\\Agent\\P.INFO"] = "older offer";
    host.http = c.http;
    std::string error;
    EXPECT_FALSE(RunDownload(host, "http://h/u", "C:\\Agent\\P.INFO", 1, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    // Exactly one write is tried, to the agent's information file, even after a failed fetch.
    EXPECT_EQ(host.writes, std::vector<std::string>{"C:\\Agent\\P.INFO"}) << c.name;
    EXPECT_EQ(host.files["C:\\Agent\\P.INFO"], "older offer") << c.name;
    EXPECT_EQ(std::count(host.traces.begin(), host.traces.end(),
                         "ERROR: Unable to write C:\\Agent\\P.INFO"),
              1)
        << c.name;
  }
}

// One kind-2 or kind-3 scenario: the fetch inputs, the host's failure switches, the expected
// result and boxes, and whether the stored file exists afterwards. own_token_plain is scrambled
// into the host's own token.
struct SetupCase {
  const char* name;
  int kind;
  std::string base, file_name;
  std::map<std::string, std::string> files;
  bool connected;
  std::map<std::string, HttpAnswer> http;
  Conditions setup;
  bool abort_during_http;
  bool fail_copy;
  bool result;
  std::vector<Box> boxes;
  std::string stored_path;
  bool stored_exists;
  std::string own_token_plain;
};

TEST(DownloadFileAUTest, UpdateAndInformTable) {
  // Packages with a matching token, a foreign token, an empty-text token and no token; inform
  // files that are plain, wholly scrambled and foreign.
  const std::string good = PackageWithToken(Scrambled("secret"));
  const std::string bad = PackageWithToken(Scrambled("other"));
  const std::string empty_token = PackageWithToken(Scrambled(""));
  const std::string no_token = PackageWithToken("");
  const std::string inform_good = "|" + Scrambled("secret") + "|||Hello";
  const std::string inform_scrambled = inireg::ScrambleValue(inform_good, 'Q');
  const std::string inform_bad = "|" + Scrambled("other") + "|||Hello";
  const Box bad_token{"error", "Bad Secret Token!", "Error"};
  const std::string page404 =
      "<B>404 File Not Found...</B><P><P>URL:  http://h/u/setup.exe.<P><P>Please make sure the "
      "file is available and access is allowed to this file.";
  const std::string stored = "C:\\Agent\\setup.exe";
  Conditions confirm;
  confirm.confirm = true;
  // Without a connection, a missing share file leaves no error text, so the token check on the
  // absent file gives "Bad Secret Token!". With a connection, the HTTP attempt at base/name fails;
  // with confirmation, s4 names that path, and without confirmation nothing is shown. Names that
  // reduce to an own file (p.ORIGINAL, X_AGENT.exe) are never stored and end like a token
  // mismatch.
  const SetupCase cases[] = {
      {"drive copy, token matches", 2, "C:\\Up", "setup.exe", {{"C:\\Up\\setup.exe", good}},
       true, {}, {}, false, false, true, {}, stored, true, "secret"},
      {"drive copy, wrong token", 2, "C:\\Up", "setup.exe", {{"C:\\Up\\setup.exe", bad}}, true,
       {}, {}, false, false, false, {bad_token}, stored, false, "secret"},
      {"drive copy of no package", 2, "C:\\Up", "setup.exe", {{"C:\\Up\\setup.exe", "MZ"}},
       false, {}, {}, false, false, false, {bad_token}, stored, false, "secret"},
      {"package without a token field", 2, "C:\\Up", "setup.exe",
       {{"C:\\Up\\setup.exe", no_token}}, false, {}, {}, false, false, false, {bad_token},
       stored, false, ""},
      {"both tokens empty text", 2, "C:\\Up", "setup.exe", {{"C:\\Up\\setup.exe", empty_token}},
       false, {}, {}, false, false, true, {}, stored, true, ""},
      {"share missing, no connection: bad token, no s4", 2, "\\\\srv\\share", "setup.exe", {},
       false, {}, confirm, false, false, false, {bad_token}, stored, false, "secret"},
      {"share missing, connection, confirm: s4", 2, "\\\\srv\\share", "setup.exe", {}, true, {},
       confirm, false, false, false,
       {{"attention", "File not Found!<P><P>\\\\srv\\share/setup.exe", "Attention"}}, stored,
       false, "secret"},
      {"share missing, connection, no confirm: silent", 2, "\\\\srv\\share", "setup.exe", {},
       true, {}, {}, false, false, false, {}, stored, false, "secret"},
      {"web error, confirm: s5", 2, "http://h/u", "setup.exe", {}, true,
       {{"http://h/u/setup.exe", {"setup.exe --- Error downloading file", ""}}}, confirm, false,
       false, false,
       {{"attention", "Unable to Download File!<P><P>http://h/u/setup.exe", "Attention"}},
       stored, false, "secret"},
      {"aborted, confirm: s3", 2, "http://h/u", "setup.exe", {}, true,
       {{"http://h/u/setup.exe", {"Download Aborted", ""}}}, confirm, true, false, false,
       {{"attention", "File Download Aborted!", "Attention"}}, stored, false, "secret"},
      {"web download, token matches", 2, "http://h/u", "setup.exe", {}, true,
       {{"http://h/u/setup.exe", {"", good}}}, {}, false, false, true, {}, stored, true,
       "secret"},
      {"web error page instead of the setup", 2, "http://h/u", "setup.exe", {}, true,
       {{"http://h/u/setup.exe", {"", kErrorPage}}}, {}, false, false, false,
       {{"error", page404, "Error"}}, stored, false, "secret"},
      {"empty drive file: nothing copied, bad token", 2, "C:\\Up", "setup.exe",
       {{"C:\\Up\\setup.exe", ""}}, true, {}, {}, false, false, false, {bad_token}, stored,
       false, "secret"},
      {"folders in the name stay out", 2, "C:\\Up", "..\\..\\setup.exe",
       {{"C:\\Up\\setup.exe", good}}, false, {}, {}, false, false, true, {}, stored, true,
       "secret"},
      {"failed copy keeps the earlier file", 2, "C:\\Up", "setup.exe",
       {{"C:\\Up\\setup.exe", good}, {stored, "earlier"}}, false, {}, confirm, false, true, false,
       {{"attention", "File not Found!<P><P>C:\\Up\\setup.exe", "Attention"}}, stored, true,
       "secret"},
      {"inform file, token matches", 3, "C:\\Up", "page.txt", {{"C:\\Up\\page.txt", inform_good}},
       false, {}, {}, false, false, true, {}, "C:\\Agent\\page.txt", true, "secret"},
      {"scrambled inform file", 3, "C:\\Up", "page.txt",
       {{"C:\\Up\\page.txt", inform_scrambled}}, false, {}, {}, false, false, true, {},
       "C:\\Agent\\page.txt", true, "secret"},
      {"inform file, wrong token", 3, "C:\\Up", "page.txt", {{"C:\\Up\\page.txt", inform_bad}},
       false, {}, {}, false, false, false, {bad_token}, "C:\\Agent\\page.txt", false, "secret"},
      {"inform file without bars, own token empty", 3, "C:\\Up", "page.txt",
       {{"C:\\Up\\page.txt", "Hello"}}, false, {}, {}, false, false, false, {bad_token},
       "C:\\Agent\\page.txt", false, ""},
      {"an update named like the settings file is not stored", 2, "C:\\Up", "..\\p.ORIGINAL",
       {{"C:\\Up\\p.ORIGINAL", good}, {"C:\\Agent\\P.original", "settings"}}, true, {}, {},
       false, false, false, {bad_token}, "C:\\Agent\\P.original", true, "secret"},
      {"an inform file named like the agent is not stored", 3, "http://h/u", "X_AGENT.exe", {},
       true, {{"http://h/u/X_AGENT.exe", {"", inform_good}}}, {}, false, false, false,
       {bad_token}, "C:\\Agent\\X_AGENT.exe", false, "secret"},
      {"inform over HTTP", 3, "http://h/u", "page.txt", {}, true,
       {{"http://h/u/page.txt", {"", inform_good}}}, confirm, false, false, true, {},
       "C:\\Agent\\page.txt", true, "secret"},
  };
  for (const SetupCase& c : cases) {
    FakeDownloadHost host;
    host.files = c.files;
    host.connected = c.connected;
    host.http = c.http;
    host.abort_during_http = c.abort_during_http;
    host.fail_copy = c.fail_copy;
    host.own_token = Scrambled(c.own_token_plain);
    std::string error;
    EXPECT_EQ(RunDownload(host, c.base, c.file_name, c.kind, &error, c.setup), c.result) << c.name;
    // Boxes must match exactly in number, kind, text and caption; the first box's text is added to
    // the failure message only for reading.
    EXPECT_EQ(host.ui.boxes, c.boxes) << c.name << (host.ui.boxes.empty() ? "" : ": " + host.ui.boxes[0].text);
    EXPECT_EQ(host.files.count(c.stored_path) == 1, c.stored_exists) << c.name;
    // Nothing may appear outside the agent folder except the source files the case supplied.
    for (const auto& f : host.files)
      EXPECT_EQ(f.first.rfind("C:\\Agent\\", 0) == 0 || c.files.count(f.first) == 1, true)
          << c.name << ": wrote " << f.first;
    // Any removal must be of the stored file, never of a source or another file.
    for (const std::string& r : host.removed) EXPECT_EQ(r, c.stored_path) << c.name;
    // A failed copy must leave the earlier stored content in place.
    if (c.fail_copy) {
      EXPECT_EQ(host.files[c.stored_path], "earlier") << c.name;
    }
    if (!c.boxes.empty()) {
      // The last trace line repeats the first box, prefixed "ERROR: " for an error box and
      // "ATTENTION: " for a notice.
      EXPECT_EQ(host.traces.back(),
                (c.boxes[0].kind == "error" ? "ERROR: " : "ATTENTION: ") + c.boxes[0].text)
          << c.name;
    }
  }
}

// A scenario for an agent whose package carries a publisher key; trace is the signature line that
// must appear somewhere in the trace.
struct SignedCase {
  const char* name;
  int kind;
  std::string base, file_name;
  std::map<std::string, std::string> files;
  std::map<std::string, HttpAnswer> http;
  bool ecdsa;
  bool result;
  std::string trace;    // the signature line of the trace
  std::string message;  // kinds 2, 3: the error box; kind 1: the error text
};

TEST(DownloadFileAUTest, KeyedAgentUsesOnlyWhatItsPublisherSigned) {
  const pubsig::PublicKey key = TestKey(7);
  const std::string setup = PackageWithToken(Scrambled("secret"));
  const std::string foreign = PackageWithToken(Scrambled("other"));
  // Same length with the last byte replaced, so the fold, and with it the signature, no longer
  // matches.
  const std::string tampered = setup.substr(0, setup.size() - 1) + "!";
  const std::string inform = "|" + Scrambled("secret") + "|||Hello";
  const std::string sig = FoldSignature(setup, key);
  const std::string bad_sig = "Bad Publisher Signature!<P><P>";
  const std::string failed = "ERROR: signature check failed: ";
  // A signature that is absent, empty or an error page counts as missing. A share file's signature
  // is looked for only on the share, never over the web. A good signature does not excuse a
  // foreign token. Kind 1 is refused the same way but reports through the error text, not a box.
  const SignedCase cases[] = {
      {"web setup, good", 2, "http://h/u", "setup.exe", {},
       {{"http://h/u/setup.exe", {"", setup}}, {"http://h/u/setup.exe.sig", {"", sig}}}, true,
       true, "signature good: setup.exe.sig", ""},
      {"web setup, missing signature", 2, "http://h/u", "setup.exe", {},
       {{"http://h/u/setup.exe", {"", setup}}}, true, false,
       failed + "setup.exe.sig is missing", bad_sig + "http://h/u/setup.exe"},
      {"web setup, an error page for a signature", 2, "http://h/u", "setup.exe", {},
       {{"http://h/u/setup.exe", {"", setup}}, {"http://h/u/setup.exe.sig", {"", kErrorPage}}},
       true, false, failed + "setup.exe.sig is missing", bad_sig + "http://h/u/setup.exe"},
      {"web setup, one byte changed", 2, "http://h/u", "setup.exe", {},
       {{"http://h/u/setup.exe", {"", tampered}}, {"http://h/u/setup.exe.sig", {"", sig}}}, true,
       false, failed + "setup.exe.sig does not match setup.exe", bad_sig + "http://h/u/setup.exe"},
      {"web setup, another key", 2, "http://h/u", "setup.exe", {},
       {{"http://h/u/setup.exe", {"", setup}},
        {"http://h/u/setup.exe.sig", {"", FoldSignature(setup, TestKey(9))}}},
       true, false, failed + "setup.exe.sig was made with another key",
       bad_sig + "http://h/u/setup.exe"},
      {"web setup, no signature line", 2, "http://h/u", "setup.exe", {},
       {{"http://h/u/setup.exe", {"", setup}}, {"http://h/u/setup.exe.sig", {"", "hello\n"}}},
       true, false, failed + "setup.exe.sig is no signature", bad_sig + "http://h/u/setup.exe"},
      {"system without ECDSA", 2, "http://h/u", "setup.exe", {},
       {{"http://h/u/setup.exe", {"", setup}}, {"http://h/u/setup.exe.sig", {"", sig}}}, false,
       false, failed + "this system offers no ECDSA P-256 to check setup.exe.sig",
       "This system cannot check the publisher's signature (no ECDSA P-256), so the file was "
       "not used.<P><P>http://h/u/setup.exe"},
      {"signed, but another product's token", 2, "http://h/u", "setup.exe", {},
       {{"http://h/u/setup.exe", {"", foreign}},
        {"http://h/u/setup.exe.sig", {"", FoldSignature(foreign, key)}}},
       true, false, "signature good: setup.exe.sig", "Bad Secret Token!"},
      {"share, good", 2, "\\\\srv\\up", "setup.exe",
       {{"\\\\srv\\up\\setup.exe", setup}, {"\\\\srv\\up\\setup.exe.sig", sig}}, {}, true, true,
       "signature good: setup.exe.sig", ""},
      {"share, signature only on the web", 2, "\\\\srv\\up", "setup.exe",
       {{"\\\\srv\\up\\setup.exe", setup}}, {{"\\\\srv\\up/setup.exe.sig", {"", sig}}}, true,
       false, failed + "setup.exe.sig is missing", bad_sig + "\\\\srv\\up\\setup.exe"},
      {"share, empty signature file", 2, "\\\\srv\\up", "setup.exe",
       {{"\\\\srv\\up\\setup.exe", setup}, {"\\\\srv\\up\\setup.exe.sig", ""}}, {}, true, false,
       failed + "setup.exe.sig is missing", bad_sig + "\\\\srv\\up\\setup.exe"},
      {"inform file, good", 3, "C:\\Up", "page.txt",
       {{"C:\\Up\\page.txt", inform}, {"C:\\Up\\page.txt.sig", FoldSignature(inform, key)}}, {},
       true, true, "signature good: page.txt.sig", ""},
      {"inform file, signature of the setup", 3, "C:\\Up", "page.txt",
       {{"C:\\Up\\page.txt", inform}, {"C:\\Up\\page.txt.sig", sig}}, {}, true, false,
       failed + "page.txt.sig does not match page.txt", bad_sig + "C:\\Up\\page.txt"},
      {"information file, good", 1, "http://h/u", "P.INFO", {},
       {{"http://h/u/P.INFO", {"", kInfo}},
        {"http://h/u/P.INFO.sig", {"", FoldSignature(kInfo, key)}}},
       true, true, "signature good: P.INFO.sig", ""},
      {"information file, changed", 1, "http://h/u", "P.INFO", {},
       {{"http://h/u/P.INFO", {"", std::string(kInfo) + "VersionNew=999\r\n"}},
        {"http://h/u/P.INFO.sig", {"", FoldSignature(kInfo, key)}}},
       true, false, failed + "P.INFO.sig does not match P.INFO", bad_sig + "http://h/u/P.INFO"},
  };
  for (const SignedCase& c : cases) {
    FakeDownloadHost host;
    host.connected = true;
    host.files = c.files;
    host.http = c.http;
    host.ecdsa = c.ecdsa;
    // The key in text form; it is TestKey(7), so a signature made for TestKey(9) is refused.
    host.publisher_key = pubsig::PublicKeyText(key);
    std::string error;
    EXPECT_EQ(RunDownload(host, c.base, c.file_name, c.kind, &error), c.result) << c.name;
    // Only the presence of the line is checked, since the trace also holds start, end and other
    // lines.
    EXPECT_NE(std::find(host.traces.begin(), host.traces.end(), c.trace), host.traces.end())
        << c.name << ": no trace line " << c.trace;
    const std::string stored = "C:\\Agent\\" + c.file_name;
    // Kind 1 shows no box: a refusal becomes the error text and an empty stored information file.
    if (c.kind == kDownloadInfo) {
      EXPECT_EQ(error, c.message) << c.name;
      EXPECT_TRUE(host.ui.boxes.empty()) << c.name;
      // A failed check counts as nothing fetched: an empty information file.
      EXPECT_EQ(host.files[stored], c.result ? kInfo : "") << c.name;
    } else {
      // Kinds 2 and 3 report through a box and leave error empty. The signature is checked exactly
      // once, against the stored file.
      EXPECT_EQ(error, "") << c.name;
      const std::vector<Box> boxes =
          c.message.empty() ? std::vector<Box>{} : std::vector<Box>{{"error", c.message, "Error"}};
      EXPECT_EQ(host.ui.boxes, boxes) << c.name;
      EXPECT_EQ(host.files.count(stored) == 1, c.result) << c.name << ": deleted unless good";
      EXPECT_EQ(host.checked, std::vector<std::string>{stored}) << c.name;
    }
  }
}

// An offer that names its file's SHA-256 takes no other file: an older
// release served under the new name, with its own good signature, is
// refused before its token and signature are looked at.
TEST(DownloadFileAUTest, OfferBoundToItsFileByHash) {
  const pubsig::PublicKey key = TestKey(7);
  const std::string release2 = PackageWithToken(Scrambled("secret"), "MZ engine 2");
  const std::string release1 = PackageWithToken(Scrambled("secret"), "MZ engine 1");
  const std::string inform = "|" + Scrambled("secret") + "|||Hello";
  // The host's FileSha256 folds, so the offered hash is Sha256Hex of the fold of the bytes served.
  const std::string hash2 = pubsig::Sha256Hex(FoldCrypto::Fold(release2));
  std::string upper2 = hash2;
  // An upper-case copy of the hash, to show that hex case is ignored.
  for (char& ch : upper2) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    int kind;
    std::string served;  // under the offered name, with its own signature
    Key hash_key;
    std::string hash;  // empty: the offer binds no hash
    bool result;
  };
  // Both releases carry the same token and a good signature, so only the hash tells them apart. A
  // hash with 63 digits, or with digits that are not hex, matches no file. Each kind reads only
  // its own key, so an update hash does not bind the inform file.
  const Case cases[] = {
      {"the offered release", 2, release2, Key::kSha256OfUpdateFile, hash2, true},
      {"hash in upper case", 2, release2, Key::kSha256OfUpdateFile, upper2, true},
      {"older release under the new name", 2, release1, Key::kSha256OfUpdateFile, hash2, false},
      {"no hash in the offer: the older release passes", 2, release1, Key::kSha256OfUpdateFile,
       "", true},
      {"a hash one digit short", 2, release2, Key::kSha256OfUpdateFile, hash2.substr(1), false},
      {"not hex", 2, release2, Key::kSha256OfUpdateFile, std::string(64, 'g'), false},
      {"inform file bound", 3, inform, Key::kSha256OfInformFile,
       pubsig::Sha256Hex(FoldCrypto::Fold(inform)), true},
      {"inform file, another one", 3, inform + "x", Key::kSha256OfInformFile,
       pubsig::Sha256Hex(FoldCrypto::Fold(inform)), false},
      {"the update's hash does not bind the inform file", 3, inform + "x",
       Key::kSha256OfUpdateFile, hash2, true},
  };
  for (const Case& c : cases) {
    FakeDownloadHost host;
    host.connected = true;
    host.publisher_key = pubsig::PublicKeyText(key);
    const std::string name = c.kind == 2 ? "setup.exe" : "page.txt";
    // Each case serves its file with a good signature over it, so a refusal can only come from the
    // hash.
    host.http["http://h/u/" + name] = {"", c.served};
    host.http["http://h/u/" + name + ".sig"] = {"", FoldSignature(c.served, key)};
    MemoryStore store;
    // An empty hash leaves the key unset, which is the offer binding no hash.
    if (!c.hash.empty()) store.Set(c.hash_key, c.hash);
    std::string error;
    EXPECT_EQ(RunDownload(host, "http://h/u", name, c.kind, &error, Conditions(), &store),
              c.result)
        << c.name;
    // A hash mismatch is no download error: error stays empty, the file is deleted, and the user
    // is told as for a bad token.
    EXPECT_EQ(error, "") << c.name;
    EXPECT_EQ(host.files.count("C:\\Agent\\" + name) == 1, c.result) << c.name;
    if (c.result) {
      EXPECT_TRUE(host.ui.boxes.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(host.ui.boxes, (std::vector<Box>{{"error", "Bad Secret Token!", "Error"}}))
        << c.name;
    // After a hash mismatch the signature is never checked.
    EXPECT_TRUE(host.checked.empty()) << c.name << ": signature looked at";
    EXPECT_NE(std::find(host.traces.begin(), host.traces.end(),
                        "ERROR: SHA-256 of " + name + " differs from the offer's"),
              host.traces.end())
        << c.name;
  }
}

// Without a publisher key, only the file itself is requested (no ".sig") and no signature check is
// made.
TEST(DownloadFileAUTest, WithoutAKeyNoSignatureIsLookedFor) {
  FakeDownloadHost host;
  host.connected = true;
  host.http["http://h/u/setup.exe"] = {"", PackageWithToken(Scrambled("secret"))};
  std::string error;
  EXPECT_TRUE(RunDownload(host, "http://h/u", "setup.exe", 2, &error));
  EXPECT_EQ(host.http_calls, std::vector<std::string>{"http://h/u/setup.exe -> [C:\\Agent\\setup.exe]"});
  EXPECT_TRUE(host.checked.empty());
}

// With confirmation, a drive copy shows the window, sets the status, and runs ten progress steps
// with 300 ms waits before the reset and hide. The host has no connection here, and the copy alone
// succeeds.
TEST(DownloadFileAUTest, ConfirmedUpdateShowsTheWindowAndAnimatesADriveCopy) {
  FakeDownloadHost host;
  host.files["C:\\Up\\setup.exe"] = PackageWithToken(Scrambled("secret"));
  std::string error;
  Conditions confirm;
  confirm.confirm = true;
  ASSERT_TRUE(RunDownload(host, "C:\\Up", "setup.exe", 2, &error, confirm));
  std::vector<std::string> expected = {"show", "status Downloading UPDATE File... / Tahoma 8 0",
                                       "reset 10"};
  for (int i = 0; i < 10; ++i) {
    expected.push_back("step");
    expected.push_back("wait 300");
  }
  expected.push_back("reset 0");
  expected.push_back("hide");
  EXPECT_EQ(host.ui.events, expected);
}

// slot1 is the transient override at index 1. 255 leaves the settings file deciding, 1 turns the
// window on, and 0 turns it off even when the file says yes. CheckMode 1 gets no window but hands
// the transfer to the main window (" owned"), while mode 2 behaves like a scheduled check. Kinds 1
// and 3 never show the window.
TEST(DownloadFileAUTest, WindowOnlyForAConfirmedScheduledUpdate) {
  struct Case { const char* name; int kind; bool confirm_file; uint8_t slot1; int check_mode; bool window; };
  const Case cases[] = {
      {"confirmed update", 2, true, 255, 0, true},
      {"not confirmed", 2, false, 255, 0, false},
      {"confirmed by override", 2, false, 1, 0, true},
      {"override says no", 2, true, 0, 0, false},
      {"interactive check", 2, true, 255, 1, false},
      {"check requested only", 2, true, 255, 2, true},
      {"inform file", 3, true, 255, 0, false},
      {"information file", 1, true, 255, 0, false},
  };
  for (const Case& c : cases) {
    FakeDownloadHost host;
    host.connected = true;
    MemoryStore store;
    if (c.confirm_file) store.Set(Key::kRequestConfirmationBeforeDownload, "1");
    TransientOverrides overrides;
    overrides.Set(1, c.slot1);
    Conditions setup;
    setup.check_mode = c.check_mode;
    std::string error;
    // The result is ignored; "f.exe" is not served, so every kind makes exactly one failed HTTP
    // call.
    RunDownload(host, "http://h/u", "f.exe", c.kind, &error, setup, &store, &overrides);
    EXPECT_EQ(!host.ui.events.empty() && host.ui.events.front() == "show", c.window) << c.name;
    EXPECT_EQ(!host.ui.events.empty() && host.ui.events.back() == "hide", c.window) << c.name;
    ASSERT_EQ(host.http_calls.size(), 1u) << c.name;
    EXPECT_EQ(host.http_calls[0].find(" owned") != std::string::npos, c.check_mode == 1)
        << c.name;
  }
}

// A name with folder parts is requested by its file-name part only, and the HTTP target is its
// stored path. Without confirmation there is no window: the status is set, and 500 ms waits
// surround the transfer.
TEST(DownloadFileAUTest, HttpTargetIsTheStoredNameAndWaitsSurroundIt) {
  FakeDownloadHost host;
  host.connected = true;
  host.http["http://h/u/setup.exe"] = {"", PackageWithToken(Scrambled("secret"))};
  std::string error;
  ASSERT_TRUE(RunDownload(host, "http://h/u", "x\\..\\setup.exe", 2, &error));
  EXPECT_EQ(host.http_calls,
            std::vector<std::string>{"http://h/u/setup.exe -> [C:\\Agent\\setup.exe]"});
  EXPECT_EQ(host.ui.events, (std::vector<std::string>{
                                "status Downloading UPDATE File... / Tahoma 8 0", "wait 500",
                                "wait 500"}));
  EXPECT_EQ(host.traces.back(), "Download END:   http://h/u/setup.exe");
}

// Kinds outside 1..3 are refused before anything happens: the result is false, error is cleared,
// and there is no trace, copy or write.
TEST(DownloadFileAUTest, OtherKindsDoNothing) {
  for (int kind : {0, 4, 255}) {
    FakeDownloadHost host;
    host.connected = true;
    host.files["C:\\Up\\f"] = "x";
    std::string error = "old";
    EXPECT_FALSE(RunDownload(host, "C:\\Up", "f", kind, &error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(host.traces.empty() && host.copies.empty() && host.writes.empty());
  }
}

}  // namespace
}  // namespace au
