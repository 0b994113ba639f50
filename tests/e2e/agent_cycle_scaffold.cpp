#include "agent_cycle_scaffold.h"

#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "package_writer.h"

namespace cycle_e2e {

using harness::ReadFile;
using harness::WinBin;
using harness::WinPath;

const char kToken[] = "Cycle token 2026";

namespace {

// Option bits set on the built agent in Write().
constexpr uint8_t kTrace = 0x10;

void Executable(const std::string& path) { chmod(path.c_str(), 0755); }

// The setup temporary folder of a run is named after the running file's
// time of day, and the X_ copy keeps the agent file's time. Agents built by
// tests running side by side within the same two seconds would share one
// folder, and one update's clean-up would delete the other's engine. Each
// scenario's agent gets a time of day of its own (hours 4..23: the setup-run
// tests use 3 o'clock).
void GiveOwnSetupFolder(const std::string& path, const std::string& tag) {
  // FNV-1a over the tag, so one tag always maps to the same time slot.
  uint32_t h = 2166136261u;
  for (unsigned char c : tag) h = (h ^ c) * 16777619u;
  // 36000 slots: 20 hours times 60 minutes times 30 two-second steps. For example, slot 1900 gives
  // hour 4 + 1 = 5, minute 1900 / 30 % 60 = 3 and second 1900 % 30 * 2 = 20, that is 05:03:20
  // today.
  const uint32_t slot = h % (20u * 60u * 30u);
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = 4 + static_cast<int>(slot / 1800);
  t.tm_min = static_cast<int>(slot / 30 % 60);
  t.tm_sec = static_cast<int>(slot % 30 * 2);
  // Lets mktime pick the daylight-saving offset for the rebuilt local time.
  t.tm_isdst = -1;
  struct utimbuf times;
  times.actime = times.modtime = mktime(&t);
  utime(path.c_str(), &times);
}

}  // namespace

// Replaces the first pair with this key in place, so the key order stays as first set; otherwise
// it appends. Indexing the map creates a missing section.
void Set(Ini& ini, const std::string& section, const std::string& key, const std::string& value) {
  for (auto& kv : ini[section])
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  ini[section].emplace_back(key, value);
}

// Sections come out in the map's sorted name order and pairs in insertion order, each line ending
// in CRLF.
std::string IniText(const Ini& ini) {
  std::string out;
  for (const auto& [section, pairs] : ini) {
    out += "[" + section + "]\r\n";
    for (const auto& [k, v] : pairs) out += k + "=" + v + "\r\n";
  }
  return out;
}

// Section names are matched without regard to case and keys likewise after trailing blanks are
// cut. The value loses its leading blanks. The first match wins, and lines without '=' are
// skipped.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::string current;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // Opening a section resets `current`, so later keys belong to it until the next bracket
      // line.
      current = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || strcasecmp(current.c_str(), section.c_str()) != 0) continue;
    std::string k = line.substr(0, eq);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    if (strcasecmp(k.c_str(), key.c_str()) == 0) {
      std::string v = line.substr(eq + 1);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      return v;
    }
  }
  return "";
}

harness::Lines Drive(const std::vector<std::string>& commands, int timeout_s) {
  // The driver's exit code is kept with its lines, so callers can test `exit_code` as well as the
  // parsed values.
  harness::ProgramResult r = harness::RunWindowsProgram(WinBin("uidriver.exe"), commands, timeout_s);
  return harness::ParseLines(r.output, r.exit_code);
}

std::vector<std::string> Decisions(const std::string& trace) {
  std::vector<std::string> out;
  const std::string key = "GetOkToPerformAU = ";
  // Searching again from at + 1 finds every occurrence, including ones on the same line.
  for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1)) {
    // When the last decision has no line break, `end` is npos and substr takes the rest of the
    // trace.
    const size_t end = trace.find_first_of("\r\n", at);
    out.push_back(trace.substr(at + key.size(), end - at - key.size()));
  }
  return out;
}

