/*
 * Decides which stub path to use from a fixed order of candidates relative to the running program,
 * and finds that program's own path on Windows or Linux. FolderOf does the path splitting that
 * both the candidate paths and the callers rely on.
 */
#include "stub_locate.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#endif

namespace packstub {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // A slash at position 0 keeps the root, so "/pack" gives "/" rather than an empty folder.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

StubChoice ChooseStub(const std::string& explicit_path, const std::string& self_path,
                      const std::string& build_self, const std::string& build_stub,
                      const std::function<bool(const std::string&)>& exists) {
  if (!explicit_path.empty()) return {explicit_path, "--stub"};
  if (!self_path.empty()) {
    const std::string dir = FolderOf(self_path);
    // The parent of pack's folder: "/opt/x/bin/pack" gives "/opt/x/share/setupstub/stub.exe".
    const std::string installed = FolderOf(dir) + "/share/setupstub/stub.exe";
    if (exists(installed)) return {installed, "installed with pack"};
    const std::string beside = dir + "/stub.exe";
    if (exists(beside)) return {beside, "beside pack"};
    // Only the tree pack was built in: a copy of pack elsewhere must not
    // quietly take a stub from a developer's build folder.
    if (!build_self.empty() && self_path == build_self && exists(build_stub))
      return {build_stub, "build tree"};
  }
  // Both fields empty: no stub found.
  return {};
}

std::string SelfPath() {
#ifdef _WIN32
  char buf[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // n equal to the buffer size means the name was cut off, so it is treated as unknown.
  if (n == 0 || n >= sizeof buf) return std::string();
  std::string path(buf, n);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
#else
  char buf[PATH_MAX];
  // Resolving /proc/self/exe gives the absolute path with links followed, which the build_self
  // comparison needs.
  if (!realpath("/proc/self/exe", buf)) return std::string();
  return buf;
#endif
}

}  // namespace packstub
