// The agent's downloads from drive folders on a real file system: the copy
// into the agent folder, the token check on the copy, the box it shows, and
// what happens to an earlier file when a copy fails.
#include "agent/au_download_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/au_files.h"
#include "package/pack_x.h"
#include "sys/files_win.h"
#include "sys/inireg.h"
#include "sys/temp_tree_wintest.h"
#include "sys/win_handle.h"

namespace au {
namespace {

// Scrambled fields as the package writer stores them.
const char kAlpha[] = "ujsssvsugscvujugvkucujvwbhgwvfhc";  // "alpha"
// The fixture's host holds kAlpha as its own token, so a package or inform file carrying kBeta
// must fail the token check.
const char kBeta[] = "ejcjcwxjvhbjgwxcgxuxivishtiwujdi";   // "beta"

// Little-endian bytes of v: U32(5) gives 05 00 00 00.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
  return s;
}

// A length-prefixed block: Block("ab") is 02 00 00 00 then "ab", and Block("") is four zero bytes.
std::string Block(const std::string& b) { return U32(uint32_t(b.size())) + b; }

// A package without image whose web block carries the scrambled token.
std::string PackageWithToken(const std::string& token) {
  // The empty first block gives the package no image; the second block is the web block, whose
  // token follows the information file name and the executable name.
  PackageTrailer t;
  t.SetFormatVersion(2);
  t.SetPackageStart(0);
  t.SetPackageMagic(kPackageMagic);
  t.SetTrailerLength(kTrailerSize);
  return Block("") + Block("|http://x|P.INFO|agent.exe|" + token + "||") + t.ToBytes();
}

struct Box {
  std::string kind, text, caption;
};

// Records only status texts and each box's kind, text and caption. MsgConfirm answers yes, so a
// confirmation would let the download go on and still show up in boxes.
class RecordingUi : public AgentUi {
 public:
  void ShowMainWindow(bool) override {}
  void SetStatus(const std::string& text, const std::string&, int, int) override {
    statuses.push_back(text);
  }
  void Progress(int, int64_t, int64_t, const std::string&, int64_t, int64_t) override {}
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
    return true;
  }
  void Wait(int) override {}
  void* MainWindow() override { return nullptr; }
  void Notify(int, intptr_t) override {}
  SetupWindow* Window() override { return nullptr; }
  std::vector<std::string> statuses;
  std::vector<Box> boxes;
};

// Settings with every key at its default (no confirmation, no texts).
class NoFiles : public IniStore {
 public:
  // Returning def for every key puts each setting at its table default, so nothing in a real
  // settings file can steer these tests.
  std::string Read(AgentFile, const std::string&, const std::string&,
                   const std::string& def) override {
    return def;
  }
  // Writes fail, so nothing the download tries to store lasts between tests.
  bool Write(AgentFile, const std::string&, const std::string&, const std::string&) override {
    return false;
  }
};

class AgentDownload : public ::testing::Test {
 protected:
  // agent_ ends in "\" as the host's folder must; up_ does not, so sources are named up_ +
  // "\\name".
  AgentDownload()
      : tree_("audownload_"),
        agent_(tree_ / "agent\\"),
        up_(tree_ / "up"),
        host_(agent_, kAlpha, ui_, AgentOwnFileNames(agent_ + "agent.exe", "P.INFO", "P.original")),
        settings_(store_, overrides_) {
    // The folder itself is made without the trailing separator that agent_ carries.
    CreateDirectoryA((tree_ / "agent").c_str(), nullptr);
    CreateDirectoryA(up_.c_str(), nullptr);
    // Only drive folders here: test mode keeps every missing file away from
    // the network.
    saved_ = ProcessTestMode();
    ProcessTestMode().active = false;
  }
  // ProcessTestMode is one static for the whole process, so leaving a test's changes in place
  // would leak into later tests.
  ~AgentDownload() override { ProcessTestMode() = saved_; }

