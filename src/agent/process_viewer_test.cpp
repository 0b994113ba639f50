/*
 * Checks the platform-free halves of the process viewer: TProcessData's window records and the
 * name list built from them, and TAnalizer's scoring and choice of a main window. Each test feeds
 * hand-made records in enumeration order, so every expected string and number can be traced from
 * the tables.
 */
#include "agent/process_viewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using process::AnalizedWindow;
using process::TAnalizer;
using process::TProcessData;
using process::WindowRecord;

// Builds a record with the fields the name list reads; thread and visibility are left as
// WindowRecord sets them.
WindowRecord W(uint32_t pid, const char* name, uintptr_t handle, const char* title = "") {
  WindowRecord w;
  w.pid = pid;
  w.name = name;
  w.handle = handle;
  w.title = title;
  w.window_class = "C|lass";  // a "|" in a class must not shift anything
  return w;
}

// The window-based name list: the first window of each program, in
// enumeration order, until the target.
TEST(ProcessViewer, ProcessNameListPairing) {
  // Pid 10 appears twice under two spellings and pid 20 twice, so the cases without list_all show
  // that only the first window of each program enters the list.
  const std::vector<WindowRecord> desktop = {
      W(10, "explorer.exe", 1), W(20, "prod.exe", 2, "a|b"), W(10, "EXPLORER.EXE", 3),
      W(30, "x_agent.exe", 4),  W(20, "prod.exe", 5),         W(40, "notepad.exe", 6)};
  struct Case {
    const char* what;
    int32_t list_all;
    const char* target_name;
    int64_t target_pid;
    const char* list;
    size_t offered;  // windows seen before the enumeration stopped
  } cases[] = {
      {"no target", 0, "*", -1,
       "|explorer.exe=10|prod.exe=20|x_agent.exe=30|notepad.exe=40|", 6},
      {"stop at a name", 0, "X_AGENT.EXE", -1, "|explorer.exe=10|prod.exe=20|x_agent.exe=30|", 4},
      {"stop at a pid", 0, "*", 20, "|explorer.exe=10|prod.exe=20|", 2},
      {"every window", 1, "prod.exe", 20,
       "|explorer.exe=10|prod.exe=20|EXPLORER.EXE=10|x_agent.exe=30|prod.exe=20|notepad.exe=40|",
       6},
  };
  for (const Case& c : cases) {
    TProcessData data(c.list_all, c.target_name, c.target_pid);
    size_t offered = 0;
    for (const WindowRecord& w : desktop) {
      ++offered;
      // A false from Offer ends the walk as it would end EnumWindows, and the stopping window is
      // still counted. In "stop at a name", x_agent.exe is the fourth window and matches
      // "X_AGENT.EXE" regardless of case, so 4 windows are offered.
      if (!data.Offer(w)) break;
    }
    EXPECT_EQ(offered, c.offered) << c.what;
    EXPECT_EQ(process::BuildNameList(data.NamesWithPids()), c.list) << c.what;
  }
}

TEST(ProcessViewer, RecordsKeepEveryField) {
  TProcessData data(0, "*", -1);
  WindowRecord w = W(5, "p.exe", 0x1234, "Title | with bar");
  w.thread = 77;
  w.visible = true;
  data.Offer(w);
  // One window offered with no target yields exactly one record, and its title and class keep
  // their bars.
  ASSERT_EQ(data.records().size(), 1u);
  const WindowRecord& r = data.records()[0];
  EXPECT_EQ(r.title, "Title | with bar");
  EXPECT_EQ(r.window_class, "C|lass");
  EXPECT_EQ(r.handle, 0x1234u);
  EXPECT_EQ(r.thread, 77u);
  EXPECT_TRUE(r.visible);
}

struct Win {
  uintptr_t handle, root;
  bool title, visible;
};

// The expected scores follow one rule: 4 for each collected window, itself included, whose root it
// is, plus 2 for a title and 1 for visibility. In the first case, window 1 gets 4+2+1 for itself
// plus 4 each for windows 2 and 3, which makes 15. In the last case, window 1 gets 4+4=8 and
// window 2 gets 2+1=3.
TEST(ProcessViewer, MainWindowChoice) {
  struct Case {
    const char* what;
    std::vector<Win> windows;
    std::vector<uint16_t> scores;
    uintptr_t main;
  } cases[] = {
      {"main window with two hidden owned windows",
       {{2, 1, false, false}, {1, 1, true, true}, {3, 1, false, false}},
       {0, 15, 0},
       1},
      {"nothing collected", {}, {}, 0},
      {"a lone untitled hidden window still roots itself", {{9, 9, false, false}}, {4}, 9},
      {"owned by a window of another process: no votes",
       {{5, 100, false, false}, {6, 100, false, false}},
       {0, 0},
       0},
      {"equal scores: the first collected",
       {{7, 7, true, true}, {8, 8, true, true}},
       {7, 7},
       7},
      {"title beats visibility",
       {{7, 7, false, true}, {8, 8, true, false}},
       {5, 6},
       8},
      {"more owned windows beat a title",
       {{7, 7, true, true}, {8, 8, false, false}, {9, 8, false, false}, {10, 8, false, false}},
       {7, 12, 0, 0},
       8},
      {"owned windows with titles",
       {{1, 1, false, false}, {2, 1, true, true}},
       {8, 3},
       1},
  };
  for (const Case& c : cases) {
    TAnalizer a(42);
    for (const Win& w : c.windows) a.Add({w.handle, w.root, w.title, w.visible});
    EXPECT_EQ(a.Scores(), c.scores) << c.what;
    EXPECT_EQ(a.MainWindow(), c.main) << c.what;
  }
}

TEST(ProcessViewer, AnalizerHoldsAtMost2001Windows) {
  TAnalizer a(1);
  // All 2,001 windows root at window 1. Add accepts windows up to that capacity and refuses the
  // 2,002nd, even though it would score higher than any other.
  for (uintptr_t h = 1; h <= 2001; ++h) EXPECT_TRUE(a.Add({h, 1, false, false}));
  EXPECT_FALSE(a.Add({5000, 5000, true, true}));
  EXPECT_EQ(a.count(), 2001u);
  // Window 1 roots all 2,001: the score still fits its 16 bits.
  EXPECT_EQ(a.Scores()[0], 4 * 2001);
  EXPECT_EQ(a.MainWindow(), 1u);
}

}  // namespace
