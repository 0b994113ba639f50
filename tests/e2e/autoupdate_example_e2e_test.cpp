// The author's example (examples/autoupdate/make.sh) run as a user meets
// it: the agent and its settings in a product folder, the server folder
// behind the loopback server, the agent started under Wine. It must ask,
// download, run the update with the example's engine (examples/engine),
// record the new version and tell the user: the example is what authors
// copy, so a run that does not count must fail here and not in their hands.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent_cycle_scaffold.h"
#include "harness/http_server.h"
#include "harness/wait.h"
#include "harness/wine.h"

namespace {

using cycle_e2e::Drive;
using cycle_e2e::Eventually;
using cycle_e2e::IniValue;
using harness::FileExists;
using harness::ReadFile;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// make.sh into dir with the given update location; its output on failure.
std::string MakeExample(const std::string& dir, const std::string& url) {
  const std::string log = dir + "/make.log";
  const std::string cmd = "UPDATE_URL=" + Quote(url) + " VERSION_OLD=101 VERSION_NEW=102 " +
                          Quote(std::string(SOURCE_DIR) + "/examples/autoupdate/make.sh") + " " +
                          Quote(NATIVE_BIN_DIR) + " " + Quote(dir) + " >" + Quote(log) + " 2>&1";
  const int status = std::system(cmd.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
  return "make.sh failed: " + ReadFile(log);
}

TEST(AutoUpdateExampleE2E, AgentTakesTheUpdateAndRecordsTheVersion) {
  harness::TempDir dir;
  harness::HttpServer server;
  ASSERT_TRUE(server.Start());
  const std::string made = MakeExample(dir.path(), server.Url("/myapp"));
  ASSERT_EQ(made, "");
  for (const std::string& name : harness::FolderEntries(dir / "server")) {
    harness::HttpResource r;
    r.body = ReadFile(dir / "server/" + name);
    server.Put("/myapp/" + name, r);
  }
  const std::string product = dir / "product";
  const std::string x_class = ".AutoUpdate.X_MyApp_AU";
  const std::string settings = product + "/MyApp.original";

  // The plain agent starts its X_ copy, whose first tick probes at once
  // (the example's ProbeSecondsLast is 0).
  harness::RunWindowsProgram(product + "/MyApp_AU.exe", {}, 60);
  ASSERT_EQ(Drive({"wait-window", x_class}).exit_code, 0);
  const auto box = [&](const std::string& caption, const std::string& contains,
                       const std::string& button) {
    return Drive({"--timeout", "60", "--title", caption, "--contains", contains, "wait-box",
                  "read", "click", button, "wait-gone"},
                 120);
  };
  harness::Lines download = box("Confirm", "A new version of", "Yes");
  ASSERT_EQ(download.exit_code, 0) << ReadFile(settings);
  EXPECT_TRUE(harness::Has(download.Get("text"), "Download it now?")) << download.Get("text");
  harness::Lines install = box("Confirm", "has been downloaded", "Yes");
  ASSERT_EQ(install.exit_code, 0) << ReadFile(settings);
  harness::Lines finish = box("Attention", "has been updated", "OK");
  ASSERT_EQ(finish.exit_code, 0) << ReadFile(settings);

  // Counted: the version moved, and the engine installed the payload.
  EXPECT_TRUE(Eventually([&] {
    return IniValue(ReadFile(settings), "OriginalSetup", "VersionOriginal") == "102";
  })) << ReadFile(settings);
  // The offer's record follows the version.
  EXPECT_TRUE(Eventually([&] {
    return IniValue(ReadFile(settings), "OriginalSetup", "Stamp") == "1";
  })) << ReadFile(settings);
  EXPECT_TRUE(FileExists(product + "/readme.txt"));
  EXPECT_TRUE(FileExists(product + "/settings.ini"));
  // The downloaded setup was removed; the agent is there for the next offer.
  EXPECT_FALSE(FileExists(product + "/MyApp_Update_102.exe"));
  EXPECT_TRUE(FileExists(product + "/MyApp_AU.exe"));

  // The agent restarted itself after the update; close it and wait until
  // its copy has deleted itself.
  harness::SelfDeleteLock lock;
  Drive({"--timeout", "30", "wait-window", x_class, "send", x_class, "16", "0", "0", "send",
         x_class, "16", "0", "0", "wait-gone-window", x_class});
  EXPECT_TRUE(Eventually([&] { return !FileExists(product + "/X_MyApp_AU.exe"); }, 30));
}

}  // namespace
