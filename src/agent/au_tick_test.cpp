#include "agent/au_tick.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using au::AgentState;

// Ticks until the quit, at most `limit`; the number of the quitting tick (1
// based), 0 when none quit.
int TicksUntilQuit(AgentState& s, int limit) {
  for (int i = 1; i <= limit; ++i)
    if (au::StartTick(s).quit) return i;
  return 0;
}

TEST(AgentTick, ShotsLeftEndsTheLoop) {
  struct Case {
    int32_t shots;
    int quit_tick;     // 0: never within the limit
    int32_t after;     // ShotsLeft after the quitting tick (or the last tick)
  } cases[] = {
      {-1, 0, -1},  // no limit
      {0, 1, -1},   // the next tick quits and leaves no limit
      {1, 2, -1},   // decremented to 0, the tick after quits
      {2, 3, -1},   // "/TEST=" hands the copy 2: it stops two ticks on
      {INT32_MIN, 0, INT32_MIN},
  };
  for (const Case& c : cases) {
    AgentState s;
    au::SetShotsLeft(s, c.shots);
    EXPECT_EQ(TicksUntilQuit(s, 10), c.quit_tick) << c.shots;
    EXPECT_EQ(s.ShotsLeft, c.after) << c.shots;
  }
}

TEST(AgentTick, FirstCountedTickIsTheFourth) {
  AgentState s;
  std::vector<bool> counted;
  for (int i = 0; i < 5; ++i) counted.push_back(au::StartTick(s).counted);
  EXPECT_EQ(counted, (std::vector<bool>{false, false, false, true, true}));
  EXPECT_EQ(s.AutoUpdateTimerCount, 2);
}

TEST(AgentTick, SleepCountDelaysTheFirstCountedTick) {
  AgentState s;
  s.AutoUpdateTimerCount = -6;  // "/SleepX=6"
  int first = 0;
  for (int i = 1; i <= 10 && first == 0; ++i)
    if (au::StartTick(s).counted) first = i;
  EXPECT_EQ(first, 7);
}

TEST(AgentTick, ForcedProbeCountsTheNextTick) {
  struct Case {
    int32_t value;
    int32_t check_mode_after_tick;
  } cases[] = {{1, 0}, {0, 0}, {2, 1}};
  for (const Case& c : cases) {
    AgentState s;  // count still -3: the force lifts it
    au::RequestForceProbe(s, c.value);
    EXPECT_TRUE(s.ForceProbe);
    const au::TickStart t = au::StartTick(s);
    EXPECT_TRUE(t.counted) << c.value;
    EXPECT_EQ(s.CheckMode, c.check_mode_after_tick) << c.value;
    // The interactive check counts from 0, so its tick is the first.
    if (c.value == 2) {
      EXPECT_EQ(t.timer_count, 1);
    }
    au::EndCountedTick(s);
    EXPECT_EQ(s.CheckMode, 0);
  }
}

TEST(AgentTick, ForceKeepsAHigherCount) {
  AgentState s;
  s.AutoUpdateTimerCount = 40;
  au::RequestForceProbe(s, 1);
  EXPECT_EQ(s.AutoUpdateTimerCount, 40);
  s.AutoUpdateTimerCount = INT32_MAX;
  EXPECT_EQ(au::StartTick(s).timer_count, INT32_MAX);
}

TEST(AgentTick, TickResetsThePhase) {
  AgentState s;
  s.AgentPhase = 3;
  au::StartTick(s);
  EXPECT_EQ(s.AgentPhase, 0);
}

}  // namespace
