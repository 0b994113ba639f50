// The author's example of an auto-updating product (examples/autoupdate):
// make.sh runs into a temporary folder, and every file it writes is read
// back the way the agent reads it: the agent's package, the settings and
// information files through the agent's key table and update decision, the
// update setup's and the inform file's tokens against the agent's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "agent/au_decision.h"
#include "agent/au_download.h"
#include "agent/au_files.h"
#include "agent/memory_store_testing.h"
#include "package_writer.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") + 1 - b);
}

struct IniEntry {
  std::string section, key, value;
};

// INI lines as the system's profile functions take them: "[section]",
// "key=value" (both trimmed), CR line ends; ";" lines are comments.
std::vector<IniEntry> ParseIni(const std::string& text) {
  std::vector<IniEntry> entries;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    entries.push_back({section, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
  }
  return entries;
}

// Whether the agent reads this key of this file: a key of its table, or one
// of its texts "s1".."s35" in the settings file's [AutoUpdate].
bool AgentReads(au::AgentFile file, const IniEntry& e) {
  for (int k = 0; k < au::kKeyCount; ++k) {
    const au::KeyInfo& info = au::KeyInfoOf(static_cast<au::Key>(k));
    if (info.file == file && Lower(info.section) == Lower(e.section) && Lower(info.name) == Lower(e.key))
      return true;
  }
  if (file != au::AgentFile::kOriginal || Lower(e.section) != Lower(au::kAutoUpdateSection)) return false;
  for (int i = 1; i <= au::kAUStringCount; ++i)
    if (Lower(e.key) == "s" + std::to_string(i)) return true;
  return false;
}

// The web server of the update location: knows the sizes of the files in
// the server folder under base + "/" + name.
class ServerHost : public au::DecisionHost {
 public:
  ServerHost(std::string base, std::string folder) : base_(std::move(base)), folder_(std::move(folder)) {}
  int64_t Now() override {
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    au::LocalDateTime d;
    d.year = lt.tm_year + 1900, d.month = lt.tm_mon + 1, d.day = lt.tm_mday;
    d.hour = lt.tm_hour, d.minute = lt.tm_min, d.second = lt.tm_sec;
    return au::AgentSecondsOf(d);
  }
  bool TestModeActive() override { return false; }
  std::string TestModeURL() override { return ""; }
  bool LocalFileSize(const std::string&, int64_t*) override { return false; }
  bool InternetConnected() override { return true; }
  int32_t HttpFileSize(const std::string& url) override {
    asked.push_back(url);
    if (url.compare(0, base_.size() + 1, base_ + "/") != 0) return -1;
    const std::string path = folder_ + "/" + url.substr(base_.size() + 1);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int32_t>(size);
  }
  void Trace(const std::string&) override {}
  void AgentDebug(const std::string&) override {}
  bool SystemRandom(uint32_t* value) override {
    *value = std::random_device()();
    return true;
  }
  std::vector<std::string> asked;

 private:
  std::string base_, folder_;
};

class AutoUpdateExample : public ::testing::Test {
 protected:
  // "&" and a blank: the values pass through the shell and sed unchanged.
  const std::string url_ = "http://updates.example.test/my&app";
  const std::string token_ = "tok 42&x";

  void SetUp() override {
    char t[] = "/tmp/autoupdate_example_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    const std::string cmd = "UPDATE_URL=" + Quote(url_) + " UPDATE_TOKEN=" + Quote(token_) +
                            " VERSION_OLD=101 VERSION_NEW=102 PACK=" + Quote(PACK_BIN) + " " +
                            Quote(std::string(SOURCE_DIR) + "/examples/autoupdate/make.sh") + " " +
                            Quote(NATIVE_BIN_DIR) + " " + Quote(dir_) + " >" + Quote(dir_ + "/make.log") +
                            " 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(dir_ + "/make.log");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Product(const std::string& name) const { return dir_ + "/product/" + name; }
  std::string Server(const std::string& name) const { return dir_ + "/server/" + name; }

  // Both INI files in the agent's store; every key must be one it reads.
  void LoadSettings(au::MemoryStore* store) {
    const struct { au::AgentFile file; std::string path; } files[] = {
        {au::AgentFile::kOriginal, Product("MyApp.original")}, {au::AgentFile::kInfo, Server("MyApp.INFO")}};
    for (const auto& f : files) {
      ASSERT_TRUE(fs::exists(f.path)) << f.path;
      const auto entries = ParseIni(Read(f.path));
      EXPECT_GT(entries.size(), 10u) << f.path;
      for (const auto& e : entries) {
        EXPECT_TRUE(AgentReads(f.file, e)) << f.path << ": [" << e.section << "] " << e.key
                                           << " is no key the agent reads";
        store->Set(f.file, e.section, e.key, e.value);
      }
    }
  }

  std::string dir_;
};

TEST_F(AutoUpdateExample, AgentCarriesTheWebItemsAndNamesItsFiles) {
  const TGFileInfo agent(Product("MyApp_AU.exe"));
  EXPECT_TRUE(agent.IsAutoUpdateAgent());
  EXPECT_EQ(agent.UpdateUrl(), url_);
  EXPECT_EQ(agent.UpdateToken(true), token_);
  // It copies itself and runs only under its own AgentFileName.
  EXPECT_EQ(agent.AgentFileName(), "MyApp_AU.exe");
  const au::AgentPaths paths = au::AgentPathsFor("C:\\MyApp\\MyApp_AU.exe", "MyApp.INFO");
  EXPECT_EQ(agent.InfoFileName(), paths.info_name);
  EXPECT_EQ(agent.OriginalFileName(), paths.original_name);
  EXPECT_TRUE(fs::exists(Product(paths.original_name)));
  EXPECT_TRUE(fs::exists(Server(paths.info_name)));
}

TEST_F(AutoUpdateExample, InformationFileOffersTheUpdateAndTheAgentTakesIt) {
  au::MemoryStore store;
  LoadSettings(&store);
  au::TransientOverrides overrides;
  const au::AgentSettings settings(store, overrides);
  EXPECT_EQ(settings.Number(au::Key::kVersionOriginal), 101);
  EXPECT_EQ(settings.Number(au::Key::kVersionNew), 102);
  EXPECT_EQ(settings.Text(au::Key::kDownloadURL_UPDATE), url_);
  const std::string update = settings.Text(au::Key::kNameOfUpdateFile);
  ASSERT_TRUE(fs::exists(Server(update))) << update;
  EXPECT_EQ(settings.Number(au::Key::kSizeOfUpdateFile), int64_t(fs::file_size(Server(update))));
  const std::string inform = settings.Text(au::Key::kNameOfInformFile);
  ASSERT_TRUE(fs::exists(Server(inform))) << inform;
  EXPECT_EQ(settings.Number(au::Key::kSizeOfInformFile), int64_t(fs::file_size(Server(inform))));
  EXPECT_EQ(settings.Number(au::Key::kAutoInform), 0);
  // The texts without a built-in default are supplied.
  for (const char* key : {"s2", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20",
                          "s21", "s22", "s23", "s24"})
    EXPECT_NE(settings.AUString(key, ""), "") << key;

  // A fresh agent probes at its first counted tick and accepts the offer:
  // version, valid versions, new stamp and the size on the server.
  au::AgentState state;
  ServerHost host(url_, dir_ + "/server");
  EXPECT_GE(au::GetShotTimeStatus(state, settings, false, host.Now()), au::kShotProbe);
  int32_t code = -1;
  std::string text;
  EXPECT_TRUE(au::GetOkToPerformAU(state, settings, host, true, &code, &text)) << code << " " << text;
  EXPECT_EQ(host.asked, std::vector<std::string>{url_ + "/" + update});
  // Offered as an inform page, the inform file's size is the one checked.
  store.Set(au::Key::kAutoInform, "1");
  host.asked.clear();
  EXPECT_TRUE(au::GetOkToPerformAU(state, settings, host, true, &code, &text)) << code << " " << text;
  EXPECT_EQ(host.asked, std::vector<std::string>{url_ + "/" + inform});
}

TEST_F(AutoUpdateExample, UpdateSetupAndInformFileCarryTheAgentsToken) {
  const TGFileInfo agent(Product("MyApp_AU.exe"));
  const std::string own = agent.UpdateToken(false);
  const std::string setup_path = Server("MyApp_Update_102.exe");
  FileSource src(setup_path);
  ASSERT_TRUE(src.IsOpen()) << setup_path;
  EXPECT_TRUE(au::PackageTokenMatches(src, own));
  packwriter::PackageContents pc;
  ASSERT_TRUE(packwriter::ReadPackageContents(src, false, false, &pc)) << pc.error;
  // A setup, not an agent, whose engine runs; the agent it writes for the
  // engine keeps the product's web items.
  EXPECT_FALSE(pc.info.IsAutoUpdateAgent());
  EXPECT_TRUE(pc.info.CreatesAgent());
  EXPECT_EQ(pc.info.WebBlock(), agent.WebBlock());
  int runs = 0;
  for (const auto& e : pc.entries) runs += e.is_run;
  EXPECT_EQ(runs, 1);

  const std::string inform = Read(Server("MyApp.inform"));
  EXPECT_TRUE(au::InformTokenMatches(inform, own));
  std::string token, body;
  EXPECT_TRUE(au::SplitInformFile(inform, &token, &body));
  EXPECT_EQ(token, token_);
  EXPECT_EQ(body, Read(std::string(SOURCE_DIR) + "/examples/autoupdate/news.rtf"));
}

}  // namespace
