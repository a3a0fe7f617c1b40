/*
 * Keeps a sliding run of numbered lights and remakes from seed and id just those that enter it.
 * Starting a band turns its settings into lows and scales, takes the ring's slots from the arena
 * and may step once. A step turns the band's time into a window of ids, moves the ring to it and
 * fills the spans the ring reports. Readers then look items up by id or place them at a time. The
 * band's time must be written before a step, and its shape must be set before items are made,
 * since window and items both depend on it.
 */
#include "env/sky/emitter_band.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "core/math/random.h"
#include "env/scene/play_view.h"

namespace {

// Splits a run of slots where it passes the end of the ring. With capacity 8, slot 6 and length 5
// it gives 2 items at slot 6 and 3 at slot 0. A length within the capacity gives at most two
// spans.
uint32_t ring_emit(const ItemRing& ring, RingSpan* spans, uint32_t count, int32_t first_id, uint32_t slot, uint32_t length) {
  uint32_t capacity = ring.mask + 1;
  // Callers may pass head + count without wrapping it, so the slot is masked here.
  slot &= ring.mask;
  while (length > 0 && count < kRingMaxSpans) {
    uint32_t run = std::min(length, capacity - slot);
    spans[count++] = RingSpan{ring.items + slot, run, first_id};
    first_id = int32_t(int64_t(first_id) + run);
    length -= run;
    slot = 0;
  }
  return count;
}

// floor(x) as the window computes it, held inside the 32-bit ids.
int64_t band_window_floor(double x_value) {
  // NaN fails its own comparison and gives id 0. The clamp comes before the cast, which would be
  // undefined for values outside the integer's range.
  if (!(x_value == x_value)) return 0;
  x_value = std::clamp(x_value, -2147483648.0, 2147483647.0);
  return int64_t(std::floor(x_value));
}

}  // namespace

// The ring always stays one unbroken run of ids, so it may hold ids outside the window. It first
// grows towards lower ids, then towards higher ones, and drops items at the far end only when room
// runs out. Each direction adds at most two spans, which is why four are enough. The caller must
// fill the returned spans, because the ring already counts those slots as held.
uint32_t env_ring_window(ItemRing* ring, RingSpan* spans, int32_t first, uint32_t count) {
  uint32_t capacity = ring->mask + 1;
  count = std::min(count, capacity);
  uint32_t n_spans = 0;
  if (ring->count == 0) {
    ring->head = 0;
    ring->first_id = first;
  }
  if (first < ring->first_id) {
    uint64_t d = uint64_t(int64_t(ring->first_id) - first);
    if (count < d) {
      // The window lies wholly before the ring: start again with it alone.
      ring->head = 0;
      ring->first_id = first;
      ring->count = count;
      return ring_emit(*ring, spans, 0, first, 0, count);
    }
    // Makes room by dropping the highest ids. With capacity 8, ids 10 to 17 held and a window of 8
    // from 7, d is 3, so the count falls to 5 and then returns to 8 with ids 7 to 14.
    if (capacity - ring->count < d) ring->count = capacity - uint32_t(d);
    ring->count += uint32_t(d);
    ring->head = (ring->head - uint32_t(d)) & ring->mask;
    ring->first_id = first;
    n_spans = ring_emit(*ring, spans, n_spans, first, ring->head, uint32_t(d));
  }
  int64_t end = int64_t(first) + count, ring_end = int64_t(ring->first_id) + ring->count;
  if (end > ring_end) {
    uint64_t h = uint64_t(end - ring_end);
    uint32_t free = capacity - ring->count;
    if (free < h) {
      // If the window starts inside the ring, only the lowest ids give way. With capacity 8, ids
      // 10 to 15 held and a window of 8 from 13, h is 5 and free is 2, so 3 ids go and the ring
      // then holds 13 to 20. If the window starts past the ring's end, nothing held is of use and
      // the ring starts again.
      if (int64_t(first) - ring->first_id < int64_t(ring->count)) {
        uint32_t surplus = uint32_t(h - free);
        ring->head = (ring->head + surplus) & ring->mask;
        ring->first_id = int32_t(int64_t(ring->first_id) + surplus);
        ring->count -= surplus;
      } else {
        ring->first_id = first;
        ring->head = 0;
        ring->count = 0;
        h = count;
      }
    }
    // Taken after the trimming above, so the new ids follow the last one kept. When there was room
    // enough, ids between the old end and the window are made as well, which keeps the run
    // unbroken.
    int32_t new_id = int32_t(int64_t(ring->first_id) + ring->count);
    n_spans = ring_emit(*ring, spans, n_spans, new_id, ring->head + ring->count, uint32_t(h));
    ring->count += uint32_t(h);
  }
  return n_spans;
}

