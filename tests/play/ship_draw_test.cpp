/*
 * Checks the beat flash's fade and its hue lookup by direct calls with fixed numbers.
 */
#include <gtest/gtest.h>

#include "play/ship_draw.h"

namespace {

TEST(BeatFlash, ShowsForTheFirstThreeQuartersOfARowOfEachBeat) {
  struct Case {
    float rows;
    float alpha;
  };
  // Alpha is 1 - phase / 0.75, not below 0, with phase the rows wrapped into 0 to 4: -3.625 wraps
  // to 0.375 and gives 0.5.
  const Case cases[] = {{0.0f, 1.0f},  {0.375f, 0.5f}, {0.75f, 0.0f}, {3.9f, 0.0f},
                        {4.0f, 1.0f},  {-3.625f, 0.5f}, {-0.5f, 0.0f}, {8.3f, 0.6f}};
  for (const Case& c : cases) EXPECT_NEAR(play_beat_flash_alpha(c.rows, 4.0f), c.alpha, 1e-5f) << c.rows;
  EXPECT_EQ(play_beat_flash_alpha(1.0f, 0.0f), 0.0f);
}

// The palette's indices 5-7 take the hue of index mod 5.
TEST(BeatFlash, ColoursAboveFourWrapOntoTheLaneHues) {
  for (int32_t c = 0; c < 8; ++c) EXPECT_EQ(play_beat_flash_hue(c), play_beat_flash_hue(c % 5)) << c;
  EXPECT_NEAR(play_beat_flash_hue(0), -2.0943952f, 1e-6f);
  EXPECT_NEAR(play_beat_flash_hue(3), 2.9670596f, 1e-6f);
  EXPECT_NE(play_beat_flash_hue(1), play_beat_flash_hue(2));
}

}  // namespace
