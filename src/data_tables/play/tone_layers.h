// The timed tone's four tube layers: each layer's colour and alpha and the
// ranges from which every tone draws its two scroll rates and two scroll
// offsets. Any thread (constant).
#pragma once
#include <cstdint>

struct ToneLayerRow {
  float colour[4];       // r, g, b, a
  float alpha;
  float rate_u[2];       // scroll along the tube, turns a second: min, max
  float rate_v[2];       // scroll around it
  float offset_u[2];
  float offset_v[2];
  float spare;
};
static_assert(sizeof(ToneLayerRow) == 56);

constexpr uint32_t kToneLayers = 4;
extern const ToneLayerRow kToneLayerRows[kToneLayers];
