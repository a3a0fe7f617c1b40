#include "play/level/seams.h"

#include "fx/lanes/effect_sets.h"
#include "play/level/input.h"

// The level's links to the per-player parts and the flags the front end
// sets for it.

float play_catch_linger_seconds() {
  // The hit set's span once the lanes' sets are built; a quarter second before.
  const float span = g_lane_effect_sets[0].total_span;
  return span > 0.0f ? span : 0.25f;
}
namespace {
bool g_pause_overlay = false;
}  // namespace

void play_set_pause_overlay(bool shown) { g_pause_overlay = shown; }
bool play_pause_overlay_shown() { return g_pause_overlay; }
bool play_player_slot_active(int32_t player) {
  return !g_play_actions->slot_active || g_play_actions->slot_active(player);
}
