/*
 * Keeps the top-level windows gathered by one enumeration and picks the main window of one
 * process. TProcessData::Offer records each window it is given and tells the enumeration when to
 * stop; TAnalizer collects up to kCapacity windows and ranks them on demand in Scores, which
 * MainWindow reads.
 */
#include "agent/process_viewer.h"

#include <algorithm>

namespace process {

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool TProcessData::Offer(const WindowRecord& w) {
  bool known = false;
  if (!list_all_) {
    const std::string name = Upper(w.name);
    for (const WindowRecord& r : records_)
      if (Upper(r.name) == name) {
        known = true;
        break;
      }
  }
  // The window is recorded before the target test, so the window that stops the enumeration is
  // still in the list; beyond kMaxRecords windows are dropped, but the stop test still runs.
  if ((list_all_ || !known) && records_.size() < kMaxRecords) records_.push_back(w);
  // A negative target_pid never equals a 32-bit pid widened to 64 bits, which leaves only the name
  // test.
  if (!list_all_ && (Upper(w.name) == Upper(target_name_) ||
                     static_cast<int64_t>(w.pid) == target_pid_))
    return false;
  return true;
}

std::vector<NamedPid> TProcessData::NamesWithPids() const {
  std::vector<NamedPid> out;
  out.reserve(records_.size());
  for (const WindowRecord& r : records_) out.push_back({r.name, r.pid});
  return out;
}

bool TAnalizer::Add(const AnalizedWindow& w) {
  if (windows_.size() >= kCapacity) return false;
  windows_.push_back(w);
  return true;
}

std::vector<uint16_t> TAnalizer::Scores() const {
  std::vector<uint16_t> score(windows_.size(), 0);
  // Each window votes for its root; a root that was not collected gets
  // nothing. Linear: the handles are looked up in an index.
  std::vector<std::pair<uintptr_t, size_t>> index;
  index.reserve(windows_.size());
  for (size_t i = 0; i < windows_.size(); ++i) index.push_back({windows_[i].handle, i});
  std::sort(index.begin(), index.end());
  for (const AnalizedWindow& w : windows_) {
    auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(w.root, size_t(0)));
    // Every collected window with that handle is the root (handles are unique).
    for (; it != index.end() && it->first == w.root; ++it) ++score[it->second];
  }
  for (size_t i = 0; i < windows_.size(); ++i)
    score[i] = static_cast<uint16_t>((score[i] << 2) + (windows_[i].has_title ? 2 : 0) +
                                     (windows_[i].visible ? 1 : 0));
  return score;
}

uintptr_t TAnalizer::MainWindow() const {
  const std::vector<uint16_t> score = Scores();
  size_t best = 0;
  for (size_t i = 1; i < score.size(); ++i)
    if (score[i] > score[best]) best = i;
  // With no windows the empty test short-circuits before score[best] is read.
  if (score.empty() || score[best] == 0) return 0;
  return windows_[best].handle;
}

}  // namespace process
