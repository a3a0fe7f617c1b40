// The lanes' hit effect sets and item pairs: five copies of the static
// bases turned to each lane's colour at play set-up, and the per-frame
// growth of the item emitters with the power tint and the music. Main
// thread only.
#pragma once
#include <cstdint>

#include "fx/lanes/effects.h"
#include "fx/lanes/variants.h"

struct PlayView;

// The bases every lane copy starts from.
extern LaneEffectSet g_lane_effect_set_base;
extern LaneItemEmitterPair g_lane_item_pair_base;
// Fills the bases: the bursts', streak's and pair's authored values and
// their emitter records.
void fx_fill_lane_effect_bases();

extern LaneEffectSet g_lane_effect_sets[kLaneCopies];
extern LaneItemEmitterPair g_lane_item_pairs[kLaneCopies];
extern EmitterDesc g_lane_effect_emitters[kLaneCopies];
// Each lane's hue offset of its set, degrees.
extern const int16_t kLaneEffectSetHues[kLaneCopies];

// Five sets, pairs and lane emitters, turned and compiled.
void fx_build_lane_effect_sets();

// Every frame before the draw: the first emitter of each pair the song's
// lanes draw (fx_play_lane_colour_index(view, lane, 0)) grows with the view's power tint t and the third envelope
// band v (sizes x (1 + 0.1t)(1 + 1.5v), radii x (1 + 0.4t)(1 + 0.25v)); a tint above 0 sets its separate-alpha bit
// until the next build.
void fx_update_lane_presets_for_power(const PlayView& view);
