// The effect clock and the trailing emitter it lets a hit note leave.
#include "fx/effects/clock.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fx/particles/emitter_desc.h"
#include "fx/lanes/effects.h"

namespace {

// Tests how long a trailing emitter may last, then when spawning one is refused. The end time is a
// pure function of its arguments, while the spawn also reads a global effect clock. Tests that
// touch that clock must therefore set it first and leave it stopped.
TEST(EffectClock, TheTrailEndsWhereTheClockSays) {
  struct Case {
    const char* name;
    float A, P, K, U, S, d;
    float e;
  } cases[] = {
      {"clock ahead of the note: the set's lengths bound it", 10, 8, 1, 0.5f, 7.1f, 1, 7.1f},
      {"note past the clock: shortened by how far", 10, 8, 1, 0.5f, 7.1f, 3, 6.1f},
      {"note just past: the clock's head bounds it", 2, 1.9f, 1, 0.5f, 7.1f, 0.5f, 0.5f},
      {"clock too close to its second row: nothing left", 2, 0, 1, 0.5f, 7.1f, 1, -0.5f},
  };
  // In the second case the note is 3 - (10 - 8) = 1 past the clock, so 7.1 shrinks to 6.1. In the
  // third, 2 - 1 - 0.5 = 0.5 is the tighter bound.
  for (const Case& c : cases)
    EXPECT_NEAR(fx_trailing_emitter_end(c.A, c.P, c.K, c.U, c.S, c.d), c.e, 1e-5f) << c.name;
  EXPECT_TRUE(std::isnan(fx_trailing_emitter_end(NAN, 8, 1, 0.5f, 7.1f, 1))) << "not a number is no end";
  EXPECT_TRUE(std::isnan(fx_trailing_emitter_end(10, 8, 1, 0.5f, INFINITY, 1)));
}

TEST(EffectClock, NoTrailWhileStoppedOrBeforeTheLeadTime) {
  LaneEffectSet set{};
  set.delay = 0.25f;
  set.follow_time = 0.1f;
  set.follow_extra_time = 7.0f;
  EmitterDesc trail{};
  trail.max_life = 0.5f;
  Mat34 m{};
  fx_stop_effect_clock();
  EXPECT_FALSE(fx_effect_clock_runs());
  EXPECT_FALSE(fx_spawn_trailing_emitter(1, m, &trail, &set, 2.0f, 0.1f, 0.0f)) << "stopped";
  // With the clock running, the refusals below can only come from their own arguments.
  fx_set_effect_clock(1.0f, 100.0f, 10.0f);
  EXPECT_TRUE(fx_effect_clock_runs());
  // An approach of 0.25 less the set's delay of 0.25 leaves exactly zero, which already counts as
  // too late.
  EXPECT_FALSE(fx_spawn_trailing_emitter(1, m, &trail, &set, 0.25f, 0.1f, 0.0f)) << "d = 0";
  EXPECT_FALSE(fx_spawn_trailing_emitter(1, m, &trail, &set, NAN, 0.1f, 0.0f)) << "no approach";
  EXPECT_FALSE(fx_spawn_trailing_emitter(1, m, &trail, &set, 2.0f, 0.1f, INFINITY)) << "no song time";
  fx_set_effect_clock(0.0f, 100.0f, 10.0f);
  EXPECT_FALSE(fx_effect_clock_runs()) << "a run value of 0 is stopped";
  fx_stop_effect_clock();
}

}  // namespace