void env_emitter_band_shape(const EmitterBandSettings& settings, EmitterBandShape* out) {
  EmitterBandShape e{};
  env_band_shape(settings.shape, &e.band);
  // A NaN rate fails the comparison and becomes 0 too.
  e.rate = settings.rate > 0.0f ? settings.rate : 0.0f;
  float lo = std::min(settings.lifetime_a, settings.lifetime_b), hi = std::max(settings.lifetime_a, settings.lifetime_b);
  // The window uses the longest lifetime, so an item that lives longer than others is not dropped
  // early. The low end is held at 0.001 because items divide by their lifetime.
  e.lifetime = std::max(hi, 0.0f);
  e.lifetime_low = std::max(lo, 1e-3f);
  // The scales hold a factor of 2^-32, so low + float(word) * scale maps a 32-bit random word onto
  // the whole range.
  e.lifetime_scale = (std::max(hi, e.lifetime_low) - e.lifetime_low) * 0x1p-32f;
  float speed_lo = std::min(settings.speed_a, settings.speed_b);
  e.speed_low = speed_lo;
  e.speed_scale = (std::max(settings.speed_a, settings.speed_b) - speed_lo) * 0x1p-32f;
  const EnvMaterial& m = settings.material;
  e.saturation_low = m.saturation_low;
  e.saturation_scale = (m.saturation_high - m.saturation_low) * 0x1p-32f;
  *out = e;
}

// Sixteen random words are drawn at once and each use names its word by index. Changing an index
// or the seeding changes the look of existing bands, and an item that leaves the ring and comes
// back must come out the same.
void env_make_band_item(const EmitterBand& band, int32_t id, BandItem* out) {
  const EmitterBandShape& s = band.shape;
  const EnvMaterial& m = band.settings->material;
  RandState rs;
  rand_seed_taus88(band.seed ^ uint32_t(id), &rs);
  uint32_t w[16];
  rand_fill(w, &rs, 16);
  BandItem it{};
  it.id = id;
  // The division is done in double because a float cannot hold every id above 2^24.
  it.birth = s.rate > 0.0f ? float(double(id) / double(s.rate)) : 0.0f;
  it.inv_lifetime = 1.0f / (s.lifetime_low + float(w[5]) * s.lifetime_scale);
  // Heavy-tailed spread: most items small, a few large.
  float base = float((double(w[9]) + double(w[10])) * 0x1p-32 - 1.0);
  // base runs from -1 to 1 and q is its sixth power, so 0.5 gives about 0.016 and 0.9 about 0.53.
  float q = base * base * base;
  q *= q;
  it.size = s.band.value_low + s.band.value_range * q + s.band.size_low + float(w[4]) * s.band.size_scale;
  // At least 1, since the spread is used both as a modulus and as a divisor.
  int32_t spread = std::max<int32_t>(m.hue_spread, 1), two_b = 2 * spread;
  int32_t hue;
  if (m.wide_hue_threshold < q) {
    hue = 360 - spread + int32_t(w[11] % uint32_t(two_b));
  } else {
    int32_t sum = int32_t(w[11] % uint32_t(two_b) + w[12] % uint32_t(two_b) + w[13] % uint32_t(two_b) +
                          w[14] % uint32_t(two_b));
    // The average of four draws gathers near the middle, and the cube pulls it closer still. With
    // spread 30 and sum / 4 = 45, u is 15 and the hue is 3375 / 900 + 360 = 363, which is 3
    // degrees.
    int32_t u = (sum / 4 + 360 - spread + 180) % 360 - 180;
    hue = u * u * u / (spread * spread) + 360;
  }
  uint32_t alpha_count = std::max<uint16_t>(band.alpha_count, 1);
  it.colour = env_hue_colour(((hue % 360) + 360) % 360, uint8_t(w[1] % alpha_count + band.alpha_low),
                             s.saturation_low + float(w[0]) * s.saturation_scale);
  it.variant = uint8_t(w[15] & 3);
  it.pass = uint8_t(w[15] >> 2 & 3);
  it.seed = w[6];
  // A start point on the band: an angle about the axis and a height.
  float angle = -kMathPi + float(w[2]) * (kMathPi * 0x1p-31f);
  float height = s.band.height_low + (s.band.height_high - s.band.height_low) * float(w[3]) * 0x1p-32f;
  // Heights are on a unit sphere, so height 0.6 leaves 0.8 across and axis_p has length 1.
  float across = std::sqrt(std::max(1.0f - height * height, 0.0f));
  float sa, ca;
  math_sincos(&sa, &ca, angle);
  it.axis_p = Vec4{across * ca, across * sa, height, 0.0f};
  // The path tilts out of the band's horizontal by up to 30 degrees.
  float tilt = (float(w[7]) * 0x1p-32f - 0.5f) * 1.0471976f;
  float st, ct;
  math_sincos(&st, &ct, tilt);
  Vec4 tangent{-sa, ca, 0.0f, 0.0f};
  // up is at right angles to both axis_p and the tangent. Mixing the tangent and up by the tilt
  // therefore keeps axis_q a unit vector square to axis_p, as a circular path needs.
  Vec4 up = vec4_cross3(it.axis_p, tangent);
  it.axis_q = Vec4{tangent.x * ct + up.x * st, tangent.y * ct + up.y * st, tangent.z * ct + up.z * st, 0.0f};
  it.radius = s.band.radius_low + (s.band.radius_high - s.band.radius_low) * float(w[8]) * 0x1p-32f;
  it.growth = it.radius * band.settings->drift;
  float turn = s.speed_low + float(w[12]) * s.speed_scale;
  it.turn_rate = (w[13] & 1) ? -turn : turn;
  *out = it;
}

