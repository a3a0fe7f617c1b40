#include "fx/track_flare.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/math_trig.h"
#include "core/math_trig_lanes.h"
#include "core/random_lanes.h"
#include "core/rotation.h"
#include "core/springs.h"
#include "data_tables/hue_colours.h"
#include "fx/emitter_instance.h"
#include "fx/ribbons.h"
#include "platform/gpu/gpu.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/lifecycle.h"
#include "render/draw/command_push.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/view/records.h"

const FlareLayerStyle kFlareLayerStyles[2] = {
    {0x20914, 0x41c810a, 1.0f, 70, 0, 255, 255,
     {0.2f, 0.4f}, {1.4f, 1.8f}, {6.2831855f, 12.566371f},
     {0.8f, 1.0f}, {0.4f, 0.6f}, {3.1415927f, 6.2831855f}},
    {0x20914, 0x41c8117, 2.0f, 0, 0, 255, 253,
     {0.8f, 1.0f}, {1.1f, 1.2f}, {3.1415927f, 6.2831855f},
     {0.5f, 1.0f}, {0.7f, 0.8f}, {3.1415927f, 6.2831855f}},
};

const FlareRayStyle kFlareRayStyle = {
    0x20915, 0x40c7910, 254, {0, 0, 0},
    {0.2f, 0.4f}, {0.025f, 0.05f}, {0.6f, 0.8f}, {6.2831855f, 12.566371f}, {0.1f, 0.2f}, {1.0f, 3.0f}, {0.2f, 0.3f},
    2.0f, 10.0f, 0};

namespace {

constexpr float kFlarePi = 3.14159265358979f, kFlareTwoPi = 6.28318530717959f;
// Whole steps before x alone carries a ray out of the disc, and the most a
// ray is given whatever its step.
constexpr float kFlareStepReach = 0.96f;
constexpr uint32_t kFlareMaxRaySteps = 32;
// A ray's own vertices: a pair per point and the centre, and the two that
// join it to the ray before.
constexpr uint32_t kFlareRayVertexRoom = 2 * (kFlareMaxRaySteps + 1) + 2;

// Whether the n bytes at a and b are the same, n a multiple of 8 (the
// caches' range checks, every draw).
template <size_t N>
[[gnu::always_inline]] inline bool flare_same_bytes(const void* a, const void* b) {
  static_assert(N % 8 == 0, "whole eight-byte words");
  const auto* p = static_cast<const uint8_t*>(a);
  const auto* q = static_cast<const uint8_t*>(b);
  __m128i diff = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= N; i += 16)
    diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i))));
  if (i < N)
    diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i))));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

float flare_wrap(float a) { return a - kFlareTwoPi * std::nearbyint(a / kFlareTwoPi); }

bool flare_finite(const Vec4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The unit vector of v; false (out untouched) for a zero or non-finite one.
[[gnu::always_inline]] inline bool flare_unit(const Vec4& v, Vec4* out) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(l2 > 0.0f) || !std::isfinite(l2)) return false;
  const float inv = 1.0f / std::sqrt(l2);
  *out = Vec4{v.x * inv, v.y * inv, v.z * inv, 0.0f};
  return true;
}

// p moved `pull` towards the origin (the camera); a point on the camera stays.
[[gnu::always_inline]] inline Vec4 flare_pull(const Vec4& p, float pull) {
  Vec4 u;
  if (!flare_unit(p, &u)) return p;
  return Vec4{p.x - u.x * pull, p.y - u.y * pull, p.z - u.z * pull, p.w};
}

Vec4 flare_sub(const Vec4& a, const Vec4& b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

// a - 2 pi n, n the nearest whole number to a / 2 pi, lane by lane; lanes
// too large for a whole number keep their quotient.
__m128 flare_wrap_lanes(__m128 a) {
  const __m128 q = _mm_div_ps(a, _mm_set1_ps(kFlareTwoPi));
  const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), q), _mm_set1_ps(8388608.0f));
  const __m128 n = _mm_or_ps(_mm_and_ps(small, _mm_cvtepi32_ps(_mm_cvtps_epi32(q))), _mm_andnot_ps(small, q));
  return _mm_sub_ps(a, _mm_mul_ps(_mm_set1_ps(kFlareTwoPi), n));
}

// The seed-only parts of four random factors, lane i from triples[i] and
// words 4i to 4i + 3: level, depth, rate and phase.
struct FlareFactorTraits {
  alignas(16) float level[4], depth[4], rate[4], phase[4];
};
void flare_factor_traits(const RandomRange* const triples[4], const uint32_t words[16], FlareFactorTraits* out) {
  for (int i = 0; i < 4; ++i) {
    const RandomRange* t = triples[i];
    const uint32_t* w = words + 4 * i;
    out->level[i] = fx_range_value(t[0], w[0]);
    out->depth[i] = fx_range_value(t[1], w[1]);
    out->rate[i] = fx_range_value(t[2], w[2]);
    // The phase as rand_stream_angle gives it, without the call.
    out->phase[i] = 3.1415927f - float(w[3]) * 1.4629181e-9f;
  }
}

