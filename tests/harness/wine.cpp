/*
 * Runs Windows programs through the wine_env.sh helper in a forked child whose stdout and stderr
 * share one pipe, and collects the exit code, the timeout flag and the output into a
 * ProgramResult. A WineProcess must be started before Running or Wait mean anything. Running and
 * Wait share waited_ and result_, so whichever reaps the child first records the result and the
 * other reuses it. Around this sit file helpers, conversions between Linux paths and Wine's Z: and
 * C: drives, per-test temporary folders, and a flock-based lock that lets one self-deleting
 * program run at a time.
 */
#include "harness/wine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace harness {
namespace fs = std::filesystem;

// The negative pid kills the whole process group the child made with setpgid, so Wine's children
// die too; Wait then drains the pipe and reaps.
WineProcess::~WineProcess() {
  if (pid_ > 0 && !waited_) {
    kill(-pid_, SIGKILL);
    Wait();
  }
}

bool WineProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                        int timeout_s, const std::string& cwd) {
  // The write end becomes the child's stdout and stderr; the parent keeps only the read end.
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::string dir = cwd.empty() ? fs::path(exe).parent_path().string() : cwd;
  std::string secs = std::to_string(timeout_s);
  // The helper gets the state folder, the limit as text and the exe, followed unchanged by the
  // program's own arguments.
  std::vector<std::string> argv_s = {SOURCE_DIR "/tests/harness/wine_env.sh", "run",
                                     WINE_STATE_DIR, secs, exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    setpgid(0, 0);  // own group, so a timeout kill takes wine's children too
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    // Exit 126 for a working folder that cannot be entered and 127 for a failed exec both reach
    // the caller as ordinary exit codes.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its copy of the write end, or the read end would never see end of file.
  close(fds[1]);
  out_fd_ = fds[0];
  waited_ = false;
  return true;
}

bool WineProcess::Running() {
  // False before Start and after the child has been reaped.
  if (pid_ <= 0 || waited_) return false;
  int status = 0;
  // With WNOHANG a return of 0 means the child is still running.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // Ended: record it for Wait().
  waited_ = true;
  // A child ended by a signal reports -1.
  result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result_.timed_out = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
  return false;
}

ProgramResult WineProcess::Wait() {
  if (out_fd_ >= 0) {
    // Wine's helper processes (services, the desktop) started by this program
    // inherit the pipe and may outlive it: read until end of file, or until
    // the program has ended and the pipe has been quiet for a moment.
    char buf[4096];
    bool ended = false;
    for (;;) {
      pollfd p = {out_fd_, POLLIN, 0};
      // A 100 ms timeout: r == 0 means the pipe was quiet for that long.
      const int r = poll(&p, 1, 100);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r > 0) {
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n > 0) {
          output_.append(buf, n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // end of file or error
      }
      // The first quiet poll after the program has ended stops reading, so output from lingering
      // helpers is kept for at most one more quiet 100 ms.
      if (ended) break;
      ended = !Running();  // records the result when it has ended
    }
    close(out_fd_);
    out_fd_ = -1;
  }
  // Reached when end of file came before the child ended, or with no pipe at all; the blocking
  // wait retries on EINTR.
  if (pid_ > 0 && !waited_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    waited_ = true;
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // timeout(1) says 124 on expiry, 137 when it had to kill.
    result_.timed_out = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
  }
  result_.output = output_;
  return result_;
}

ProgramResult RunWindowsProgram(const std::string& exe, const std::vector<std::string>& args,
                                int timeout_s, const std::string& cwd) {
  WineProcess p;
  // A failed start returns the defaults: exit_code -1, not timed out, no output.
  if (!p.Start(exe, args, timeout_s, cwd)) return {};
  return p.Wait();
}

std::string WinPath(const std::string& unix_path) {
  // Relative paths are resolved against the current folder and "." or ".." are removed:
  // "/tmp/a/../x" becomes "Z:\tmp\x".
  std::string abs = fs::absolute(unix_path).lexically_normal().string();
  std::string out = "Z:";
  for (char c : abs) out += (c == '/') ? '\\' : c;
  return out;
}

std::string WinBin(const std::string& name) { return std::string(WIN_BIN_DIR) + "/" + name; }
std::string NativeBin(const std::string& name) { return std::string(NATIVE_BIN_DIR) + "/" + name; }

TempDir::TempDir() {
  std::string base = std::string(NATIVE_BIN_DIR) + "/test-tmp";
  fs::create_directories(base);
  std::string tmpl = base + "/t-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp replaces the six X's with a unique suffix and creates the folder.
  char* p = mkdtemp(buf.data());
  path_ = p ? p : base;
}

TempDir::~TempDir() {
  // Any value of KEEP_TEST_FILES keeps the folder; ec stops removal errors from throwing.
  if (getenv("KEEP_TEST_FILES")) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // False when the file could not be opened or the write failed.
  return static_cast<bool>(f);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  // A missing file inserts nothing, so the result is empty.
  ss << f.rdbuf();
  return ss.str();
}

// Not inherited: Wine's helper processes outlive the test and would keep it.
SelfDeleteLock::SelfDeleteLock()
    : fd_(open(WINE_STATE_DIR "/selfdelete.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
  // Blocks until another holder's destructor closes its descriptor; when open failed, no lock is
  // taken.
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

namespace {

// A self-deletion script still in a temporary folder of the Wine prefix.
bool SelfDeleteScriptPending() {
  // With ec, a missing folder iterates as empty instead of throwing.
  std::error_code ec;
  const std::filesystem::path users = std::string(WINE_STATE_DIR) + "/prefix/drive_c/users";
  for (const auto& user : std::filesystem::directory_iterator(users, ec)) {
    for (const char* sub : {"Temp", "AppData/Local/Temp"}) {
      for (const auto& f : std::filesystem::directory_iterator(user.path() / sub, ec)) {
        const std::string name = f.path().filename().string();
        // More than 12 characters means at least one character between the 8-character prefix and
        // the 4-character ".BAT".
        if (name.rfind("_DEL_ME_", 0) == 0 && name.size() > 12 &&
            name.compare(name.size() - 4, 4, ".BAT") == 0)
          return true;
      }
    }
  }
  return false;
}

}  // namespace

// The next test's script must not replace one that is still running: wait
// (bounded) until the script has deleted itself.
SelfDeleteLock::~SelfDeleteLock() {
  // 300 rounds of 100 ms bound the wait to about 30 seconds, plus the scan time.
  for (int i = 0; i < 300 && SelfDeleteScriptPending(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Closing the descriptor releases the flock for the next test's constructor.
  if (fd_ >= 0) close(fd_);
}

bool FileExists(const std::string& path) {
  struct stat st;
  // Any stat failure, permission included, counts as missing.
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // Names come in readdir's order, unsorted.
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

std::string LinuxPathOfDriveC(const std::string& win) {
  // Only "C:\" or "c:\" is accepted; "D:\x" returns empty.
  if (win.size() < 3 || (win.compare(0, 3, "C:\\") != 0 && win.compare(0, 3, "c:\\") != 0))
    return "";
  std::string out = std::string(WINE_STATE_DIR) + "/prefix/drive_c/";
  for (char c : win.substr(3)) out += c == '\\' ? '/' : c;
  return out;
}

std::string WineTempRoot() {
  const std::string users = std::string(WINE_STATE_DIR) + "/prefix/drive_c/users";
  std::string found;
  for (const std::string& name : FolderEntries(users)) {
    // When several users have a Temp folder, the last one listed wins.
    if (name == "Public") continue;
    if (FileExists(users + "/" + name + "/Temp")) found = users + "/" + name + "/Temp";
  }
  return found;
}

}  // namespace harness
