// Runs Windows programs under the tests' private Wine environment (prefix and
// Xvfb display made by tests/harness/wine_env.sh start).
#pragma once
#include <string>
#include <vector>
#include <sys/types.h>

namespace harness {

struct ProgramResult {
  int exit_code = -1;      // the Windows exit code, low 8 bits (as Wine hands it on)
  bool timed_out = false;  // killed after the time limit
  std::string output;      // stdout and stderr together
};

// A Windows program started under Wine; stops it (and waits) when destroyed.
class WineProcess {
 public:
  WineProcess() = default;
  WineProcess(const WineProcess&) = delete;
  WineProcess& operator=(const WineProcess&) = delete;
  ~WineProcess();

  // Starts exe with args; cwd empty = the exe's folder. Limit in seconds.
  bool Start(const std::string& exe, const std::vector<std::string>& args,
             int timeout_s = 120, const std::string& cwd = "");
  // Waits for the end (at most the limit given to Start) and collects output.
  ProgramResult Wait();
  bool Running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  bool waited_ = false;
  ProgramResult result_;
};

// Starts, waits and returns in one call.
ProgramResult RunWindowsProgram(const std::string& exe,
                                const std::vector<std::string>& args,
                                int timeout_s = 120, const std::string& cwd = "");

// The Windows form of a Linux path under Wine's Z: drive ("Z:\tmp\x").
std::string WinPath(const std::string& unix_path);

// Windows programs built by the cross build, and the native tools.
std::string WinBin(const std::string& name);     // e.g. WinBin("stub.exe")
std::string NativeBin(const std::string& name);  // e.g. NativeBin("tools/pack/pack")

// A fresh, empty folder for one test, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
 private:
  std::string path_;
};

// Held while a test lets a program delete itself: the self-deletion script
// has one fixed name in the shared temporary folder, so two at once would
// overwrite each other's script. A lock file in the Wine state folder,
// released by the destructor.
class SelfDeleteLock {
 public:
  SelfDeleteLock();
  ~SelfDeleteLock();
  SelfDeleteLock(const SelfDeleteLock&) = delete;
  SelfDeleteLock& operator=(const SelfDeleteLock&) = delete;
 private:
  int fd_;
};

bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // empty when missing
bool FileExists(const std::string& path);
// Names in a folder, without "." and ".."; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);
// The Linux path of a C: path a Windows program reported ("C:\\x\\y" ->
// <prefix>/drive_c/x/y); empty for any other drive.
std::string LinuxPathOfDriveC(const std::string& win);
// The user's temporary folder inside the prefix (GetTempPath under Wine);
// empty before the prefix has one.
std::string WineTempRoot();

}  // namespace harness
