#include "agent/process_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "agent/process.h"
#include "agent/process_viewer_win.h"
#include "sys/files_win.h"
#include "sys/temp_tree_wintest.h"
#include "sys/win64_win.h"
#include "sys/win_handle.h"

namespace {

using wintest::Built;
using wintest::Within;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct MainWindowOf {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindStandInMain(HWND h, LPARAM lp) {
  MainWindowOf& m = *reinterpret_cast<MainWindowOf*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  char cls[64] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (pid == m.pid && std::string(cls) == "ProductStandInMain") {
    m.found = h;
    return FALSE;
  }
  return TRUE;
}

// The product stand-in, copied under a name of its own into a folder of its
// own, so that no other test's processes can match it.
class StandIn {
 public:
  explicit StandIn(const wintest::TempTree& dir, const std::string& args = "",
                   const std::string& name = "")
      : name_(name.empty() ? wintest::Unique("prod_") + ".exe" : name),
        path_(dir / name_),
        log_(dir / (name_ + ".log")) {
    copied_ = CopyFileA(Built("productstandin.exe").c_str(), path_.c_str(), FALSE) != FALSE;
    std::string cmd = "\"" + path_ + "\" /log=" + log_ + " " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (copied_ && CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &si, &pi)) {
      process_.reset(pi.hProcess);
      KernelHandle thread(pi.hThread);
      pid_ = pi.dwProcessId;
    }
  }
  ~StandIn() {
    if (Running()) TerminateProcess(process_.get(), 99);
    if (process_) WaitForSingleObject(process_.get(), 10000);
  }
  bool started() const { return process_.valid(); }
  bool Running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
  }
  // Its main window once it exists (within the deadline), else null.
  HWND WaitMainWindow() const {
    MainWindowOf m{pid_, nullptr};
    Within(20000, [&] {
      EnumWindows(FindStandInMain, reinterpret_cast<LPARAM>(&m));
      return m.found != nullptr && IsWindowVisible(m.found);
    });
    return m.found;
  }
  // Exit code once it has ended (within the deadline); -1 while running.
  long WaitExit(DWORD ms) const {
    if (WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<long>(code);
  }
  std::string Log() const { return files::LoadFile(log_); }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  DWORD pid() const { return pid_; }

 private:
  std::string name_, path_, log_;
  bool copied_ = false;
  KernelHandle process_;
  DWORD pid_ = 0;
};

TEST(ProcessWin, IsProcessRunningByFileNameAndByFullPath) {
  wintest::TempTree dir("proc_run");
  StandIn prod(dir);
  ASSERT_TRUE(prod.started()) << prod.path();
  ASSERT_NE(prod.WaitMainWindow(), nullptr);
  const std::string elsewhere = "C:\\Program Files\\Prod\\" + prod.name();
  EXPECT_TRUE(process::IsProcessRunning(prod.path()));
  EXPECT_TRUE(process::IsProcessRunning("  \"" + prod.path() + "\" "));
  EXPECT_TRUE(process::IsProcessRunning(elsewhere)) << "by file name on the NT family";
  EXPECT_EQ(process::FindPidInList(elsewhere, false), prod.pid());
  EXPECT_EQ(process::FindPidInList(prod.path(), true), prod.pid());
  EXPECT_EQ(process::FindPidInList(elsewhere, true), 0u) << "full paths only";
  // The finders by snapshot compare the running file's name with the whole
  // wanted path: a bare file name finds it anywhere, a path elsewhere not.
  EXPECT_EQ(process::FindPidPsapi(prod.path(), true), prod.pid());
  EXPECT_EQ(process::FindPidPsapi(prod.name(), false), prod.pid());
  EXPECT_EQ(process::FindPidPsapi(prod.name(), true), 0u);
  EXPECT_EQ(process::FindPidPsapi(elsewhere, false), 0u);
  EXPECT_EQ(process::FindPidToolhelp(prod.name(), false), prod.pid());
  EXPECT_EQ(process::FindPidToolhelp(elsewhere, false), 0u);
  EXPECT_FALSE(process::IsProcessRunning(""));
  EXPECT_FALSE(process::IsProcessRunning("   "));
  EXPECT_FALSE(process::IsProcessRunning("*X*"));
  EXPECT_FALSE(process::IsProcessRunning(dir / "other.exe"));
  const std::string names = process::ProcessNameList(false);
  EXPECT_TRUE(Contains(names, "|" + prod.name() + "=" + std::to_string(prod.pid()) + "|"))
      << names;
  const std::string paths = process::ProcessNameList(true);
  EXPECT_TRUE(Contains(paths, "|" + prod.path() + "=" + std::to_string(prod.pid()) + "|"))
      << paths;

  ASSERT_TRUE(process::TerminateByPath(prod.path(), true));
  EXPECT_EQ(prod.WaitExit(20000), 0);
  EXPECT_FALSE(process::IsProcessRunning(prod.path()));
}

TEST(ProcessWin, ListProcessWindowsSeesTheThreeWindows) {
  wintest::TempTree dir("proc_list");
  StandIn prod(dir);
  ASSERT_NE(prod.WaitMainWindow(), nullptr);
  const process::TProcessData all = process::ListProcessWindows(1, "*", -1);
  int mine = 0, visible = 0, titled = 0;
  for (const process::WindowRecord& r : all.records()) {
    // The system may give the process windows of its own (an IME window).
    if (r.pid != prod.pid() || r.window_class.compare(0, 14, "ProductStandIn") != 0) continue;
    ++mine;
    EXPECT_TRUE(process::NamesMatch(r.name, prod.name())) << r.name;
    if (r.visible) ++visible;
    if (!r.title.empty()) ++titled;
  }
  EXPECT_EQ(mine, 3);
  EXPECT_EQ(visible, 1);
  EXPECT_EQ(titled, 1);
  // Stopping at the target: it is the last program recorded.
  const process::TProcessData upto = process::ListProcessWindows(0, prod.name(), -1);
  ASSERT_FALSE(upto.records().empty());
  EXPECT_EQ(upto.records().back().pid, prod.pid());
}

TEST(ProcessWin, FindMainWindowPicksTheVisibleTitledWindow) {
  wintest::TempTree dir("proc_main");
  StandIn prod(dir, "/title=Stand-In Main");
  const HWND main = prod.WaitMainWindow();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(process::FindMainWindow(prod.path(), true), main);
  EXPECT_EQ(process::FindMainWindow("\"" + prod.path() + "\"", false), main);
  EXPECT_EQ(process::FindMainWindow(dir / "missing.exe", false), nullptr);
  EXPECT_EQ(process::FindMainWindow("", false), nullptr);
}

TEST(ProcessWin, CloseByWmCloseDeliversFifteenAnd255) {
  wintest::TempTree dir("proc_close");
  StandIn prod(dir);
  ASSERT_NE(prod.WaitMainWindow(), nullptr);
  EXPECT_TRUE(process::CloseByWmClose(prod.path(), true, 0));
  EXPECT_EQ(prod.WaitExit(20000), 11) << prod.Log();
  EXPECT_TRUE(Contains(prod.Log(), "WM_CLOSE wParam=15 lParam=255")) << prod.Log();
}

TEST(ProcessWin, CloseByWmQuitDeliversFifteenAnd255) {
  wintest::TempTree dir("proc_quit");
  StandIn prod(dir);
  ASSERT_NE(prod.WaitMainWindow(), nullptr);
  EXPECT_TRUE(process::CloseByWmQuit(prod.path(), true));
  EXPECT_EQ(prod.WaitExit(20000), 12) << prod.Log();
  EXPECT_TRUE(Contains(prod.Log(), "WM_QUIT wParam=15 lParam=255")) << prod.Log();
  EXPECT_FALSE(Contains(prod.Log(), "WM_CLOSE")) << prod.Log();
}

TEST(ProcessWin, WaitProcessEndGivesUpWhenTheProductIgnoresClose) {
  wintest::TempTree dir("proc_wait");
  StandIn prod(dir, "/ignoreclose");
  ASSERT_NE(prod.WaitMainWindow(), nullptr);
  const DWORD limit = 1500;
  const DWORD start = GetTickCount();
  EXPECT_TRUE(process::CloseByWmClose(prod.path(), true, limit));
  const DWORD took = GetTickCount() - start;
  EXPECT_TRUE(prod.Running());
  EXPECT_TRUE(Within(10000, [&] { return Contains(prod.Log(), "WM_CLOSE wParam=15"); }))
      << prod.Log();
  // It waits its whole limit while the product runs. The upper bound (limit
  // plus one step and one poll) is the loop's rule, checked natively; here
  // it only must not hang.
  EXPECT_GE(took, limit);
  EXPECT_LT(took, limit + 15000u);
}

TEST(ProcessWin, WaitProcessEndReturnsWhenTheProductEnds) {
  wintest::TempTree dir("proc_ends");
  StandIn prod(dir);
  ASSERT_NE(prod.WaitMainWindow(), nullptr);
  ASSERT_TRUE(process::PostProcessMessage(prod.path(), true, WM_CLOSE, 0, 0));
  // A generous limit: the wait ends with the product, not with the limit.
  const DWORD start = GetTickCount();
  process::WaitProcessEnd(prod.path(), 60000);
  EXPECT_LT(GetTickCount() - start, 60000u);
  EXPECT_EQ(prod.WaitExit(20000), 11);
}

TEST(ProcessWin, PostToAProcessWithoutWindowsPostsNothing) {
  wintest::TempTree dir("proc_nowin");
  StandIn prod(dir, "/nowindow");
  ASSERT_TRUE(prod.started());
  ASSERT_TRUE(Within(20000, [&] { return Contains(prod.Log(), "ready"); }));
  // It runs, but the NT family's window-based list does not show it.
  EXPECT_EQ(process::FindPidPsapi(prod.path(), true), prod.pid());
  EXPECT_FALSE(process::IsProcessRunning(prod.path()));
  EXPECT_EQ(process::FindMainWindow(prod.path(), true), nullptr);
  EXPECT_FALSE(process::PostProcessMessage(prod.path(), true, WM_CLOSE, 15, 255));
  EXPECT_FALSE(process::CloseByWmQuit(prod.path(), true));
  EXPECT_TRUE(prod.Running());
}

TEST(ProcessWin, TerminateByPathEndsOnlyWhatMatches) {
  wintest::TempTree dir("proc_term");
  wintest::TempTree other("proc_term_other");
  StandIn prod(dir);
  ASSERT_NE(prod.WaitMainWindow(), nullptr);
  // Paths that must not end it.
  const std::string misses[] = {"", "   ", "\"\"", "*X*", "*XX*", "*",
                                other / prod.name(),                // same name, other folder
                                dir / "other.exe"};
  for (const std::string& p : misses) {
    EXPECT_FALSE(process::TerminateByPath(p, true)) << p;
    EXPECT_TRUE(prod.Running()) << p;
  }
  // Never the caller itself, whatever the path says. The finder lists
  // processes by their windows: with one of its own, this process is found,
  // so the refusal comes from the self-protection and not from the search.
  {
    WindowHandle own(CreateWindowExA(0, "STATIC", "process_wintest self", WS_OVERLAPPED, 0, 0,
                                     10, 10, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr));
    ASSERT_TRUE(own);
    ASSERT_TRUE(process::IsProcessRunning(files::OwnPath(false)))
        << "the finder does not see this process: the next checks would test nothing";
    EXPECT_FALSE(process::TerminateByPath(files::OwnPath(false), true));
    EXPECT_FALSE(process::TerminateByPath(files::OwnPath(false), false));
  }
  // Nor a program of the system (the desktop's explorer.exe owns windows).
  if (process::IsProcessRunning("explorer.exe")) {
    EXPECT_FALSE(process::TerminateByPath("explorer.exe", false));
    EXPECT_TRUE(process::IsProcessRunning("explorer.exe"));
  }
  EXPECT_TRUE(process::TerminateByPath("  \"" + prod.path() + "\"  ", true));
  EXPECT_EQ(prod.WaitExit(20000), 0);
  EXPECT_FALSE(process::TerminateByPath(prod.path(), true)) << "already gone";
}

// Under Wine tasklist.exe prints nothing, so the tasklist finder runs here
// on a recorded listing replayed by the pipe child.
TEST(ProcessWin, TasklistFinderReadsARecordedListing) {
  const std::string csv =
      "\r\n\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n"
      "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
      "\"Acme, Inc.exe\",\"77\",\"Console\",\"1\",\"9,000 K\"\r\n"
      "\"prod.exe\",\"2412\",\"Console\",\"1\",\"12,004 K\"\r\n";
  std::string hex;
  for (unsigned char c : csv) {
    const char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  const std::string child = Built("sys_pipe_child.exe");
  EXPECT_EQ(process::FindPidTasklistFrom(child, "raw " + hex, "C:\\P F\\prod.exe"), 2412u);
  EXPECT_EQ(process::FindPidTasklistFrom(child, "raw " + hex, "Acme, Inc.exe"), 77u);
  EXPECT_EQ(process::FindPidTasklistFrom(child, "raw " + hex, "other.exe"), 0u);
  EXPECT_EQ(process::FindPidTasklistFrom(child, "raw " + hex, ""), 0u);
  // A listing program that cannot be started: no output, no match.
  EXPECT_EQ(process::FindPidTasklistFrom("Z:\\no\\such\\tasklist.exe", "/FO csv", "prod.exe"),
            0u);
}

}  // namespace
