// The music voice: one instance of the failure music (sound slot 46) that
// the in-game failure state and the ending script run forwards and
// backwards with their clock. This is its sound; the play layer adds the
// full-screen effect and the white flash that go with it. Main thread only.
#pragma once
#include <cstdint>

#include "audio/sounds/events.h"

constexpr uint32_t kMusicVoiceSlot = 46;

struct MusicVoice {
  uint32_t seed;
  SoundHandle handle;  // 0: none
  float gain;
  uint8_t playing;
  uint8_t reversed;  // the direction of the last seek
};
extern MusicVoice g_music_voice;

// Plays the slot from 0 with a seed from the audio generator at `gain`.
void music_voice_play(float gain);
// Moves the voice to x seconds, restarting its instance when the direction
// changes (the reversed copy plays from duration - x). True from 2 s on.
bool music_voice_seek_sound(float x_value, bool reversed);
// Releases the instance; playing = 0.
void music_voice_release();
