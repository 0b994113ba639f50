#include "net/kprogbar.h"

#include <gtest/gtest.h>

#include <cctype>

#include <vector>

namespace {

// A hand-driven clock for the rate meter.
uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

struct SizeCase {
  bool kb, mb;
  int64_t total, done;
  const char* text;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.text; }

class ProgressTextTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ProgressTextTest, SizeForms) {
  const SizeCase& c = GetParam();
  g_now = 100000;
  TBytesRate rate(c.kb, c.mb, &FakeClock);
  std::string text;
  rate.ProgressText(c.total, c.done, text, 100);
  EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ProgressTextTest,
    ::testing::Values(SizeCase{false, false, 700, 500, "500/700 BytesArr"},
                      SizeCase{true, false, 2097152, 524288, "512.0/2,048.0 KB"},
                      SizeCase{true, false, 10000000, 1234567, "1,205.6/9,765.6 KB"},
                      SizeCase{false, true, 15728640, 3355443, "3.2/15.0 MB"},
                      SizeCase{true, true, 15728640, 3355443, "3.2/15.0 MB"},  // MB wins
                      SizeCase{true, false, 1048576000, 0, "0.0/1,024,000.0 KB"},
                      SizeCase{false, false, 4294967295LL, 12, "12/4294967295 BytesArr"}),
    // Names from the expected text, so test names stay readable and stable.
    [](const ::testing::TestParamInfo<SizeCase>& info) {
      std::string name = std::to_string(info.index) + "_";
      for (const char* p = info.param.text; *p; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      return name;
    });

TEST(FormatGroupedOneDecimal, Groups) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"}, {999.94, "999.9"}, {999.96, "1,000.0"}, {123456.7, "123,456.7"},
      {1234567.8, "1,234,567.8"}, {-1234.5, "-1,234.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGroupedOneDecimal(c.first), c.second) << c.first;
}

TEST(BytesRate, FirstRateWithFifthChunkAndNoHyphenBefore) {
  g_now = 10000;
  TBytesRate rate(true, false, &FakeClock);
  std::string text;
  for (int i = 1; i <= 4; ++i) {
    g_now += 100;
    rate.ProgressText(200000, i * 1024, text, 1024);
    EXPECT_EQ(text.find('-'), std::string::npos) << "chunk " << i << ": " << text;
  }
  g_now += 100;
  rate.ProgressText(200000, 5 * 1024, text, 1024);
  // Last four chunks: 4096 bytes in 400 ms = 10 KB/s.
  EXPECT_EQ(text, "5.0/195.3 KB   -   10.00 KB/Sec");
}

TEST(BytesRate, OldestSampleLeftOutOfTheSum) {
  g_now = 50000;
  TBytesRate rate(false, false, &FakeClock);
  // The first chunk is huge, the next four are small: only the four count.
  const int64_t sizes[] = {1000000, 512, 512, 512, 512};
  std::string r;
  for (int64_t n : sizes) {
    g_now += 250;
    r = rate.RateText(n);
  }
  EXPECT_EQ(r, "2.00");  // 2048 bytes over 1000 ms
}

TEST(BytesRate, RecomputedAtMostEvery500ms) {
  g_now = 20000;
  TBytesRate rate(false, false, &FakeClock);
  std::string r;
  for (int i = 0; i < 5; ++i) {
    g_now += 100;
    r = rate.RateText(1024);
  }
  ASSERT_EQ(r, "10.00");
  // 100 ms later, with a very different chunk: the old text stays.
  g_now += 100;
  EXPECT_EQ(rate.RateText(8192), "10.00");
  // 500 ms after the last computation is not more than 500: still old.
  g_now += 400;
  EXPECT_EQ(rate.RateText(1024), "10.00");
  g_now += 1;
  EXPECT_NE(rate.RateText(1024), "10.00");
}

TEST(BytesRate, ChunksInOneMillisecondGiveNoRate) {
  // Five chunks within one millisecond: span 0, so nothing is divided by it
  // and the (empty) previous text stays.
  g_now = 30000;
  TBytesRate rate(false, false, &FakeClock);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rate.RateText(2048), "") << i;
  g_now += 600;
  // Now the four newest intervals span 600 ms holding 4 * 2048 bytes.
  EXPECT_EQ(rate.RateText(2048), "13.33");
}

TEST(BytesRate, ResetForgetsSamplesAndRate) {
  g_now = 40000;
  TBytesRate rate(false, false, &FakeClock);
  for (int i = 0; i < 5; ++i) {
    g_now += 200;
    rate.RateText(2048);
  }
  rate.Reset();
  g_now += 1000;
  EXPECT_EQ(rate.RateText(2048), "");
}

// Progress receiver that records what it was given.
struct Event {
  int kind;
  int64_t first, second;
  std::string text;
  int64_t third, fourth;
};
std::vector<Event> g_events;
int g_pumps = 0;
void Receiver(int kind, int64_t first, int64_t second, const std::string& text, int64_t third,
              int64_t fourth) {
  g_events.push_back({kind, first, second, text, third, fourth});
}
void CountPump() { ++g_pumps; }

TEST(ProgBar, ForwardsStartAndStepAndPumpsAroundEach) {
  g_events.clear();
  g_pumps = 0;
  TProgBar bar(&Receiver, &CountPump);
  bar.Start(1, 11);
  bar.SetCaption("setup.exe");
  bar.Step("50/500 BytesArr");
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].kind, kProgressReset);
  EXPECT_EQ(g_events[0].first, 11);  // maximum
  EXPECT_EQ(g_events[0].second, 1);  // position
  EXPECT_EQ(g_events[0].third, 1);   // step
  EXPECT_EQ(g_events[1].kind, kProgressStep);
  EXPECT_EQ(g_events[1].text, "50/500 BytesArr");
  EXPECT_EQ(g_pumps, 5);  // before and after each event, once for the caption
}

// A read that stands for several chunks: each one reaches the receiver, and
// no messages are dispatched (the transfer loop does that before each read).
TEST(ProgBar, AdvanceByCount) {
  const int64_t counts[] = {0, 1, 8, 32};
  for (int64_t count : counts) {
    g_events.clear();
    g_pumps = 0;
    TProgBar bar(&Receiver, &CountPump);
    bar.Advance("64.0/100.0 KB", count);
    ASSERT_EQ(static_cast<int64_t>(g_events.size()), count);
    for (const Event& e : g_events) {
      EXPECT_EQ(e.kind, kProgressStep);
      EXPECT_EQ(e.text, "64.0/100.0 KB");
    }
    EXPECT_EQ(g_pumps, 0) << count;
  }
}

// Without a receiver the window still gets its messages around every event.
TEST(ProgBar, NoReceiverStillPumps) {
  g_events.clear();
  g_pumps = 0;
  TProgBar bar(nullptr, &CountPump);
  bar.Start(0, 10);
  bar.Step("x");
  bar.SetCaption("y");
  EXPECT_EQ(g_pumps, 5);
  EXPECT_TRUE(g_events.empty());
}

}  // namespace
