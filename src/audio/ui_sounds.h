// The front end's sounds: rows of the UI sound table played as instances
// whose gain the caller may change. Until the sound system plays them, no
// instance is made (handle 0). Main thread only.
#pragma once
#include <cstdint>

// The front end's play parameters of a UI sound.
struct UiSoundParams {
  uint8_t flags;  // 10 for the menu music, 0 for the other UI sounds
  uint8_t group;  // 255: the row's own group
  float delay;
  uint32_t word;
};

// Plays row `row` of the UI sound table; the instance's handle, 0 for none.
uint32_t snd_play_ui_sound(uint32_t row, const UiSoundParams& params);
// Sets an instance's gain (marked changed for the mixer).
void snd_set_instance_gain(uint32_t handle, float gain);
// Stops and frees an instance.
void snd_release_ui_sound(uint32_t handle);
