#include "harness/url_handler.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness/wine.h"

namespace harness {

namespace {

const char* const kSchemes[] = {"http", "https"};
constexpr int kRegSeconds = 60;
// What Wine's own prefix has, for a prefix whose original was never saved.
const char kWineBrowser[] = "\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"";

// Where Windows looks first for a user's handler; Wine 8's shell does not
// look there, only in the machine-wide classes, so both are written.
std::string UserKey(const std::string& scheme) {
  return "HKEY_CURRENT_USER\\Software\\Classes\\" + scheme;
}
std::string MachineCommandKey(const std::string& scheme) {
  return "HKEY_LOCAL_MACHINE\\Software\\Classes\\" + scheme + "\\shell\\open\\command";
}

std::string LogPathFile() { return WinBin("urlcatcher.logpath"); }
// The machine-wide command as it was before the first registration. Not
// replaced by a command that is already the catcher's, so a test that died
// registered does not make the catcher the "original".
std::string SavedCommandFile(const std::string& scheme) {
  return std::string(WINE_STATE_DIR) + "/url_handler_" + scheme + ".saved";
}
std::string RegFile() { return std::string(WINE_STATE_DIR) + "/url_handler.reg"; }

// Runs Wine's reg.exe in the tests' prefix.
ProgramResult Reg(const std::vector<std::string>& args) {
  return RunWindowsProgram("reg", args, kRegSeconds);
}

// A string value as a registry file writes it.
std::string RegString(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes all changes in one go: one Wine start instead of one per value.
bool Import(const std::string& body, std::string* why) {
  if (!WriteFile(RegFile(), "Windows Registry Editor Version 5.00\r\n\r\n" + body)) {
    if (why) *why = "cannot write " + RegFile();
    return false;
  }
  const ProgramResult r = Reg({"import", WinPath(RegFile())});
  if (r.exit_code == 0) return true;
  if (why) *why = "reg import failed (" + std::to_string(r.exit_code) + "): " + r.output + "\n" +
                  ReadFile(RegFile());
  return false;
}

// The default value of a key, or empty.
std::string RegDefault(const std::string& key) {
  const ProgramResult r = Reg({"query", key, "/ve"});
  if (r.exit_code != 0) return "";
  const size_t type = r.output.find("REG_SZ");
  if (type == std::string::npos) return "";
  size_t at = type + 6;
  while (at < r.output.size() && r.output[at] == ' ') ++at;
  const size_t end = r.output.find_first_of("\r\n", at);
  return r.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

bool RegisterUrlHandler(const std::string& log_path, std::string* why) {
  const std::string catcher = WinBin("urlcatcher.exe");
  if (!FileExists(catcher)) {
    if (why) *why = catcher + " is missing";
    return false;
  }
  if (!WriteFile(LogPathFile(), WinPath(log_path) + "\r\n")) {
    if (why) *why = "cannot write " + LogPathFile();
    return false;
  }
  const std::string command = RegString("\"" + WinPath(catcher) + "\" \"%1\"");
  std::string body;
  for (const char* scheme : kSchemes) {
    const std::string before = RegDefault(MachineCommandKey(scheme));
    if (!before.empty() && before.find("urlcatcher.exe") == std::string::npos)
      WriteFile(SavedCommandFile(scheme), before);
    body += "[" + UserKey(scheme) + "]\r\n@=" + RegString("URL:" + std::string(scheme)) +
            "\r\n\"URL Protocol\"=\"\"\r\n\r\n";
    body += "[" + UserKey(scheme) + "\\shell\\open\\command]\r\n@=" + command + "\r\n\r\n";
    body += "[" + MachineCommandKey(scheme) + "]\r\n@=" + command + "\r\n\r\n";
  }
  return Import(body, why);
}

bool UnregisterUrlHandler() {
  std::string body;
  for (const char* scheme : kSchemes) {
    std::string saved = ReadFile(SavedCommandFile(scheme));
    if (saved.empty()) saved = kWineBrowser;
    body += "[-" + UserKey(scheme) + "]\r\n\r\n";
    body += "[" + MachineCommandKey(scheme) + "]\r\n@=" + RegString(saved) + "\r\n\r\n";
  }
  bool ok = Import(body, nullptr);
  // The catcher's command gone is what counts.
  if (RegDefault(MachineCommandKey("http")).find("urlcatcher.exe") != std::string::npos) ok = false;
  unlink(LogPathFile().c_str());
  return ok;
}

std::vector<std::string> CaughtUrls(const std::string& log_path) {
  std::vector<std::string> urls;
  const std::string log = ReadFile(log_path);
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    std::string line = log.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Past the program path: quoted, or up to the first blank.
    size_t at = 0;
    if (!line.empty() && line[0] == '"') {
      at = line.find('"', 1);
      at = at == std::string::npos ? line.size() : at + 1;
    } else {
      at = line.find(' ');
      if (at == std::string::npos) at = line.size();
    }
    while (at < line.size() && line[at] == ' ') ++at;
    std::string arg = line.substr(at);
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') arg = arg.substr(1, arg.size() - 2);
    urls.push_back(arg);
  }
  return urls;
}

std::vector<std::string> WaitForCaughtUrls(const std::string& log_path, size_t count,
                                           int timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  for (;;) {
    std::vector<std::string> urls = CaughtUrls(log_path);
    if (urls.size() >= count || std::chrono::steady_clock::now() >= deadline) return urls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace harness
