// The running agent's cycle host where Windows decides the outcome: a
// program in a folder with a blank started by the restart command lines,
// and the product found and stopped through the expanded path.
#include "agent/au_cycle_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "agent/au_cycle.h"
#include "agent/process_win.h"
#include "sys/files_win.h"
#include "sys/temp_tree_wintest.h"

namespace {

using wintest::Built;
using wintest::Within;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A folder with a blank in its name, and beside it the program the system
// would start first for an unquoted path into that folder ("<root>\cyc.exe"):
// a program that starts and ends without a trace.
class BlankFolder {
 public:
  BlankFolder() : root_("au_cycle_"), folder_(root_ / "cyc test") {
    CreateDirectoryA(folder_.c_str(), nullptr);
    decoy_ok_ = CopyFileA(Built("sys_pipe_child.exe").c_str(), (root_ / "cyc.exe").c_str(),
                          FALSE) != FALSE;
  }
  // A copy of the product stand-in in the blank folder, named uniquely.
  std::string StandIn() const {
    const std::string path = folder_ + "\\" + wintest::Unique("standin_") + ".exe";
    return CopyFileA(Built("productstandin.exe").c_str(), path.c_str(), FALSE) ? path : "";
  }
  std::string Log(const std::string& name) const { return root_ / name; }
  const std::string& folder() const { return folder_; }
  bool decoy_ok() const { return decoy_ok_; }

 private:
  wintest::TempTree root_;
  std::string folder_;
  bool decoy_ok_ = false;
};

// Ends the stand-in whatever the test did.
struct EndStandIn {
  std::string path;
  ~EndStandIn() {
    if (path.empty()) return;
    process::TerminateByPath(path, true);
    Within(10000, [&] { return !process::IsProcessRunning(path); });
  }
};

TEST(CycleWin, AgentRestartStartsTheProgramInAFolderWithABlank) {
  BlankFolder dir;
  ASSERT_TRUE(dir.decoy_ok());
  const std::string standin = dir.StandIn();
  ASSERT_FALSE(standin.empty());
  EndStandIn end{standin};
  const std::string log = dir.Log("restart.log");
  const std::string name = standin.substr(dir.folder().size() + 1);
  // The stand-in ignores the agent's switches; the log switch rides behind
  // the override list so that it can say it started.
  const std::string command =
      au::AgentRestartCommand(dir.folder() + "\\", name, "|255|1| /life=60000 /log=" + log);
  ASSERT_EQ(command.compare(0, standin.size() + 2, "\"" + standin + "\""), 0) << command;

  au::WinCycleHost host;
  ASSERT_TRUE(host.StartProgram(command, au::kShowHidden)) << command;
  EXPECT_TRUE(Within(20000, [&] { return Contains(files::LoadFile(log), "ready pid="); }))
      << command << "\nlog: " << files::LoadFile(log);
}

TEST(CycleWin, ProductFoundByItsExpandedPathStoppedAndStartedAgain) {
  BlankFolder dir;
  ASSERT_TRUE(dir.decoy_ok());
  const std::string standin = dir.StandIn();
  ASSERT_FALSE(standin.empty());
  EndStandIn end{standin};
  const std::string name = standin.substr(dir.folder().size() + 1);

  au::WinCycleHost host;
  host.SetMacroFolders(dir.folder(), "", "");
  const std::string running = host.ExpandPath("<InstallDir>" + name);
  ASSERT_EQ(running, standin);

  // Started as the cycle restarts the product: the path alone, quoted.
  const std::string log = dir.Log("product.log");
  ASSERT_TRUE(host.StartProgram(au::ProductStartCommand(running) + " /life=60000 /log=" + log,
                                au::kShowNormal));
  ASSERT_TRUE(Within(20000, [&] { return Contains(files::LoadFile(log), "ready pid="); }))
      << files::LoadFile(log);
  ASSERT_TRUE(Within(20000, [&] { return host.IsProcessRunning(running); }));

  host.CloseByWmClose(running);
  EXPECT_TRUE(Within(20000, [&] { return !host.IsProcessRunning(running); }));
  EXPECT_TRUE(Contains(files::LoadFile(log), "WM_CLOSE wParam=15 lParam=255"))
      << files::LoadFile(log);
  EXPECT_TRUE(au::ProductStopped(true, host.IsProcessRunning(running)));
}

TEST(CycleWin, NoUpdateSetupRunsWithoutTheMainWindow) {
  // No window has installed its seam in this program: the setup path refuses.
  au::WinCycleHost host;
  EXPECT_EQ(host.Ui().Window(), nullptr);
  EXPECT_EQ(host.RunUpdateSetup("C:\\nowhere\\upd.exe", "agent.exe", "", false),
            au::SetupRun::kNotRun);
}

}  // namespace
