/*
 * Holds the effect clock and starts trailing emitters while it runs. fx_spawn_trailing_emitter
 * converts the clock's rows to seconds, has fx_trailing_emitter_end work out the end time, and
 * submits an emitter only if that end is above 0.
 */
#include "fx/effects/clock.h"

#include <cmath>
#include <initializer_list>

#include "fx/particles/emitter_instance.h"
#include "fx/lanes/effects.h"

static FxEffectClock g_fx_effect_clock = {0.0f, 0.0f, 0.0f};

void fx_set_effect_clock(float run, float first_row, float second_row) {
  g_fx_effect_clock = FxEffectClock{run, first_row, second_row};
}

void fx_stop_effect_clock() { g_fx_effect_clock = FxEffectClock{0.0f, 0.0f, 0.0f}; }

bool fx_effect_clock_runs() { return g_fx_effect_clock.run > 0.0f; }

const FxEffectClock& fx_effect_clock() { return g_fx_effect_clock; }

float fx_trailing_emitter_end(float first_row, float previous, float second_row, float duration, float lengths,
                              float approach) {
  // Checked up front because fmin drops a NaN operand and would return the other number.
  for (float v : {first_row, previous, second_row, duration, lengths, approach})
    if (!std::isfinite(v)) return NAN;
  const float x = (first_row - previous) - approach;
  const float head = first_row - second_row - duration;
  // With head 2.5 and lengths 3, x = -1 gives min(2.5, 2) = 2, and x = 1 gives min(1.5, 3) = 1.5.
  return x < 0.0f ? std::fmin(head, lengths + x) : std::fmin(head - x, lengths);
}

bool fx_spawn_trailing_emitter(uint32_t seed, const Mat34& frame, const EmitterDesc* trail, const LaneEffectSet* set,
                               float approach, float seconds_per_row, float previous_seconds) {
  if (!trail || !set || !fx_effect_clock_runs()) return false;
  const float d = approach - set->delay;
  if (!(d > 0.0f)) return false;
  const FxEffectClock& c = g_fx_effect_clock;
  const float e = fx_trailing_emitter_end(c.first_row * seconds_per_row, previous_seconds,
                                          c.second_row * seconds_per_row, trail->max_life,
                                          set->follow_time + set->follow_extra_time, d);
  // The negated test turns away NaN as well, before an instance is taken.
  if (!(e > 0.0f)) return false;
  EmitterInstance* in = fx_spawn_emitter(frame, trail, seed, d);
  if (!in) return false;
  // Both times must be set before the submit.
  in->switch_time = 0.0;
  in->end_time = e;
  fx_submit_emitter(in, kLaneStreakLayer);
  return true;
}
