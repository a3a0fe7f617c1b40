// The power tint: while a power window of the song play is active the
// screen gets a colour-correction layer, the two scene tint sets are
// darkened and the bloom's bright pass is brightened. Main thread only.
#pragma once
#include <cstdint>

// What the effects read of the song play. Filled by app from play's
// play_power_tint, play_envelope_band, play_song_lane_count,
// play_lane_colour_index and play_clear_power_tint_state; every entry may
// be null (then 0, no lanes, the lane itself, nothing).
struct FxPlayHooks {
  float (*power_tint)();                                // the active power window's strength, 0..1
  float (*envelope_band)(int32_t band);                 // the song's analysis envelope now, 0..1
  int32_t (*lane_count)();                              // lanes of the current song
  int32_t (*lane_colour_index)(int32_t lane, int32_t slot);  // 0..4
  void (*clear_power_tint)();                           // no window: {0, 0, -1, -1}
};
void fx_set_play_hooks(const FxPlayHooks* hooks);

// The answers of those hooks, with their defaults.
float fx_play_power_tint();
float fx_play_envelope_band(int32_t band);
int32_t fx_play_lane_count();
// The lane's copy index, always 0..4 (a lane past the copies wraps).
int32_t fx_play_lane_colour_index(int32_t lane, int32_t slot);

// 0..1: the tint last given to fx_set_play_tint; the section colours and
// the music read it.
extern float g_fx_power_tint_amount;
float fx_power_tint_amount();

// Colour-correction layer id of the tint.
constexpr uint32_t kPowerTintColourLayer = 3;

// Applies tint t (0..1): bloom gains, tint-set darkening, colour layer
// (released for t below 2^-16).
void fx_set_play_tint(float t);
// Both scene tint sets to (1 - a/2, 1 - a/2, 1 - a/2, 1 - a), a = t unless a
// full-screen effect runs (then 0).
void fx_set_tint_set_darkening(float t);
// No power window, no tint, no colour layer.
void fx_clear_power_tint();
