// The music gains that the front end's volume step reads: the sequence
// driver's when one is installed and active, else the music's own gains,
// lowered while the end-of-song reverse replay runs. Main thread only.
#pragma once

// What the play layer lends: the active sequence driver's gains and whether
// the reverse replay runs. Any entry may be null. Filled by a later issue;
// empty until then, so the music keeps its own gains.
struct MusicGainHooks {
  bool (*driver_active)();
  float (*driver_current)();
  float (*driver_base)();
  bool (*reverse_replay)();
};
void snd_set_music_gain_hooks(const MusicGainHooks* hooks);

// The music's current and base gains (the music player keeps them; 1.0
// until it does).
extern float g_music_current;
extern float g_music_base;

// exp(-0.10361633) (-0.9 dB) and exp(-0.527292) (-4.58 dB), computed when
// the program starts.
extern const float g_music_reverse_current_factor;
extern const float g_music_reverse_base_factor;

float music_current_gain();
float music_base_gain();
