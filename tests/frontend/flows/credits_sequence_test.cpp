// The credits' rewind to the song's start ends in a flash at the ship that
// shrinks into it: full size half a second out, none at the start.
#include "frontend/flows/credits_sequence.h"

#include <gtest/gtest.h>

#include <cmath>

#include "play/draw/layout.h"
#include "play/playfield_layout.h"

namespace credits_sequence_test {

TEST(CreditsRewindFlash, ShrinksIntoTheShipsLaneAsTheRewindReachesTheStart) {
  play_test::set_five_lane_playfield();
  for (float lane : {0.0f, 2.0f, 3.5f}) {
    SCOPED_TRACE(lane);
    const Vec4 s = play_row_lane_to_screen(0, 0.0f, 0.0f, lane, lane + 1.0f);
    const float width = std::hypot(s.z - s.x, s.w - s.y);
    ASSERT_GT(width, 0.0f);
    const FlashSprite full = fe_credits_rewind_flash(kCreditsRewindFlashSeconds, lane);
    EXPECT_FLOAT_EQ(full.position.x, s.x);
    EXPECT_FLOAT_EQ(full.position.y, s.y);
    EXPECT_NEAR(full.size, kCreditsRewindFlashLanes * width, 1e-3f);
    EXPECT_NEAR(fe_credits_rewind_flash(0.25f, lane).size, 0.5f * full.size, 1e-3f);
    EXPECT_EQ(fe_credits_rewind_flash(0.0f, lane).size, 0.0f);
    EXPECT_EQ(fe_credits_rewind_flash(-0.1f, lane).size, 0.0f);  // past the start
    EXPECT_EQ(full.colour, kCreditsRewindFlashColour);
  }
}

}  // namespace credits_sequence_test
