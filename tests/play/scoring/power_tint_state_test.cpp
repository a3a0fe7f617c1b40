// The song play's power tint state: what the effects read of it and what
// the screen is given.
#include "play/scoring/power_tint_state.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fx/effects/power_tint.h"

namespace {

// The play's window and the effects' tint are globals that outlast a test, so both are put back
// here; otherwise the next test would start with this one's tint.
struct PowerTintState : ::testing::Test {
  void TearDown() override {
    play_clear_power_tint_state();
    fx_set_play_tint(0.0f);
  }
};

TEST_F(PowerTintState, PublishingStoresTheWindowAndTintsTheScreen) {
  struct Case {
    const char* name;
    float level;
    bool shows;
    float want_level, want_tint;
  } cases[] = {
      {"a window at half strength", 0.5f, true, 0.5f, 0.5f},
      {"the tint option off: the level ramps, nothing tints", 0.75f, false, 0.75f, 0.0f},
      {"above 1 is clamped", 3.0f, true, 1.0f, 1.0f},
      {"not a number is no window", NAN, true, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    // Nothing is cleared between the cases, so each publish has to replace what the one before it
    // left: the last case must bring the clamped 1 back down to 0.
    play_publish_power_tint(c.level, c.shows, 10.0f, 74.1f);
    EXPECT_EQ(g_power_tint.level, c.want_level) << c.name;
    EXPECT_EQ(g_power_tint.tint, c.want_tint) << c.name;
    EXPECT_EQ(play_power_tint(), c.want_level) << c.name;
    EXPECT_EQ(fx_power_tint_amount(), c.want_tint) << c.name;
    // The end is stored as passed even when the level is not a number; only the level and tint
    // fall to 0.
    EXPECT_EQ(g_power_tint.end, 74.1f) << c.name;
  }
}

TEST_F(PowerTintState, ClearingLeavesNoWindow) {
  play_publish_power_tint(1.0f, true, 2.0f, 66.1f);
  play_clear_power_tint_state();
  EXPECT_EQ(g_power_tint.level, 0.0f);
  EXPECT_EQ(g_power_tint.tint, 0.0f);
  EXPECT_EQ(g_power_tint.start, -1.0f);
  EXPECT_EQ(g_power_tint.end, -1.0f);
}

// Clearing the power tint ends the play's window and the screen's tint.
TEST_F(PowerTintState, ClearingThePowerTintEndsTheWindowAndTheScreenTint) {
  play_publish_power_tint(0.8f, true, 2.0f, 66.1f);
  // Stops here if the tint never reached the effects, since the 0 expected below would then prove
  // nothing.
  ASSERT_EQ(fx_power_tint_amount(), 0.8f);
  play_clear_power_tint();
  EXPECT_EQ(g_power_tint.level, 0.0f);
  EXPECT_EQ(g_power_tint.start, -1.0f);
  EXPECT_EQ(fx_power_tint_amount(), 0.0f);
}

}  // namespace
