// Transfer rate text and progress forwarding for downloads (KProgBar).
#pragma once
#include <cstdint>
#include <string>

#include "sys/progress.h"

// Millisecond tick source (GetTickCount on Windows); injectable for tests.
using TickSource = uint32_t (*)();
uint32_t DefaultTickSource();

// Turns "bytes done of total" into the text that goes with each progress
// step, with a rate averaged over the last four chunk intervals.
class TBytesRate {
 public:
  explicit TBytesRate(bool show_kb = false, bool show_mb = false,
                      TickSource clock = &DefaultTickSource);

  void Reset();
  // Feeds one chunk of n bytes; returns the rate ("245.37", KB/s) or the
  // previous one when not recomputed, "" for the first four chunks.
  std::string RateText(int64_t n);
  // Size text ("3.2/15.0 MB", "512.0/2,048.0 KB", "500/700 BytesArr"),
  // plus "   -   <rate> KB/Sec" once a rate exists.
  void ProgressText(int64_t total, int64_t done, std::string& text, int64_t n);

  // Recomputed at most this often, so the shown rate does not flicker.
  static constexpr uint32_t kRateIntervalMs = 500;

 private:
  int32_t ticks_[5];
  int32_t bytes_[5];
  bool show_kb_;
  bool show_mb_;
  std::string rate_text_;
  uint32_t last_rate_time_ = 0;
  TickSource clock_;
};

// "1,205.6": one decimal, ',' between groups of three digits.
std::string FormatGroupedOneDecimal(double value);

// Forwards the start and step events of a transfer to a progress receiver
// (the main window's callback), dispatching pending window messages around
// each event so the window stays responsive.
class TProgBar {
 public:
  using Pump = void (*)();
  // Windows builds pump the thread's message queue; others do nothing.
  explicit TProgBar(ProgressCallback receiver);
  TProgBar(ProgressCallback receiver, Pump pump);

  // Range 0..maximum at position, step 1.
  void Start(int64_t position, int64_t maximum);
  void Step(const std::string& text);
  // count steps with the same text (none when count <= 0), no messages
  // dispatched: one large read can stand for many chunks, and a transfer
  // loop that dispatches before every read need not pay for it three times
  // (under Wine each look at an empty queue is a round trip to the server).
  void Advance(const std::string& text, int64_t count);
  // The receiver takes no captions; only pumps messages.
  void SetCaption(const std::string& text);

 private:
  void PumpMessages();
  ProgressCallback receiver_;
  Pump pump_;
};