void env_fill_band_items(const EmitterBand& band, BandItem* items, uint32_t count, int32_t first_id) {
  for (uint32_t i = 0; i < count; i++) env_make_band_item(band, int32_t(int64_t(first_id) + i), &items[i]);
}

// The band keeps pointers to the settings, their material and the effect, so all three must
// outlive it.
void env_start_emitter_band(EmitterBand* band, const EmitterBandSettings* settings, const EmitterDesc* effect,
                            float time, uint32_t seed, uint32_t capacity) {
  EmitterBand b{};
  b.header.material = &settings->material;
  b.header.sort_bits = kEnvSlotEmitterBands;
  b.settings = settings;
  b.seed = seed;
  uint8_t lo = std::min(settings->material.alpha_low, settings->material.alpha_high);
  uint8_t hi = std::max(settings->material.alpha_low, settings->material.alpha_high);
  b.alpha_low = lo;
  // Both ends are included: alphas 100 and 140 give 41 values, and the remainder in
  // env_make_band_item reaches 140.
  b.alpha_count = uint16_t(hi - lo + 1);
  for (float& f : b.multipliers) f = 1.0f;
  b.effect = effect;
  b.time = time;
  env_emitter_band_shape(*settings, &b.shape);
  // The mask only works with a power of two, so 100 becomes 128. The size stops at 65536 however
  // much is asked for.
  uint32_t cap = 1;
  while (cap < capacity && cap < 0x10000u) cap <<= 1;
  b.ring.mask = cap - 1;
  b.ring.items = static_cast<BandItem*>(arena_alloc(sizeof(BandItem) * cap, 16));
  *band = b;
  if (seed != 0) env_step_emitter_band(band);
}

void env_step_emitter_band(EmitterBand* band) {
  const EmitterBandShape& s = band->shape;
  // At rate 10, lifetime 2.5 and time 4 the window runs from id 15 to 40, which is 26 items. Rate
  // 0 leaves id 0 alone.
  int64_t first = band_window_floor((double(band->time) - s.lifetime) * s.rate);
  int64_t last = band_window_floor(double(band->time) * s.rate);
  uint64_t count = uint64_t(std::max<int64_t>(last - first + 1, 0));
  // When the window is longer than the ring, the lowest ids are kept.
  count = std::min<uint64_t>(count, band->ring.mask + 1);
  RingSpan spans[kRingMaxSpans];
  uint32_t n = env_ring_window(&band->ring, spans, int32_t(first), uint32_t(count));
  for (uint32_t i = 0; i < n; i++) env_fill_band_items(*band, spans[i].items, spans[i].length, spans[i].first_id);
  band->window_first = int32_t(first);
  band->window_count = uint32_t(count);
}

const BandItem* env_band_item(const EmitterBand& band, int32_t id) {
  int64_t k = int64_t(id) - band.ring.first_id;
  if (k < 0 || k >= int64_t(band.ring.count)) return nullptr;
  return &band.ring.items[(band.ring.head + uint32_t(k)) & band.ring.mask];
}

bool env_band_item_at(const BandItem& item, float amount, Vec4* position, float* values) {
  float age = amount - item.birth;
  float share = age * item.inv_lifetime;
  // Written as a negated test so that a NaN share is refused as well.
  if (!(share >= 0.0f && share <= 1.0f)) return false;
  // The turn is wrapped before the sine and cosine because it keeps growing with age. At age 0 the
  // item lies on axis_p.
  Vec4 wrapped = vec4_wrap_angle(Vec4{item.turn_rate * age, 0, 0, 0});
  float sa, ca;
  math_sincos(&sa, &ca, wrapped.x);
  float r = item.radius + item.growth * share;
  *position = Vec4{r * (ca * item.axis_p.x + sa * item.axis_q.x), r * (ca * item.axis_p.y + sa * item.axis_q.y),
                   r * (ca * item.axis_p.z + sa * item.axis_q.z), 1.0f};
  *values = share;
  return true;
}
