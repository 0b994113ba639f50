// agentdownload: runs one agent download (DownloadFileAU) with a given agent
// folder and own update token, and prints what happened, one "key=value"
// line each; boxes and status lines are printed instead of shown.
// Its command line: kUsage below (what --help prints).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/au_download_win.h"
#include "agent/au_files.h"
#include "sys/tool_info_win.h"

// What --help prints.
const char kUsage[] =
    "agentdownload: runs one agent download (DownloadFileAU) with a given agent\n"
    "folder and own update token, and prints what happened, one \"key=value\"\n"
    "line each; boxes and status lines are printed instead of shown.\n"
    "\n"
    "  agentdownload KIND BASE NAME AGENT_FOLDER OWN_TOKEN [--confirm] [--check]\n"
    "    KIND 1, 2 or 3; OWN_TOKEN as stored (scrambled); --confirm sets\n"
    "    RequestConfirmationBeforeDownload; --check runs as an interactive check.\n"
    "Exit code 0 when the download succeeded, 1 when it failed, 2 on bad usage.\n";

namespace {

// Turns every call the download makes on its user interface into a key=value line on stdout for a
// test to read back; no window is ever opened.
class PrintingUi : public au::AgentUi {
 public:
  void ShowMainWindow(bool show) override { std::printf("window=%s\n", show ? "show" : "hide"); }
  void SetStatus(const std::string& text, const std::string&, int, int) override {
    std::printf("status=%s\n", text.c_str());
  }
  // Kind 0 counts as a reset and kind 1 as a step; other kinds and all amounts are ignored, and
  // the counts are printed at the end.
  void Progress(int kind, int64_t, int64_t, const std::string&, int64_t, int64_t) override {
    if (kind == 0) ++resets;
    if (kind == 1) ++steps;
  }
  void MsgError(int, const std::string& text, const std::string& caption, int,
                const std::string&) override {
    std::printf("box=error|%s|%s\n", caption.c_str(), text.c_str());
  }
  void MsgAttention(int, const std::string& text, const std::string& caption, int,
                    const std::string&) override {
    std::printf("box=attention|%s|%s\n", caption.c_str(), text.c_str());
  }
  // The tool downloads only; nothing it does asks a question.
  bool MsgConfirm(int, const std::string& text, const std::string& caption, int,
                  const std::string&) override {
    // Every confirmation is printed and then answered with false.
    std::printf("box=confirm|%s|%s\n", caption.c_str(), text.c_str());
    return false;
  }
  // Waits are capped at 50 ms, so a 2000 ms wait takes 50 ms.
  void Wait(int milliseconds) override { ::Sleep(milliseconds > 50 ? 50 : milliseconds); }
  // There is no real window, so both window accessors return null.
  void* MainWindow() override { return nullptr; }
  void Notify(int code, intptr_t value) override {
    std::printf("notify=%d %d\n", code, static_cast<int>(value));
  }
  SetupWindow* Window() override { return nullptr; }
  int resets = 0;
  int steps = 0;
};

// The settings of the run: every key at its default but the one flag.
class OneFlagStore : public au::IniStore {
 public:
  explicit OneFlagStore(bool confirm) : confirm_(confirm) {}
  std::string Read(au::AgentFile, const std::string&, const std::string& key,
                   const std::string& def) override {
    // Only this key, compared case-insensitively and only with --confirm, reads "1"; every other
    // read returns the caller's default.
    if (confirm_ && _stricmp(key.c_str(), "RequestConfirmationBeforeDownload") == 0) return "1";
    return def;
  }
  bool Write(au::AgentFile, const std::string&, const std::string&, const std::string&) override {
    // Every write is refused, so nothing is stored.
    return false;
  }

 private:
  bool confirm_;
};

}  // namespace

int main(int argc, char** argv) {
  // When the shared switch handler answers, the tool exits 0 without downloading.
  if (toolinfo::AnswerToolSwitch(argc, argv, "agentdownload", kUsage)) return 0;
  // Five positional arguments are required; argc also counts the program name.
  if (argc < 6) {
    std::fprintf(stderr, "usage: agentdownload KIND BASE NAME AGENT_FOLDER OWN_TOKEN [--confirm] [--check]\n");
    return 2;
  }
  bool confirm = false, check = false;
  // Options come only after the five positional arguments; any other word exits with 2 and no
  // message.
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--confirm") == 0) confirm = true;
    else if (std::strcmp(argv[i], "--check") == 0) check = true;
    else return 2;
  }
  PrintingUi ui;
  // argv[4] is the agent folder and argv[5] the stored token, both passed as given.
  au::WinDownloadHost host(argv[4], argv[5], ui);
  OneFlagStore store(confirm);
  au::TransientOverrides overrides;
  au::AgentSettings settings(store, overrides);
  au::AgentState state;
  // --check sets CheckMode to 1.
  state.CheckMode = check ? 1 : 0;
  std::string error;
  const bool ok =
      au::DownloadFileAU(host, settings, state, argv[2], argv[3], std::atoi(argv[1]), &error);
  std::printf("result=%d\n", ok ? 1 : 0);
  // The error line is printed even when it is empty.
  std::printf("error=%s\n", error.c_str());
  std::printf("progress-resets=%d\nprogress-steps=%d\n", ui.resets, ui.steps);
  // Flushed before returning so that every printed line reaches the output.
  std::fflush(stdout);
  return ok ? 0 : 1;
}
