/*
 * Checks the numbers behind two flashes without drawing them. The power flash is compared with a
 * reference sprite taken halfway through, so its size is tested as a ratio while colour and
 * texture are tested exactly. The beat flash is tested through its shown result and the size and
 * colour it writes out.
 */
#include "play/flash_commands.h"

#include <gtest/gtest.h>

#include "data_tables/hue_colours.h"
#include "level_fixture.h"
#include "play/layout.h"

namespace {
using level_test::LevelTest;

class FlashTest : public LevelTest {};

TEST_F(FlashTest, ThePowerFlashGrowsWithItsAgeAndIsTintedWithColourEffects) {
  start(0);
  struct Case {
    const char* what;
    float age;
    bool effects;
    uint32_t colour;
    uint8_t texture;
  };
  const Case cases[] = {
      {"opening, plain", 0.0f, false, kPowerFlashPlain, 1},
      {"a quarter in, tinted", 0.25f, true, kPowerFlashTinted, 0},
      {"half in, tinted", 0.5f, true, kPowerFlashTinted, 0},
  };
  const float rps = 8.0f;
  const FlashSprite half = play_power_flash_sprite(0, 0.5f * rps * 0.5f, 1.0f, rps, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's age is a fraction of half a second, turned into rows: 0.25 x 8 x 0.5 = 1 row,
    // which must give half the reference size.
    const float age = c.age * rps * 0.5f;
    const FlashSprite f = play_power_flash_sprite(0, age, 1.0f, rps, c.effects);
    EXPECT_EQ(f.colour, c.colour);
    EXPECT_EQ(f.texture, c.texture);
    EXPECT_NEAR(f.size, half.size * c.age / 0.5f, 1e-4f);
  }
  EXPECT_GT(half.size, 0.0f);
  // The flash stands at row 0 of the lane.
  const Vec4 row0 = play_row_lane_to_screen(0, 0.0f, 0.0f, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(half.position.x, row0.x);
  EXPECT_FLOAT_EQ(half.position.y, row0.y);
}

TEST(BeatFlash, ShowsOnTheFirstQuarterOfEveryBeat) {
  struct Case {
    float d;
    bool shown;
    float size;
  };
  // 4 rows a beat, tube length 10: size = part x 3.68 x 10.
  const Case cases[] = {{8.0f, true, 0.0f}, {8.5f, true, 0.125f * 36.8f}, {9.0f, false, 0}, {11.9f, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    // Starts at -1 so that the case on the beat, which expects size 0, passes only if the call
    // writes it.
    float size = -1.0f;
    uint32_t colour = 0;
    ASSERT_EQ(play_beat_flash(c.d, 4.0f, 10.0f, 0.5f, &size, &colour), c.shown);
    if (!c.shown) continue;
    EXPECT_NEAR(size, c.size, 1e-5f);
    EXPECT_EQ(colour, play_hue_table_colour(234, 0, 0.35f));
  }
}

}  // namespace
