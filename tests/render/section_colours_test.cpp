// Section colour schedule, its per-frame application, the visual option
// tests, the power tint and the mirror switch, against fake play and front
// end state.
#include "render/post/section_colours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/reverb_route.h"
#include "core/random.h"
#include "data_tables/visual_options.h"
#include "render/post/colour_lut.h"
#include "render/frame/params.h"

namespace {

struct FakePlay {
  uint32_t options = 0;
  bool overlay = false;
  uint64_t modifiers = 0;
  uint8_t flags = 0;
  float length = 0, rows = 0, beat = 1;
  float position = 0;
  float power = 0;
  // A fixed start state, restored by SetUp, makes every generated schedule the same from run to
  // run.
  RandState rand = {0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu};
  struct Tint {
    uint32_t slot;
    Vec4 a, b;
  };
  // Calls are appended in order, so a test can tell the first tint of an apply from the second by
  // index.
  std::vector<Tint> tints;
  int clears = 0;
};
FakePlay g_play;

// The entries are matched to the hook members by position alone. The position and power hooks have
// the same signature, so swapping them would still compile. The lambdas need no capture because
// g_play is a global.
const GfxSectionHooks kFakeHooks = {
    [] { return g_play.options; },
    [] { return g_play.overlay; },
    [] { return g_play.modifiers; },
    [] { return g_play.flags; },
    [](float* l, float* r, float* b) {
      *l = g_play.length, *r = g_play.rows, *b = g_play.beat;
      // Success is reported even when the three values are zero, so the degenerate songs below
      // reach the step arithmetic.
      return true;
    },
    [] { return g_play.position; },
    [] { return rand_next(&g_play.rand); },
    [] { return g_play.power; },
    [](uint32_t slot, const Vec4& a, const Vec4& b) { g_play.tints.push_back({slot, a, b}); },
    [] { g_play.clears++; },
};

class SectionColours : public ::testing::Test {
 protected:
  void SetUp() override {
    g_play = FakePlay{};
    gfx_set_section_hooks(&kFakeHooks);
    gfx_reset_colour_layers();
    g_gfx_colour_lut.countdown = 0;
    // Also filled by position: no steps, zero count and current step, zero hue angles, a neutral
    // section colour, and -1 for no position override.
    g_gfx_section_colours = {nullptr, 0, 0, {}, {1, 1, 1, 0}, -1.0f};
  }
  void TearDown() override {
    // Without this the hooks would stay pointed at the fake state after the test has ended.
    gfx_set_section_hooks(nullptr);
    gfx_reset_colour_layers();
    g_gfx_mirror_flag = 0;
  }
  // A song of `steps` four-beat steps: one row per second, beat length 1.
  uint32_t song(float beats) {
    g_play.length = beats;
    g_play.rows = 1.0f;
    g_play.beat = 1.0f;
    // Allocation decides the count and has to come before generation, which fills the steps. With
    // these values a step lasts four beats, so 64 beats give 16 steps.
    const uint32_t n = gfx_alloc_section_colour_steps();
    gfx_generate_section_colour_steps();
    return n;
  }
  static const ColourLayer* layer(uint32_t id) {
    // The directory maps a layer id to a slot. An index at or past the count means the layer is
    // not present, which is returned as null.
    const uint8_t slot = g_gfx_colour_lut.directory[id];
    return slot < g_gfx_colour_lut.count ? &g_gfx_colour_lut.slots[slot] : nullptr;
  }
};

// Five lanes of three bits each, lane 0 lowest: 0x4688 unpacks to 0, 1, 2, 3, 4.
uint32_t lane(uint16_t order, uint32_t k) { return (order >> (3 * k)) & 7u; }
// Four hues of four bits each, hue 0 lowest: 0x3210 unpacks to 0, 1, 2, 3.
uint32_t hue(uint16_t word, uint32_t k) { return (word >> (4 * k)) & 15u; }

TEST_F(SectionColours, StepCountsStayWithinOneToTheStoreSize) {
  // Part steps round up, so 65 beats need 17 where 64 need 16. A zero beat with a real length ends
  // at the upper limit of 65535, while empty and negative songs, and zero length over a zero beat,
  // still get one step.
  struct Case {
    float length, rows, beat;
    uint32_t steps;
  } cases[] = {
      {64, 1, 1, 16},      {65, 1, 1, 17},  {3, 1, 1, 1},          {0, 1, 1, 1},
      {64, 1, 0, 65535},   {1e30f, 1e9f, 1, 65535}, {0, 1, 0, 1},  {-5, 1, 1, 1},
  };
  for (const Case& c : cases) {
    g_play.length = c.length, g_play.rows = c.rows, g_play.beat = c.beat;
    EXPECT_EQ(gfx_alloc_section_colour_steps(), c.steps) << c.length << " " << c.rows << " " << c.beat;
    EXPECT_EQ(g_gfx_section_colours.count, c.steps);
  }
}

TEST_F(SectionColours, ConsecutiveStepsDifferEverywhere) {
  for (uint32_t seed = 1; seed < 6; seed++) {
    // Five different generator states, so the rule is not proved by one lucky sequence. The
    // unsigned products may wrap, which is harmless here.
    g_play.rand = {seed * 0x01000193u + 2, seed * 77u + 8, seed * 0x9E3779B9u + 16};
    const uint32_t n = song(4000);
    ASSERT_EQ(n, 1000u);
    const SectionColourStep* s = g_gfx_section_colours.steps;
    for (uint32_t i = 0; i < n; i++) {
      // One bit per lane value: 0 to 4 once each give exactly 0x1F. A repeated value leaves a bit
      // clear, and a value of 5 to 7 sets one too high.
      uint32_t seen = 0;
      for (uint32_t k = 0; k < 5; k++) seen |= 1u << lane(s[i].lane_order, k);
      ASSERT_EQ(seen, 0x1Fu) << "step " << i << " lane order is not a permutation";
      // The packed field could hold up to 15, but the value indexes the scene hue angles, so it
      // must stay below 12. The colours below index the palette in the same way.
      for (uint32_t k = 0; k < 4; k++) ASSERT_LT(hue(s[i].scene_hues, k), 12u);
      ASSERT_LT(s[i].colour_a, 8);
      ASSERT_LT(s[i].colour_b, 8);
      ASSERT_LT(s[i].section_hue, 6);
      // The first step has no predecessor to differ from.
      if (i == 0) continue;
      const SectionColourStep &p = s[i - 1], &c = s[i];
      EXPECT_NE(c.colour_a, p.colour_a);
      EXPECT_NE(c.colour_b, p.colour_b);
      EXPECT_NE(c.section_hue, p.section_hue);
      for (uint32_t k = 0; k < 4; k++) EXPECT_NE(hue(c.scene_hues, k), hue(p.scene_hues, k)) << i;
      for (uint32_t k = 0; k < 5; k++) EXPECT_NE(lane(c.lane_order, k), lane(p.lane_order, k)) << i;
    }
  }
}

TEST_F(SectionColours, OptionWordAndOverlayMask) {
  g_play.options = 0xFFFFFFFFu;
  for (uint32_t bit = 0; bit < 32; bit++) EXPECT_TRUE(gfx_visual_option_enabled(bit));
  g_play.overlay = true;  // only bits 0, 2, 3 and 5 are read
  for (uint32_t bit = 0; bit < 32; bit++)
    EXPECT_EQ(gfx_visual_option_enabled(bit), bit == 0 || bit == 2 || bit == 3 || bit == 5) << bit;
  // 32 lies outside the option word and must be refused before any shift, since shifting a 32-bit
  // value by 32 is undefined in C++.
  EXPECT_FALSE(gfx_visual_option_enabled(32));
}

TEST_F(SectionColours, EffectLaneAndReverbTests) {
  // Effects come from option bit 3 or modifier bit 28, lane colours from option bit 2 or modifier
  // bit 23, and the reverb from option bit 5. The play flags can only take effects or reverb away.
  struct Case {
    uint32_t options;
    uint64_t modifiers;
    uint8_t flags;
    bool effects, lanes, reverb;
  } cases[] = {
      {0, 0, 0, false, false, false},
      {1u << 3, 0, 0, true, false, false},
      {0, uint64_t(1) << 28, 0, true, false, false},
      {1u << 3, 0, 0x80, false, false, false},         // play flag bit 7 blocks the effects
      {(1u << 3) | (1u << 5), 0, 0, false, false, true},  // the power tint wins over the effects
      {1u << 2, 0, 0, false, true, false},
      {0, uint64_t(1) << 23, 0, false, true, false},
      {1u << 5, 0, 0x08, false, false, false},         // play flag bit 3 silences the reverb
  };
  for (const Case& c : cases) {
    g_play.options = c.options, g_play.modifiers = c.modifiers, g_play.flags = c.flags;
    EXPECT_EQ(gfx_colour_effects_enabled(), c.effects) << c.options;
    EXPECT_EQ(gfx_lane_colours_forced(), c.lanes) << c.options;
    EXPECT_EQ(gfx_power_reverb_active(), c.reverb) << c.options;
  }
}

TEST_F(SectionColours, VisualStyleIsTheCurrentLaneOrderOnlyWithEffects) {
  EXPECT_EQ(gfx_get_visual_style(), -1);  // no schedule
  song(64);
  g_play.options = 1u << 3;
  // A step spans 16 units of position, so 40 / 16 = 2.5 falls in step 2.
  g_play.position = 40.0f;  // step 2
  gfx_apply_section_colours();
  EXPECT_EQ(g_gfx_section_colours.current, 2u);
  EXPECT_EQ(gfx_get_visual_style(), g_gfx_section_colours.steps[2].lane_order);
  g_play.options = 0;
  // No apply runs in between: the option is tested when the style is asked for, so switching it
  // off counts at once.
  EXPECT_EQ(gfx_get_visual_style(), -1);
}

TEST_F(SectionColours, PositionPicksTheStepWithinTheSchedule) {
  song(64);  // 16 steps
  // Each step covers 16 units, lower end included: 15.9 is still step 0 and 16 is step 1.
  // Positions past the end hold the last step, and negative or NaN positions give step 0.
  struct Case {
    float position;
    uint32_t step;
  } cases[] = {{0, 0}, {15.9f, 0}, {16, 1}, {47.5f, 2}, {255, 15}, {1e12f, 15}, {-30, 0}, {NAN, 0}};
  for (const Case& c : cases) {
    g_play.position = c.position;
    gfx_apply_section_colours();
    EXPECT_EQ(g_gfx_section_colours.current, c.step) << c.position;
  }
  // 100 / 16 = 6.25 gives step 6. The override then returns to -1, so the next apply reads the
  // play position again, which is still the NaN of the last case and gives step 0.
  g_gfx_section_colours.position_override = 100.0f;  // used once
  gfx_apply_section_colours();
  EXPECT_EQ(g_gfx_section_colours.current, 6u);
  EXPECT_EQ(g_gfx_section_colours.position_override, -1.0f);
  gfx_apply_section_colours();
  EXPECT_EQ(g_gfx_section_colours.current, 0u);
}

TEST_F(SectionColours, AppliedStepSetsTintsHuesLayerAndSectionColour) {
  song(64);
  g_play.options = 1u << 3;
  // 20 / 16 = 1.25, so step 1 is the one applied.
  g_play.position = 20.0f;
  gfx_apply_section_colours();
  const SectionColourStep& s = g_gfx_section_colours.steps[1];
  ASSERT_EQ(g_play.tints.size(), 2u);
  const Vec4 a = kSectionPalette[s.colour_a], b = kSectionPalette[s.colour_b];
  EXPECT_EQ(g_play.tints[0].slot, 1u);
  EXPECT_EQ(g_play.tints[0].a.x, a.x);
  EXPECT_EQ(g_play.tints[0].b.z, b.z);
  // The second view slot gets the complements: same luminance, hue turned half way.
  EXPECT_EQ(g_play.tints[1].slot, 2u);
  // The weights add up to 1, so a grey keeps its own value as luminance. Tints are compared by
  // luminance because the hue turn changes the single channels.
  const auto lum = [](const Vec4& c) { return 0.3086f * c.x + 0.6094f * c.y + 0.082f * c.z; };
  EXPECT_NEAR(lum(g_play.tints[1].a), lum(a), 1e-4f);
  EXPECT_NEAR(lum(g_play.tints[1].b), lum(b), 1e-4f);
  EXPECT_NEAR(lum(g_gfx_section_colours.section_colour), 0.5f, 1e-4f);
  for (uint32_t k = 0; k < 4; k++)
    EXPECT_EQ(g_gfx_section_colours.scene_hue_angles[k], kSceneHueAngles[hue(s.scene_hues, k)]);
  const ColourLayer* l = layer(kSectionColourLayer);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->kind, GFX_COLOUR_LAYER_MATRIX);
  EXPECT_EQ(l->params.weight, 1.0f);
  // The power tint has its own option bit, which is off here, so its layer must not appear.
  EXPECT_EQ(layer(kPowerTintLayer), nullptr);

