// The music's reverb route: a preset with a cut-off frequency and a decay,
// set by the renderer's power tint and the front end's volume settings.
// Until the mixer's reverb send is wired to it the route is only kept here.
// Main thread only.
#pragma once
#include <cstdint>

struct SndReverbRoute {
  uint32_t preset;  // 1 off, 2 the power reverb
  float frequency;  // Hz
  float decay;      // seconds
};

void snd_set_reverb(uint32_t preset, float frequency, float decay);
SndReverbRoute snd_reverb_route();
