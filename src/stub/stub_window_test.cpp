/*
 * Checks the portable rules of the main window against tables of inputs and expected results: the
 * layout for both reading directions, centring in a work area, the activity counter, clamping of
 * progress resets, the pacing of bar updates, the /SleepX timer count and the decoding of numbered
 * requests. Each test loops over a case array and streams the inputs into the failure message, so
 * a failing row can be told apart from the others.
 */
#include "stub/stub_window.h"

#include <gtest/gtest.h>

#include <climits>

namespace stubwin {
namespace {

// Box has no equality operator, so the four fields are compared one by one.
bool SameBox(const Box& a, const Box& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

TEST(StubWinLayout, LeftToRightAndRightToLeft) {
  struct Case { int charset; Box label; Box activity; };
  // Only charsets 177 and 178 swap the label and the activity bar: left to right, the label spans
  // 70..410 and the bar 416..462; right to left, the bar spans 70..116 and the label 122..462.
  // Both layouts end at the progress bar's right edge, 462.
  const Case cases[] = {
      {0, {70, 20, 340, 18}, {416, 20, 46, 13}},
      {1, {70, 20, 340, 18}, {416, 20, 46, 13}},
      {204, {70, 20, 340, 18}, {416, 20, 46, 13}},   // Cyrillic reads left to right
      {176, {70, 20, 340, 18}, {416, 20, 46, 13}},
      {177, {122, 20, 340, 18}, {70, 20, 46, 13}},   // Hebrew
      {178, {122, 20, 340, 18}, {70, 20, 46, 13}},   // Arabic
      {179, {70, 20, 340, 18}, {416, 20, 46, 13}},
  };
  for (const Case& c : cases) {
    MainLayout l = LayoutFor(c.charset);
    EXPECT_TRUE(SameBox(l.label, c.label)) << c.charset;
    EXPECT_TRUE(SameBox(l.activity, c.activity)) << c.charset;
    // The progress bar and the icon sit in the same place whatever the reading direction.
    EXPECT_TRUE(SameBox(l.progress, Box{70, 38, 392, 13})) << c.charset;
    EXPECT_EQ(l.icon_x, 18);
    EXPECT_EQ(l.icon_y, 20);
    // Label and activity bar never overlap, in either direction.
    const Box& a = l.label; const Box& b = l.activity;
    EXPECT_TRUE(a.x + a.w <= b.x || b.x + b.w <= a.x) << c.charset;
  }
}

TEST(StubWinLayout, CentredInWorkArea) {
  struct Case { int l, t, r, b; int x, y; };
  // Worked: (1024 - 492) / 2 = 266 and (768 - 110) / 2 = 329; the shifted work area adds its left
  // 100 and top 30, giving 366 and 359.
  const Case cases[] = {
      {0, 0, 1024, 768, 266, 329},
      {0, 0, 1025, 769, 266, 329},      // halves rounded down
      {100, 30, 1124, 798, 366, 359},   // work area not at the origin
      {0, 0, 491, 109, -1, -1},         // smaller than the window: floor, not toward zero
      {0, 0, 492, 110, 0, 0},
  };
  for (const Case& c : cases) {
    int x = 0, y = 0;
    CenteredOrigin(c.l, c.t, c.r, c.b, &x, &y);
    EXPECT_EQ(x, c.x) << c.r;
    EXPECT_EQ(y, c.y) << c.b;
  }
}

TEST(StubWinActivity, CountsToFiveThenWraps) {
  int c = 0;
  const int expected[] = {1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0};
  for (int e : expected) {
    c = NextActivityCount(c);
    EXPECT_EQ(c, e);
  }
  // Values outside 0..5 restart the count at 0 instead of being carried on.
  EXPECT_EQ(NextActivityCount(-7), 0);
  EXPECT_EQ(NextActivityCount(99), 0);
}

TEST(StubWinProgress, ResetValuesStayInRange) {
  struct Case { int64_t max, pos, step; int emax, epos, estep; };
  // Negative inputs all become 0, and a position past the maximum is pulled down to it (20 -> 10)
  // while the step is kept.
  const Case cases[] = {
      {100, 0, 1, 100, 0, 1},
      {5000000000LL, 0, 1, INT_MAX, 0, 1},   // would wrap negative as a plain int
      {-1, -5, -1, 0, 0, 0},
      {10, 20, 3, 10, 10, 3},
  };
  for (const Case& c : cases) {
    ProgressReset r = ClampProgressReset(c.max, c.pos, c.step);
    EXPECT_EQ(r.max, c.emax);
    EXPECT_EQ(r.pos, c.epos);
    EXPECT_EQ(r.step, c.estep);
  }
}

TEST(StubWinProgress, BarUpdatesAtTheirPaceAndAtTheEnd) {
  struct Case { uint32_t now, last; int pending, pos, max; bool due; };
  const uint32_t t = 50000;
  // Elapsed time is now minus last in unsigned 32-bit arithmetic, so 30 - 0xFFFFFFF0 counts as 46
  // ms and 200 - 0xFFFFFFF0 as 216 ms.
  const Case cases[] = {
      {t, t - 10, 3, 5, 100, false},                  // too soon
      {t, t - (kBarUpdateMs - 1), 1, 5, 100, false},  // just too soon
      {t, t - kBarUpdateMs, 1, 5, 100, true},         // its time
      {t, t - 5000, 7, 5, 100, true},
      {t, t - 10, 1, 100, 100, true},                 // the last file: at once
      {t, t - 10, 0, 100, 100, false},                // nothing to show
      {t, t - 5000, 0, 5, 100, false},
      {t, t - 10, 1, 0, 0, false},                    // an empty range shows nothing
      {t, t - 10, 1, 0, 100, false},                  // past its end the bar starts over
      {30, 0xFFFFFFF0u, 1, 5, 100, false},            // 46 ms across the wrap
      {200, 0xFFFFFFF0u, 1, 5, 100, true},            // 216 ms across the wrap
  };
  for (const Case& c : cases)
    EXPECT_EQ(BarUpdateDue(c.now, c.last, c.pending, c.pos, c.max), c.due)
        << c.now << " " << c.last << " " << c.pending << " " << c.pos << "/" << c.max;
}

TEST(StubWinSleepX, LowThirtyTwoBitsZeroOrMore) {
  struct Case {
    int64_t value;
    bool used;
    int32_t count;
  };
  // Only the low 32 bits are read as a signed number: 4294967296 + 7 leaves 7 and gives -7, and
  // INT64_MIN leaves 0, which is used and gives 0.
  const Case cases[] = {
      {-1, false, 0},                       // the default: absent
      {0, true, 0},
      {5, true, -5},
      {2147483647, true, -2147483647},
      {2147483648LL, false, 0},             // INT32_MIN in the low bits: never negated
      {-2147483648LL, false, 0},
      {4294967295LL, false, 0},             // -1 in the low bits
      {4294967296LL + 7, true, -7},         // only the low bits count
      {-4294967296LL + 3, true, -3},
      {INT64_MIN, true, 0},                 // low bits 0
  };
  for (const Case& c : cases) {
    // 12345 marks an untouched count, which every case answering false must leave as it was.
    int32_t count = 12345;
    EXPECT_EQ(stubwin::SleepTicksTimerCount(c.value, &count), c.used) << c.value;
    EXPECT_EQ(count, c.used ? c.count : 12345) << c.value;
  }
}

TEST(StubWinRequests, CodeTable) {
  struct Case { int64_t code; RequestKind kind; AgentSetting setting; int slot; };
  using K = RequestKind;
  using S = AgentSetting;
  // Codes 20 to 25 select slot code minus 20, as 23 -> 3 and 25 -> 5; the setting is compared only
  // for read and write requests and the slot only for slot requests.
  const Case cases[] = {
      {4, K::kReadSetting, S::kVersionOriginal, 0},
      {5, K::kReadSetting, S::kVersionNew, 0},
      {7, K::kAgentPhase, S::kVersionOriginal, 0},
      {8, K::kReadSetting, S::kProbeSecondsInterval, 0},
      {9, K::kReadSetting, S::kReAskSecondsInterval, 0},
      {10, K::kReadSetting, S::kProbeSecondsLast, 0},
      {11, K::kReadSetting, S::kReAskSecondsLast, 0},
      {12, K::kWriteSetting, S::kProbeSecondsInterval, 0},
      {13, K::kWriteSetting, S::kReAskSecondsInterval, 0},
      {14, K::kWriteSetting, S::kProbeSecondsLast, 0},
      {15, K::kWriteSetting, S::kReAskSecondsLast, 0},
      {20, K::kTransientSlot, S::kVersionOriginal, 0},
      {23, K::kTransientSlot, S::kVersionOriginal, 3},
      {25, K::kTransientSlot, S::kVersionOriginal, 5},
      {30, K::kShotsLeft, S::kVersionOriginal, 0},
      {31, K::kForceProbe, S::kVersionOriginal, 0},
      {32, K::kJustDownloadInfo, S::kVersionOriginal, 0},
  };
  for (const Case& c : cases) {
    AgentRequest r = DecodeAgentRequest(c.code);
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind)) << c.code;
    if (c.kind == K::kReadSetting || c.kind == K::kWriteSetting) {
      EXPECT_EQ(static_cast<int>(r.setting), static_cast<int>(c.setting)) << c.code;
    }
    if (c.kind == K::kTransientSlot) {
      EXPECT_EQ(r.slot, c.slot) << c.code;
    }
  }
  // Every code not in the table answers 0 and changes nothing.
  const int64_t unlisted[] = {-1, 0, 1, 2, 3, 6, 16, 17, 18, 19, 26, 27, 28, 29, 33, 40,
                              0x100000004LL, INT64_MIN};
  for (int64_t code : unlisted)
    EXPECT_EQ(DecodeAgentRequest(code).kind, K::kNone) << code;
}

}  // namespace
}  // namespace stubwin
