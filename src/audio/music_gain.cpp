/*
 * Each gain query goes to the driver's hook while the driver reports itself active and has that
 * entry, and otherwise to a stored global, multiplied by the reverse factor during reverse replay.
 */
#include "audio/music_gain.h"

#include <cmath>

float g_music_current = 1.0f;
float g_music_base = 1.0f;
const float g_music_reverse_current_factor = static_cast<float>(std::exp(-0.10361633));
const float g_music_reverse_base_factor = static_cast<float>(std::exp(-0.527292));

namespace {
const MusicGainHooks* g_music_hooks = nullptr;

// A null table or entry counts as inactive, so callers may dereference g_music_hooks once this has
// returned true.
bool driver_active() { return g_music_hooks && g_music_hooks->driver_active && g_music_hooks->driver_active(); }
bool reverse_replay() { return g_music_hooks && g_music_hooks->reverse_replay && g_music_hooks->reverse_replay(); }
}  // namespace

void snd_set_music_gain_hooks(const MusicGainHooks* hooks) { g_music_hooks = hooks; }

float music_current_gain() {
  if (driver_active() && g_music_hooks->driver_current) return g_music_hooks->driver_current();
  return g_music_current * (reverse_replay() ? g_music_reverse_current_factor : 1.0f);
}

float music_base_gain() {
  if (driver_active() && g_music_hooks->driver_base) return g_music_hooks->driver_base();
  return g_music_base * (reverse_replay() ? g_music_reverse_base_factor : 1.0f);
}
