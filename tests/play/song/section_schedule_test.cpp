// Section colour schedule, its per-frame application, the visual option
// tests, the power tint and the mirror switch, against fake front end state,
// and what the renderer is told of them.
#include "play/song/section_schedule.h"

#include <gtest/gtest.h>

#include "play/draw/layout.h"

#include <cmath>

#include "audio/voices/reverb_route.h"
#include "core/math/random.h"
#include "data_tables/ui/visual_options.h"
#include "core/memory/arena.h"
#include "play/song/play.h"
#include "render/frame/params.h"
#include "render/lighting/tint_sets.h"
#include "render/post/colour_lut.h"
#include "render/post/section_colours.h"

namespace {

// The front end's option word and overlay test, the song's timing, position
// and power amount, and the play generator, standing in.
struct FakeInputs {
  uint32_t options = 0;
  bool overlay = false;
  float length = 0, rows = 0, beat = 1;
  float position = 0;
  float power = 0;
  RandState rand = {0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu};
};
FakeInputs g_fake;

// The lambdas read g_fake when they are called, so a test changes the option word or the overlay
// by assigning to g_fake, without installing the hooks again.
const PlaySectionHooks kFakeHooks = {
    [] { return g_fake.options; },
    [] { return g_fake.overlay; },
    nullptr,
};

void set_modifiers(uint64_t word) { g_play.play_modifiers = word; }
void set_blocks(uint8_t blocks) { g_play_sections.blocks = blocks; }
uint32_t alloc_steps() { return play_alloc_section_steps(g_fake.length, g_fake.rows, g_fake.beat); }
void apply() { play_apply_section_colours(g_fake.position, g_fake.power); }
// True when either slot is in luminance mode, so a false result proves both are off. A test that
// needs both on has to check the slots itself.
bool tints_in_luminance_mode() { return g_gfx_tint_slots[0].luminance_mode || g_gfx_tint_slots[1].luminance_mode; }

class SectionColours : public ::testing::Test {
 protected:
  void SetUp() override {
    // This also restores the generator's state, so a test's schedule does not depend on which
    // tests ran before it.
    g_fake = FakeInputs{};
    g_play.play_modifiers = 0;
    play_set_section_hooks(&kFakeHooks);
    gfx_reset_colour_layers();
    g_gfx_colour_lut.countdown = 0;
    // The -1.0f is the idle value of position_override, the one apply puts back after using an
    // override.
    g_play_sections = {nullptr, 0, 0, -1.0f, 0};
    g_gfx_section_look = SectionLook{{}, {}, {}, {1, 1, 1, 0}, 0.0f};
    gfx_clear_tint_sets();
  }
  void TearDown() override {
    play_set_section_hooks(nullptr);
    gfx_reset_colour_layers();
    gfx_set_mirror(false);
    // gtest calls TearDown before it destroys the fixture, so the pointer to the steps is dropped
    // while arena_ still exists.
    g_play_sections = {nullptr, 0, 0, -1.0f, 0};
  }
  // A song of `steps` four-beat steps: one row per second, beat length 1.
  uint32_t song(float beats) {
    // With one row per second and a beat length of 1, the count is beats / 4 rounded up: song(64)
    // makes 16 steps.
    g_fake.length = beats;
    g_fake.rows = 1.0f;
    g_fake.beat = 1.0f;
    const uint32_t n = alloc_steps();
    // The steps must be allocated before they are generated. The seed comes from g_fake.rand, so a
    // test that wants another schedule sets that state before calling song().
    play_generate_section_steps(rand_next(&g_fake.rand));
    return n;
  }
  ArenaScope arena_;  // the schedule's steps
  static const ColourLayer* layer(uint32_t id) {
    // A directory entry at or past the slot count means the id has no layer, which is returned as
    // null. The pointer goes into the global slots, so fetch it again after another apply.
    const uint8_t slot = g_gfx_colour_lut.directory[id];
    return slot < g_gfx_colour_lut.count ? &g_gfx_colour_lut.slots[slot] : nullptr;
  }
};

// Five 3-bit fields, the first in the lowest bits. The order 0, 1, 2, 3, 4 packs to 0x4688, and
// index 2 gives (0x4688 >> 6) & 7 = 2.
uint32_t lane(uint16_t order, uint32_t third_index) { return (order >> (3 * third_index)) & 7u; }
// Four 4-bit fields, the first in the lowest bits: index 3 of 0xB210 is 11.
uint32_t hue(uint16_t word, uint32_t third_index) { return (word >> (4 * third_index)) & 15u; }

TEST_F(SectionColours, StepCountsStayWithinOneToTheStoreSize) {
  // 65 beats make 16.25 steps, which round up to 17. A zero beat length or a huge song stops at
  // 65535, while an empty or negative song still gets one step, even when length and beat are both
  // 0.
  struct Case {
    float length, rows, beat;
    uint32_t steps;
  } cases[] = {
      {64, 1, 1, 16},      {65, 1, 1, 17},  {3, 1, 1, 1},          {0, 1, 1, 1},
      {64, 1, 0, 65535},   {1e30f, 1e9f, 1, 65535}, {0, 1, 0, 1},  {-5, 1, 1, 1},
  };
  for (const Case& c : cases) {
    g_fake.length = c.length, g_fake.rows = c.rows, g_fake.beat = c.beat;
    EXPECT_EQ(alloc_steps(), c.steps) << c.length << " " << c.rows << " " << c.beat;
    EXPECT_EQ(g_play_sections.count, c.steps);
  }
}

TEST_F(SectionColours, ConsecutiveStepsDifferEverywhere) {
  for (uint32_t seed = 1; seed < 6; seed++) {
    // The products wrap as unsigned 32-bit arithmetic, which is well defined, so the five states
    // are the same on each run.
    g_fake.rand = {seed * 0x01000193u + 2, seed * 77u + 8, seed * 0x9E3779B9u + 16};
    const uint32_t n = song(4000);
    // This has to be an ASSERT, because the loop below indexes n steps.
    ASSERT_EQ(n, 1000u);
    const SectionColourStep* s = g_play_sections.steps;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t seen = 0;
      // Five values set exactly bits 0 to 4 only if they are 0 to 4 without a repeat. The order 0,
      // 1, 2, 2, 4 leaves bit 3 clear and gives 0x17.
      for (uint32_t k = 0; k < 5; k++) seen |= 1u << lane(s[i].lane_order, k);
      ASSERT_EQ(seen, 0x1Fu) << "step " << i << " lane order is not a permutation";
      for (uint32_t k = 0; k < 4; k++) ASSERT_LT(hue(s[i].scene_hues, k), 12u);
      ASSERT_LT(s[i].colour_a, 8);
      ASSERT_LT(s[i].colour_b, 8);
      ASSERT_LT(s[i].section_hue, 6);
      // The first step has no predecessor, but its ranges have been checked above.
      if (i == 0) continue;
      const SectionColourStep &p = s[i - 1], &c = s[i];
      EXPECT_NE(c.colour_a, p.colour_a);
      EXPECT_NE(c.colour_b, p.colour_b);
      EXPECT_NE(c.section_hue, p.section_hue);
      for (uint32_t k = 0; k < 4; k++) EXPECT_NE(hue(c.scene_hues, k), hue(p.scene_hues, k)) << i;
      // Lanes are compared place by place. After 0, 1, 2, 3, 4 the order 1, 0, 3, 4, 2 passes, but
      // 1, 0, 2, 4, 3 fails because the third lane keeps its value.
      for (uint32_t k = 0; k < 5; k++) EXPECT_NE(lane(c.lane_order, k), lane(p.lane_order, k)) << i;
    }
  }
}