// The four factors at `time`: level x (1 + (depth - 1) x (1 + cos(rate t +
// phase)) / 2).
Vec4 flare_factors_at(const FlareFactorTraits& f, float time) {
  const __m128 arg = _mm_add_ps(_mm_mul_ps(_mm_load_ps(f.rate), _mm_set1_ps(time)), _mm_load_ps(f.phase));
  __m128 sine, cosine;
  math_sincos_lanes(flare_wrap_lanes(arg), &sine, &cosine);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 swing = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(f.depth), one), _mm_add_ps(one, cosine)),
                                  _mm_set1_ps(0.5f));
  Vec4 out;
  _mm_storeu_ps(&out.x, _mm_mul_ps(_mm_load_ps(f.level), _mm_add_ps(one, swing)));
  return out;
}

Vec4 flare_random_factors(const RandomRange* const triples[4], const uint32_t words[16], float time) {
  FlareFactorTraits f;
  flare_factor_traits(triples, words, &f);
  return flare_factors_at(f, time);
}

// Both sprite layers' factor traits of recent seeds, direct-mapped on the
// seed and filled for one set of layer ranges (other ranges empty it).
constexpr uint32_t kFlareSpriteCacheBits = 8;
struct FlareSpriteEntry {
  uint32_t seed;
  uint32_t generation;  // of the cache when filled; 0 is empty
  FlareFactorTraits traits;
};
struct FlareSpriteCache {
  RandomRange layers[2][6];
  uint32_t generation;
  FlareSpriteEntry entries[1u << kFlareSpriteCacheBits];
};
FlareSpriteCache g_fx_flare_sprite_cache;

// The traits of both layers for `seed`, in the order fx_draw_flare_layer
// draws them: each layer's colour factor, then its size factor.
const FlareFactorTraits& flare_sprite_traits(const FlareRecord& r, uint32_t seed) {
  FlareSpriteCache& c = g_fx_flare_sprite_cache;
  if (!c.generation || !flare_same_bytes<sizeof c.layers>(c.layers, r.layers)) {
    std::memcpy(c.layers, r.layers, sizeof c.layers);
    if (++c.generation == 0) {
      for (FlareSpriteEntry& e : c.entries) e.generation = 0;
      c.generation = 1;
    }
  }
  FlareSpriteEntry& e = c.entries[(seed * 2654435769u) >> (32 - kFlareSpriteCacheBits)];
  if (e.generation != c.generation || e.seed != seed) {
    RandState state;
    rand_seed_taus88(seed, &state);
    uint32_t w[16];
    rand_fill(w, &state, 16);
    const RandomRange* const triples[4] = {r.layers[0] + 3, r.layers[0], r.layers[1] + 3, r.layers[1]};
    flare_factor_traits(triples, w, &e.traits);
    e.seed = seed, e.generation = c.generation;
  }
  return e.traits;
}

}  // namespace

void fx_upload_flare_ray_constants(const ShaderPair* pair, const Mat34* matrix, uint32_t lo, uint32_t hi, void* user) {
  if (!gfx_current_view() || !gfx_dev()) return;
  gfx_upload_wvp_cb(pair, matrix, lo, hi, user);
  // The rays' pair scales the vertex colour by an instance colour and the
  // result by a colour scale: neither changes a ray.
  static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  gpu_set_vs_constants(gfx_dev(), kFlareRayInstanceColourRegister, kWhite, 1);
  gpu_set_ps_constants(gfx_dev(), kFlareRayColourScaleRegister, kWhite, 1);
}

void fx_make_flare_record(FlareRecord* out) {
  for (int l = 0; l < 2; ++l) {
    float words[16];
    static_assert(sizeof words == sizeof(FlareLayerStyle), "a layer style is sixteen words");
    std::memcpy(words, &kFlareLayerStyles[l], sizeof words);
    fx_make_track_random_ranges(words, out->layers[l]);
  }
  float words[20];
  static_assert(sizeof words == sizeof(FlareRayStyle), "the ray style is twenty words");
  std::memcpy(words, &kFlareRayStyle, sizeof words);
  fx_make_spin_random_ranges(words, out->rays, &out->longest_life);
  out->size_ramp = 10.0f;
  out->alpha_scale = 10.0f;
}

float fx_flare_random_factor(const RandomRange triple[3], RandState* state, float time) {
  uint32_t w[16] = {};
  rand_fill(w, state, 4);
  const RandomRange* const triples[4] = {triple, triple, triple, triple};
  return flare_random_factors(triples, w, time).x;
}

namespace {

// fx_flare_colour inline, for the sprites drawn every frame.
[[gnu::always_inline]] inline uint32_t flare_colour(uint32_t hue, uint8_t alpha, float k) {
  k = std::isnan(k) ? 0.0f : std::clamp(k, 0.0f, 1.0f);
  const uint32_t entry = g_hue_colours[hue % 360];
  // The four bytes in lanes, lowest first: each channel (128 - 127.5 k) +
  // k c, the alpha a k (plus 0); held to 0..255 and truncated.
  const __m128i bytes = _mm_unpacklo_epi16(
      _mm_unpacklo_epi8(_mm_cvtsi32_si128(int((entry & 0xFFFFFFu) | uint32_t(alpha) << 24)), _mm_setzero_si128()),
      _mm_setzero_si128());
  const __m128 kk = _mm_set1_ps(k);
  const __m128 grey = _mm_setr_ps(128.0f - 127.5f * k, 128.0f - 127.5f * k, 128.0f - 127.5f * k, 0.0f);
  __m128 v = _mm_add_ps(grey, _mm_mul_ps(kk, _mm_cvtepi32_ps(bytes)));
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i w = _mm_cvttps_epi32(v);
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(w, w), _mm_setzero_si128())));
}

}  // namespace

