/*
 * Appends sample records to a fixed array and hands out their positions as indices, which stay
 * valid until the reset.
 */
#include "audio/samples.h"

namespace {
SampleInfo g_samples[SND_MAX_SAMPLES];
uint32_t g_sample_count = 0;
}  // namespace

const SampleInfo* snd_sample(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= g_sample_count) return nullptr;
  return &g_samples[index];
}

int32_t snd_register_sample_info(const uint8_t* record, uint32_t sample_count, uint32_t rate, bool streamed,
                                 bool playable) {
  if (g_sample_count >= SND_MAX_SAMPLES || rate == 0) return -1;
  SampleInfo& s = g_samples[g_sample_count];
  s.record = record;
  s.rate = static_cast<float>(rate);
  s.inv_rate = 1.0f / s.rate;
  // 24000 samples at a rate of 48000 give 0.5 seconds.
  s.length = static_cast<float>(sample_count) * s.inv_rate;
  s.streamed = streamed;
  s.playable = playable;
  return static_cast<int32_t>(g_sample_count++);
}

// Old records keep their contents; the zero count alone hides them.
void snd_reset_samples() { g_sample_count = 0; }