  // Uses the form of DownloadFileAU that takes an explicit host, settings and state, with up_ as
  // the base location.
  bool Download(const std::string& name, int kind, std::string* error) {
    return DownloadFileAU(host_, settings_, state_, up_, name, kind, error);
  }
  bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // Files in the agent folder, apart from those named.
  int AgentFolderCount() {
    // "." and ".." are directories and so are not counted; an invalid find handle (empty folder)
    // counts 0. Used to show that no staging file from the copy is left.
    WIN32_FIND_DATAA fd;
    FindHandle h(FindFirstFileA((agent_ + "*").c_str(), &fd));
    int n = 0;
    if (!h) return 0;
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
    } while (FindNextFileA(h.get(), &fd));
    return n;
  }

  wintest::TempTree tree_;
  std::string agent_, up_;
  RecordingUi ui_;
  WinDownloadHost host_;
  NoFiles store_;
  TransientOverrides overrides_;
  AgentSettings settings_;
  AgentState state_;
  TestModeState saved_;
};

// error starts as "old" to show that a success clears it.
TEST_F(AgentDownload, UpdateSetupCopiedFromADriveFolderWithItsToken) {
  const std::string good = PackageWithToken(kAlpha);
  ASSERT_TRUE(files::SaveFile(up_ + "\\setup.exe", good));
  std::string error = "old";
  EXPECT_TRUE(Download("setup.exe", kDownloadUpdate, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(files::LoadFile(agent_ + "setup.exe"), good);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(ui_.statuses, std::vector<std::string>{"Downloading UPDATE File..."});
  EXPECT_EQ(AgentFolderCount(), 1) << "no staging file left behind";
  EXPECT_TRUE(TokenMatches(host_, agent_ + "setup.exe", kDownloadUpdate));
}

// The package carries kBeta while the host expects kAlpha.
TEST_F(AgentDownload, WrongTokenDeletesTheCopyAndSaysSo) {
  ASSERT_TRUE(files::SaveFile(up_ + "\\setup.exe", PackageWithToken(kBeta)));
  std::string error;
  EXPECT_FALSE(Download("setup.exe", kDownloadUpdate, &error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(Exists(agent_ + "setup.exe"));
  EXPECT_TRUE(Exists(up_ + "\\setup.exe")) << "the source stays";
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].kind, "error");
  EXPECT_EQ(ui_.boxes[0].text, "Bad Secret Token!");
  EXPECT_EQ(ui_.boxes[0].caption, "Error");
  EXPECT_EQ(AgentFolderCount(), 0);
}

TEST_F(AgentDownload, ErrorPageInsteadOfASetupIsNamedAsSuch) {
  ASSERT_TRUE(files::SaveFile(up_ + "\\setup.exe",
                              "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD></HTML>"));
  std::string error;
  EXPECT_FALSE(Download("setup.exe", kDownloadUpdate, &error));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  // rfind at position 0 is a starts-with check on the box text.
  EXPECT_EQ(ui_.boxes[0].text.rfind("<B>404 File Not Found...</B>", 0), 0u) << ui_.boxes[0].text;
  EXPECT_FALSE(Exists(agent_ + "setup.exe"));
}

TEST_F(AgentDownload, FailedCopyNeverReplacesTheEarlierFile) {
  ASSERT_TRUE(files::SaveFile(up_ + "\\setup.exe", PackageWithToken(kAlpha)));
  ASSERT_TRUE(files::SaveFile(agent_ + "setup.exe", "earlier"));
  // The source is held open without sharing, so the copy cannot read it.
  FileHandle lock(CreateFileA((up_ + "\\setup.exe").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(lock);
  std::string error;
  EXPECT_FALSE(Download("setup.exe", kDownloadUpdate, &error));
  // A failed copy is reported through error, whereas a token failure leaves error empty and shows
  // a box.
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(files::LoadFile(agent_ + "setup.exe"), "earlier");
  EXPECT_EQ(AgentFolderCount(), 1) << "no staging file left behind";
  EXPECT_TRUE(ui_.boxes.empty()) << "no confirmation asked: silent";
}

// A zero-byte source: the earlier file survives, and the check still fails with the token box.
TEST_F(AgentDownload, EmptySourceCopiesNothingAndFailsTheTokenCheck) {
  ASSERT_TRUE(files::SaveFile(up_ + "\\setup.exe", ""));
  ASSERT_TRUE(files::SaveFile(agent_ + "setup.exe", "earlier"));
  std::string error;
  EXPECT_FALSE(Download("setup.exe", kDownloadUpdate, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(files::LoadFile(agent_ + "setup.exe"), "earlier");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Bad Secret Token!");
}

TEST_F(AgentDownload, MissingFileInTestModeFetchesNothing) {
  // With test mode on, the location is up_, where no setup.exe exists.
  ProcessTestMode().active = true;
  ProcessTestMode().url = up_;
  std::string error;
  EXPECT_FALSE(Download("setup.exe", kDownloadUpdate, &error));
  EXPECT_EQ(error, "");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Bad Secret Token!");

  ASSERT_TRUE(files::SaveFile(agent_ + "P.INFO", "[NewSetup]\r\nVersionNew=9\r\n"));
  // The information download names the full path in the agent folder. With nothing at the
  // test-mode location, the earlier content is lost and an empty file is left.
  EXPECT_FALSE(Download(agent_ + "P.INFO", kDownloadInfo, &error));
  EXPECT_TRUE(Exists(agent_ + "P.INFO"));
  EXPECT_EQ(files::LoadFile(agent_ + "P.INFO"), "") << "an empty information file is left";
}

// Only the file-name part of an offered name counts, so "..\\..\\setup.exe" lands in the agent
// folder and not two levels up.
TEST_F(AgentDownload, NamesWithFoldersStayInTheAgentFolder) {
  const std::string good = PackageWithToken(kAlpha);
  ASSERT_TRUE(files::SaveFile(up_ + "\\setup.exe", good));
  std::string error;
  EXPECT_TRUE(Download("..\\..\\setup.exe", kDownloadUpdate, &error));
  EXPECT_EQ(files::LoadFile(agent_ + "setup.exe"), good);
  EXPECT_FALSE(Exists(tree_ / "setup.exe"));
  EXPECT_EQ(StoredFilePath(agent_, "..\\..\\setup.exe"), agent_ + "setup.exe");
}

// The offered name differs from the settings file only in case and by a folder part, and the
// package carries kBeta. The settings file must come through unchanged.
TEST_F(AgentDownload, AnOfferNamingTheSettingsFileLeavesItAlone) {
  ASSERT_TRUE(files::SaveFile(agent_ + "P.original", "[OriginalSetup]\r\nVersionOriginal=5\r\n"));
  ASSERT_TRUE(files::SaveFile(up_ + "\\P.original", PackageWithToken(kBeta)));
  std::string error;
  EXPECT_FALSE(Download("..\\P.ORIGINAL", kDownloadUpdate, &error));
  EXPECT_EQ(files::LoadFile(agent_ + "P.original"), "[OriginalSetup]\r\nVersionOriginal=5\r\n");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Bad Secret Token!");
}

TEST_F(AgentDownload, InformFilePlainAndScrambled) {
  // The token is the second "|" item of an inform file, plain or scrambled with ScrambleValue.
  struct Case { const char* name; std::string content; bool ok; };
  const Case cases[] = {
      {"plain", std::string("x|") + kAlpha + "|a|b|Hello", true},
      {"scrambled", inireg::ScrambleValue(std::string("x|") + kAlpha + "|a|b|Hello", 'Z'), true},
      {"other token", std::string("x|") + kBeta + "|a|b|Hello", false},
      {"no token field", "Hello", false},
  };
  for (const Case& c : cases) {
    // Boxes are cleared so each case counts its own. page.txt is reused, so in "other token" the
    // copy left by "scrambled" must be gone for Exists to be false.
    ui_.boxes.clear();
    ASSERT_TRUE(files::SaveFile(up_ + "\\page.txt", c.content));
    std::string error;
    EXPECT_EQ(Download("page.txt", kDownloadInform, &error), c.ok) << c.name;
    EXPECT_EQ(Exists(agent_ + "page.txt"), c.ok) << c.name;
    EXPECT_EQ(ui_.boxes.size(), c.ok ? 0u : 1u) << c.name;
    if (c.ok) {
      EXPECT_EQ(files::LoadFile(agent_ + "page.txt"), c.content) << c.name;
    }
  }
}

// The system opens a file under its short alias too: the alias exists only
// once the file does, so the files are made first and their aliases asked
// of the file system.
TEST_F(AgentDownload, ShortAliasOrOtherSpellingOfAnOwnFileIsRefused) {
  const std::string good = PackageWithToken(kAlpha);
  for (const char* own : {"P.original", "P.INFO"}) {
    SCOPED_TRACE(own);
    ASSERT_TRUE(files::SaveFile(agent_ + own, std::string("kept ") + own));
    char buf[MAX_PATH];
    // On success the return value is the length without the terminator; a value of sizeof buf or
    // more means the buffer was too small.
    const DWORD n = GetShortPathNameA((agent_ + own).c_str(), buf, sizeof buf);
    ASSERT_TRUE(n > 0 && n < sizeof buf);
    std::string alias(buf, n);
    // Only the alias's file-name part is offered, as a download name would be.
    alias = alias.substr(alias.find_last_of('\\') + 1);
    // With short names turned off on the volume, the alias equals the long name and the test has
    // nothing to check.
    ASSERT_NE(alias, own) << "the file system gave no alias to try";
    std::string lower = alias;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(host_.IsOwnFile(alias));
    EXPECT_TRUE(host_.IsOwnFile(lower));
    // Offered with a good setup under each name at the update location.
    ASSERT_TRUE(files::SaveFile(up_ + "\\" + alias, good));
    ASSERT_TRUE(files::SaveFile(up_ + "\\" + own, good));
    // The file system drops a trailing dot or space from a name, so "P.INFO." and "P.INFO " open
    // P.INFO itself.
    for (const std::string& name : {alias, lower, std::string(own) + ".", std::string(own) + " "}) {
      std::string error;
      EXPECT_FALSE(Download(name, kDownloadUpdate, &error)) << name;
      EXPECT_EQ(files::LoadFile(agent_ + own), std::string("kept ") + own) << name;
    }
  }
  // Another file's alias, and a file of the same stem, are no own files.
  ASSERT_TRUE(files::SaveFile(agent_ + "P.originals", "x"));
  char buf[MAX_PATH];
  const DWORD n = GetShortPathNameA((agent_ + "P.originals").c_str(), buf, sizeof buf);
  ASSERT_TRUE(n > 0 && n < sizeof buf);
  const std::string other(buf, n);
  EXPECT_FALSE(host_.IsOwnFile(other.substr(other.find_last_of('\\') + 1))) << other;
  EXPECT_FALSE(host_.IsOwnFile("P.originals"));
  EXPECT_FALSE(host_.IsOwnFile("setup.exe"));
}

// The information file keeps its content byte for byte and shows only the INFO status text.
TEST_F(AgentDownload, InformationFileFromADriveFolder) {
  const std::string info = "[NewSetup]\r\nVersionNew=106\r\n";
  ASSERT_TRUE(files::SaveFile(up_ + "\\P.INFO", info));
  std::string error;
  EXPECT_TRUE(Download(agent_ + "P.INFO", kDownloadInfo, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(files::LoadFile(agent_ + "P.INFO"), info);
  EXPECT_EQ(ui_.statuses, std::vector<std::string>{"Downloading INFO File..."});
}

}  // namespace
}  // namespace au
