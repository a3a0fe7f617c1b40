// The music's reverb route: the power tint's filter on everything the game
// plays, a preset (the mixer's route filter kind) with a cut-off frequency
// and a decay (the filter's Q). Set by the renderer's power tint and the front
// end's volume settings; it reaches the mixer's route filter at once.
// Main thread only.
#pragma once
#include <cstdint>

struct SndReverbRoute {
  uint32_t preset;  // 1 off, 2 the power reverb
  float frequency;  // Hz
  float decay;      // the filter's Q
  uint8_t on;
};

// On with a preset other than 0: the route filter of that kind with the
// frequency and 1 / decay; otherwise the filter off.
void snd_set_reverb(bool on, uint32_t preset, float frequency, float decay);
SndReverbRoute snd_reverb_route();
