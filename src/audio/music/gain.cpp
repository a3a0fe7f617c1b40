/*
 * Works out the current and base music gains as linear factors. music_set_volume_reference must
 * run before music_volume_update, which multiplies the envelope by the base it stored. The two
 * getters prefer an active driver's gains and apply the reverse-replay factors only to the music's
 * own.
 */
#include "audio/music/gain.h"

#include <cmath>

#include "audio/music/files.h"

float g_music_current = 1.0f;
float g_music_base = 1.0f;
// exp(-0.10361633) (-0.9 dB) and exp(-0.527292) (-4.58 dB), computed when
// the program starts.
const float kMusicReverseCurrentFactor = static_cast<float>(std::exp(-0.10361633));
const float kMusicReverseBaseFactor = static_cast<float>(std::exp(-0.527292));
// Music gain limits: +6 dB boost, -17 dB floor, -12 dB base level.
const float kMusicGainBoost = static_cast<float>(std::exp(6.0 * std::log(10.0) / 20.0));
const float kMusicGainFloor = static_cast<float>(std::exp(-17.0 * std::log(10.0) / 20.0));
const float kMusicBaseLevel = static_cast<float>(std::exp(-12.0 * std::log(10.0) / 20.0));

namespace {
const MusicGainHooks* g_music_hooks = nullptr;

bool driver_active() { return g_music_hooks && g_music_hooks->driver_active && g_music_hooks->driver_active(); }
bool reverse_replay() { return g_music_hooks && g_music_hooks->reverse_replay && g_music_hooks->reverse_replay(); }
}  // namespace

// Keeps the pointer and not a copy, so the hooks must outlive their use; null removes them.
void snd_set_music_gain_hooks(const MusicGainHooks* hooks) { g_music_hooks = hooks; }

float music_current_gain() {
  if (driver_active() && g_music_hooks->driver_current) return g_music_hooks->driver_current();
  return g_music_current * (reverse_replay() ? kMusicReverseCurrentFactor : 1.0f);
}

float music_base_gain() {
  if (driver_active() && g_music_hooks->driver_base) return g_music_hooks->driver_base();
  return g_music_base * (reverse_replay() ? kMusicReverseBaseFactor : 1.0f);
}

void music_set_volume_reference(const VolumeView* volume) {
  g_music_base = kMusicBaseLevel / (volume && volume->levels ? volume->reference : 1.0f);
}

void music_volume_update(const VolumeView* volume, float song_seconds) {
  const float db = volume && volume->levels ? music_volume_db_at(*volume, song_seconds) : 0.0f;
  // With a base of 0.251, 0 dB gives 0.251 x 1.995 = 0.501. At -12 dB the product 0.063 is under
  // the floor, so 0.141 x 1.995 = 0.282 is used.
  const float g = std::pow(10.0f, db / 20.0f) * g_music_base;
  g_music_current = std::fmax(kMusicGainFloor, g) * kMusicGainBoost;
}
