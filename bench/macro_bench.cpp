// Expansion time of long texts against a plain scan of the same text, at
// growing sizes: the ratio stays flat when the expansion is linear.
// Built and run by bench/macro_bench.sh.
#include <chrono>
#include <cstdio>
#include <string>

#include "env/macros.h"

namespace {

class Machine : public env::MachineValues {
 public:
  std::string FolderPath(int) override { return "C:\\Users\\u\\Documents"; }
  std::string SpecialFolder(int) override { return "C:\\Users\\u\\Desktop"; }
  bool DirectoryExists(const std::string&) override { return true; }
  std::string WindowsFolder() override { return "C:\\WINDOWS"; }
  std::string RegisteredOwner() override { return "Owner"; }
  files::LeadBytePredicate LeadByteTest() override { return nullptr; }
  std::string LoggedUserName() override { return "user"; }
  std::string RegisteredOrganization() override { return "Org"; }
  std::string ComputerName() override { return "PC"; }
  std::string UserDomain() override { return "DOM"; }
  std::string SystemFolder() override { return "C:\\WINDOWS\\system32"; }
  std::string TempFolder() override { return "C:\\Temp"; }
  std::string OwnExePath() override { return "C:\\A\\a.exe"; }
  std::string OriginExePath() override { return "D:\\s.exe"; }
  std::string RegistryValue(const std::string&, const std::string&) override { return "C:\\R"; }
  env::DateParts Now() override { return env::DateParts(); }
  std::string FullPath(const std::string& p) override { return p; }
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Every name the expansion looks for, searched with std::string::find: the
// least any expansion has to do.
size_t PlainScan(const std::string& text) {
  static const char* const kNames[] = {"<Date=", "<LoggedUserName>", "<InstallDir>", "<WinDir>",
                                       "<UserDir>", "<AbsoluteDir>", "<TempDir>", "<FontDir>"};
  size_t hits = 0;
  for (int round = 0; round < 9; ++round)  // about as many passes as the expansion makes
    for (const char* n : kNames)
      for (size_t p = text.find(n); p != std::string::npos; p = text.find(n, p + 1)) ++hits;
  return hits;
}

}  // namespace

int main() {
  Machine m;
  env::SetMacroFolders("C:\\Program Files\\Prod", "C:\\Common", "C:\\Aux");
  const char* const kPieces[] = {"<InstallDir>bin\\a.exe|", "<WinDir>\\\\x|", "<Dummy>|",
                                 "<UserDir>..\\y|", "<AbsoluteDir>z|", "<<<<|"};
  // Warm-up: first-touch page faults would otherwise land on the first row.
  PlainScan(std::string(1 << 20, '<'));
  env::ExpandMacros(m, std::string(1 << 20, '<'), "\\", true, true);
  std::printf("%10s %12s %12s %8s\n", "bytes", "expand s", "plain s", "ratio");
  for (size_t pieces = 2000; pieces <= 64000; pieces *= 2) {
    std::string text = "|";
    for (size_t i = 0; i < pieces; ++i) text += kPieces[i % 6];
    // Best of three of each, as the machine may be busy.
    double expand = 1e9, plain = 1e9;
    std::string out;
    size_t hits = 0;
    for (int round = 0; round < 3; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      out = env::ExpandMacros(m, text, "\\", true, true);
      auto t1 = std::chrono::steady_clock::now();
      hits = PlainScan(text);
      auto t2 = std::chrono::steady_clock::now();
      if (Seconds(t1 - t0) < expand) expand = Seconds(t1 - t0);
      if (Seconds(t2 - t1) < plain) plain = Seconds(t2 - t1);
    }
    // "?" marks a run that expanded nothing (it would measure nothing).
    std::printf("%10zu %12.4f %12.4f %8.2f%s\n", text.size(), expand, plain, expand / plain,
                out.size() > text.size() && hits ? "" : " ?");
  }
  return 0;
}
