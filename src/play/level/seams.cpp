#include "play/level/seams.h"

#include "fx/lanes/effect_sets.h"

// Neutral stand-ins until the ship drawing and the per-player parts
// replace them.

void play_ship_pre_update(PlayerLevel*) {}
float play_catch_linger_seconds() {
  // The hit set's span once the lanes' sets are built; a quarter second before.
  const float span = g_lane_effect_sets[0].total_span;
  return span > 0.0f ? span : 0.25f;
}
bool play_pause_overlay_shown() { return false; }
bool play_player_slot_active(int32_t) { return true; }