uint32_t fx_flare_colour(uint32_t hue, uint8_t alpha, float k) { return flare_colour(hue, alpha, k); }

namespace {

// One layer's sprite of size factor s and colour factor c; its size.
float flare_push_layer(const Vec4& position, float g, float s, float c, const FlareLayerStyle& style,
                       DrawLayer* layer, float k) {
  const float size = s * g;
  gfx_push_sprite_command(layer, style.order, style.state_word, style.style_word, style.pull, position, size,
                          flare_colour(style.hue, style.alpha, k * c));
  return size;
}

}  // namespace

float fx_draw_flare_layer(RandState* state, const Vec4& position, float time, float g, const FlareLayerStyle& style,
                          const RandomRange ranges[6], DrawLayer* layer, float k) {
  // The colour factor's words first, then the size factor's.
  uint32_t w[16] = {};
  rand_fill(w, state, 8);
  const RandomRange* const triples[4] = {ranges + 3, ranges, ranges, ranges};
  const Vec4 f = flare_random_factors(triples, w, time);
  return flare_push_layer(position, g, f.y, f.x, style, layer, k);
}

bool fx_flare_ray_cells(float time, float longest_life, float rate, uint32_t* first, uint32_t* last) {
  if (!std::isfinite(time) || !std::isfinite(longest_life) || !std::isfinite(rate) || !(rate > 0.0f)) return false;
  // Counted in double and capped, so that no time walks more cells than
  // the longest life can keep alive.
  const double newest = std::floor(double(time) * rate);
  if (newest < 0.0 || newest > double(UINT32_MAX)) return false;
  const double cap = double(std::ceil(std::max(longest_life, 0.0f) * rate)) + 1.0;
  const double oldest = std::max({std::floor((double(time) - longest_life) * rate), 0.0, newest - cap + 1.0});
  *first = uint32_t(oldest);
  *last = uint32_t(newest);
  return true;
}

namespace {

// o moved onto the unit circle along p -> o: the root of
// |o - p|^2 u^2 + 2 ((o - p) . p) u + |p|^2 - 1 ahead of p. o stays when
// there is none.
[[gnu::always_inline]] inline Float2 flare_onto_circle(Float2 p, Float2 o) {
  const Float2 e{o.x - p.x, o.y - p.y};
  const float a = e.x * e.x + e.y * e.y, b = 2.0f * (e.x * p.x + e.y * p.y), c = p.x * p.x + p.y * p.y - 1.0f;
  const float d = b * b - 4.0f * a * c;
  if (!(a > 0.0f) || d < 0.0f) return o;
  const float u = (std::sqrt(d) - b) / (a + a);
  return std::isfinite(u) ? Float2{p.x + u * e.x, p.y + u * e.y} : o;
}

// The walk's next point in its own plane: the 2D half of a step.
bool flare_walk_plane(FlareRayWalk* w) {
  const Float2 d = w->step;
  w->step = Float2{w->row0.x * d.x + w->row0.y * d.y, w->row1.x * d.x + w->row1.y * d.y};
  const Float2 p = w->point;
  Float2 o{p.x + w->step_length, w->step.y + w->y_offset};
  const bool left = o.x * o.x + o.y * o.y >= kFlareDiscLimit;
  if (left) o = flare_onto_circle(p, o);
  w->point = o;
  return left;
}

}  // namespace

bool fx_flare_ray_step(FlareRayWalk* w, Vec4* world) {
  const bool left = flare_walk_plane(w);
  // The frame's point of (o, 0, 1), summed in the order of the matrix call.
  Vec4 q = fx_transform_xyz(w->frame, w->point.x, w->point.y, 0.0f);
  q.w = 1.0f;
  *world = flare_pull(q, w->pull);
  return left;
}

namespace {

// What up to four living rays need for one frame, drawn from their cells'
// words, a ray a lane (a lane of no steps draws nothing).
struct FlareRayPlans {
  __m128 start_x, start_y;  // the first step vector
  __m128 c;                 // the curl: rows (c, -c) and (c, c)
  __m128 step;              // of the disc, per point
  __m128 half_width;
  __m128 turn_cos, turn_sin;  // the ray's turn about the view axis
  __m128i colour;             // vertex byte order
  __m128i steps;
};

// Unsigned words as the nearest floats, one rounding, as a cast gives.
__m128 flare_word_floats(__m128i w) {
  const __m128 hi = _mm_cvtepi32_ps(_mm_srli_epi32(w, 16));
  const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(w, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(_mm_mul_ps(hi, _mm_set1_ps(65536.0f)), lo);
}
__m128 flare_range_lanes(const RandomRange& r, __m128i w) {
  return _mm_add_ps(_mm_set1_ps(r.base), _mm_mul_ps(_mm_set1_ps(r.span), flare_word_floats(w)));
}

// What a ray draws from its cell's words whatever the time: its life,
// brightness (before k), half width, turn, sweep phase and rate, start
// radius, curl and step. The words come from the taus88 state seeded with
// the cell index xor the flare's seed, so that xor is all they depend on
// besides the ranges.
struct FlareRayTraits {
  uint32_t key;         // cell index xor seed
  uint32_t generation;  // of the cache when filled; 0 is empty
  float life, brightness, half_width, turn_cos, turn_sin, phase, sweep, radius, c, step;
  uint32_t steps;
  uint32_t spare;
};
static_assert(sizeof(FlareRayTraits) == 56, "a ray's traits fill 56 bytes");

// The traits of recently drawn rays, direct-mapped on their key, so that
// a ray alive over many frames draws its words and angles once. Filled
// for one set of ray ranges: other ranges empty it. A hit gives the very
// values a fill would.
constexpr uint32_t kFlareCacheBits = 10;
struct FlareRayCache {
  RandomRange ranges[7];
  uint32_t generation;
  FlareRayTraits entries[1u << kFlareCacheBits];
};
FlareRayCache g_fx_flare_ray_cache;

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
  const __m128 angle_scale = _mm_set1_ps(1.4629181e-9f), pi = _mm_set1_ps(3.1415927f);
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
    t.spare = 0;
  }
}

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

