/*
 * Keeps the last route settings for reading back and passes the same values to the engine's route
 * filter in one call.
 */
#include "audio/voices/reverb_route.h"

#include "audio/engine.h"

namespace {
SndReverbRoute g_reverb_route = {1, 24000.0f, 1.0f, 0};
}

void snd_set_reverb(bool on, uint32_t preset, float frequency, float decay) {
  g_reverb_route = {preset, frequency, decay, uint8_t(on ? 1 : 0)};
  snd_set_route_filter(RouteFilterRequest{uint8_t(on ? 1 : 0), uint8_t(preset), frequency, decay});
}

SndReverbRoute snd_reverb_route() { return g_reverb_route; }