TEST_F(SectionColours, OptionWordAndOverlayMask) {
  g_fake.options = 0xFFFFFFFFu;
  for (uint32_t bit = 0; bit < 32; bit++) EXPECT_TRUE(play_visual_option_enabled(bit));
  g_fake.overlay = true;  // only bits 0, 2, 3 and 5 are read
  for (uint32_t bit = 0; bit < 32; bit++)
    EXPECT_EQ(play_visual_option_enabled(bit), bit == 0 || bit == 2 || bit == 3 || bit == 5) << bit;
  // Bit 32 lies outside the word. It must be refused before any shift, since shifting a 32-bit
  // value by 32 is undefined.
  EXPECT_FALSE(play_visual_option_enabled(32));
}

TEST_F(SectionColours, EffectLaneAndReverbTests) {
  // Modifier bits 28 and 23 turn on the effects and the lane colours without their options. A row
  // sets all three inputs, so nothing carries over from the row before.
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
    g_fake.options = c.options;
    set_modifiers(c.modifiers);
    set_blocks(c.flags);
    EXPECT_EQ(play_colour_effects_enabled(), c.effects) << c.options;
    EXPECT_EQ(play_lane_colours_forced(), c.lanes) << c.options;
    EXPECT_EQ(play_power_reverb_active(), c.reverb) << c.options;
  }
}

