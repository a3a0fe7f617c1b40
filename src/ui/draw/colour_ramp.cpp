/*
 * Bakes a keyed colour curve into packed words in one pass over the keys. The variable t is the
 * sample's distance past the current key and carries over from segment to segment, so no sample
 * searches the keys again.
 */
#include "ui/draw/colour_ramp.h"

#include <cmath>

namespace {

uint32_t ramp_pack_colour(const uint8_t colour[4]) {
  return uint32_t(colour[0]) | uint32_t(colour[1]) << 8 | uint32_t(colour[2]) << 16 | uint32_t(colour[3]) << 24;
}

uint32_t ramp_blend(const uint8_t from[4], const float slope[4], float amount) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    float v = std::nearbyint(float(from[i]) + slope[i] * amount);
    // The clamp comes before the cast because converting a negative float to unsigned is
    // undefined.
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    word |= uint32_t(v) << (8 * i);
  }
  return word;
}

}  // namespace

void ui_bake_colour_ramp(uint32_t* out, const ColourRamp& ramp, float start, float step, int32_t count) {
  if (count <= 0) return;
  int32_t written = 0;
  if (ramp.keys == nullptr || ramp.key_count == 0) {
    while (written < count) out[written++] = 0;
    return;
  }
  constexpr float kStepGap = 0.0009765625f;  // 2^-10: closer keys jump
  const ColourRampKey* prev = &ramp.keys[0];
  float t = start - prev->position;
  const uint32_t first = ramp_pack_colour(prev->colour);
  while (t <= 0.0f && written < count) {
    out[written++] = first;
    t += step;
  }
  for (uint16_t k = 1; k < ramp.key_count && written < count; ++k) {
    const ColourRampKey* key = &ramp.keys[k];
    const float g = key->position - prev->position;
    float slope[4] = {0, 0, 0, 0};
    if (!(g < kStepGap)) {
      for (int i = 0; i < 4; ++i) slope[i] = (float(key->colour[i]) - float(prev->colour[i])) / g;
    }
    while (t < g && written < count) {
      out[written++] = ramp_blend(prev->colour, slope, t);
      t += step;
    }
    // Rebases t on the next key: with keys at 0 and 1 and a step of 0.4, samples fall at 0, 0.4
    // and 0.8, then 1.2 becomes 0.2.
    t -= g;
    prev = key;
  }
  const uint32_t last = ramp_pack_colour(ramp.keys[ramp.key_count - 1].colour);
  while (written < count) out[written++] = last;
}