// The stamp is read from the start of the line holding the first match. For a time part
// "14:02:07", atoi stops at each ':' and gives 14 * 3600 + 2 * 60 + 7 = 50527.
int TraceSecondOf(const std::string& trace, const std::string& part) {
  const size_t at = trace.find(part);
  if (at == std::string::npos) return -1;
  const size_t line = trace.rfind('\n', at);
  const size_t start = line == std::string::npos ? 0 : line + 1;
  // "dd/mm/yy HH:NN:SS": the time starts at the ninth character.
  if (start + 17 > trace.size()) return -1;
  const std::string t = trace.substr(start + 9, 8);
  return std::atoi(t.c_str()) * 3600 + std::atoi(t.c_str() + 3) * 60 + std::atoi(t.c_str() + 6);
}

Scenario::Scenario(const std::string& t, const FolderOptions& options) : tag(t) {
  // No proxy from the environment sits between the programs and the loopback server.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy"})
    unsetenv(v);
  server.Start();
  folder = root.path();
  if (!options.subfolders.empty()) folder += "/" + options.subfolders;
  if (options.blank_in_folder) folder += "/Product Folder";
  std::filesystem::create_directories(folder);
  server_folder = root / "update location";
  std::filesystem::create_directories(server_folder);
  // The logs of the helpers live apart, so a test can tell what the agent
  // wrote outside its folder.
  logs = root / "logs";
  std::filesystem::create_directories(logs);

  // Every name is built from the tag.
  agent_file = folder + "/" + tag + ".exe";
  x_file = folder + "/X_" + tag + ".exe";
  x_class = ".AutoUpdate.X_" + tag;
  trace_file = folder + "/X_" + tag + ".log";
  settings_file = folder + "/" + tag + ".original";
  info_file = folder + "/" + tag + ".INFO";
  product_file = folder + "/" + tag + "prod.exe";
  product_class = "AgentCycleProduct" + tag;
  product_log = logs + "/product.log";
  restart_class = "AgentCycleRestarted" + tag;
  restart_log = logs + "/restart.log";
  listener_class = "AgentCycleListener" + tag;
  listener_log = logs + "/listener.log";
  engine_log = logs + "/engine.log";
  setup_token = kToken;

  // Interval -1 leaves the agent without a scheduled probe until a test asks for one.
  Set(settings, "OriginalSetup", "ProbeSecondsInterval", "-1");
  Set(settings, "OriginalSetup", "ProbeSecondsLast", "0");
  Set(settings, "OriginalSetup", "ReAskSecondsInterval", "0");
  Set(settings, "OriginalSetup", "ReAskSecondsLast", "0");
  Set(settings, "OriginalSetup", "VersionOriginal", "100");
  Set(settings, "OriginalSetup", "Stamp", "1");
  Set(settings, "OriginalSetup", "ProgramName", "Installed " + tag);
  Set(settings, "Directories", "TargetDir", WinPath(folder));
  Set(settings, "MsgBox", "Error", ErrorCaption());
  Set(settings, "MsgBox", "Confirm", ConfirmCaption());
  Set(settings, "MsgBox", "Attention", AttentionCaption());
  const std::pair<const char*, const char*> texts[] = {
      {"s2", "There is no connection."},
      {"s11", "A new version of PROG_NAME can be downloaded.<P>"},
      {"s12", "Download it now?"},
      {"s13", "Download it now? You will be asked before it is installed."},
      {"s14", "The PROG_NAME update is here. Install it now?"},
      {"s15", "Please close PROG_NAME so that the update can go on."},
      {"s16", "PROG_NAME has been updated."},
      {"s17", "<P>Start it again?"},
      {"s18", "It is downloaded now."},
      {"s19", "It is downloaded now; you will be asked before it is installed."},
      {"s20", "The PROG_NAME update is installed now."},
      {"s21", "There is no update for PROG_NAME."},
      {"s22", "Look for an update of PROG_NAME<P>"},
      {"s23", "at its update site<P>"},
      {"s24", "now?"},
  };
  // The profile functions drop blanks around a value: the parts of a
  // message that are joined carry their own breaks.
  for (const auto& [k, v] : texts) Set(settings, "AutoUpdate", k, v);

  // The offer points at the server. Write() repoints it to the local folder when local_update_url
  // is set.
  Set(info, "NewSetup", "DownloadURL_UPDATE", server.Url("/srv"));
  Set(info, "NewSetup", "NameOfUpdateFile", update_file);
  Set(info, "NewSetup", "RequestConfirmationBeforeDownload", "0");
  Set(info, "NewSetup", "RequestConfirmationBeforeInstall", "0");
  Set(info, "NewSetup", "BackgroundUpdate", "1");
  Set(info, "NewSetup", "ShutDownMethod", "Using WM_CLOSE");
  Set(info, "NewSetup", "RestartProcess", "1");
  Set(info, "NewSetup", "InformFinish", "0");
  Set(info, "NewSetup", "RunningProcess", WinPath(product_file));
  Set(info, "NewSetup", "ProgramName", "Offered " + tag);
  Set(info, "NewSetup", "VersionNew", "101");
  Set(info, "NewSetup", "Stamp", "2");
}

