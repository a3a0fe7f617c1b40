#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "play/draw/lane_lights.h"
#include "play/song/play.h"
#include "render/lighting/level_lights.h"

namespace {

void clear_light_slots() { std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots); }

// The lanes' lit models (ship, actors, spans) read slot lane + 1; a song
// frame that leaves them dark draws those models black.
TEST(LaneLights, ASongFrameLightsTheFiveLaneSlotsAndNoOther) {
  clear_light_slots();
  play_draw_song(0);
  EXPECT_EQ(g_gfx_light_slots.enable_mask, 0x3eu);
  for (uint32_t slot = 1; slot <= 5; ++slot) {
    const Vec4& c = g_gfx_light_slots.colour[slot];
    EXPECT_GT(c.x + c.y + c.z, 1.0f) << slot;
  }
}

TEST(LaneLights, EachLaneLeansToItsOwnColour) {
  struct Case {
    int32_t lane;
    const char* name;
    bool red, green, blue;  // the channels at full strength
  };
  const Case cases[] = {
      {0, "green", false, true, false}, {1, "blue", false, false, true}, {2, "cyan", false, true, true},
      {3, "red", true, false, false},   {4, "azure", false, false, true},
  };
  for (const Case& c : cases) {
    const Vec4 v = play_lane_light_colour(c.lane, 0.5f);
    const float top = std::max(v.x, std::max(v.y, v.z));
    EXPECT_EQ(v.x == top, c.red) << c.name;
    EXPECT_EQ(v.y == top, c.green) << c.name;
    EXPECT_EQ(v.z == top, c.blue) << c.name;
    // Lifted toward white: no channel goes dark.
    EXPECT_GT(std::min(v.x, std::min(v.y, v.z)), 0.3f) << c.name;
    EXPECT_EQ(v.w, 1.0f) << c.name;
  }
}

TEST(LaneLights, BrightestOnTheBeatFadingOverIt) {
  struct Case {
    float beats;
    float later;  // a later point of the same beat, dimmer
  };
  const Case cases[] = {{0.0f, 0.5f}, {3.0f, 3.9f}, {0.25f, 0.75f}, {-1.0f, -0.5f}};
  for (const Case& c : cases)
    EXPECT_GT(play_lane_light_colour(3, c.beats).x, play_lane_light_colour(3, c.later).x) << c.beats;
  EXPECT_FLOAT_EQ(play_lane_light_colour(3, 2.0f).x, play_lane_light_colour(3, 7.0f).x);
}

TEST(LaneLights, ATempoOfNothingStillLights) {
  clear_light_slots();
  play_set_lane_lights(12.0f, 0.0f);
  EXPECT_EQ(g_gfx_light_slots.enable_mask, 0x3eu);
  clear_light_slots();
  play_set_lane_lights(1e30f * 10.0f, 4.0f);
  EXPECT_EQ(g_gfx_light_slots.enable_mask, 0x3eu);
}

}  // namespace
