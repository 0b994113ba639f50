/*
 * Checks FormatText on plain formats and on text longer than the first 256-byte buffer. The
 * 5002-character result needs three growth steps, to 16384 bytes. The file also checks
 * FixedPoint's rounding to the given decimals.
 */
#include "sys/text_format.h"

#include <gtest/gtest.h>

TEST(TextFormat, FormatsAndGrowsPastTheFirstBuffer) {
  EXPECT_EQ(FormatText("%u.%u.%u.%u", 1u, 2u, 30u, 4000u), "1.2.30.4000");
  EXPECT_EQ(FormatText("%s|%d", "a", -5), "a|-5");
  const std::string long_text(5000, 'x');
  EXPECT_EQ(FormatText("<%s>", long_text.c_str()), "<" + long_text + ">");
  EXPECT_EQ(FormatText("%s", ""), "");
}

TEST(TextFormat, FixedPointTable) {
  const struct { double v; int d; const char* want; } cases[] = {
      {5.0, 2, "5.00"}, {15.04, 1, "15.0"}, {0, 3, "0.000"}, {0.5, 3, "0.500"}, {1205.64, 1, "1205.6"}};
  for (const auto& c : cases) EXPECT_EQ(FixedPoint(c.v, c.d), c.want) << c.v;
}