TEST_F(SectionColours, VisualStyleIsTheCurrentLaneOrderOnlyWithEffects) {
  EXPECT_EQ(play_get_visual_style(), -1);  // no schedule
  song(64);
  g_fake.options = 1u << 3;
  // A step covers 16 quarter beats, and 40 / 16 = 2.5 falls in step 2.
  g_fake.position = 40.0f;  // step 2
  apply();
  EXPECT_EQ(g_play_sections.current, 2u);
  EXPECT_EQ(play_get_visual_style(), g_play_sections.steps[2].lane_order);
  g_fake.options = 0;
  // There is no apply between the option change and this check: the style follows the option at
  // once, although the current step is still 2.
  EXPECT_EQ(play_get_visual_style(), -1);
}

// The lanes' colours read this frame's style and options, applied with the
// section colours, with or without a schedule.
TEST_F(SectionColours, TheLanesColourOptionsFollowEachApply) {
  g_fake.options = 1u << 2;  // forced lane colours
  apply();
  EXPECT_FALSE(g_play_colour_options.has_style);
  EXPECT_TRUE(g_play_colour_options.forced_lane_colours) << "no schedule";
  song(64);
  g_fake.options = 1u << 3;
  g_fake.position = 40.0f;
  apply();
  EXPECT_TRUE(g_play_colour_options.has_style);
  EXPECT_EQ(g_play_colour_options.style_palette, g_play_sections.steps[2].lane_order);
  EXPECT_FALSE(g_play_colour_options.forced_lane_colours);
  EXPECT_FALSE(g_play_colour_options.visual_option5);
  g_fake.options = 1u << 5;
  apply();
  EXPECT_FALSE(g_play_colour_options.has_style) << "the power tint wins over the effects";
  EXPECT_TRUE(g_play_colour_options.visual_option5);
  // The fixture does not reset this global, so the test clears it for those that follow.
  g_play_colour_options = PlayColourOptions{};
}

TEST_F(SectionColours, PositionPicksTheStepWithinTheSchedule) {
  song(64);  // 16 steps
  // The step is position / 16 rounded down, then held to the schedule: 47.5 gives 2, 1e12 gives
  // the last step, and a negative position or NaN gives step 0.
  struct Case {
    float position;
    uint32_t step;
  } cases[] = {{0, 0}, {15.9f, 0}, {16, 1}, {47.5f, 2}, {255, 15}, {1e12f, 15}, {-30, 0}, {NAN, 0}};
  for (const Case& c : cases) {
    g_fake.position = c.position;
    apply();
    EXPECT_EQ(g_play_sections.current, c.step) << c.position;
  }
  g_play_sections.position_override = 100.0f;  // used once
  // The override wins over g_fake.position, and 100 / 16 = 6.25 selects step 6.
  apply();
  EXPECT_EQ(g_play_sections.current, 6u);
  EXPECT_EQ(g_play_sections.position_override, -1.0f);
  // The position is still the NaN of the last case, so with the override used up the step falls
  // back to 0.
  apply();
  EXPECT_EQ(g_play_sections.current, 0u);
}

