// The state-variable filter on a send (the Chamberlin form: frequency in the
// radians form 2 sin(pi f / rate), damping one over Q).
#include "platform/mix/mix_internal.h"

void mix_filter_run(const MixFilter& filter, MixFilterState* state, float* data, uint32_t frames,
                    uint32_t channels) {
  const float freq = filter.frequency < 0.0f ? 0.0f : (filter.frequency > 1.0f ? 1.0f : filter.frequency);
  const float q = filter.one_over_q < 0.0f ? 0.0f : (filter.one_over_q > 1.5f ? 1.5f : filter.one_over_q);
  for (uint32_t c = 0; c < channels; ++c) {
    float low = state->low[c], band = state->band[c];
    for (uint32_t n = 0; n < frames; ++n) {
      float& x = data[n * channels + c];
      low += freq * band;
      const float high = x - low - q * band;
      band += freq * high;
      switch (filter.kind) {
        case MIX_LOW_PASS: x = low; break;
        case MIX_BAND_PASS: x = band; break;
        case MIX_HIGH_PASS: x = high; break;
        default: x = low + high; break;
      }
    }
    state->low[c] = low;
    state->band[c] = band;
  }
}