  // Effects off: tints cleared, neutral section colour, layer 4 released.
  g_play.options = 0;
  gfx_apply_section_colours();
  // A count of exactly one also shows that the earlier apply, with effects on, cleared nothing.
  EXPECT_EQ(g_play.clears, 1);
  EXPECT_EQ(g_gfx_section_colours.section_colour.y, 1.0f);
  EXPECT_EQ(g_gfx_section_colours.scene_hue_angles[0], 0.0f);
  EXPECT_EQ(layer(kSectionColourLayer), nullptr);
}

TEST_F(SectionColours, NoScheduleAppliesNothing) {
  // Effects, mirror and power tint are all asked for, but song() was never called, so there are no
  // steps and even the mirror stays off.
  g_play.options = (1u << 3) | (1u << 4) | (1u << 5);
  gfx_apply_section_colours();
  EXPECT_TRUE(g_play.tints.empty());
  EXPECT_EQ(g_gfx_colour_lut.count, 0);
  EXPECT_EQ(g_gfx_mirror_flag, 0);
}

TEST_F(SectionColours, PowerTintWeightAndReverbFollowTheAmount) {
  song(16);
  g_play.options = 1u << 5;
  // The amount is limited to 0 to 1, so 7 behaves like 1. Weight is 1 - amount / 2, frequency 800
  // * (1 - amount) and decay 4 - 3 * amount: 0.5 gives 0.75, 400 and 2.5.
  struct Case {
    float amount, weight, frequency, decay;
  } cases[] = {{0, 1, 800, 4}, {1, 0.5f, 0, 1}, {0.5f, 0.75f, 400, 2.5f}, {7, 0.5f, 0, 1}};
  for (const Case& c : cases) {
    g_play.power = c.amount;
    // Reset on each pass, so the 1 expected below must come from this apply and not the one
    // before.
    g_gfx_colour_lut.countdown = 0;
    gfx_apply_section_colours();
    const ColourLayer* l = layer(kPowerTintLayer);
    ASSERT_NE(l, nullptr);
    EXPECT_FLOAT_EQ(l->params.weight, c.weight);
    EXPECT_EQ(g_gfx_colour_lut.countdown, 1);
    const SndReverbRoute r = snd_reverb_route();
    EXPECT_EQ(r.preset, 2u);
    EXPECT_FLOAT_EQ(r.frequency, c.frequency);
    EXPECT_FLOAT_EQ(r.decay, c.decay);
  }
  float ga = 0, gb = 0;
  gfx_apply_power_reverb(&ga, &gb);
  EXPECT_EQ(ga, 0.8f);
  EXPECT_EQ(gb, 1.0f);

  g_play.flags = 0x08;  // tint stays, reverb off
  gfx_apply_section_colours();
  EXPECT_NE(layer(kPowerTintLayer), nullptr);
  EXPECT_EQ(snd_reverb_route().preset, 1u);
  gfx_apply_power_reverb(&ga, &gb);
  EXPECT_EQ(ga, 1.0f);

  g_play.options = 0;  // option off: layer released, route off
  g_play.flags = 0;
  gfx_apply_section_colours();
  EXPECT_EQ(layer(kPowerTintLayer), nullptr);
  EXPECT_EQ(snd_reverb_route().frequency, 24000.0f);
}