// The traits of `key` under the cache's ranges, in the cache: the cached
// ones, or filled and stored.
const FlareRayTraits& flare_ray_traits(uint32_t key) {
  FlareRayCache& c = g_fx_flare_ray_cache;
  FlareRayTraits& e = c.entries[(key * 2654435769u) >> (32 - kFlareCacheBits)];
  if (e.generation != c.generation || e.key != key) {
    flare_fill_traits(&key, 1, c.ranges, &e);
    e.generation = c.generation;
  }
  return e;
}

// What a plan reads of a ray's traits, in three blocks of four words:
// brightness to turn sine, phase to curl, curl to spare word.
struct FlareRayCell {
  __m128 a, b, w;
};
FlareRayCell flare_ray_cell(const FlareRayTraits& t) {
  return FlareRayCell{_mm_loadu_ps(&t.brightness), _mm_loadu_ps(&t.phase), _mm_loadu_ps(&t.c)};
}

// The plans of the living rays (count at most four) at `time`, lane by
// lane; their start angles four at a time.
void flare_plan_rays(const FlareRayCell* cells, uint32_t count, float time, float k, FlareRayPlans* out) {
  __m128 a[4], b[4], w[4];
  for (uint32_t j = 0; j < 4; ++j) {
    if (j < count) {
      a[j] = cells[j].a, b[j] = cells[j].b, w[j] = cells[j].w;
    } else {
      a[j] = b[j] = w[j] = _mm_setzero_ps();
    }
  }
  _MM_TRANSPOSE4_PS(a[0], a[1], a[2], a[3]);
  _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);
  _MM_TRANSPOSE4_PS(w[0], w[1], w[2], w[3]);
  const __m128 phases = b[0], sweep = b[1], radius = b[2];
  const __m128 theta = flare_wrap_lanes(_mm_add_ps(phases, _mm_mul_ps(sweep, _mm_set1_ps(time))));
  __m128 sine, cosine;
  math_sincos_lanes(theta, &sine, &cosine);
  // Past the range of the lanes' reduction: the library's own.
  const __m128 far = _mm_cmpnle_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), theta), _mm_set1_ps(kFlareTwoPi));
  if (const int lanes = _mm_movemask_ps(far)) {
    alignas(16) float ph[4], sw[4], tc[4], ts[4];
    _mm_store_ps(ph, phases), _mm_store_ps(sw, sweep), _mm_store_ps(tc, cosine), _mm_store_ps(ts, sine);
    for (uint32_t j = 0; j < 4; ++j)
      if (lanes >> j & 1) {
        const float angle = flare_wrap(ph[j] + sw[j] * time);
        tc[j] = std::cos(angle), ts[j] = std::sin(angle);
      }
    cosine = _mm_load_ps(tc), sine = _mm_load_ps(ts);
  }
  out->start_x = _mm_mul_ps(radius, cosine);
  out->start_y = _mm_mul_ps(radius, sine);
  out->c = w[0];
  out->step = w[1];
  out->steps = _mm_castps_si128(w[2]);
  out->half_width = a[1];
  out->turn_cos = a[2], out->turn_sin = a[3];
  // Grey of the brightness times k, the same byte in every channel.
  const __m128 grey = _mm_mul_ps(_mm_mul_ps(a[0], _mm_set1_ps(k)), _mm_set1_ps(255.9f));
  const __m128i byte = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(grey, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
  const __m128i argb = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(byte, 24), _mm_slli_epi32(byte, 16)),
                                    _mm_or_si128(_mm_slli_epi32(byte, 8), byte));
  // As gfx_argb_to_vertex_colour: red and blue swapped.
  const __m128i mask = _mm_set1_epi32(0xFF);
  out->colour = _mm_or_si128(_mm_or_si128(_mm_and_si128(argb, _mm_set1_epi32(int(0xFF00FF00u))),
                                          _mm_and_si128(_mm_srli_epi32(argb, 16), mask)),
                             _mm_slli_epi32(_mm_and_si128(argb, mask), 16));
}

__m128 flare_lane_finite(__m128 v) {
  const __m128 a = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  return _mm_cmplt_ps(a, _mm_set1_ps(std::numeric_limits<float>::infinity()));
}

__m128 flare_select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// Where the rays go: the vertices written so far, the room and the bounds;
// `full` once a ray did not fit (it and every later one stay out).
struct FlareRayOut {
  RibbonVertex* out;
  uint32_t room, count;
  bool full;
  Vec4 *lo, *hi;
  RibbonVertex last;  // the strip's last vertex, kept so that it is never read back
};

// x, y, z and along 0 from `xyz`, then `tail`: across and the colour.
void flare_put_vertex(RibbonVertex* v, __m128 xyz, uint64_t tail) {
  _mm_storeu_ps(&v->x, xyz);
  std::memcpy(&v->across, &tail, sizeof tail);
}

