// The power tint: while a power window of the song play is active the
// screen gets a colour-correction layer, the two scene tint sets are
// darkened and the bloom's bright pass is brightened. Main thread only.
#pragma once
#include <cstdint>

struct PlayView;

// What the effects read of the song play's view, with the defaults of a
// view without a play (0, no lanes, the lane itself): the active power
// window's strength and the analysis envelope now (both held to 0..1), the
// song's lanes (at most 5), and the lane's colour copy for a slot, always
// 0..4 (a copy past the five wraps).
float fx_play_power_tint(const PlayView& view);
float fx_play_envelope_band(const PlayView& view, int32_t band);
int32_t fx_play_lane_count(const PlayView& view);
int32_t fx_play_lane_colour_index(const PlayView& view, int32_t lane, int32_t slot);

// 0..1: the tint last given to fx_set_play_tint; the section colours and
// the music read it.
extern float g_fx_power_tint_amount;
float fx_power_tint_amount();

// Colour-correction layer id of the tint.
constexpr uint32_t kPowerTintColourLayer = 3;

// Applies tint t (0..1): bloom gains, tint-set darkening, colour layer
// (released for t below 2^-16).
void fx_set_play_tint(float time);
// Both scene tint sets to (1 - a/2, 1 - a/2, 1 - a/2, 1 - a), a = t unless a
// full-screen effect runs (then 0).
void fx_set_tint_set_darkening(float time);
// No tint and no colour layer (the play clears its window itself).
void fx_clear_power_tint();