// Song play reports its rows as quarter beats: a step every four beats of
// the song, whatever its rows a beat.
TEST_F(SectionColours, SongRowsStepEveryFourBeats) {
  song(64);  // 16 steps
  // Rows become quarter beats as rows / rows_per_beat * 4. At 6 rows a beat, 24 rows make 16 and
  // reach step 1, while 23.9 rows make about 15.9 and stay in step 0.
  struct Case {
    float rows, rows_per_beat;
    uint32_t step;
  } cases[] = {
      {0, 4, 0},     {15.9f, 4, 0}, {16, 4, 1}, {32, 4, 2},  {63.9f, 4, 3},
      {23.9f, 6, 0}, {24, 6, 1},    {12, 3, 1}, {11, 3, 0},  {100, 0, 0},  // no beat length: the start
  };
  for (const Case& c : cases) {
    g_fake.position = play_section_position(c.rows, c.rows_per_beat);
    apply();
    EXPECT_EQ(g_play_sections.current, c.step) << c.rows << " rows at " << c.rows_per_beat << " a beat";
  }
}

TEST_F(SectionColours, AppliedStepSetsTintsHuesLayerAndSectionColour) {
  song(64);
  g_fake.options = 1u << 3;
  g_fake.position = 20.0f;
  apply();
  const SectionColourStep& s = g_play_sections.steps[1];
  const SectionLook& look = g_gfx_section_look;
  EXPECT_TRUE(g_gfx_tint_slots[0].luminance_mode && g_gfx_tint_slots[1].luminance_mode);
  const Vec4 a = kSectionPalette[s.colour_a], b = kSectionPalette[s.colour_b];
  EXPECT_EQ(look.tint_a[0].x, a.x);  // view slot 1
  EXPECT_EQ(look.tint_b[0].z, b.z);
  // The second view slot gets the complements: same luminance, hue turned half way.
  const auto lum = [](const Vec4& colour) { return 0.3086f * colour.x + 0.6094f * colour.y + 0.082f * colour.z; };
  EXPECT_NEAR(lum(look.tint_a[1]), lum(a), 1e-4f);
  EXPECT_NEAR(lum(look.tint_b[1]), lum(b), 1e-4f);
  EXPECT_NEAR(lum(g_gfx_section_look.section_colour), 0.5f, 1e-4f);
  for (uint32_t k = 0; k < 4; k++)
    EXPECT_EQ(g_gfx_section_look.scene_hue_angles[k], kSceneHueAngles[hue(s.scene_hues, k)]);
  const ColourLayer* l = layer(kSectionColourLayer);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->kind, GFX_COLOUR_LAYER_MATRIX);
  EXPECT_EQ(l->params.weight, 1.0f);
  EXPECT_EQ(layer(kPowerTintLayer), nullptr);

  // Effects off: tints cleared, neutral section colour, layer 4 released.
  g_fake.options = 0;
  // The schedule is still in place, so what is released below is due to the option alone.
  apply();
  EXPECT_FALSE(tints_in_luminance_mode());
  EXPECT_EQ(g_gfx_section_look.section_colour.y, 1.0f);
  EXPECT_EQ(g_gfx_section_look.scene_hue_angles[0], 0.0f);
  EXPECT_EQ(layer(kSectionColourLayer), nullptr);
}

TEST_F(SectionColours, NoScheduleAppliesNothing) {
  // The options are on, so it is the missing schedule that holds everything back.
  g_fake.options = (1u << 3) | (1u << 4) | (1u << 5);
  apply();
  EXPECT_FALSE(tints_in_luminance_mode());
  EXPECT_EQ(g_gfx_section_look.tint_a[0].x, 0.0f);
  EXPECT_EQ(g_gfx_colour_lut.count, 0);
  EXPECT_EQ(g_gfx_mirror_flag, 0);
}

