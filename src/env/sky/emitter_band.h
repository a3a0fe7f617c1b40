// The emitter band: moving lights born at a steady rate on a band of a
// sphere shell around the sky centre, each living a fixed time. Item k is
// born at k / rate and everything about it comes from the band's seed and k,
// so the band keeps only the items of a sliding time window in a ring and
// makes again whatever enters the window from either side: time may run
// backwards. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "data_tables/env/band_settings.h"
#include "env/sky/band_shape.h"
#include "env/scene/draw.h"

struct EmitterDesc;

// One item: it turns about the band centre in the plane of its two axes at
// radius (radius + growth u), u its share of life.
struct BandItem {
  Vec4 axis_p, axis_q;
  float birth;
  float inv_lifetime;
  float radius, growth;
  float turn_rate;  // radians per second
  float size;
  uint32_t colour;
  uint32_t seed;
  uint8_t pass;     // point pass 0-3
  uint8_t variant;  // 2 bits for the effect
  int32_t id;
};

// The items of the ids [first_id, first_id + count) in slots head ..
// head + count - 1 modulo the capacity (a power of two).
struct ItemRing {
  uint32_t head;
  uint32_t count;
  uint32_t mask;  // capacity - 1
  BandItem* items;
  int32_t first_id;
};

// Items a window step must make: `length` items of ids from `first_id` into
// consecutive slots from `items`.
struct RingSpan {
  BandItem* items;
  uint32_t length;
  int32_t first_id;
};
constexpr uint32_t kRingMaxSpans = 4;

struct EmitterBandShape {
  BandShape band;
  float rate;
  float lifetime;  // the window's length
  float lifetime_low, lifetime_scale;
  float speed_low, speed_scale;
  float saturation_low, saturation_scale;
};

struct EmitterBand {
  EnvGeometryHeader header;  // the draw class reads the material and slot 2
  const EmitterBandSettings* settings;
  uint32_t seed;
  uint16_t alpha_low, alpha_count;
  float multipliers[6];
  const EmitterDesc* effect;
  float time;  // environment time, written by the kind every frame
  int32_t window_first;
  uint32_t window_count;
  EmitterBandShape shape;
  ItemRing ring;
};

// The ring moves to hold the window [first, first + count) (count cut to the
// capacity); the spans of items it needs made are written to `spans` (up to
// four) and their number returned.
uint32_t env_ring_window(ItemRing* ring, RingSpan* spans, int32_t first, uint32_t count);
// Item `id` of a band, from its seed and the id alone.
void env_make_band_item(const EmitterBand& band, int32_t id, BandItem* out);
// `count` items of consecutive ids into consecutive slots.
void env_fill_band_items(const EmitterBand& band, BandItem* items, uint32_t count, int32_t first_id);
// The shape of a settings block.
void env_emitter_band_shape(const EmitterBandSettings& settings, EmitterBandShape* out);
// Fills the band; the ring of `capacity` items (rounded up to a power of two,
// at least 1) comes from the arena. A seed that is not 0 steps once.
void env_start_emitter_band(EmitterBand* band, const EmitterBandSettings* settings, const EmitterDesc* effect,
                            float time, uint32_t seed, uint32_t capacity);
// Moves the window to the band's time and makes the items that entered it.
void env_step_emitter_band(EmitterBand* band);
// The live item of an id, or null when the ring does not hold it.
const BandItem* env_band_item(const EmitterBand& band, int32_t id);
// Where an item is at time t in band space and its share of life u; false
// outside its life (u outside [0, 1]).
bool env_band_item_at(const BandItem& item, float amount, Vec4* position, float* values);
