// The power tint: the colour layer it sets and releases, the tint sets it
// darkens unless a full-screen effect runs, the bloom entries it raises,
// and the play view's defaults and wrap of palette indices.
#include "fx/effects/power_tint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fx/play_view.h"
#include "render/lighting/tint_sets.h"
#include "render/post/bloom.h"
#include "render/post/colour_lut.h"
#include "render/post/screen_effect.h"

namespace {

// A lane colour table giving each lane copy lane + 5.
PlayView pt_palette_view() {
  PlayView view;
  view.lane_colours_given = true;
  // Each lane's slots hold lane + 5, so lane 0 asks for copy 5 and lane 2 for copy 7. The last
  // test expects 0 and 2 back, a wrap by five.
  for (int32_t lane = 0; lane < kPlayViewLanes; ++lane)
    for (int32_t slot = 0; slot < kPlayViewColourSlots; ++slot) view.lane_colours[lane][slot] = int8_t(lane + 5);
  return view;
}

// Works on global render state, so what SetUp saves must go back in TearDown, or later tests in
// the same program would see this one's colour layers and effect kind.
struct PowerTint : ::testing::Test {
  void SetUp() override {
    saved_lut_count = g_gfx_colour_lut.count;
    std::memcpy(saved_directory, g_gfx_colour_lut.directory, sizeof saved_directory);
    saved_kind = g_screen_effect.control.current_kind;
    g_gfx_colour_lut.count = 0;
    // The slot bytes become 255, which can't be below an 8-bit count, so layer() reports no layer
    // until the tint claims a slot.
    std::memset(g_gfx_colour_lut.directory, 255, sizeof g_gfx_colour_lut.directory);
    gfx_reset_tint_sets();
  }
  void TearDown() override {
    g_gfx_colour_lut.count = saved_lut_count;
    std::memcpy(g_gfx_colour_lut.directory, saved_directory, sizeof saved_directory);
    g_screen_effect.control.current_kind = saved_kind;
    g_fx_power_tint_amount = 0.0f;
  }
  static const ColourLayer* layer() {
    // The directory maps a layer id to a slot. A slot at or past the count means the layer is not
    // held, and the caller gets null.
    const uint8_t slot = g_gfx_colour_lut.directory[kPowerTintColourLayer];
    return slot < g_gfx_colour_lut.count ? &g_gfx_colour_lut.slots[slot] : nullptr;
  }
  uint8_t saved_lut_count = 0;
  uint8_t saved_directory[kColourLayerIds];
  int8_t saved_kind = -1;
};

TEST_F(PowerTint, TintsTheScreenUnlessAFullScreenEffectRuns) {
  // The colour factor follows 1 - t / 2 and the alpha 1 - t: a tint of 0.5 gives 0.75 and 0.5, and
  // 4 is held to 1, giving 0.5 and 0.
  struct Case {
    const char* name;
    float t;
    int8_t effect;
    float tint_rgb, tint_alpha;
    bool layer;
  } cases[] = {
      {"no tint leaves the sets and no layer", 0.0f, -1, 1.0f, 1.0f, false},
      {"half tint darkens the sets", 0.5f, -1, 0.75f, 0.5f, true},
      {"full tint during a screen effect keeps the sets", 1.0f, 0, 1.0f, 1.0f, true},
      {"a tint past 1 is full", 4.0f, -1, 0.5f, 0.0f, true},
      {"a tint that is not a number is none", NAN, -1, 1.0f, 1.0f, false},
  };
  // The cases share one state with no reset between them. The third must bring the sets back to 1
  // after the second darkened them, and the last must release the layer the fourth left.
  for (const Case& c : cases) {
    g_screen_effect.control.current_kind = c.effect;
    fx_set_play_tint(c.t);
    EXPECT_FLOAT_EQ(g_gfx_tint_slots[0].a_colour.x, c.tint_rgb) << c.name;
    EXPECT_FLOAT_EQ(g_gfx_tint_slots[0].a_colour.w, c.tint_alpha) << c.name;
    EXPECT_FLOAT_EQ(g_gfx_tint_slots[0].b_colour.y, c.tint_rgb) << c.name;
    ASSERT_EQ(layer() != nullptr, c.layer) << c.name;
    if (c.layer) {
      EXPECT_EQ(layer()->kind, 1) << c.name;
      EXPECT_FLOAT_EQ(layer()->params.weight, std::fmin(c.t, 1.0f)) << c.name;
      ColourMatrixPayload p;
      std::memcpy(&p, layer()->payload, sizeof p);
      EXPECT_EQ(p.input_exponent, 1.0f) << c.name;
      EXPECT_GT(p.rows[0][0], 1.0f) << "saturation and gain raised: " << c.name;
    }
    // The amount is chosen by c.layer because std::fmin(NAN, 1) returns 1, while a tint that is
    // not a number must store 0.
    EXPECT_FLOAT_EQ(g_fx_power_tint_amount, c.layer ? std::fmin(c.t, 1.0f) : 0.0f) << c.name;
  }
  fx_set_play_tint(0.5f);
  EXPECT_FLOAT_EQ(g_gfx_bloom.block[1], 1.1f);
  EXPECT_FLOAT_EQ(g_gfx_bloom.block[10], 1.1f);
  EXPECT_EQ(g_gfx_bloom.factors[1], 0.0f);
}

TEST_F(PowerTint, ClearingEndsTheWindowAndReleasesTheLayer) {
  g_screen_effect.control.current_kind = -1;
  fx_set_play_tint(0.8f);
  ASSERT_NE(layer(), nullptr);
  fx_clear_power_tint();
  EXPECT_EQ(layer(), nullptr);
  EXPECT_EQ(g_fx_power_tint_amount, 0.0f);
  EXPECT_FLOAT_EQ(g_gfx_tint_slots[0].a_colour.w, 1.0f);
}

TEST_F(PowerTint, PlayViewDefaultsAndPaletteIndicesPastTheCopiesWrap) {
  const PlayView none;
  EXPECT_EQ(fx_play_power_tint(none), 0.0f);
  EXPECT_EQ(fx_play_lane_count(none), 0);
  EXPECT_EQ(fx_play_lane_colour_index(none, 3, 0), 3) << "the lane itself without the play";
  const PlayView palette = pt_palette_view();
  for (int32_t lane = 0; lane < 3; ++lane) EXPECT_EQ(fx_play_lane_colour_index(palette, lane, 0), lane) << lane;
  // A lane below zero wraps upwards: -1 gives 4, not a negative index.
  EXPECT_EQ(fx_play_lane_colour_index(palette, -1, 0), 4);
}

}  // namespace
