// The effect clock: while it runs (its run value above 0) a hit note of a
// lane leaves a trailing emitter behind, timed by the clock's two row
// values. Written through fx_set_effect_clock by whatever drives the song's
// scripted effects; read during the song play's draw. Main thread only.
#pragma once
#include <cstdint>

#include "core/mat34.h"

struct EmitterDesc;
struct LaneEffectSet;

struct FxEffectClock {
  float run;         // running while above 0
  float first_row;   // rows: where the trail's emission ends
  float second_row;  // rows: held back from that end
};

void fx_set_effect_clock(float run, float first_row, float second_row);
// Stopped: {0, 0, 0}.
void fx_stop_effect_clock();
bool fx_effect_clock_runs();

// The trailing emitter's end time e, from A (the clock's first row in
// seconds), P (the song's previous seconds), K (the second row in seconds),
// U (the emitter's duration), S (the set's two lengths summed) and d (the
// note's approach past the set's lead time): with x = (A - P) - d, x < 0
// gives min(A - K - U, S + x), else min(A - K - U - x, S). Not a number
// when any input is not finite.
float fx_trailing_emitter_end(float alpha, float position, float factor, float u_coord, float scale, float distance);

// While the clock runs and d = approach - the set's delay is above 0:
// starts `trail` at `frame` with the look-back time d, switch time 0 and
// end time e, queued on the streak's layer. True when it was started.
bool fx_spawn_trailing_emitter(uint32_t seed, const Mat34& frame, const EmitterDesc* trail, const LaneEffectSet* set,
                               float approach, float seconds_per_row, float previous_seconds);