Scenario::~Scenario() {
  CloseAgent();
  for (const std::string& c : {product_class, restart_class, listener_class})
    if (Drive({"--timeout", "1", "wait-window", c}, 30).exit_code == 0)
      Drive({"post", c, "16", "0", "0"}, 30);
  // Goes through ProductExitCode so the product is waited for only once, even when the test
  // already waited.
  if (product_started_ && !product_waited_) ProductExitCode();
  listener_.Wait();
  server.Stop();
}

void Scenario::Write() {
  packwriter::PackageSpec setup;
  setup.stub = ReadFile(WinBin("stub.exe"));
  // The setup carries setup_token while the agent always carries kToken, so a test can build a
  // setup whose token does not match.
  setup.web.update_token = setup_token;
  setup.entries.push_back(packwriter::File(
      "testengine.exe*/TE_LOG=" + WinPath(engine_log) + " /TE_ATOM", ReadFile(WinBin("testengine.exe"))));
  setup.entries.push_back(packwriter::File("payload.txt", "version 101 of " + tag));
  std::string err;
  setup_bytes = packwriter::BuildPackage(setup, &err);
  // setup_bytes must exist before the offer's size is derived from it below.
  Serve(update_file, setup_bytes);

  packwriter::PackageSpec agent;
  agent.stub = ReadFile(WinBin("stub.exe"));
  agent.language_block = packwriter::LanguageBlockFromText("[English]\ns0=Agent Cycle " + tag + "\n", &err);
  // The agent is pointed at the local folder or the server, matching where Serve() put the same
  // files.
  agent.web.update_url = local_update_url ? WinPath(server_folder) : server.Url("/srv");
  agent.web.info_file_name = tag + ".INFO";
  agent.web.agent_file_name = tag + ".exe";
  agent.web.update_token = kToken;
  if (!publisher_key.empty()) agent.web.publisher_key = publisher_key;
  agent.entries.push_back(packwriter::File("readme.txt", "agent of " + tag));
  agent.option_bits = kTrace;
  agent.is_auto_update_agent = true;
  packwriter::BuildPackageFile(agent, agent_file, &err);
  Executable(agent_file);
  // Runs after the package is written and made executable, since writing the file would reset its
  // time.
  GiveOwnSetupFolder(agent_file, tag);

  harness::WriteFile(settings_file, IniText(settings));
  // A size a test set beforehand is kept, so a test can offer a wrong size.
  if (IniValue(IniText(info), "NewSetup", "SizeOfUpdateFile").empty())
    Set(info, "NewSetup", "SizeOfUpdateFile", std::to_string(setup_bytes.size()));
  if (local_update_url) Set(info, "NewSetup", "DownloadURL_UPDATE", WinPath(server_folder));
  WriteInfo();

  harness::WriteFile(product_file, ReadFile(WinBin("productstandin.exe")));
  Executable(product_file);
  // Switches for a restart by the agent, which starts the product without arguments. They log to
  // restart_log under restart_class.
  harness::WriteFile(folder + "/" + tag + "prod.args",
                     "/log=" + WinPath(restart_log) + " /class=" + restart_class + " /life=60000" +
                         (product_args.empty() ? "" : " " + product_args) + "\r\n");
}

