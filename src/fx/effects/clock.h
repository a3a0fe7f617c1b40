// The effect clock: while it runs (its run value above 0) a hit note of a
// lane leaves a trailing emitter behind, timed by the clock's two row
// values. Written through fx_set_effect_clock by whatever drives the song's
// scripted effects; read during the song play's draw. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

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
const FxEffectClock& fx_effect_clock();

// The trailing emitter's end time, from first_row (the clock's first row in
// seconds), previous (the song's previous seconds), second_row (the second
// row in seconds), duration (the emitter's duration), lengths (the set's two
// lengths summed) and approach (the note's approach past the set's lead
// time): with x = (first_row - previous) - approach, x < 0 gives
// min(first_row - second_row - duration, lengths + x), else
// min(first_row - second_row - duration - x, lengths). Not a number when any
// input is not finite.
float fx_trailing_emitter_end(float first_row, float previous, float second_row, float duration, float lengths,
                              float approach);

// While the clock runs and d = approach - the set's delay is above 0:
// starts `trail` at `frame` with the look-back time d, switch time 0 and
// end time e, queued on the streak's layer. True when it was started.
bool fx_spawn_trailing_emitter(uint32_t seed, const Mat34& frame, const EmitterDesc* trail, const LaneEffectSet* set,
                               float approach, float seconds_per_row, float previous_seconds);
