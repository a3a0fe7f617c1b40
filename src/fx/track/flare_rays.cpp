// The flare's rays a batch at a time: what each ray draws from its seed
// alone (cached across frames), the gather of living rays into lanes and
// the run of the slices over them.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/trig.h"
#include "core/math/scalar.h"
#include "core/math/random_lanes.h"
#include "fx/particles/emitter_instance.h"
#include "fx/track/flare_rays.h"

FlareRayCache g_fx_flare_ray_cache;
FlareBatch g_fx_flare_batch;

namespace {

// Unsigned words as the nearest floats, one rounding, as a cast gives.
__m128 flare_word_floats(__m128i words) {
  const __m128 hi = _mm_cvtepi32_ps(_mm_srli_epi32(words, 16));
  const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(words, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(_mm_mul_ps(hi, _mm_set1_ps(65536.0f)), lo);
}
__m128 flare_range_lanes(const RandomRange& range, __m128i words) {
  return _mm_add_ps(_mm_set1_ps(range.base), _mm_mul_ps(_mm_set1_ps(range.span), flare_word_floats(words)));
}

// Fills the traits of up to four keys at once, lane by lane.
void flare_fill_traits(const uint32_t* keys, uint32_t count, const RandomRange ranges[7], FlareRayTraits* out) {
  alignas(16) uint32_t s1[4] = {}, s2[4] = {}, s3[4] = {};
  for (uint32_t j = 0; j < count; ++j) {
    RandState st;
    rand_seed_taus88(keys[j], &st);
    s1[j] = st.s1, s2[j] = st.s2, s3[j] = st.s3;
  }
  RandLanes4 st{_mm_load_si128(reinterpret_cast<const __m128i*>(s1)),
                _mm_load_si128(reinterpret_cast<const __m128i*>(s2)),
                _mm_load_si128(reinterpret_cast<const __m128i*>(s3))};
  __m128i w[9];
  for (__m128i& word : w) word = rand_lanes4_next(&st);
  const __m128 angle_scale = _mm_set1_ps(1.4629181e-9f), pi = _mm_set1_ps(kMathPi);
  alignas(16) float life[4], bright[4], half[4], step[4], radius[4], sweep[4], phases[4];
  _mm_store_ps(life, flare_range_lanes(ranges[kRayLife], w[0]));
  _mm_store_ps(bright, flare_range_lanes(ranges[kRayBrightness], w[1]));
  _mm_store_ps(half, flare_range_lanes(ranges[kRayHalfWidth], w[2]));
  const __m128 turn = _mm_sub_ps(_mm_mul_ps(flare_word_floats(w[3]), angle_scale), pi);
  _mm_store_ps(phases, _mm_sub_ps(_mm_mul_ps(flare_word_floats(w[4]), angle_scale), pi));
  _mm_store_ps(sweep, flare_range_lanes(ranges[kRaySweepRate], w[5]));
  _mm_store_ps(radius, flare_range_lanes(ranges[kRayStartRadius], w[6]));
  const __m128 s = flare_range_lanes(ranges[kRayStep], w[8]);
  _mm_store_ps(step, s);
  const __m128 sigma = _mm_mul_ps(flare_range_lanes(ranges[kRaySpinSpeed], w[7]), s);
  alignas(16) Vec4 turn_sin, turn_cos, curl, turn_at, sigma_at;
  _mm_store_ps(&turn_at.x, turn);
  _mm_store_ps(&sigma_at.x, sigma);
  vec4_sincos(&turn_sin, &turn_cos, turn_at);
  curl = vec4_cos(sigma_at);
  for (uint32_t j = 0; j < count; ++j) {
    FlareRayTraits& t = out[j];
    t.key = keys[j];
    t.life = life[j], t.brightness = bright[j], t.half_width = half[j];
    t.turn_cos = (&turn_cos.x)[j], t.turn_sin = (&turn_sin.x)[j];
    t.phase = phases[j], t.sweep = sweep[j], t.radius = radius[j];
    t.c = (&curl.x)[j];
    t.step = step[j];
    t.steps = step[j] > 0.0f ? uint32_t(std::min(std::ceil(kFlareStepReach / step[j]), float(kFlareMaxRaySteps))) : 0;
    t.batch = 0;
  }
}


// The index of `key`'s traits under the cache's ranges, for a lane of the
// batch being gathered: its entry, cached or filled there, or a spare one
// when a lane of the batch names the entry for another key.
[[gnu::always_inline]] inline uint32_t flare_ray_traits(uint32_t key) {
  FlareRayCache& c = g_fx_flare_ray_cache;
  const uint32_t slot = (key * 2654435769u) >> (32 - kFlareCacheBits);
  FlareRayTraits& e = c.entries[slot];
  if (e.generation == c.generation && e.key == key) [[likely]] {
    e.batch = c.batch;
    return slot;
  }
  if (e.batch == c.batch) {
    const uint32_t spare = kFlareCacheSlots + c.spares;
    flare_fill_traits(&key, 1, c.ranges, &c.entries[spare]);
    return spare;
  }
  flare_fill_traits(&key, 1, c.ranges, &e);
  e.generation = c.generation, e.batch = c.batch;
  return slot;
}

// The slices have read the batch's traits: the next batch may refill them.
void flare_ray_traits_done() {
  FlareRayCache& c = g_fx_flare_ray_cache;
  c.spares = 0;
  if (++c.batch == 0) c.batch = 1;
}

// A flare's values under its index `owner`, for the slices: its time, k
// and frame.
void flare_set_owner(uint32_t owner, const FlareRaySource& src) {
  FlareOwnerTable& own = g_fx_flare_batch.owners;
  own.time[owner] = src.time, own.k[owner] = src.k;
  for (int r = 0; r < 3; ++r)
    own.fx[r][owner] = src.frame.r[r].x, own.fy[r][owner] = src.frame.r[r].y, own.at[r][owner] = src.frame.r[r].w;
}

}  // namespace

// Empties the cache when the ranges differ from those it was filled for.
void flare_cache_use_ranges(const RandomRange ranges[7]) {
  FlareRayCache& c = g_fx_flare_ray_cache;
  if (c.generation && flare_same_bytes<sizeof c.ranges>(c.ranges, ranges)) return;
  std::memcpy(c.ranges, ranges, sizeof c.ranges);
  if (++c.generation == 0) {
    for (FlareRayTraits& e : c.entries) e.generation = 0;
    c.generation = 1;
  }
}

// The living rays of cells [*next, last] of the flare of index `owner`
// (born `rate` a second, seeded with `seed`, at `time`) into lanes from
// `lane` on, in order, until the batch is full; *next becomes the first
// cell not looked at. Returns the lanes filled.
uint32_t flare_gather(uint32_t owner, float time, float rate, uint32_t seed, uint64_t* next, uint64_t last,
                      uint32_t lane) {
  FlareBatch& B = g_fx_flare_batch;
  FlareRayCache& c = g_fx_flare_ray_cache;
  const uint32_t begin = lane;
  uint64_t v = *next;
  for (; v <= last && lane < kFlareBatchLanes; ++v) {
    // Born at v / rate, the ray lives for the life its first word draws.
    // Every cell is written; the lane moves on only for a living ray.
    const uint32_t e = flare_ray_traits(uint32_t(v) ^ seed);
    const bool alive = !(float(uint32_t(v)) / rate + c.entries[e].life < time);
    B.ray[lane] = e * kFlareTraitWords;
    B.owner[lane] = owner;
    lane += alive;
    if (e >= kFlareCacheSlots) [[unlikely]] c.spares += alive;
  }
  *next = v;
  return lane - begin;
}

// Runs the slices over lanes [0, lanes), the lanes up to the group's end
// first made rays of no steps.
void flare_compute(uint32_t lanes, float pull, const Vec4& normal) {
  FlareBatch& B = g_fx_flare_batch;
  const uint32_t end = (lanes + kFlareGroupLanes - 1) & ~(kFlareGroupLanes - 1);
  const uint32_t owner = lanes ? B.owner[lanes - 1] : 0;
  for (uint32_t l = lanes; l < end; ++l) B.ray[l] = kFlareNoRay * kFlareTraitWords, B.owner[l] = owner;
  const FlareSlicing s = g_flare_slicing;
  uint32_t l = 0;
  if (s.pair)
    for (; l + 2 * s.lanes <= end; l += 2 * s.lanes) s.pair(&B, l, pull, normal);
  for (; l < end; l += s.lanes) s.slice(&B, l, pull, normal);
  flare_ray_traits_done();
}

// The rays of lanes [from, to) that may be drawn, in order, each joined to
// the strip before; the first that does not fit ends the strip.
void flare_write_lanes(uint32_t from, uint32_t to, FlareRayOut* out) {
  g_flare_slicing.write(g_fx_flare_batch, from, to, out);
}

// All the rays of cells [first, last] of one flare into `out`, a batch at a
// time.
void flare_rays_alone(const FlareRaySource& source, uint32_t first, uint32_t last, float pull, const Vec4& normal,
                      FlareRayOut* out) {
  uint64_t next = first;
  while (next <= last && !out->full) {
    flare_set_owner(0, source);
    const uint32_t lanes = flare_gather(0, source.time, source.rate, source.seed, &next, last, 0);
    if (!lanes) break;
    flare_compute(lanes, pull, normal);
    flare_write_lanes(0, lanes, out);
  }
}