void Scenario::WriteInfo() { Serve(tag + ".INFO", IniText(info)); }

void Scenario::Serve(const std::string& name, const std::string& bytes) {
  harness::HttpResource r;
  r.body = bytes;
  Serve(name, r);
}

void Scenario::Serve(const std::string& name, const harness::HttpResource& resource) {
  // The same bytes go to both locations, so either kind of update URL sees identical files.
  server.Put("/srv/" + name, resource);
  harness::WriteFile(server_folder + "/" + name, resource.body);
}

std::vector<std::string> Scenario::FolderFiles() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code, a missing folder yields an empty list instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Scenario::StartProduct() {
  std::vector<std::string> args = {"/log=" + WinPath(product_log), "/class=" + product_class,
                                   "/life=150000"};
  if (!product_args.empty()) args.push_back(product_args);
  product_started_ = product_.Start(product_file, args, 170);
  Eventually([&] { return Has(ReadFile(product_log), "ready pid="); }, 60);
}

bool Scenario::ProductRunning() { return product_started_ && !product_waited_ && product_.Running(); }

int Scenario::ProductExitCode() {
  if (!product_waited_) {
    // The exit code is cached because the process can be waited for only once.
    product_exit_ = product_.Wait().exit_code;
    product_waited_ = true;
  }
  return product_exit_;
}

void Scenario::StartListener() {
  listener_.Start(WinBin("productstandin.exe"),
                  {"/log=" + WinPath(listener_log), "/class=" + listener_class, "/life=150000"}, 170);
  Eventually([&] { return Has(ReadFile(listener_log), "ready pid="); }, 60);
  const std::string text = ReadFile(listener_log);
  const size_t at = text.find("window=");
  // listener_window stays 0 when the log names no window.
  if (at != std::string::npos) listener_window = std::strtoll(text.c_str() + at + 7, nullptr, 10);
}

bool Scenario::StartAgent(const std::vector<std::string>& args) {
  // The plain agent's own result is ignored: success is judged only by the X_ copy's window
  // appearing.
  harness::RunWindowsProgram(agent_file, args, 60);
  return Drive({"wait-window", x_class}).exit_code == 0;
}

bool Scenario::StartAgentAndProbe() {
  // Both requests must answer "0". The && stops at the first failed step.
  return StartAgent() && Request(30, 100000) == "0" && Request(31, 1) == "0";
}

std::string Scenario::Request(int code, long value) {
  harness::Lines d = Drive({"request", x_class, std::to_string(code), std::to_string(value)});
  // A failed driver run yields "", the same as an unanswered request.
  return d.exit_code == 0 ? d.Get("result") : "";
}

bool Scenario::WaitTrace(const std::string& part, int count, int seconds) {
  return Eventually([&] { return CountOf(Trace(), part) >= count; }, seconds);
}

void Scenario::CloseAgent() {
  // Nothing to close when no X_ window shows up within one second.
  if (Drive({"--timeout", "1", "wait-window", x_class}, 30).exit_code != 0) return;
  harness::SelfDeleteLock lock;
  // The first close request is refused (it stops a transfer), the second closes.
  Drive({"send", x_class, "16", "0", "0", "send", x_class, "16", "0", "0", "wait-gone-window", x_class});
  // The copy deletes itself, so its file vanishing marks the end of the close.
  Eventually([&] { return !harness::FileExists(x_file); }, 30);
}

harness::Lines Scenario::Box(const std::string& caption, const std::string& contains,
                             const std::string& button, int timeout_s) {
  std::vector<std::string> c = {"--timeout", std::to_string(timeout_s), "--title", caption,
                                "--contains", contains, "wait-box", "read"};
  if (!button.empty()) {
    // With a button, the driver clicks it and waits for the box to go. Without one, the box is
    // only read.
    c.insert(c.end(), {"click", button, "wait-gone"});
  }
  // The run gets 60 seconds beyond the box wait so the driver's own timeout fires first.
  return Drive(c, timeout_s + 60);
}

}  // namespace cycle_e2e
