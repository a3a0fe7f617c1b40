/*
 * Answers the level's calls into its per-player parts with fixed neutral values. The catch linger
 * is the exception: it is read from the first lane effect set.
 */
#include "play/level_seams.h"

#include "fx/lane_effect_sets.h"

// Neutral stand-ins until the ship drawing and the per-player parts
// replace them.

void play_ship_pre_update(PlayerLevel*) {}
void play_ship_draw(PlayerLevel*, uint32_t, SongPosition) {}
float play_catch_linger_seconds() {
  // The hit set's span once the lanes' sets are built; a quarter second before.
  const float span = g_lane_effect_sets[0].total_span;
  return span > 0.0f ? span : 0.25f;
}
void play_reset_tap_spans(PlayerLevel*) {}
// The press comes back unchanged, so it is not used up here and stays available to the caller.
bool play_update_tap_spans(PlayerLevel*, float, float, int32_t, bool press, bool) { return press; }
bool play_tap_span_active(const PlayerLevel*) { return false; }
void play_save_tap_spans(PlayerLevel*) {}
void play_restore_tap_spans(PlayerLevel*) {}
void play_reset_note_track(PlayerLevel*) {}
bool play_update_note_track(PlayerLevel*, float, float, int32_t, bool, bool press, bool) { return press; }
void play_skip_note_track(PlayerLevel*, float) {}
void play_reset_event_lists(PlayerLevel*) {}
void play_update_event_lists(PlayerLevel*, float) {}
void play_reset_pickups(PlayerLevel*) {}
const void* play_current_pickup_effect(PlayerLevel*) { return nullptr; }
void play_give_pickup(PlayerLevel*, int32_t) {}
void play_give_harmful_pickup(PlayerLevel*) {}
bool play_power_window_active() { return false; }
// Start and end are the same time, so the span is empty, in line with the window reported inactive
// above.
void play_power_window_span(float* start, float* end) { *start = *end = kNoTime; }
void play_extend_power_window(float) {}
bool play_pause_overlay_shown() { return false; }
bool play_player_slot_active(int32_t) { return true; }
