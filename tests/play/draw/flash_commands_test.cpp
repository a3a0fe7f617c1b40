/*
 * Checks the two flashes drawn with the playfield: the one that opens a power window and the one
 * on each beat. The sprite function is tested first on its own, and its results then serve as the
 * expected values for what the song's draw pushes. Ages are passed in rows, so times in seconds
 * are multiplied by the song's rows per second. The draw test lends the renderer its own record
 * memory and layers through globals and must put the old ones back before it ends.
 */
#include "play/draw/flash_commands.h"

#include <gtest/gtest.h>

#include "data_tables/ui/hue_colours.h"
#include "data_tables/ui/visual_options.h"
#include "../level_fixture.h"
#include "play/draw/layout.h"
#include "play/scoring/power_windows.h"
#include "play/song/section_schedule.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/command_push.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"

#include <vector>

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
  // The reference for the sizes below: 0.5 x 8 x 0.5 = 2 rows, a quarter of a second at 8 rows per
  // second.
  const FlashSprite half = play_power_flash_sprite(0, 0.5f * rps * 0.5f, 1.0f, rps, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's age is a part of the flash's half second, which is 4 rows here. A quarter in is
    // therefore 1 row.
    const float age = c.age * rps * 0.5f;
    const FlashSprite f = play_power_flash_sprite(0, age, 1.0f, rps, c.effects);
    EXPECT_EQ(f.colour, c.colour);
    EXPECT_EQ(f.texture, c.texture);
    // Growth is linear from nothing: at 1 row the size is half of the reference at 2 rows, and at
    // age 0 it is 0.
    EXPECT_NEAR(f.size, half.size * c.age / 0.5f, 1e-4f);
  }
  // Without this, the comparison above would also hold if every size were 0.
  EXPECT_GT(half.size, 0.0f);
  // The flash stands at row 0 of the lane.
  const Vec4 row0 = play_row_lane_to_screen(0, 0.0f, 0.0f, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(half.position.x, row0.x);
  EXPECT_FLOAT_EQ(half.position.y, row0.y);
}

// The song's draw pushes the flash of a fresh window on the flash layer,
// sized by its age, and stops after the first half second.
TEST_F(FlashTest, TheSongDrawPushesTheFlashOfAFreshWindow) {
  start(0);
  const float rps = g_play.level_desc->song->rows_per_second;
  play_reset_power_window_list(&g_power_windows, 1);
  g_power_windows.charges[0] = 1;
  ASSERT_TRUE(play_start_power_window(&g_power_windows, 100.0f, 0.0f, 1.0f));
  // Memory for the records that the draw pushes. It belongs to this test, so the globals must stop
  // pointing at it before the vectors are freed.
  std::vector<uint8_t> region(1u << 20);
  std::vector<DrawLayer> layers(kDrawLayers);
  const FrameRegions saved = g_gfx_frame_regions;
  DrawLayer* saved_layers = g_gfx_layers;
  g_gfx_layers = layers.data();
  struct Case {
    float seconds;  // after the window's start
    int sprites;
  };
  // The flash shows from the window's first moment up to, but not including, half a second. Just
  // before the start there is nothing.
  const Case cases[] = {{-0.1f, 0}, {0.0f, 1}, {0.25f, 1}, {0.49f, 1}, {0.5f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // The record region is rewound and the layers emptied for each case. Otherwise the sprites of
    // earlier cases would be counted again.
    g_gfx_frame_regions.draw_records_base = region.data();
    g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
    for (DrawLayer& l : layers) l = DrawLayer{};
    // The window starts at row 100, so the clock is set to that row plus the case's seconds turned
    // into rows.
    g_play.clock.now.rows = 100.0f + c.seconds * rps;
    play_draw_power_window_flash();
    int sprites = 0;
    // Follows the layer's linked list for this one class. The casts below depend on that, since
    // the class of the list tells what type its records have.
    for (const DrawRecord* r = layers[kFlashSpriteLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
      const auto* f = reinterpret_cast<const FunctionCommandRecord*>(r);
      const auto* s = static_cast<const SpriteCmd*>(f->user_data);
      const FlashSprite want =
          play_power_flash_sprite(0, c.seconds * rps, 1.0f, rps, play_visual_option_enabled(VISUAL_OPTION_COLOUR_EFFECTS));
      EXPECT_NEAR(s->half_width, want.size, 1e-4f);
      EXPECT_EQ(s->colour, want.colour);
      ++sprites;
    }
    EXPECT_EQ(sprites, c.sprites);
  }
  g_gfx_frame_regions = saved;
  g_gfx_layers = saved_layers;
  play_reset_power_window_list(&g_power_windows, 1);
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
    // Starts below any real size, so that the 0 expected on the beat itself must have been written
    // by the call.
    float size = -1.0f;
    uint32_t colour = 0;
    ASSERT_EQ(play_beat_flash(c.d, 4.0f, 10.0f, 0.5f, &size, &colour), c.shown);
    if (!c.shown) continue;
    EXPECT_NEAR(size, c.size, 1e-5f);
    EXPECT_EQ(colour, play_hue_table_colour(234, 0, 0.35f));
  }
}

}  // namespace
