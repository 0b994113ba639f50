// Scaffolding of the agent's update-cycle scenarios under Wine: one product
// folder per test (the agent built from stub.exe, its ".original" settings,
// the product stand-in copied in as the product), one update location (the
// loopback server and the same files in a local folder: ".INFO", the update
// setup whose engine is testengine.exe logging to a file), and the means to
// start the agent, answer its boxes and wait for what it leaves behind.
//
// Every name a test hands out (agent, product file, window classes, box
// captions) carries the test's own tag: tests run side by side on one
// desktop, the agent's X_ copy is single-instance by its window class, and
// the agent finds the product by its file name alone.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness/driver_output.h"
#include "harness/http_server.h"
#include "harness/wait.h"
#include "harness/wine.h"

namespace cycle_e2e {

// The update token both the agent and a good update setup carry.
extern const char kToken[];
// Message number the listener (a product stand-in) is registered with.
constexpr int kNotifyMessage = 32777;

using harness::CountOf;
using harness::Has;
using harness::SleepMs;

// Polls check() until it holds or the deadline passes.
template <typename F>
bool Eventually(F check, int seconds = 40) {
  return harness::Eventually(check, seconds);
}

// Section -> ordered key/value pairs of an INI file.
using Ini = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
void Set(Ini& ini, const std::string& section, const std::string& key, const std::string& value);
std::string IniText(const Ini& ini);
// A value as the system's profile functions store it ("" when missing).
std::string IniValue(const std::string& text, const std::string& section, const std::string& key);

// Every "GetOkToPerformAU = ..." of a trace, in order (the text after the "= ").
std::vector<std::string> Decisions(const std::string& trace);

// The UI driver: one run of commands, output as key=value lines.
harness::Lines Drive(const std::vector<std::string>& commands, int timeout_s = 90);

// Seconds of the day of a trace line's "dd/mm/yy HH:NN:SS" stamp for the
// first line holding `part`; -1 when there is none.
int TraceSecondOf(const std::string& trace, const std::string& part);

struct FolderOptions {
  bool blank_in_folder = false;  // the product folder's name holds a blank
  std::string subfolders;        // extra levels below the test folder ("a/b")
};

class Scenario {
 public:
  // tag: short and unique per test (letters and digits).
  explicit Scenario(const std::string& tag, const FolderOptions& options = {});
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  // Defaults the tests change before Write(): no scheduled probe (tests ask
  // for one), version 100 installed, 101 offered silently with "Using
  // WM_CLOSE", RestartProcess on, InformFinish off.
  Ini settings, info;
  std::string setup_token;     // token of the update setup (default kToken)
  std::string update_file = "update.exe";  // name under the update location
  bool local_update_url = false;  // the agent's update URL is the local folder
  std::string product_args;       // more switches for the product stand-in (both starts)
  std::string publisher_key;      // key text the agent carries ("" = unsigned offers)

  // Builds the agent and the update setup and writes every file.
  void Write();
  // Rewrites only the ".INFO" file (server and local folder).
  void WriteInfo();
  // Another file at the update location (server and local folder).
  void Serve(const std::string& name, const std::string& bytes);
  // The same, answered by the server as the resource says (its body served).
  void Serve(const std::string& name, const harness::HttpResource& resource);
  // The names in the product folder, sorted.
  std::vector<std::string> FolderFiles() const;

  // The product stand-in, started by the test; a restart by the agent (bare
  // path) logs to restart_log.
  void StartProduct();
  bool ProductRunning();
  int ProductExitCode();  // waits for its end
  // The listener stand-in (notification target).
  void StartListener();

  // Starts the plain agent with switches (it starts its X_ copy and ends);
  // false when the X_ copy's window does not come.
  bool StartAgent(const std::vector<std::string>& args = {});
  // Starts the agent, keeps it from restarting itself after an update (a
  // stop counting down many ticks) and asks for a probe: false when a step
  // failed.
  bool StartAgentAndProbe();
  // A numbered request to the running X_ copy: its result ("" when unanswered).
  std::string Request(int code, long value);
  // Waits until the trace holds `part` count times.
  bool WaitTrace(const std::string& part, int count = 1, int seconds = 40);
  // Closes the X_ copy (if running) and waits until it has deleted itself.
  void CloseAgent();

  // The box of this test whose text contains `contains`, read and then
  // answered by clicking `button` ("" = only read): the driver's lines.
  harness::Lines Box(const std::string& caption, const std::string& contains,
                     const std::string& button, int timeout_s = 40);

  std::string Trace() const { return harness::ReadFile(trace_file); }
  std::string Settings() const { return harness::ReadFile(settings_file); }
  std::string EngineLog() const { return harness::ReadFile(engine_log); }
  std::string SettingsValue(const std::string& key) const {
    return IniValue(Settings(), "OriginalSetup", key);
  }

  std::string tag;
  harness::TempDir root;
  std::string folder;        // the product folder (agent, settings, product)
  std::string logs;          // the helpers' logs, apart from the product folder
  std::string agent_file, x_file, x_class, trace_file, settings_file, info_file;
  std::string product_file, product_class, product_log, restart_log, restart_class;
  std::string listener_log, listener_class;
  long long listener_window = 0;
  std::string engine_log;
  std::string server_folder;  // the local update location (same files as the server)
  harness::HttpServer server;
  std::string setup_bytes;    // the update setup as served

  // Captions of this test's boxes ([MsgBox] of the settings file).
  std::string ConfirmCaption() const { return "Confirm " + tag; }
  std::string AttentionCaption() const { return "Attention " + tag; }
  std::string ErrorCaption() const { return "Error " + tag; }

 private:
  harness::WineProcess product_, listener_;
  bool product_started_ = false;
  bool product_waited_ = false;
  int product_exit_ = -1;
};

}  // namespace cycle_e2e
