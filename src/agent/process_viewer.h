// ProcessViewer: the top-level windows of the running programs and the
// choice of a process's main window, the parts that need no Windows. The
// Win32 side (process_viewer_win.h) enumerates the windows and feeds them
// in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/process.h"

namespace process {

// ---- the top-level window list (TProcessData) ----

// One top-level window as the enumeration sees it.
struct WindowRecord {
  uint32_t pid = 0;
  std::string name;  // program file name (a full path on the 9x family)
  std::string window_class;
  uintptr_t handle = 0;
  uint32_t thread = 0;
  std::string title;
  bool visible = false;
};

// The windows recorded by one enumeration. Kept as records rather than
// "|" lists: a title or class may contain "|".
class TProcessData {
 public:
  TProcessData(int32_t list_all, const std::string& target_name, int64_t target_pid)
      : list_all_(list_all), target_name_(target_name), target_pid_(target_pid) {}
  // Records w when every window is wanted or its program is new
  // (case-insensitive). False when the enumeration should stop: the program
  // is the target (by name or id) and only the first windows are wanted.
  bool Offer(const WindowRecord& w);
  const std::vector<WindowRecord>& records() const { return records_; }
  // Program name and id of every recorded window, in order.
  std::vector<NamedPid> NamesWithPids() const;

  // Enough for any desktop; a hostile flood of windows stops here.
  static constexpr size_t kMaxRecords = 20000;

 private:
  int32_t list_all_;
  std::string target_name_;
  int64_t target_pid_;
  std::vector<WindowRecord> records_;
};

// ---- the main window of a process (TAnalizer) ----

struct AnalizedWindow {
  uintptr_t handle = 0;
  uintptr_t root = 0;  // end of the owner chain (itself when it has no owner)
  bool has_title = false;
  bool visible = false;
};

// Finds the main window among the top-level windows of one process.
class TAnalizer {
 public:
  static constexpr size_t kCapacity = 2001;
  explicit TAnalizer(uint32_t pid) : pid_(pid) {}
  uint32_t pid() const { return pid_; }
  // Collects a window of the process; false (and nothing kept) when full.
  bool Add(const AnalizedWindow& w);
  size_t count() const { return windows_.size(); }
  // 4 x (collected windows rooted at it) + 2 x has title + visible.
  std::vector<uint16_t> Scores() const;
  // Highest score, the first collected on equal scores; 0 when none was
  // collected or every score is 0.
  uintptr_t MainWindow() const;

 private:
  uint32_t pid_;
  std::vector<AnalizedWindow> windows_;
};

}  // namespace process
