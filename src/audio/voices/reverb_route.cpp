#include "audio/voices/reverb_route.h"

namespace {
SndReverbRoute g_reverb_route = {1, 24000.0f, 1.0f};
}

void snd_set_reverb(uint32_t preset, float frequency, float decay) { g_reverb_route = {preset, frequency, decay}; }

SndReverbRoute snd_reverb_route() { return g_reverb_route; }
