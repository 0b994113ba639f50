// Small text checks and the one way the end-to-end tests wait for something
// that happens in another process: poll a condition until a wall-clock
// deadline, never for a fixed time or a count of samples.
#pragma once
#include <chrono>
#include <string>

namespace harness {

bool Has(const std::string& text, const std::string& part);
// Occurrences of part in text (overlapping ones included).
int CountOf(const std::string& text, const std::string& part);
void SleepMs(long ms);

// Polls check() every 100 ms until it holds or `seconds` have passed; the
// deadline is the clock's, however long each check takes.
template <typename F>
bool Eventually(F check, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    SleepMs(100);
  }
  return check();
}

}  // namespace harness
