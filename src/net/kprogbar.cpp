#include "net/kprogbar.h"

#include <cstdio>

#include "sys/text_format.h"

#ifdef _WIN32
#include "ui/kmsgbox_win.h"
#else
#include <chrono>
#endif

uint32_t DefaultTickSource() {
#ifdef _WIN32
  // The system tick, as the rate samples are defined (std::chrono would also
  // bring the runtime's exception support into the stub).
  return GetTickCount();
#else
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}

namespace {

// Moves entries 1..4 to 0..3 and stores v at 4.
void Shift(int32_t (&a)[5], int32_t v) {
  for (int i = 0; i < 4; ++i) a[i] = a[i + 1];
  a[4] = v;
}

}  // namespace

TBytesRate::TBytesRate(bool show_kb, bool show_mb, TickSource clock)
    : show_kb_(show_kb), show_mb_(show_mb), clock_(clock ? clock : &DefaultTickSource) {
  Reset();
}

void TBytesRate::Reset() {
  for (int i = 0; i < 5; ++i) ticks_[i] = bytes_[i] = 0;
  rate_text_.clear();
  last_rate_time_ = 0;
}

std::string TBytesRate::RateText(int64_t n) {
  const uint32_t now = clock_();
  Shift(ticks_, static_cast<int32_t>(now));
  // Wrapping difference: the tick counter may roll over mid-download.
  const int32_t span =
      static_cast<int32_t>(static_cast<uint32_t>(ticks_[4]) - static_cast<uint32_t>(ticks_[0]));
  Shift(bytes_, static_cast<int32_t>(n));
  int64_t bytes = 0;
  for (int i = 1; i < 5; ++i) bytes += bytes_[i];

  if (ticks_[0] != 0 && span != 0 && now - last_rate_time_ > kRateIntervalMs) {
    last_rate_time_ = now;
    const double rate = static_cast<double>(bytes) / (span / 1000.0) / 1024.0;
    rate_text_ = FixedPoint(rate, 2);
  }
  return rate_text_;
}

std::string FormatGroupedOneDecimal(double value) {
  std::string s = FixedPoint(value, 1);
  size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  size_t point = s.find('.');
  if (point == std::string::npos) point = s.size();
  std::string out = s.substr(0, start);
  const size_t digits = point - start;
  for (size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0) out += ',';
    out += s[start + i];
  }
  out += s.substr(point);
  return out;
}

void TBytesRate::ProgressText(int64_t total, int64_t done, std::string& text, int64_t n) {
  if (show_mb_ || show_kb_) {
    const double unit = show_mb_ ? 1048576.0 : 1024.0;
    text = FormatGroupedOneDecimal(done / unit) + "/" + FormatGroupedOneDecimal(total / unit) +
           (show_mb_ ? " MB" : " KB");
  } else {
    text = std::to_string(done) + "/" + std::to_string(total) + " BytesArr";
  }
  const std::string r = RateText(n);
  if (!r.empty()) text += "   -   " + r + " KB/Sec";
}

namespace {
#ifdef _WIN32
// Dispatches what is waiting, without sleeping: a step must not add a pause
// of its own to the transfer.
void DispatchPending() { YieldX(0); }
#endif

TProgBar::Pump DefaultPump() {
#ifdef _WIN32
  return &DispatchPending;
#else
  return nullptr;
#endif
}
}  // namespace

TProgBar::TProgBar(ProgressCallback receiver) : receiver_(receiver), pump_(DefaultPump()) {}

TProgBar::TProgBar(ProgressCallback receiver, Pump pump) : receiver_(receiver), pump_(pump) {}

void TProgBar::PumpMessages() {
  if (pump_) pump_();
}

void TProgBar::Start(int64_t position, int64_t maximum) {
  PumpMessages();
  if (receiver_) receiver_(kProgressReset, maximum, position, std::string(), 1, 0);
  PumpMessages();
}

void TProgBar::Step(const std::string& text) {
  PumpMessages();
  Advance(text, 1);
  PumpMessages();
}

void TProgBar::Advance(const std::string& text, int64_t count) {
  // Receivers count single steps; each is cheap, unlike a dispatch.
  if (receiver_)
    for (int64_t i = 0; i < count; ++i) receiver_(kProgressStep, 0, 0, text, 0, 0);
}

void TProgBar::SetCaption(const std::string&) { PumpMessages(); }
