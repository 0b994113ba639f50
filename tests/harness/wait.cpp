/*
 * Text checks and the millisecond sleep that Eventually calls between polls.
 */
#include "harness/wait.h"

#include <time.h>

namespace harness {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int CountOf(const std::string& text, const std::string& part) {
  if (part.empty()) return 0;
  int n = 0;
  // Searching again from one past each match counts overlaps: "aaa" holds "aa" twice.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void SleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace harness
