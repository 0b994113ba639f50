// agentview.exe: what the auto-update agent would read in a folder, without
// running an update. Prints the file names, the test mode of this machine
// and every key of the settings (".original") and information (".INFO")
// files with its type applied; writes nothing.
#include <windows.h>

#include <string>
#include <vector>

#include "agent/au_files_win.h"
#include "agent/au_view.h"
#include "package/pack_x.h"
#include "sys/files.h"
#include "sys/files_win.h"
#include "sys/tool_info_win.h"
#include "ui/sub.h"

namespace {

const char kUsage[] =
    "Usage: agentview.exe AGENT_EXE\n"
    "       agentview.exe FOLDER INFO_NAME\n"
    "  AGENT_EXE  an agent file: its folder holds the files, item 1 of its web\n"
    "             block names the information file\n"
    "  FOLDER     a folder holding the files, INFO_NAME the information file's\n"
    "             name as web block item 1 gives it (e.g. Product.v2.INFO)\n";

std::string FullPath(const std::string& path) {
  std::vector<char> buf(32769);
  const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  return n > 0 && n < buf.size() ? std::string(buf.data(), n) : path;
}

// Straight to the handle: the C library's text mode would turn CR LF into
// CR CR LF.
void Out(const std::string& text) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (h && h != INVALID_HANDLE_VALUE)
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int Fail(const std::string& why) {
  Out("error=" + why + "\r\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (toolinfo::AnswerToolSwitch(argc, argv, "agentview", kUsage)) return 0;
  if (argc < 2 || argc > 3) {
    Out(kUsage);
    return 2;
  }
  au::AgentViewInputs in;
  const std::string target = FullPath(argv[1]);
  if (argc == 3) {
    if (!files::FolderExists(target)) return Fail("not a folder: " + target);
    // The names as for an agent file lying in that folder.
    in.paths = au::AgentPathsFor(files::WithBackslash(target, true) + "agent.exe", argv[2]);
  } else {
    if (!files::FileExists(target)) return Fail("no such file: " + target);
    TGFileInfo agent(target);
    if (agent.Damaged()) return Fail("damaged package: " + target);
    const std::string item1 = SUB::Item(agent.WebBlock(), 1);
    if (item1.empty()) Out("warning=the file names no information file (web block item 1)\r\n");
    in.paths = au::AgentPathsFor(target, item1);
  }
  in.folder_writable = files::FolderWritable(in.paths.folder);
  in.info_exists = files::FileExists(in.paths.InfoPath());
  in.original_exists = files::FileExists(in.paths.OriginalPath());
  in.test_mode = au::CheckTestMode(true);
  in.test_mode_url = au::TestModeURLValue();
  au::IniFileStore store(in.paths);
  Out(au::AgentViewText(in, store));
  return 0;
}
