// The music gains that the front end's volume step reads: the sequence
// driver's when one is installed and active, else the music's own gains,
// lowered while the end-of-song reverse replay runs. Main thread only.
#pragma once

// What the play layer lends: the active sequence driver's gains and whether
// the reverse replay runs. Any entry may be null. Filled by app from play's
// play_music_driver_active, play_music_driver_current,
// play_music_driver_base and play_music_reverse_replay.
struct MusicGainHooks {
  bool (*driver_active)();
  float (*driver_current)();
  float (*driver_base)();
  bool (*reverse_replay)();
};
void snd_set_music_gain_hooks(const MusicGainHooks* hooks);

// The music's current and base gains: the base from the song's loudness
// reference, the current from its envelope each frame (1.0 before a song).
extern float g_music_current;
extern float g_music_base;

struct VolumeView;

// At a song's start: base = base level over the loudness file's reference
// gain (1 without a file).
void music_set_volume_reference(const VolumeView* volume);
// Each frame of the song: current = max(floor, 10^(dB / 20) x base) x boost,
// dB from the envelope at the song's seconds (0 dB without a file).
void music_volume_update(const VolumeView* volume, float song_seconds);

float music_current_gain();
float music_base_gain();
