// The front end's sounds: rows of the UI sound table (the sound slots) played
// as instances whose gain the caller may change. Main thread only.
#pragma once
#include <cstdint>

// The front end's play parameters of a UI sound.
struct UiSoundParams {
  uint8_t flags;  // 10 for the menu music, 0 for the other UI sounds
  uint8_t group;  // 255: the row's own group
  float delay;
  uint32_t word;
};

// Plays row `row` of the UI sound table: the slot's event and parameters
// (its own group for group 255), the caller's flags, start and seed; the
// instance's handle, 0 for none.
uint32_t snd_play_ui_sound(uint32_t row, const UiSoundParams& params);
// Sets an instance's gain and keeps it alive for this frame (a looping
// sound lives while its owner sets its gain each frame). Stale: nothing.
void snd_set_instance_gain(uint32_t handle, float gain);
// Sets an instance's playback speed (its pitch). Stale: nothing.
void snd_set_instance_speed(uint32_t handle, float speed);
// Stops and frees an instance; a stale handle is ignored.
void snd_release_ui_sound(uint32_t handle);