TEST_F(SectionColours, MirrorSwitchAndReset) {
  song(16);
  // Option bit 4 or modifier bit 43 turns the mirror on. The third case shows the flag dropping
  // again once neither is set, and the last that the overlay masks the option bit.
  struct Case {
    uint32_t options;
    uint64_t modifiers;
    bool overlay;
    uint8_t mirror;
  } cases[] = {{1u << 4, 0, false, 1}, {0, uint64_t(1) << 43, false, 1}, {0, 0, false, 0}, {1u << 4, 0, true, 0}};
  for (const Case& c : cases) {
    g_play.options = c.options, g_play.modifiers = c.modifiers, g_play.overlay = c.overlay;
    gfx_apply_section_colours();
    EXPECT_EQ(g_gfx_mirror_flag, c.mirror) << c.options;
  }
  // Effects and mirror are both switched on first, so that the reset has a layer and a flag to
  // undo. The overlay must go off because the last case left it on.
  g_play.options = (1u << 3) | (1u << 4);
  g_play.overlay = false;
  gfx_apply_section_colours();
  gfx_reset_section_colours();
  EXPECT_EQ(g_gfx_mirror_flag, 0);
  EXPECT_EQ(layer(kSectionColourLayer), nullptr);
  EXPECT_EQ(snd_reverb_route().preset, 1u);
}

TEST(VisualOptions, TableHasNineDistinctBitsAndKeepsTheColourBits) {
  uint32_t seen = 0;
  for (const VisualOptionRow& r : kVisualOptions) {
    EXPECT_EQ(seen & (1u << r.bit), 0u) << r.name;
    seen |= 1u << r.bit;
  }
  // 0x1FF is bits 0 to 8, so with no repeats the table has exactly nine rows. The tests above
  // write these bits as plain shifts, which is why the values are pinned below.
  EXPECT_EQ(seen, 0x1FFu);
  EXPECT_EQ(VISUAL_OPTION_LANE_COLOURS, 2);
  EXPECT_EQ(VISUAL_OPTION_COLOUR_EFFECTS, 3);
  EXPECT_EQ(VISUAL_OPTION_MIRROR, 4);
  EXPECT_EQ(VISUAL_OPTION_POWER_TINT, 5);
}

}  // namespace
