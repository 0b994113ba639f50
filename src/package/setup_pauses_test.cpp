#include "package/setup_pauses.h"

#include <gtest/gtest.h>

namespace {

// The default run keeps every pause users know; a quick start keeps none
// longer than a short poll, and still polls (never a busy loop of 0 ms).
TEST(SetupPauses, DefaultKeepsThePausesQuickStartSkipsThem) {
  const setup::SetupPauses d = setup::PausesFor(false);
  EXPECT_EQ(d.first_tick_ms, 1000u);
  EXPECT_EQ(d.after_show_ms + d.after_unpack_ms + d.after_extract_ms + d.after_engine_start_ms +
                d.after_engine_ms,
            4500);
  EXPECT_EQ(d.engine_poll_ms, 500);
  EXPECT_EQ(d.dialog_poll_ms, 100);
  EXPECT_EQ(d.after_download_ms + d.after_bar_reset_ms, 1000);

  const setup::SetupPauses q = setup::PausesFor(true);
  const int fixed = q.after_show_ms + q.after_unpack_ms + q.after_extract_ms + q.after_engine_start_ms + q.after_engine_ms +
                    q.after_download_ms + q.after_bar_reset_ms;
  EXPECT_EQ(fixed, 0);
  EXPECT_LE(q.first_tick_ms, 50u);
  for (int poll : {q.engine_poll_ms, q.dialog_poll_ms}) {
    EXPECT_GT(poll, 0);
    EXPECT_LE(poll, 50);
  }
}

}  // namespace