// The rays' points, one ray a lane, in rows of four floats (row k the rays'
// k-th points; a ray past its last point repeats it): the point in its
// plane and whether the ray still walked there, from row 1 the point
// relative to the camera (pulled), the unit segment that ends there (zero
// past the last) and whether it is whole (all ones past the last), and each
// row's pair: first (f) and second (g) vertex. Row 0, the centre, lives in
// the passes' registers. The rows past the walk's end pad the wider passes.
constexpr uint32_t kFlareRows = kFlareMaxRaySteps + 5;
struct FlareRayRows {
  alignas(32) float ox[4 * kFlareRows], oy[4 * kFlareRows], live[4 * kFlareRows];
  alignas(32) float qx[4 * kFlareRows], qy[4 * kFlareRows], qz[4 * kFlareRows];
  alignas(32) float sx[4 * kFlareRows], sy[4 * kFlareRows], sz[4 * kFlareRows], whole[4 * kFlareRows];
  alignas(32) float fx[4 * kFlareRows], fy[4 * kFlareRows], fz[4 * kFlareRows];
  alignas(32) float gx[4 * kFlareRows], gy[4 * kFlareRows], gz[4 * kFlareRows];
};
// Each lane's plane axes relative to the camera and half width, the centre
// and the pull.
struct FlareRowFrame {
  alignas(16) float ax[3][4];
  alignas(16) float ay[3][4];
  alignas(16) float hw[4];
  float at[3];
  float pull;
};

// The four-lane operations of the row passes, a row at a time.
struct FlareLanes4 {
  using V = __m128;
  static constexpr uint32_t kRows = 1;
  static V zero() { return _mm_setzero_ps(); }
  static V ones() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
  static V set(float f) { return _mm_set1_ps(f); }
  static V lanes(const float* p) { return _mm_load_ps(p); }
  static V load(const float* p) { return _mm_load_ps(p); }
  static void store(float* p, V v) { _mm_store_ps(p, v); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V div(V a, V b) { return _mm_div_ps(a, b); }
  static V sqrt(V a) { return _mm_sqrt_ps(a); }
  static V and_(V a, V b) { return _mm_and_ps(a, b); }
  static V or_(V a, V b) { return _mm_or_ps(a, b); }
  static V andnot(V mask, V b) { return _mm_andnot_ps(mask, b); }
  static V cmpgt(V a, V b) { return _mm_cmpgt_ps(a, b); }
  static V finite(V v) { return flare_lane_finite(v); }
  static __m128 fold_and(V v) { return v; }
  static __m128 low(V v) { return v; }
  // The rows one back from `cur`'s, `prev` the step before.
  static V back(V prev, V) { return prev; }
  // All ones in the first row.
  static V first_row() { return ones(); }
  // Each row's side: its own where it turns, the row before's elsewhere.
  static V keep(V turns, V u, V prev) { return flare_select(turns, u, prev); }
};

namespace flare_lanes4 {
using L = FlareLanes4;
#include "fx/track_flare_lanes.inc"
}  // namespace flare_lanes4

#pragma GCC push_options
#pragma GCC target("avx2")

// The eight-lane operations (AVX2, no FMA: each product rounds as SSE2's
// does), two rows at a time.
struct FlareLanes8 {
  using V = __m256;
  static constexpr uint32_t kRows = 2;
  static V zero() { return _mm256_setzero_ps(); }
  static V ones() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
  static V set(float f) { return _mm256_set1_ps(f); }
  static V lanes(const float* p) { return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p)); }
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V div(V a, V b) { return _mm256_div_ps(a, b); }
  static V sqrt(V a) { return _mm256_sqrt_ps(a); }
  static V and_(V a, V b) { return _mm256_and_ps(a, b); }
  static V or_(V a, V b) { return _mm256_or_ps(a, b); }
  static V andnot(V mask, V b) { return _mm256_andnot_ps(mask, b); }
  static V cmpgt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
  static V finite(V v) {
    return _mm256_cmp_ps(_mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))),
                         _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OS);
  }
  static __m128 fold_and(V v) { return _mm_and_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)); }
  static __m128 low(V v) { return _mm256_castps256_ps128(v); }
  static V back(V prev, V cur) { return _mm256_permute2f128_ps(prev, cur, 0x21); }
  static V first_row() { return _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0)); }
  static V keep(V turns, V u, V prev) {
    const __m128 lo = _mm_blendv_ps(_mm256_extractf128_ps(prev, 1), _mm256_castps256_ps128(u),
                                    _mm256_castps256_ps128(turns));
    const __m128 hi = _mm_blendv_ps(lo, _mm256_extractf128_ps(u, 1), _mm256_extractf128_ps(turns, 1));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
  }
};

namespace flare_lanes8 {
using L = FlareLanes8;
#include "fx/track_flare_lanes.inc"
}  // namespace flare_lanes8

#pragma GCC pop_options

using FlareRowPasses = __m128 (*)(FlareRayRows*, uint32_t, const FlareRowFrame&, const Vec4&, __m128*);
FlareRowPasses flare_row_passes(bool wide) {
  return wide && __builtin_cpu_supports("avx2") ? flare_lanes8::flare_rows : flare_lanes4::flare_rows;
}
FlareRowPasses g_flare_row_passes = flare_row_passes(true);