TEST_F(SectionColours, PowerTintWeightAndReverbFollowTheAmount) {
  song(16);
  g_fake.options = 1u << 5;
  // The weight is 1 - amount / 2, the frequency 800 * (1 - amount) and the decay 4 - 3 * amount,
  // so 0.5 gives 0.75, 400 and 2.5. An amount of 7 counts as 1.
  struct Case {
    float amount, weight, frequency, decay;
  } cases[] = {{0, 1, 800, 4}, {1, 0.5f, 0, 1}, {0.5f, 0.75f, 400, 2.5f}, {7, 0.5f, 0, 1}};
  for (const Case& c : cases) {
    g_fake.power = c.amount;
    // Cleared for each case, so the 1 checked below must come from this apply.
    g_gfx_colour_lut.countdown = 0;
    apply();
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
  play_apply_power_reverb(g_fake.power, &ga, &gb);
  EXPECT_EQ(ga, 0.8f);
  EXPECT_EQ(gb, 1.0f);

  set_blocks(0x08);  // tint stays, reverb off
  apply();
  EXPECT_NE(layer(kPowerTintLayer), nullptr);
  EXPECT_EQ(snd_reverb_route().preset, 1u);
  play_apply_power_reverb(g_fake.power, &ga, &gb);
  // ga held 0.8 from the earlier call, so this shows that the call writes the neutral gain even
  // when the reverb is off.
  EXPECT_EQ(ga, 1.0f);

  g_fake.options = 0;  // option off: layer released, route off
  set_blocks(0);
  apply();
  EXPECT_EQ(layer(kPowerTintLayer), nullptr);
  EXPECT_EQ(snd_reverb_route().frequency, 24000.0f);
}

TEST_F(SectionColours, MirrorSwitchAndReset) {
  song(16);
  // The third case follows two that mirror, so it proves that apply also clears the flag. In the
  // fourth the overlay hides option bit 4.
  struct Case {
    uint32_t options;
    uint64_t modifiers;
    bool overlay;
    uint8_t mirror;
  } cases[] = {{1u << 4, 0, false, 1}, {0, uint64_t(1) << 43, false, 1}, {0, 0, false, 0}, {1u << 4, 0, true, 0}};
  for (const Case& c : cases) {
    g_fake.options = c.options, g_fake.overlay = c.overlay;
    set_modifiers(c.modifiers);
    apply();
    EXPECT_EQ(g_gfx_mirror_flag, c.mirror) << c.options;
  }
  g_fake.options = (1u << 3) | (1u << 4);
  g_fake.overlay = false;
  // This turns the mirror and the section layer on again; without it the reset below would have
  // nothing to undo.
  apply();
  play_reset_section_colours();
  EXPECT_EQ(g_gfx_mirror_flag, 0);
  EXPECT_EQ(layer(kSectionColourLayer), nullptr);
  EXPECT_EQ(snd_reverb_route().preset, 1u);
}

TEST(VisualOptions, TableHasNineDistinctBitsAndKeepsTheColourBits) {
  uint32_t seen = 0;
  for (const VisualOptionRow& r : kVisualOptions) {
    // The bit is tested before it is added, so a repeated bit fails at the row that repeats it.
    EXPECT_EQ(seen & (1u << r.bit), 0u) << r.name;
    seen |= 1u << r.bit;
  }
  EXPECT_EQ(seen, 0x1FFu);
  // The tests above write these bits as plain shifts, so renumbering an option has to fail here.
  EXPECT_EQ(VISUAL_OPTION_LANE_COLOURS, 2);
  EXPECT_EQ(VISUAL_OPTION_COLOUR_EFFECTS, 3);
  EXPECT_EQ(VISUAL_OPTION_MIRROR, 4);
  EXPECT_EQ(VISUAL_OPTION_POWER_TINT, 5);
}

}  // namespace
