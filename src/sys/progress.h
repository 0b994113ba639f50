// The progress-callback signature shared by the main window (receiver), the
// extractor and the transfer meter (senders).
#pragma once
#include <cstdint>
#include <string>

enum ProgressKind : int {
  kProgressReset = 0,  // first = max (range 0..max), second = position, third = step
  kProgressStep = 1,   // advance one step; the text may describe it (receivers may ignore it)
};

// (kind, first value, second value, text, third value, fourth value).
// Other kinds are ignored by receivers.
using ProgressCallback = void (*)(int kind, int64_t first, int64_t second,
                                  const std::string& text, int64_t third, int64_t fourth);
