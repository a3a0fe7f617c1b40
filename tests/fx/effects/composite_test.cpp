// The composite-effect compile and the effect-light coefficients.
#include "fx/effects/composite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/memory/arena.h"
#include "fx/particles/emitter_compile.h"

namespace {

// Checks two compile steps that turn authored settings into values ready for use. A light becomes
// eight coefficients, compared one by one with hand-worked numbers. A composite effect has its
// emitters compiled and its derived scales, limits and thresholds filled in; it is then compiled
// again with unusable settings, which must give zeros instead of infinities.
TEST(EffectLight, CoefficientsOfTheLightWindow) {
  struct Case {
    EffectLight light;
    EffectLightArgs want;
  } cases[] = {
      // The composites' light: peak 7.5 a sixteenth into 0.75 s.
      {{0, 0.75f, 0.0625f, {1, 1, 1}, 7.5f, 0, 1},
       {1 / 0.75f, 0, 1, 0, (7.5f - 1 / 64.f) / 0.0625f, -(7.5f - 1 / 64.f) / 0.9375f, 1 / 64.f,
        (7.5f - 1 / 64.f) / 0.9375f + 1 / 64.f}},
      {{0, 1, 0, {1, 1, 1}, 2, 0, 1}, {1, 0, 1, 0, 0, -(2 - 1 / 64.f), 1e30f, (2 - 1 / 64.f) + 1 / 64.f}},  // peak 0
      {{0, 1, 1, {1, 1, 1}, 2, 0, 1}, {1, 0, 1, 0, 2 - 1 / 64.f, 0, 1 / 64.f, 1e30f}},  // peak 1
      {{2, 0, 0.5f, {1, 1, 1}, 2, 0.5f, 1.5f}, {0, 1e30f, 1, -0.5f, 0, 0, 0, 0}},      // no length
      {{2, 1, 0.5f, {1, 1, 1}, 0x1p-17f, 0, 1}, {0, 1e30f, 1, 0, 0, 0, 0, 0}},         // no radius
      {{0, 1, 0.5f, {1, 1, 1}, 2, 3, 3}, {1, 0, 1024, -3072, 2 * (2 - 1 / 64.f), -2 * (2 - 1 / 64.f), 1 / 64.f,
                                          2 * (2 - 1 / 64.f) + 1 / 64.f}},           // equal fade ends
  };
  // In the first case the rise is (7.5 - 1/64) / 0.0625 = 119.75 per unit of the window. Equal
  // fade ends would divide by zero, so the expected scale is capped at 1024, with offset -3 * 1024
  // = -3072.
  for (const Case& c : cases) {
    EffectLightArgs o;
    fx_compile_effect_light(c.light, &o);
    // Reads the struct as an array, which needs window_scale to come first and the eight floats to
    // follow it without gaps or reordering.
    const float* got = &o.window_scale;
    const float* want = &c.want.window_scale;
    // The relative part suits entries as large as 1e30, and the absolute part those whose expected
    // value is 0.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], std::fabs(want[i]) * 1e-5f + 1e-6f) << i;
  }
}

EmitterDesc valid_desc(float life) {
  EmitterDesc d{};
  fx_reset_emitter_desc(&d);
  d.emit_rate = 10;
  // Equal bounds leave no spread in the particle life.
  d.life.min = d.life.max = life;
  return d;
}

TEST(CompositeEffect, CompilesItsEmittersAndScales) {
  ArenaScope arena;
  auto c = std::make_unique<CompositeEffect>();
  *c = CompositeEffect{};
  for (int i = 0; i < 5; ++i) {
    c->carrier_emitters[i] = TimedEmitter{};
    c->carrier_emitters[i].desc = valid_desc(1);
    c->carrier_emitters[i].start = 0.5f;
    c->carrier_emitters[i].end = 2.0f;
    // Lives run from 1 to 5, so the last of these emitters has the longest, which the history span
    // below must cover.
    c->item_emitters[i].desc = valid_desc(1.0f + i);
    c->item_emitters[i].end = 1.0f + 0.25f * i;
  }
  c->item_emitter_last.desc = valid_desc(0.5f);
  c->item_emitter_last.start = 3.0f;
  c->point_trails[0].desc = valid_desc(1);
  c->point_trails[0].desc.instance_kind = 3;
  c->point_trails[1].desc = valid_desc(1);  // kind 0: left alone
  c->life_min = 1;
  c->life_max = 3;
  c->item_emitter_scale = 0.5f;
  c->history_interval = 0.05f;
  c->fade_out_start = 0.75f;
  c->trail_chance = 0.25f;
  c->cone_angle = 0;
  fx_compile_composite(c.get());
  // Five carriers, five item emitters, the last item emitter and one point trail; the trail of
  // kind 0 is not counted.
  EXPECT_EQ(fx_composite_compiled_count(*c), 12u);
  EXPECT_FLOAT_EQ(c->carrier_emitters[2].span, 1.5f);
  EXPECT_EQ(c->point_trails[0].desc.emission_kind, kEmissionPlacedByCaller);
  EXPECT_EQ(c->point_trails[1].desc.emission_kind, 0u);
  EXPECT_EQ(c->point_trails[1].desc.instance_size, 0u);  // never compiled
  const float m2 = c->item_emitters[4].desc.max_life;
  EXPECT_GT(m2, 0.0f);
  EXPECT_FLOAT_EQ(c->history_span, m2);
  // The limit comes to 4.5 plus the longest item life, with the scale of 0.5 applied to only one
  // of the two threes.
  EXPECT_FLOAT_EQ(c->trail_time_limit, 3.0f + 3.0f * 0.5f + m2);
  EXPECT_FLOAT_EQ(c->history_rate, 20.0f);
  // 1 / (1 - 0.75): the fade covers the last quarter.
  EXPECT_FLOAT_EQ(c->fade_out_scale, 4.0f);
  // The width of the life range, 3 - 1, times 2^-31, so a 31-bit integer scales to an offset
  // within it.
  EXPECT_FLOAT_EQ(c->life_scale, 2.0f * 0x1p-31f);
  EXPECT_FLOAT_EQ(c->trail_threshold, 0.25f * 0x1p31f);
  EXPECT_EQ(c->cone_scale, 0.0f);

  // Values that would give infinities or huge histories.
  struct Bad {
    // A fade start of 1 would divide by zero and 1.5 would turn the scale negative, so both give
    // 0. An interval of 1e-6 would mean a million history entries per unit of time, and is refused
    // like zero, negative and NaN.
    float history_interval, fade_out_start;
    float rate, fade;
  } bad[] = {{0, 0.5f, 0, 2}, {-1, 1, 0, 0}, {1e-6f, 1.5f, 0, 0}, {NAN, 0.5f, 0, 2}};
  for (const Bad& b : bad) {
    c->history_interval = b.history_interval;
    c->fade_out_start = b.fade_out_start;
    fx_compile_composite(c.get());
    EXPECT_EQ(c->history_rate, b.rate) << b.history_interval;
    EXPECT_EQ(c->fade_out_scale, b.fade) << b.fade_out_start;
  }
  // Passes if it returns at all: null is accepted and ignored.
  fx_compile_composite(nullptr);
}

}  // namespace