// Up to four planned rays, a ray a lane: walked in their planes in
// lockstep, then, row by row, placed relative to the camera in each ray's
// turned frame (the first point the flare centre), pulled, their segments
// and sides made, and written as vertex pairs straight into their places
// in the strip. A ray is drawn when all its points but the first are finite
// and its first segment has a length; rays are joined in plan order.
void flare_put_rays(const FlareRayPlans& plans, const Mat34& frame, const Vec4& normal, float pull, FlareRayOut* o) {
  // Each lane's plane axes: the frame's first two columns turned about its
  // third by the ray's turn.
  FlareRowFrame f;
  const __m128 turn_c = plans.turn_cos, turn_s = plans.turn_sin;
  for (int r = 0; r < 3; ++r) {
    const __m128 f0 = _mm_set1_ps(frame.r[r].x), f1 = _mm_set1_ps(frame.r[r].y);
    _mm_store_ps(f.ax[r], _mm_add_ps(_mm_mul_ps(f0, turn_c), _mm_mul_ps(f1, turn_s)));
    _mm_store_ps(f.ay[r], _mm_add_ps(_mm_mul_ps(f0, _mm_xor_ps(turn_s, _mm_set1_ps(-0.0f))), _mm_mul_ps(f1, turn_c)));
    f.at[r] = frame.r[r].w;
  }
  f.pull = pull;
  _mm_store_ps(f.hw, plans.half_width);
  const __m128 c = plans.c, nc = _mm_xor_ps(c, _mm_set1_ps(-0.0f)), s = plans.step;
  const __m128 e = _mm_xor_ps(plans.start_y, _mm_set1_ps(-0.0f));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), limit = _mm_set1_ps(kFlareDiscLimit);
  // A lane of no steps (no ray) never walks.
  const __m128i step_count = plans.steps;
  __m128i walking = _mm_cmpgt_epi32(step_count, _mm_setzero_si128());

  // The walks in their planes, row by row until every ray stopped.
  FlareRayRows R;
  __m128 px = zero, py = zero, dx = plans.start_x, dy = plans.start_y;
  __m128i points = _mm_set1_epi32(1);
  uint32_t k = 1;
  for (; _mm_movemask_epi8(walking); ++k) {
    const __m128 live = _mm_castsi128_ps(walking);
    points = _mm_sub_epi32(points, walking);
    const __m128 ndx = _mm_add_ps(_mm_mul_ps(c, dx), _mm_mul_ps(nc, dy));
    dy = _mm_add_ps(_mm_mul_ps(c, dx), _mm_mul_ps(c, dy));
    dx = ndx;
    __m128 ox = _mm_add_ps(px, s), oy = _mm_add_ps(dy, e);
    const __m128 left = _mm_cmpge_ps(_mm_add_ps(_mm_mul_ps(ox, ox), _mm_mul_ps(oy, oy)), limit);
    if (_mm_movemask_ps(left)) {
      // Onto the unit circle along p -> o: the root ahead of p.
      const __m128 ex = _mm_sub_ps(ox, px), ey = _mm_sub_ps(oy, py);
      const __m128 qa = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
      const __m128 qb = _mm_mul_ps(_mm_set1_ps(2.0f), _mm_add_ps(_mm_mul_ps(ex, px), _mm_mul_ps(ey, py)));
      const __m128 qc = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(px, px), _mm_mul_ps(py, py)), one);
      const __m128 d = _mm_sub_ps(_mm_mul_ps(qb, qb), _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(4.0f), qa), qc));
      const __m128 u = _mm_div_ps(_mm_sub_ps(_mm_sqrt_ps(d), qb), _mm_add_ps(qa, qa));
      const __m128 moved = _mm_and_ps(_mm_and_ps(left, _mm_cmpgt_ps(qa, zero)),
                                      _mm_and_ps(_mm_cmpge_ps(d, zero), flare_lane_finite(u)));
      ox = flare_select(moved, _mm_add_ps(px, _mm_mul_ps(u, ex)), ox);
      oy = flare_select(moved, _mm_add_ps(py, _mm_mul_ps(u, ey)), oy);
    }
    // A lane that stopped keeps its last point: its later points repeat it,
    // with no segment, no turn and the same pair.
    px = flare_select(live, ox, px), py = flare_select(live, oy, py);
    _mm_store_ps(R.ox + 4 * k, px), _mm_store_ps(R.oy + 4 * k, py), _mm_store_ps(R.live + 4 * k, live);
    // A lane stops once its ray left the disc or took all its steps.
    walking = _mm_andnot_si128(_mm_castps_si128(left), walking);
    walking = _mm_and_si128(walking, _mm_cmpgt_epi32(step_count, _mm_set1_epi32(int(k))));
  }
  const uint32_t end = k;  // one past the last point of the longest ray
  // The rows the passes cover: whole pairs of rows, the ones past the end
  // repeating the last points.
  const uint32_t rows = (end + 1) & ~1u;
  for (uint32_t r = end; r <= rows; ++r)
    _mm_store_ps(R.ox + 4 * r, px), _mm_store_ps(R.oy + 4 * r, py), _mm_store_ps(R.live + 4 * r, zero);
  __m128 first_whole;
  const __m128 finite = g_flare_row_passes(&R, rows, f, normal, &first_whole);

  // Which rays are drawn and where: in order, each joined to the one before;
  // the first that does not fit ends the strip.
  alignas(16) int32_t n[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(n), points);
  const uint32_t fine = uint32_t(_mm_movemask_ps(_mm_and_ps(finite, first_whole)));
  RibbonVertex* base[4];
  RibbonVertex* joins[4] = {};
  uint32_t drawn = 0;
  RibbonVertex scratch[2];
  for (uint32_t l = 0; l < 4; ++l) base[l] = scratch;
  for (uint32_t l = 0; l < 4; ++l) {
    if (n[l] < 2 || !(fine >> l & 1)) continue;
    const uint32_t join = o->count ? 2u : 0u, need = 2 * uint32_t(n[l]) + join;
    if (need > o->room - o->count) {
      o->full = true;
      break;
    }
    if (join) joins[l] = o->out + o->count;
    base[l] = o->out + o->count + join;
    drawn |= 1u << l;
    o->count += need;
  }
  if (!drawn) return;

  // The pairs, row by row, each lane's into its place in the strip.
  alignas(16) uint32_t colours[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(colours), plans.colour);
  // Each lane's pairs: a drawn ray's rows past its last point repeat its
  // last pair, so they go onto that pair again (the same bytes); a lane not
  // drawn writes every row into the scratch pair.
  uint32_t last_row[4];
  for (uint32_t l = 0; l < 4; ++l) last_row[l] = drawn >> l & 1 ? uint32_t(n[l]) - 1 : 0;
  // Each lane's bounds over its points (a point past a ray's last repeats
  // its last pair); only the drawn lanes' count.
  __m128 lo[3] = {zero, zero, zero}, hi[3] = {zero, zero, zero};
  // The tails of the pair's vertices: across 0 or 1, then the colour.
  uint64_t tails[4][2];
  for (uint32_t l = 0; l < 4; ++l) {
    tails[l][0] = uint64_t(colours[l]) << 32;
    tails[l][1] = uint64_t(colours[l]) << 32 | 0x3f800000u;
  }
  // Each lane's first and last vertex, for the joining pairs.
  RibbonVertex first_vertex[4], last_vertex[4];
  for (uint32_t j = 0; j < end; ++j) {
    const uint32_t i = 4 * j;
    __m128 f0 = _mm_load_ps(R.fx + i), f1 = _mm_load_ps(R.fy + i), f2 = _mm_load_ps(R.fz + i);
    __m128 s0 = _mm_load_ps(R.gx + i), s1 = _mm_load_ps(R.gy + i), s2 = _mm_load_ps(R.gz + i);
    if (j) {
      lo[0] = _mm_min_ps(lo[0], _mm_min_ps(f0, s0)), hi[0] = _mm_max_ps(hi[0], _mm_max_ps(f0, s0));
      lo[1] = _mm_min_ps(lo[1], _mm_min_ps(f1, s1)), hi[1] = _mm_max_ps(hi[1], _mm_max_ps(f1, s1));
      lo[2] = _mm_min_ps(lo[2], _mm_min_ps(f2, s2)), hi[2] = _mm_max_ps(hi[2], _mm_max_ps(f2, s2));
    } else {
      lo[0] = _mm_min_ps(f0, s0), hi[0] = _mm_max_ps(f0, s0);
      lo[1] = _mm_min_ps(f1, s1), hi[1] = _mm_max_ps(f1, s1);
      lo[2] = _mm_min_ps(f2, s2), hi[2] = _mm_max_ps(f2, s2);
    }
    // Lane by lane into the strip: x, y, z and along 0, then across and the
    // colour.
    __m128 f3 = zero, s3 = zero;
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
    const auto put = [&](uint32_t l, __m128 first, __m128 second) __attribute__((always_inline)) {
      RibbonVertex* v = base[l] + 2 * std::min(j, last_row[l]);
      flare_put_vertex(v, first, tails[l][0]);
      flare_put_vertex(v + 1, second, tails[l][1]);
      if (j == 0) flare_put_vertex(&first_vertex[l], first, tails[l][0]);
      // Past its last point a lane repeats its last pair.
      if (j + 1 == end) flare_put_vertex(&last_vertex[l], second, tails[l][1]);
    };
    put(0, f0, s0), put(1, f1, s1), put(2, f2, s2), put(3, f3, s3);
  }
  // A ray after the first begins with the last vertex of the one before and
  // its own first.
  for (uint32_t l = 0; l < 4; ++l) {
    if (!(drawn >> l & 1)) continue;
    if (joins[l]) joins[l][0] = o->last, joins[l][1] = first_vertex[l];
    o->last = last_vertex[l];
  }
  alignas(16) float box[6][4];
  for (int i = 0; i < 3; ++i) _mm_store_ps(box[i], lo[i]), _mm_store_ps(box[3 + i], hi[i]);
  Vec4* blo = o->lo;
  Vec4* bhi = o->hi;
  for (uint32_t l = 0; l < 4; ++l) {
    if (!(drawn >> l & 1)) continue;
    blo->x = std::min(blo->x, box[0][l]), blo->y = std::min(blo->y, box[1][l]), blo->z = std::min(blo->z, box[2][l]);
    bhi->x = std::max(bhi->x, box[3][l]), bhi->y = std::max(bhi->y, box[4][l]), bhi->z = std::max(bhi->z, box[5][l]);
  }
}

// The living cells' rays (at most four): planned, then put.
void flare_put_cells(const FlareRayCell* cells, uint32_t count, float time, float k, const Mat34& frame,
                     const Vec4& normal, float pull, FlareRayOut* o) {
  FlareRayPlans plans;
  flare_plan_rays(cells, count, time, k, &plans);
  if (_mm_movemask_epi8(_mm_cmpgt_epi32(plans.steps, _mm_setzero_si128())))
    flare_put_rays(plans, frame, normal, pull, o);
}

}  // namespace

uint32_t fx_write_flare_rays(const Mat34& frame, const Vec4& normal, float time, const FlareRayStyle& style,
                             const RandomRange ranges[7], uint32_t first, uint32_t last, uint32_t seed, float k,
                             RibbonVertex* out, uint32_t room, Vec4* lo, Vec4* hi) {
  k = std::isnan(k) ? 0.0f : std::clamp(k, 0.0f, 1.0f);
  if (!out || !std::isfinite(time) || last < first) return 0;
  flare_cache_use_ranges(ranges);
  FlareRayOut o{out, room, 0, false, lo, hi, {}};
  // The living cells four at a time, in order.
  FlareRayCell cells[4];
  uint32_t alive = 0;
  for (uint64_t v = first; v <= last && !o.full; ++v) {
    // Born at v / rate, the ray lives for the life its first word draws.
    const FlareRayTraits& t = flare_ray_traits(uint32_t(v) ^ seed);
    if (float(uint32_t(v)) / style.rate + t.life < time) continue;
    cells[alive] = flare_ray_cell(t);
    if (++alive == 4) flare_put_cells(cells, alive, time, k, frame, normal, style.pull, &o), alive = 0;
  }
  if (alive && !o.full) flare_put_cells(cells, alive, time, k, frame, normal, style.pull, &o);
  return o.count;
}
void fx_draw_flare_rays(const Vec4& position, float time, float size, const FlareRayStyle& style,
                        const RandomRange ranges[7], float longest_life, DrawLayer* layers, uint32_t seed, float k) {
  const ViewRecord* view = gfx_current_view();
  if (!layers || !view || !flare_finite(position) || !std::isfinite(size) || !std::isfinite(time)) return;
  uint32_t first, last;
  if (!fx_flare_ray_cells(time, longest_life, style.rate, &first, &last)) return;
  const Mat34& cam = view->camera;
  const Vec4 eye{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f};
  const Vec4 centre = flare_pull(flare_sub(position, eye), style.pull);
  Mat34 frame;
  for (int r = 0; r < 3; ++r)
    frame.r[r] = Vec4{cam.r[r].x * size, cam.r[r].y * size, cam.r[r].z * size, (&centre.x)[r]};
  const Vec4 normal{cam.r[0].z, cam.r[1].z, cam.r[2].z, 0.0f};

  // The room: what the dynamic buffer gives before its end and what one
  // command can count. The rays are written straight into it.
  const uint32_t cells = last - first + 1;
  const DynamicRange range = gfx_reserve_vertex_chunk(4, cells * kFlareRayVertexRoom * uint32_t(sizeof(RibbonVertex)));
  const uint32_t room = std::min<uint32_t>(range.size / uint32_t(sizeof(RibbonVertex)), UINT16_MAX);
  if (!room) return;
  auto* vertices = static_cast<RibbonVertex*>(
      gfx_lock_dynamic_vertices(DynamicRange{range.offset, room * uint32_t(sizeof(RibbonVertex))}));
  if (!vertices) return;
  Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f}, hi{-1e30f, -1e30f, -1e30f, 0.0f};
  const uint32_t count =
      fx_write_flare_rays(frame, normal, time, style, ranges, first, last, seed, k, vertices, room, &lo, &hi);
  gfx_unlock_dynamic_vertices();
  if (!count) return;
  const uint32_t bytes = count * uint32_t(sizeof(RibbonVertex));
  gfx_advance_vertex_cursor(bytes);
  Mat34 at;
  mat34_from_translation(&at, eye);
  MeshCommandRecord* r = gfx_push_box_mesh_in_frame(lo, hi, &layers[kFlareLayer], style.order, style.state_word,
                                                    style.style_word, uint16_t(count), at, range.offset, bytes);
  if (r) r->command.item = fx_upload_flare_ray_constants;
}

void fx_draw_flare(const FlareRecord& r, const Vec4& position, const Vec4& time, const Vec4& alpha, uint32_t seed) {
  const float t = time.x, a = alpha.x;
  if (!g_gfx_layers || !std::isfinite(t) || !std::isfinite(a) || !flare_finite(position)) return;
  const float k = std::clamp(r.alpha_scale * a, 0.0f, 1.0f);
  const float g = t > 0.0f ? std::min(1.0f, r.size_ramp * t) : 0.0f;
  DrawLayer* layer = &g_gfx_layers[kFlareLayer];
  // Both layers' factors at once.
  const Vec4 f = flare_factors_at(flare_sprite_traits(r, seed), t);
  flare_push_layer(position, g, f.y, f.x, kFlareLayerStyles[0], layer, k);
  const float h = flare_push_layer(position, g, f.w, f.z, kFlareLayerStyles[1], layer, k);
  if (h > kFlareRaySizeMin)
    fx_draw_flare_rays(position, t, h, kFlareRayStyle, r.rays, r.longest_life, g_gfx_layers, seed, k);
}

void fx_select_flare_lanes(bool wide) { g_flare_row_passes = flare_row_passes(wide); }

void fx_clear_flare_cache() {
  for (FlareRayTraits& e : g_fx_flare_ray_cache.entries) e.generation = 0;
  for (FlareSpriteEntry& e : g_fx_flare_sprite_cache.entries) e.generation = 0;
}
