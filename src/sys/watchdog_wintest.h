// For the Windows window tests: a window test whose window never goes away
// must fail in seconds and say what it saw, not hang until the test
// program's time limit. The watchdog waits on a thread of its own; at the
// deadline it calls the test's rescue, which describes the screen and ends
// the hang (closes the window or posts a quit request), and keeps what the
// rescue said.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace wintest {

class Watchdog {
 public:
  // rescue runs on the watchdog's thread, at most once.
  Watchdog(int seconds, std::function<std::string()> rescue) {
    thread_ = std::thread([this, seconds, rescue] {
      std::unique_lock<std::mutex> lock(mu_);
      if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
      fired_ = true;
      seen_ = rescue();
    });
  }
  ~Watchdog() { Stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Disarms; afterwards fired() and seen() may be read.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }
  const std::string& seen() const { return seen_; }

 private:
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::string seen_;
};

}  // namespace wintest
