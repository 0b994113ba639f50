#include "sys/files_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/exec_pipe_win.h"
#include "sys/temp_tree_wintest.h"
#include "sys/win_handle.h"

namespace {

using wintest::Unique;

// A fresh folder of this module's tests, removed with everything in it.
class TempTree : public wintest::TempTree {
 public:
  TempTree() : wintest::TempTree("sysfiles_") {}
};

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Put(const std::string& path, const std::string& data) {
  ASSERT_TRUE(files::SaveFile(path, data)) << path;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

TEST(FilesWin, OwnPathAndFolders) {
  const std::string own = files::OwnPath(false);
  ASSERT_GT(own.size(), 4u);
  EXPECT_EQ(GetFileAttributesA(own.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(files::OwnPath(true), "win_files_tests");
  const std::string folder = files::OwnFolder(true);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_EQ(own, folder + "win_files_tests.exe");
  EXPECT_EQ(files::OwnFolder(false) + "\\", folder);
  const std::string temp = files::TempFolder(false);
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '\\');
  EXPECT_EQ(files::TempFolder(true), temp + "\\");
  EXPECT_TRUE(Exists(temp));
}

TEST(FilesWin, SaveFileReplacesAndAppends) {
  TempTree t;
  const std::string f = t / "a.bin";
  EXPECT_TRUE(files::SaveFile(f, "12345", 0, true));  // append creates a missing file
  EXPECT_EQ(files::LoadFile(f), "12345");
  EXPECT_TRUE(files::SaveFile(f, "678", 0, true));
  EXPECT_EQ(files::LoadFile(f), "12345678");
  EXPECT_TRUE(files::SaveFile(f, "xy"));  // truncates first
  EXPECT_EQ(files::LoadFile(f), "xy");
  EXPECT_TRUE(files::SaveFile(f, ""));
  EXPECT_TRUE(Exists(f));
  EXPECT_EQ(files::FileSizeByName(f), 0);
  EXPECT_FALSE(files::SaveFile(t / "no\\such\\folder.bin", "x"));
}

TEST(FilesWin, SaveFileSetsTheDate) {
  TempTree t;
  const std::string f = t / "dated.txt";
  // 2019-07-14 13:45:30 local time, MS-DOS packed.
  const WORD date = static_cast<WORD>(((2019 - 1980) << 9) | (7 << 5) | 14);
  const WORD time = static_cast<WORD>((13 << 11) | (45 << 5) | (30 / 2));
  const uint32_t dos = (static_cast<uint32_t>(date) << 16) | time;
  ASSERT_TRUE(files::SaveFile(f, "content", dos));
  FileHandle h(CreateFileA(f.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr));
  ASSERT_TRUE(h);
  FILETIME write, local;
  ASSERT_TRUE(GetFileTime(h.get(), nullptr, nullptr, &write));
  ASSERT_TRUE(FileTimeToLocalFileTime(&write, &local));
  WORD d = 0, tm = 0;
  ASSERT_TRUE(FileTimeToDosDateTime(&local, &d, &tm));
  EXPECT_EQ(d, date);
  EXPECT_EQ(tm, time);
  h.reset();
  ASSERT_TRUE(files::AppendText(f, "more", true, dos - 1));  // two seconds earlier
  EXPECT_EQ(files::LoadFile(f), "contentmore\r\n");
}

struct ProgressLog {
  std::vector<std::pair<int64_t, int64_t>> calls;
  size_t stop_after = 0;  // 0 = never
};

void LogProgress(void* context, int64_t total, int64_t done, bool* stop) {
  auto* log = static_cast<ProgressLog*>(context);
  log->calls.emplace_back(total, done);
  if (log->stop_after && log->calls.size() >= log->stop_after) *stop = true;
}

TEST(FilesWin, SaveFileReportsChunks) {
  TempTree t;
  struct Case {
    size_t length;
    std::vector<int64_t> done;
  } cases[] = {
      {0, {0}},
      {700, {0, 700}},
      {5000, {0, 1024, 2048, 3072, 4096, 5000}},
      {20000, {0, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000}},
      {20005, {0, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000, 20005}},
  };
  for (const Case& c : cases) {
    ProgressLog log;
    const std::string data = Pattern(c.length);
    const std::string f = t / ("p" + std::to_string(c.length));
    EXPECT_TRUE(files::SaveFile(f, data, 0, false, &LogProgress, &log)) << c.length;
    ASSERT_EQ(log.calls.size(), c.done.size()) << c.length;
    for (size_t i = 0; i < c.done.size(); ++i) {
      EXPECT_EQ(log.calls[i].first, static_cast<int64_t>(c.length));
      EXPECT_EQ(log.calls[i].second, c.done[i]) << c.length << " call " << i;
    }
    EXPECT_EQ(files::LoadFile(f), data);
  }
}

TEST(FilesWin, SaveFileStopsWhenAsked) {
  TempTree t;
  const std::string f = t / "stopped.bin";
  ProgressLog log;
  log.stop_after = 3;  // the zero call and two chunks
  EXPECT_FALSE(files::SaveFile(f, Pattern(20000), 0, false, &LogProgress, &log));
  EXPECT_EQ(log.calls.size(), 3u);
  EXPECT_EQ(files::FileSizeByName(f), 4000);
}

TEST(FilesWin, SaveFileLargeWithoutCallback) {
  TempTree t;
  const std::string f = t / "big.bin";
  const std::string data = Pattern(3 * 1048576 + 17);
  ASSERT_TRUE(files::SaveFile(f, data));
  EXPECT_EQ(files::FileSizeByName(f), static_cast<int64_t>(data.size()));
  EXPECT_EQ(files::LoadFile(f), data);
}

TEST(FilesWin, LoadFileOffsetsAndLimits) {
  TempTree t;
  const std::string f = t / "l.txt";
  Put(f, "  hello world \r\n");
  struct Case {
    uint64_t max, offset;
    bool trim;
    const char* out;
  } cases[] = {
      {0, 0, false, "  hello world \r\n"},
      {0, 0, true, "hello world"},
      {5, 2, false, "hello"},
      {0, 8, false, "world \r\n"},
      {100, 8, true, "world"},
      {0, 15, false, "\n"},
      {0, 16, false, ""},  // at the end: not inside the file
      {0, 1000, false, ""},
      {1, 0, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(files::LoadFile(f, c.max, c.offset, c.trim), c.out)
        << c.max << " " << c.offset << " " << c.trim;
  EXPECT_EQ(files::LoadFile(t / "missing.txt"), "");
  EXPECT_EQ(files::LoadFile(t.path()), "");  // a folder
}

TEST(FilesWin, FileSizeByName) {
  TempTree t;
  Put(t / "s.bin", Pattern(12345));
  EXPECT_EQ(files::FileSizeByName(t / "s.bin"), 12345);
  SetFileAttributesA((t / "s.bin").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(files::FileSizeByName(t / "s.bin"), 12345);
  EXPECT_EQ(files::FileSizeByName(t / "none.bin"), 0);
}

TEST(FilesWin, AppendTextCreatesAndAppends) {
  TempTree t;
  const std::string f = t / "log.txt";
  EXPECT_TRUE(files::AppendText(f, "one"));
  EXPECT_TRUE(files::AppendText(f, "two", false));
  EXPECT_TRUE(files::AppendText(f, "", true));
  EXPECT_EQ(files::LoadFile(f), "one\r\ntwo\r\n");
  EXPECT_FALSE(files::AppendText(t / "no\\folder.txt", "x"));
}

TEST(FilesWin, DiskFree) {
  TempTree t;
  const int64_t here = files::DiskFree(t.path());
  EXPECT_GT(here, 0);
  std::string slashed = t.path();
  for (char& c : slashed)
    if (c == '\\') c = '/';
  EXPECT_GT(files::DiskFree(slashed), 0);
  // A first folder that does not exist falls back to the drive's root.
  const std::string missing = t.path().substr(0, 3) + Unique("nofolder_") + "\\x\\y";
  EXPECT_GT(files::DiskFree(missing), 0);
  EXPECT_EQ(files::DiskFree(""), 0);
}

TEST(FilesWin, DeleteFilesMatchesEveryAttribute) {
  TempTree t;
  Put(t / "a.tmp", "a");
  Put(t / "b.tmp", "b");
  Put(t / "keep.txt", "k");
  CreateDirectoryA((t / "sub.tmp").c_str(), nullptr);
  SetFileAttributesA((t / "a.tmp").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA((t / "b.tmp").c_str(), FILE_ATTRIBUTE_SYSTEM);
  EXPECT_TRUE(files::DeleteFiles(t / "*.tmp", true));
  EXPECT_FALSE(Exists(t / "a.tmp"));
  EXPECT_FALSE(Exists(t / "b.tmp"));
  EXPECT_TRUE(Exists(t / "keep.txt"));
  EXPECT_TRUE(Exists(t / "sub.tmp"));  // folders are not files
  EXPECT_FALSE(files::DeleteFiles(t / "*.tmp", true));
  EXPECT_FALSE(files::DeleteFiles(t / "nothing\\*.*", true));
}

TEST(FilesWin, DeleteFilesKeepsReadOnlyWithoutClearing) {
  TempTree t;
  Put(t / "r.dat", "r");
  SetFileAttributesA((t / "r.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(files::DeleteFiles(t / "*.dat", false));  // matched
  EXPECT_TRUE(Exists(t / "r.dat"));
}

void MakeTree(const std::string& root) {
  CreateDirectoryA(root.c_str(), nullptr);
  CreateDirectoryA((root + "\\a").c_str(), nullptr);
  CreateDirectoryA((root + "\\a\\deep").c_str(), nullptr);
  CreateDirectoryA((root + "\\b").c_str(), nullptr);
  CreateDirectoryA((root + "\\c").c_str(), nullptr);
  files::SaveFile(root + "\\top.txt", "t");
  files::SaveFile(root + "\\a\\deep\\x.bin", "x");
  files::SaveFile(root + "\\b\\ro.txt", "r");
  SetFileAttributesA((root + "\\b\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesA((root + "\\a\\deep").c_str(), FILE_ATTRIBUTE_HIDDEN);
}

TEST(FilesWin, DeleteFolderTreeRemovesEverything) {
  TempTree t;
  const std::string root = t / "tree";
  MakeTree(root);
  ProgressLog log;
  EXPECT_TRUE(files::DeleteFolderTree(root, true, &LogProgress, &log));
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(Exists(t.path()));
  // One call per subfolder at each level: a/deep, then a, b, c.
  ASSERT_EQ(log.calls.size(), 4u);
  EXPECT_EQ(log.calls.back(), std::make_pair(int64_t{3}, int64_t{3}));
}

TEST(FilesWin, DeleteFolderTreeWithTrailingBackslash) {
  TempTree t;
  const std::string root = t / "tree2";
  MakeTree(root);
  EXPECT_TRUE(files::DeleteFolderTree(root + "\\", true));
  EXPECT_FALSE(Exists(root));
}

TEST(FilesWin, DeleteFolderTreeLeavesReadOnlyWithoutClearing) {
  TempTree t;
  const std::string root = t / "tree3";
  MakeTree(root);
  EXPECT_FALSE(files::DeleteFolderTree(root, false));
  EXPECT_TRUE(Exists(root + "\\b\\ro.txt"));
  EXPECT_FALSE(Exists(root + "\\top.txt"));
}

TEST(FilesWin, DeleteFolderTreeStopsWhenAsked) {
  TempTree t;
  const std::string root = t / "tree4";
  MakeTree(root);
  ProgressLog log;
  log.stop_after = 1;
  EXPECT_FALSE(files::DeleteFolderTree(root, true, &LogProgress, &log));
  EXPECT_EQ(log.calls.size(), 1u);
  // Whichever subfolder came first is gone, the other two stay.
  int left = 0;
  for (const char* sub : {"\\a", "\\b", "\\c"}) left += Exists(root + sub) ? 1 : 0;
  EXPECT_EQ(left, 2);
  EXPECT_TRUE(Exists(root));
}

TEST(FilesWin, DeleteFolderTreeOnMissingFolderTouchesNothing) {
  TempTree t;
  Put(t / "sibling.txt", "s");
  CreateDirectoryA((t / "other").c_str(), nullptr);
  Put(t / "other\\x.txt", "x");
  const std::string missing = t / "missing";
  EXPECT_FALSE(files::DeleteFolderTree(missing, true));
  EXPECT_FALSE(files::DeleteFolderTree("", true));
  EXPECT_FALSE(files::DeleteFolderTree(t / "sibling.txt", true));  // a file, not a folder
  EXPECT_TRUE(Exists(t / "sibling.txt"));
  EXPECT_TRUE(Exists(t / "other\\x.txt"));
}

int g_app_messages = 0;

LRESULT CALLBACK CountingWndProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_APP) ++g_app_messages;
  return DefWindowProcA(h, m, w, l);
}

// Long operations keep the window alive: a message posted before them has
// been dispatched when they return.
TEST(FilesWin, LongOperationsDispatchMessages) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = CountingWndProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = ".SysFilesPumpTest.";
  ASSERT_NE(RegisterClassA(&wc), 0);
  WindowHandle w(CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 wc.hInstance, nullptr));
  ASSERT_TRUE(w);
  TempTree t;
  MakeTree(t / "tree");
  g_app_messages = 0;
  PostMessageA(w.get(), WM_APP, 0, 0);
  EXPECT_TRUE(files::DeleteFolderTree(t / "tree", true));
  EXPECT_EQ(g_app_messages, 1);

  g_app_messages = 0;
  PostMessageA(w.get(), WM_APP, 0, 0);
  EXPECT_TRUE(files::SaveFile(t / "big.bin", Pattern(2 * 1048576)));
  EXPECT_EQ(g_app_messages, 1);
  w.reset();
  UnregisterClassA(wc.lpszClassName, wc.hInstance);
}

TEST(FilesWin, EjectCDOnlyForCdDrives) {
  // The temporary folder is on a hard disk.
  EXPECT_FALSE(files::EjectCD(files::TempFolder(true)));
  EXPECT_FALSE(files::EjectCD(""));
  EXPECT_FALSE(files::EjectCD("\\\\server\\share"));
}

TEST(FilesWin, AnsiLeadByteForAscii) {
  for (int c = 0; c < 128; ++c) EXPECT_FALSE(files::AnsiLeadByte(static_cast<unsigned char>(c)));
}

TEST(FilesWin, PumpMessagesKeepsTheQuitRequest) {
  PostQuitMessage(7);
  files::PumpMessagesFor(0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
}

// The self-deletion script run through the system's cmd, with a short retry
// bound: it must end whether or not the target can be deleted, and always
// remove itself.
TEST(SelfDeleteScriptWin, RunsAndEndsUnderCmd) {
  struct Case {
    bool deletable, remove_folder, short_names;
  } cases[] = {
      {true, true, false},
      {true, false, false},
      {true, true, true},
      {false, true, false},  // read-only target: the script gives up
  };
  for (const Case& c : cases) {
    TempTree t;
    const std::string folder = t / "app folder";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string target = folder + "\\the program.exe";
    Put(target, "MZ");
    if (!c.deletable) SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
    std::string script = t / files::kSelfDeleteScriptName;
    std::string s_target = target, s_folder = folder, s_script = script;
    if (c.short_names) {
      Put(script, "ABC\r\n");
      char buf[MAX_PATH];
      ASSERT_GT(GetShortPathNameA(target.c_str(), buf, MAX_PATH), 0u);
      s_target = buf;
      ASSERT_GT(GetShortPathNameA(folder.c_str(), buf, MAX_PATH), 0u);
      s_folder = buf;
      ASSERT_GT(GetShortPathNameA(script.c_str(), buf, MAX_PATH), 0u);
      s_script = buf;
      ASSERT_EQ(s_target.find(' '), std::string::npos);
    }
    Put(script, files::SelfDeleteScript(s_target, s_folder, s_script, c.remove_folder,
                                        c.short_names, 2));
    std::string out, err;
    uint32_t code = 0;
    execpipe::ExecPipe("cmd.exe", "/c \"" + script + "\"", SW_HIDE, 0, &err, &out, &code);
    EXPECT_EQ(Exists(target), !c.deletable) << err;
    EXPECT_EQ(Exists(folder), !(c.deletable && c.remove_folder));
    EXPECT_FALSE(Exists(script));
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace
