#include "fx/track_flare.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/math_scalar.h"
#include "core/math_trig.h"
#include "core/float_lanes.h"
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
     {0.2f, 0.4f}, {1.4f, 1.8f}, {kMathTwoPi, 12.566371f},
     {0.8f, 1.0f}, {0.4f, 0.6f}, {kMathPi, kMathTwoPi}},
    {0x20914, 0x41c8117, 2.0f, 0, 0, 255, 253,
     {0.8f, 1.0f}, {1.1f, 1.2f}, {kMathPi, kMathTwoPi},
     {0.5f, 1.0f}, {0.7f, 0.8f}, {kMathPi, kMathTwoPi}},
};

const FlareRayStyle kFlareRayStyle = {
    0x20915, 0x40c7910, 254, {0, 0, 0},
    {0.2f, 0.4f}, {0.025f, 0.05f}, {0.6f, 0.8f}, {kMathTwoPi, 12.566371f}, {0.1f, 0.2f}, {1.0f, 3.0f}, {0.2f, 0.3f},
    2.0f, 10.0f, 0};

namespace {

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

float flare_wrap(float a) { return a - kMathTwoPi * std::nearbyint(a / kMathTwoPi); }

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
  const __m128 q = _mm_div_ps(a, _mm_set1_ps(kMathTwoPi));
  const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), q), _mm_set1_ps(8388608.0f));
  const __m128 n = _mm_or_ps(_mm_and_ps(small, _mm_cvtepi32_ps(_mm_cvtps_epi32(q))), _mm_andnot_ps(small, q));
  return _mm_sub_ps(a, _mm_mul_ps(_mm_set1_ps(kMathTwoPi), n));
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
    out->phase[i] = kMathPi - float(w[3]) * 1.4629181e-9f;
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
// Empties the sprite cache when the layer ranges differ from those it was
// filled for.
void flare_sprite_cache_use(const FlareRecord& r) {
  FlareSpriteCache& c = g_fx_flare_sprite_cache;
  if (!c.generation || !flare_same_bytes<sizeof c.layers>(c.layers, r.layers)) {
    std::memcpy(c.layers, r.layers, sizeof c.layers);
    if (++c.generation == 0) {
      for (FlareSpriteEntry& e : c.entries) e.generation = 0;
      c.generation = 1;
    }
  }
}

// After flare_sprite_cache_use(r).
const FlareFactorTraits& flare_sprite_traits(const FlareRecord& r, uint32_t seed) {
  FlareSpriteCache& c = g_fx_flare_sprite_cache;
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

namespace {

// floor and ceil of finite values without a library call; a whole number
// comes back as it is (a zero's sign aside, which no caller sees).
[[gnu::always_inline]] inline double flare_floor(double x) {
  constexpr double kWhole = 4503599627370496.0;  // 2^52: from here on whole already
  if (!(std::fabs(x) < kWhole)) return x;
  // The nearest whole number through the addition's rounding, one less
  // when above.
  const double t = x < 0.0 ? (x - kWhole) + kWhole : (x + kWhole) - kWhole;
  return t > x ? t - 1.0 : t;
}
[[gnu::always_inline]] inline float flare_ceil(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return x;  // 2^23: whole already
  const float t = float(int32_t(x));
  return t < x ? t + 1.0f : t;
}

}  // namespace

namespace {

// The most cells a time walks: what the longest life keeps alive, plus one.
[[gnu::always_inline]] inline double flare_cell_cap(float longest_life, float rate) {
  return double(flare_ceil(std::max(longest_life, 0.0f) * rate)) + 1.0;
}

// fx_flare_ray_cells for a finite time, life and rate above 0, with the cap
// of the life and rate.
[[gnu::always_inline]] inline bool flare_cells(float time, float longest_life, float rate, double cap,
                                               uint32_t* first, uint32_t* last) {
  // Counted in double and capped, so that no time walks more cells than
  // the longest life can keep alive.
  const double newest = flare_floor(double(time) * rate);
  if (newest < 0.0 || newest > double(UINT32_MAX)) return false;
  const double oldest = std::max({flare_floor((double(time) - longest_life) * rate), 0.0, newest - cap + 1.0});
  *first = uint32_t(oldest);
  *last = uint32_t(newest);
  return true;
}

}  // namespace

bool fx_flare_ray_cells(float time, float longest_life, float rate, uint32_t* first, uint32_t* last) {
  if (!std::isfinite(time) || !std::isfinite(longest_life) || !std::isfinite(rate) || !(rate > 0.0f)) return false;
  return flare_cells(time, longest_life, rate, flare_cell_cap(longest_life, rate), first, last);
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
  uint32_t batch;  // the last batch whose lanes name it
};
static_assert(sizeof(FlareRayTraits) == 56, "a ray's traits fill 56 bytes");
constexpr uint32_t kFlareTraitWords = sizeof(FlareRayTraits) / 4;
// Where a trait lies in the cache's entries, in words from the first.
#define FLARE_TRAIT_WORD(field) uint32_t(offsetof(FlareRayTraits, field) / 4)
static_assert(FLARE_TRAIT_WORD(half_width) == FLARE_TRAIT_WORD(brightness) + 1 &&
                  FLARE_TRAIT_WORD(turn_cos) == FLARE_TRAIT_WORD(brightness) + 2 &&
                  FLARE_TRAIT_WORD(turn_sin) == FLARE_TRAIT_WORD(brightness) + 3 &&
                  FLARE_TRAIT_WORD(phase) == FLARE_TRAIT_WORD(brightness) + 4 &&
                  FLARE_TRAIT_WORD(sweep) == FLARE_TRAIT_WORD(brightness) + 5 &&
                  FLARE_TRAIT_WORD(radius) == FLARE_TRAIT_WORD(brightness) + 6 &&
                  FLARE_TRAIT_WORD(c) == FLARE_TRAIT_WORD(brightness) + 7,
              "the slices read eight traits from brightness on together");

// The traits of recently drawn rays, direct-mapped on their key, so that
// a ray alive over many frames draws its words and angles once. Filled
// for one set of ray ranges: other ranges empty it. A hit gives the very
// values a fill would. A batch's lanes name the entries they read; a ray
// whose entry a lane of the same batch still names is filled into a spare
// entry past the map instead, and the last entry is a ray of no steps.
constexpr uint32_t kFlareCacheBits = 10;
constexpr uint32_t kFlareCacheSlots = 1u << kFlareCacheBits;
constexpr uint32_t kFlareSpareTraits = 256;  // a batch's lanes
constexpr uint32_t kFlareNoRay = kFlareCacheSlots + kFlareSpareTraits;
struct FlareRayCache {
  RandomRange ranges[7];
  uint32_t generation;
  uint32_t batch = 1;  // the batch being gathered
  uint32_t spares;     // spare entries the batch's living lanes name
  FlareRayTraits entries[kFlareNoRay + 1];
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

// The cache's entries as words, for the slices' reads of the traits.
const float* flare_trait_words() { return reinterpret_cast<const float*>(g_fx_flare_ray_cache.entries); }

// The slices have read the batch's traits: the next batch may refill them.
void flare_ray_traits_done() {
  FlareRayCache& c = g_fx_flare_ray_cache;
  c.spares = 0;
  if (++c.batch == 0) c.batch = 1;
}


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
[[gnu::always_inline]] inline void flare_put_vertex(RibbonVertex* v, __m128 xyz, uint64_t tail) {
  _mm_storeu_ps(&v->x, xyz);
  std::memcpy(&v->across, &tail, sizeof tail);
}

// A batch of rays, a ray a lane, from one flare or many: what each lane's
// walk needs (its start angle before wrapping, start radius, curl, step,
// steps, half width, colour and its plane axes and centre relative to the
// camera), then what the slices leave: each lane's point count, whether it
// may be drawn (all points finite, the first segment whole), its bounds,
// and in its group's rows its vertex pairs. Lanes come in groups of
// sixteen; a lane of no steps draws nothing.
constexpr uint32_t kFlareGroupLanes = 16;
constexpr uint32_t kFlareBatchLanes = 256;
// Rows 0 to the end row past the last point of the longest ray.
constexpr uint32_t kFlareRows = kFlareMaxRaySteps + 2;
// A group's pairs, row by row: each lane's two points as x, y, z, 0, lane
// c at place 4 (c % 4) + c / 4, the order in which four-by-four transposes
// of whole vectors leave them, so that each vertex is one load.
struct FlareBatchRows {
  alignas(64) float f[kFlareRows][4 * kFlareGroupLanes];
  alignas(64) float g[kFlareRows][4 * kFlareGroupLanes];
};
[[gnu::always_inline]] inline uint32_t flare_row_place(uint32_t c) { return 4 * ((c & 3) * 4 + (c >> 2)); }
// The flares a batch's lanes come from, by the index each lane names:
// time, k and frame (its first two columns and its centre), room left for
// sixteen-wide reads from the last.
constexpr uint32_t kFlareOwners = 64;
struct FlareOwnerTable {
  alignas(64) float time[kFlareOwners + 16], k[kFlareOwners + 16];
  alignas(64) float fx[3][kFlareOwners + 16], fy[3][kFlareOwners + 16], at[3][kFlareOwners + 16];
};
struct FlareBatch {
  // What the gather names for each lane: its ray's traits (the cache's
  // entry times the words of one) and its flare's index (the indices never
  // fall from one lane to the next).
  alignas(64) uint32_t ray[kFlareBatchLanes];
  alignas(64) uint32_t owner[kFlareBatchLanes];
  FlareOwnerTable owners;
  // Worked out by each slice from the above first.
  alignas(64) float arg[kFlareBatchLanes];
  alignas(64) float ax[3][kFlareBatchLanes], ay[3][kFlareBatchLanes], at[3][kFlareBatchLanes];
  alignas(64) uint32_t colour[kFlareBatchLanes];
  alignas(64) float points[kFlareBatchLanes], fine[kFlareBatchLanes];
  alignas(64) float lo[3][kFlareBatchLanes], hi[3][kFlareBatchLanes];
  FlareBatchRows rows[kFlareBatchLanes / kFlareGroupLanes];
};
FlareBatch g_fx_flare_batch;

// The four-lane operations of the slices (SSE2).
struct FlareLanes4 : FloatLanes4 {
  static constexpr uint32_t kLanes = 4;
  static V load(const float* p) { return _mm_load_ps(p); }
  static void store(float* p, V v) { _mm_store_ps(p, v); }
  static void sincos(V v, V* s, V* c) { math_sincos_lanes(v, s, c); }
  static V wrap(V a) { return flare_wrap_lanes(a); }
  // The masks of the slices' walks and passes: lanes' all-ones words.
  using M = V;
  static M eq(V a, V b) { return cmpeq(a, b); }
  static M none() { return zero(); }
  static M all() { return ones(); }
  static uint32_t any(M m) { return mask(m); }
  static M gt(V a, V b) { return cmpgt(a, b); }
  static M ge(V a, V b) { return cmpge(a, b); }
  static M mand(M a, M b) { return and_(a, b); }
  static M mor(M a, M b) { return or_(a, b); }
  static M mandnot(M a, M b) { return andnot(a, b); }
  static M mnot(M a) { return andnot(a, ones()); }
  static V pick(M m, V a, V b) { return select(m, a, b); }
  static V keep(M m, V v) { return and_(m, v); }
  static V keep_mul(M m, V a, V b) { return and_(m, mul(a, b)); }
  static V keep_div(M m, V a, V b) { return and_(m, div(a, b)); }
  static M finite_m(V v) { return finite(v); }
  // 0 < v < infinity; and t < v < infinity for a t not below 0.
  static M positive_finite(V v) { return and_(cmpgt(v, zero()), cmpgt(set(std::numeric_limits<float>::infinity()), v)); }
  static M above_finite(V v, V t) { return and_(cmpgt(v, t), cmpgt(set(std::numeric_limits<float>::infinity()), v)); }
  static V mask_floats(M m) { return m; }
  // table[owner[j]] in lane j.
  static V owned(const float* table, const uint32_t* owner) {
    return _mm_setr_ps(table[owner[0]], table[owner[1]], table[owner[2]], table[owner[3]]);
  }
  // table[at[j]] in lane j, any order; and the same of whole numbers (the
  // words' bits as uint32_t) as floats.
  static V table(const float* table, const uint32_t* at) { return owned(table, at); }
  // table[at[j] + i] in lane j of out[i], for i from 0 to 7.
  static void traits8(const float* table, const uint32_t* at, V out[8]) {
    for (uint32_t i = 0; i < 8; ++i) out[i] = owned(table + i, at);
  }
  static V table_count(const float* table, const uint32_t* at) {
    const auto* words = reinterpret_cast<const uint32_t*>(table);
    const auto count = [&](uint32_t j) { return float(words[at[j]]); };
    return _mm_setr_ps(count(0), count(1), count(2), count(3));
  }
  // Each lane's grey (0 to 255) truncated, in all four bytes of its word.
  static void put_greys(uint32_t* out, V grey) {
    const __m128i g = _mm_cvttps_epi32(grey);
    const __m128i g2 = _mm_or_si128(g, _mm_slli_epi32(g, 8));
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(g2, _mm_slli_epi32(g2, 16)));
  }
  // A vertex pair at w: point f then tail t0 (its low half), point g then
  // tail t1 (its high half); three blocks of four words.
  static void put_pair(float* w, __m128 f, __m128 g, __m128 t0, __m128 t1) {
    _mm_storeu_ps(w, f), _mm_storeu_ps(w + 4, _mm_movelh_ps(t0, g)), _mm_storeu_ps(w + 8, _mm_movehl_ps(t1, g));
  }
  // Lanes col to col + 3 of a row as x, y, z, 0 each, at their places.
  static void put_points(float* row, uint32_t col, V x, V y, V z) {
    const V t0 = _mm_unpacklo_ps(x, y), t1 = _mm_unpackhi_ps(x, y);
    const V t2 = _mm_unpacklo_ps(z, zero()), t3 = _mm_unpackhi_ps(z, zero());
    _mm_store_ps(row + col, _mm_movelh_ps(t0, t2)), _mm_store_ps(row + 16 + col, _mm_movehl_ps(t2, t0));
    _mm_store_ps(row + 32 + col, _mm_movelh_ps(t1, t3)), _mm_store_ps(row + 48 + col, _mm_movehl_ps(t3, t1));
  }
};

namespace flare_lanes4 {
using L = FlareLanes4;
#include "fx/track_flare_lanes.inc"
}  // namespace flare_lanes4

#pragma GCC push_options
#pragma GCC target("avx2")

// The eight-lane operations (AVX2, no FMA: each product rounds as SSE2's
// does).
struct FlareLanes8 : FloatLanes8 {
  static constexpr uint32_t kLanes = 8;
  static V load(const float* p) { return _mm256_load_ps(p); }
  static void store(float* p, V v) { _mm256_store_ps(p, v); }
  static void sincos(V v, V* s, V* c) { math_sincos_lanes8(v, s, c); }
  static V wrap(V a) {
    const V q = div(a, set(kMathTwoPi));
    const V small = _mm256_cmp_ps(abs(q), set(8388608.0f), _CMP_LT_OS);
    const V n = select(small, _mm256_cvtepi32_ps(_mm256_cvtps_epi32(q)), q);
    return sub(a, mul(set(kMathTwoPi), n));
  }
  // The masks of the slices' walks and passes: lanes' all-ones words.
  using M = V;
  static M eq(V a, V b) { return cmpeq(a, b); }
  static M none() { return zero(); }
  static M all() { return ones(); }
  static uint32_t any(M m) { return mask(m); }
  static M gt(V a, V b) { return cmpgt(a, b); }
  static M ge(V a, V b) { return cmpge(a, b); }
  static M mand(M a, M b) { return and_(a, b); }
  static M mor(M a, M b) { return or_(a, b); }
  static M mandnot(M a, M b) { return andnot(a, b); }
  static M mnot(M a) { return andnot(a, ones()); }
  static V pick(M m, V a, V b) { return select(m, a, b); }
  static V keep(M m, V v) { return and_(m, v); }
  static V keep_mul(M m, V a, V b) { return and_(m, mul(a, b)); }
  static V keep_div(M m, V a, V b) { return and_(m, div(a, b)); }
  static M finite_m(V v) { return finite(v); }
  // 0 < v < infinity; and t < v < infinity for a t not below 0.
  static M positive_finite(V v) { return and_(cmpgt(v, zero()), cmpgt(set(std::numeric_limits<float>::infinity()), v)); }
  static M above_finite(V v, V t) { return and_(cmpgt(v, t), cmpgt(set(std::numeric_limits<float>::infinity()), v)); }
  static V mask_floats(M m) { return m; }
  // The first two blocks as one store.
  static void put_pair(float* w, __m128 f, __m128 g, __m128 t0, __m128 t1) {
    _mm256_storeu_ps(w, _mm256_insertf128_ps(_mm256_castps128_ps256(f), _mm_movelh_ps(t0, g), 1));
    _mm_storeu_ps(w + 8, _mm_movehl_ps(t1, g));
  }
  static V owned(const float* table, const uint32_t* owner) {
    return _mm256_i32gather_ps(table, _mm256_load_si256(reinterpret_cast<const __m256i*>(owner)), 4);
  }
  static V table(const float* table, const uint32_t* at) { return owned(table, at); }
  static void traits8(const float* table, const uint32_t* at, V out[8]) {
    for (uint32_t i = 0; i < 8; ++i) out[i] = owned(table + i, at);
  }
  static V table_count(const float* table, const uint32_t* at) {
    return _mm256_cvtepi32_ps(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table),
                                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(at)), 4));
  }
  static void put_greys(uint32_t* out, V grey) {
    const __m256i g = _mm256_cvttps_epi32(grey);
    const __m256i g2 = _mm256_or_si256(g, _mm256_slli_epi32(g, 8));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(g2, _mm256_slli_epi32(g2, 16)));
  }
  static void put_points(float* row, uint32_t col, V x, V y, V z) {
    const V t0 = _mm256_unpacklo_ps(x, y), t1 = _mm256_unpackhi_ps(x, y);
    const V t2 = _mm256_unpacklo_ps(z, zero()), t3 = _mm256_unpackhi_ps(z, zero());
    _mm256_store_ps(row + col, _mm256_shuffle_ps(t0, t2, 0x44));
    _mm256_store_ps(row + 16 + col, _mm256_shuffle_ps(t0, t2, 0xEE));
    _mm256_store_ps(row + 32 + col, _mm256_shuffle_ps(t1, t3, 0x44));
    _mm256_store_ps(row + 48 + col, _mm256_shuffle_ps(t1, t3, 0xEE));
  }
};

namespace flare_lanes8 {
using L = FlareLanes8;
#include "fx/track_flare_lanes.inc"
}  // namespace flare_lanes8

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
// The intrinsics' undefined starting vectors read as uninitialised to GCC 12.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The sixteen-lane operations (AVX-512, no FMA).
struct FlareLanes16 : FloatLanes16 {
  static constexpr uint32_t kLanes = 16;
  static V load(const float* p) { return _mm512_load_ps(p); }
  static void store(float* p, V v) { _mm512_store_ps(p, v); }
  static void sincos(V v, V* s, V* c) { math_sincos_lanes16(v, s, c); }
  static V wrap(V a) {
    const V q = div(a, set(kMathTwoPi));
    const __mmask16 small = _mm512_cmp_ps_mask(abs(q), set(8388608.0f), _CMP_LT_OS);
    const V n = _mm512_mask_blend_ps(small, q, _mm512_cvtepi32_ps(_mm512_cvtps_epi32(q)));
    return sub(a, mul(set(kMathTwoPi), n));
  }
  // The masks as mask registers.
  using M = __mmask16;
  static M none() { return 0; }
  static M all() { return 0xFFFF; }
  static uint32_t any(M m) { return m; }
  static M gt(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OS); }
  static M ge(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OS); }
  static M eq(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
  static M mand(M a, M b) { return M(a & b); }
  static M mor(M a, M b) { return M(a | b); }
  static M mandnot(M a, M b) { return M(~a & b); }
  static M mnot(M a) { return M(~a); }
  static V pick(M m, V a, V b) { return _mm512_mask_blend_ps(m, b, a); }
  static V keep(M m, V v) { return _mm512_maskz_mov_ps(m, v); }
  static V keep_mul(M m, V a, V b) { return _mm512_maskz_mul_ps(m, a, b); }
  static V keep_div(M m, V a, V b) { return _mm512_maskz_div_ps(m, a, b); }
  static M finite_m(V v) { return _mm512_cmp_ps_mask(abs(v), set(std::numeric_limits<float>::infinity()), _CMP_LT_OS); }
  static M positive_finite(V v) {
    return M(gt(v, zero()) & _mm512_cmp_ps_mask(v, set(std::numeric_limits<float>::infinity()), _CMP_LT_OS));
  }
  static M above_finite(V v, V t) {
    return M(gt(v, t) & _mm512_cmp_ps_mask(v, set(std::numeric_limits<float>::infinity()), _CMP_LT_OS));
  }
  static V mask_floats(M m) { return of(m); }
  // The first two blocks as one store.
  static void put_pair(float* w, __m128 f, __m128 g, __m128 t0, __m128 t1) {
    _mm256_storeu_ps(w, _mm256_insertf128_ps(_mm256_castps128_ps256(f), _mm_movelh_ps(t0, g), 1));
    _mm_storeu_ps(w + 8, _mm_movehl_ps(t1, g));
  }
  // Sixteen lanes whose indices span less than sixteen read the table once
  // and pick from it.
  static V owned(const float* table, const uint32_t* owner) {
    const __m512i index = _mm512_load_si512(owner);
    const uint32_t base = owner[0];
    if (owner[15] - base < 16)
      return _mm512_permutexvar_ps(_mm512_sub_epi32(index, _mm512_set1_epi32(int(base))), _mm512_loadu_ps(table + base));
    return _mm512_i32gather_ps(index, table, 4);
  }
  static V table(const float* table, const uint32_t* at) { return _mm512_i32gather_ps(_mm512_load_si512(at), table, 4); }
  // Eight words from each lane's place, as eight loads of a lane pair and
  // a transpose rather than eight gathers (each gather costs a load a lane
  // and more).
  static void traits8(const float* table, const uint32_t* at, V out[8]) {
    V z[8];
    for (int i = 0; i < 8; ++i)
      z[i] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(table + at[i])), _mm256_loadu_ps(table + at[i + 8]), 1);
    // Each 128-bit block: lanes (i, i + 1) interleaved, then four lanes' word.
    V u[8];
    for (int q = 0; q < 2; ++q) {
      const V t0 = _mm512_unpacklo_ps(z[4 * q], z[4 * q + 1]), t1 = _mm512_unpackhi_ps(z[4 * q], z[4 * q + 1]);
      const V t2 = _mm512_unpacklo_ps(z[4 * q + 2], z[4 * q + 3]), t3 = _mm512_unpackhi_ps(z[4 * q + 2], z[4 * q + 3]);
      u[4 * q] = _mm512_shuffle_ps(t0, t2, 0x44), u[4 * q + 1] = _mm512_shuffle_ps(t0, t2, 0xEE);
      u[4 * q + 2] = _mm512_shuffle_ps(t1, t3, 0x44), u[4 * q + 3] = _mm512_shuffle_ps(t1, t3, 0xEE);
    }
    // u[w] (w < 4) holds word w of lanes 0-3 in block 0, word w + 4 in block
    // 1, and the same of lanes 8-11 in blocks 2 and 3; u[w + 4] those of
    // lanes 4-7 and 12-15.
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    for (int w = 0; w < 4; ++w) {
      out[w] = _mm512_permutex2var_ps(u[w], low, u[w + 4]);
      out[w + 4] = _mm512_permutex2var_ps(u[w], high, u[w + 4]);
    }
  }
  static V table_count(const float* table, const uint32_t* at) {
    return _mm512_cvtepi32_ps(_mm512_i32gather_epi32(_mm512_load_si512(at), table, 4));
  }
  static void put_greys(uint32_t* out, V grey) {
    const __m512i g = _mm512_cvttps_epi32(grey);
    const __m512i g2 = _mm512_or_si512(g, _mm512_slli_epi32(g, 8));
    _mm512_store_si512(out, _mm512_or_si512(g2, _mm512_slli_epi32(g2, 16)));
  }
  static void put_points(float* row, uint32_t col, V x, V y, V z) {
    const V t0 = _mm512_unpacklo_ps(x, y), t1 = _mm512_unpackhi_ps(x, y);
    const V t2 = _mm512_unpacklo_ps(z, zero()), t3 = _mm512_unpackhi_ps(z, zero());
    _mm512_store_ps(row + col, _mm512_shuffle_ps(t0, t2, 0x44));
    _mm512_store_ps(row + 16 + col, _mm512_shuffle_ps(t0, t2, 0xEE));
    _mm512_store_ps(row + 32 + col, _mm512_shuffle_ps(t1, t3, 0x44));
    _mm512_store_ps(row + 48 + col, _mm512_shuffle_ps(t1, t3, 0xEE));
  }
};

namespace flare_lanes16 {
using L = FlareLanes16;
#include "fx/track_flare_lanes.inc"
}  // namespace flare_lanes16

// Two slices of sixteen lanes (two groups) at once, every operation done on
// both halves: the chains of one slice's walk and row passes overlap the
// other's. Both walk to the end of the longer; the rows past a ray's last
// point repeat it, which leaves its pairs, bounds and counts as they were.
struct FlareLanes16Pair {
  using H = FlareLanes16;
  static constexpr uint32_t kLanes = 32;
  struct V {
    H::V a, b;
  };
  struct M {
    H::M a, b;
  };
  // From a row of one group to the same row of the next.
  static constexpr uint32_t kGroupFloats = uint32_t(sizeof(FlareBatchRows) / sizeof(float));
  static V zero() { return {H::zero(), H::zero()}; }
  static V set(float f) { return {H::set(f), H::set(f)}; }
  static V add(V x, V y) { return {H::add(x.a, y.a), H::add(x.b, y.b)}; }
  static V sub(V x, V y) { return {H::sub(x.a, y.a), H::sub(x.b, y.b)}; }
  static V mul(V x, V y) { return {H::mul(x.a, y.a), H::mul(x.b, y.b)}; }
  static V div(V x, V y) { return {H::div(x.a, y.a), H::div(x.b, y.b)}; }
  static V sqrt(V x) { return {H::sqrt(x.a), H::sqrt(x.b)}; }
  static V min(V x, V y) { return {H::min(x.a, y.a), H::min(x.b, y.b)}; }
  static V max(V x, V y) { return {H::max(x.a, y.a), H::max(x.b, y.b)}; }
  static V neg(V x) { return {H::neg(x.a), H::neg(x.b)}; }
  static V abs(V x) { return {H::abs(x.a), H::abs(x.b)}; }
  static V wrap(V x) { return {H::wrap(x.a), H::wrap(x.b)}; }
  static void sincos(V v, V* s, V* c) { H::sincos(v.a, &s->a, &c->a), H::sincos(v.b, &s->b, &c->b); }
  static V load(const float* p) { return {H::load(p), H::load(p + 16)}; }
  static void store(float* p, V v) { H::store(p, v.a), H::store(p + 16, v.b); }
  static V cmpgt(V x, V y) { return {H::cmpgt(x.a, y.a), H::cmpgt(x.b, y.b)}; }
  static V cmpnle(V x, V y) { return {H::cmpnle(x.a, y.a), H::cmpnle(x.b, y.b)}; }
  static V select(V m, V x, V y) { return {H::select(m.a, x.a, y.a), H::select(m.b, x.b, y.b)}; }
  static uint32_t mask(V v) { return H::mask(v.a) | H::mask(v.b) << 16; }
  static M none() { return {H::none(), H::none()}; }
  static M all() { return {H::all(), H::all()}; }
  static uint32_t any(M m) { return H::any(m.a) | H::any(m.b) << 16; }
  static M gt(V x, V y) { return {H::gt(x.a, y.a), H::gt(x.b, y.b)}; }
  static M ge(V x, V y) { return {H::ge(x.a, y.a), H::ge(x.b, y.b)}; }
  static M eq(V x, V y) { return {H::eq(x.a, y.a), H::eq(x.b, y.b)}; }
  static M mand(M x, M y) { return {H::mand(x.a, y.a), H::mand(x.b, y.b)}; }
  static M mor(M x, M y) { return {H::mor(x.a, y.a), H::mor(x.b, y.b)}; }
  static M mandnot(M x, M y) { return {H::mandnot(x.a, y.a), H::mandnot(x.b, y.b)}; }
  static M mnot(M x) { return {H::mnot(x.a), H::mnot(x.b)}; }
  static V pick(M m, V x, V y) { return {H::pick(m.a, x.a, y.a), H::pick(m.b, x.b, y.b)}; }
  static V keep(M m, V v) { return {H::keep(m.a, v.a), H::keep(m.b, v.b)}; }
  static V keep_mul(M m, V x, V y) { return {H::keep_mul(m.a, x.a, y.a), H::keep_mul(m.b, x.b, y.b)}; }
  static V keep_div(M m, V x, V y) { return {H::keep_div(m.a, x.a, y.a), H::keep_div(m.b, x.b, y.b)}; }
  static M finite_m(V v) { return {H::finite_m(v.a), H::finite_m(v.b)}; }
  static M positive_finite(V v) { return {H::positive_finite(v.a), H::positive_finite(v.b)}; }
  static M above_finite(V v, V t) { return {H::above_finite(v.a, t.a), H::above_finite(v.b, t.b)}; }
  static V mask_floats(M m) { return {H::mask_floats(m.a), H::mask_floats(m.b)}; }
  static V owned(const float* table, const uint32_t* owner) { return {H::owned(table, owner), H::owned(table, owner + 16)}; }
  static V table(const float* table, const uint32_t* at) { return {H::table(table, at), H::table(table, at + 16)}; }
  static void traits8(const float* table, const uint32_t* at, V out[8]) {
    H::V a[8], b[8];
    H::traits8(table, at, a), H::traits8(table, at + 16, b);
    for (int i = 0; i < 8; ++i) out[i] = {a[i], b[i]};
  }
  static V table_count(const float* table, const uint32_t* at) {
    return {H::table_count(table, at), H::table_count(table, at + 16)};
  }
  static void put_greys(uint32_t* out, V grey) { H::put_greys(out, grey.a), H::put_greys(out + 16, grey.b); }
  static void put_points(float* row, uint32_t col, V x, V y, V z) {
    H::put_points(row, col, x.a, y.a, z.a), H::put_points(row + kGroupFloats, col, x.b, y.b, z.b);
  }
  static void put_pair(float* w, __m128 f, __m128 g, __m128 t0, __m128 t1) { H::put_pair(w, f, g, t0, t1); }
};

namespace flare_lanes16_pair {
using L = FlareLanes16Pair;
#include "fx/track_flare_lanes.inc"
}  // namespace flare_lanes16_pair

#pragma GCC diagnostic pop
#pragma GCC pop_options

// What a flare's sprites draw: each layer's size and colour, and the
// flare's k.
struct FlareSprites {
  float size[2];
  uint32_t colour[2];
  float k;
};

// The sprites of four flares, flare i's from traits t[i] at times[i] with
// alphas[i]: k the alpha scaled and held to [0, 1], the sizes the layers'
// size factors times the ramp (held to 1, 0 before the start), the colours
// of the layers' hues by k times their colour factors.
void flare_sprites_4x4(const FlareFactorTraits* const* t, const float* times, const float* alphas, uint32_t count,
                       const FlareRecord& r, FlareSprites* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const float time = times[i];
    const float k = std::clamp(r.alpha_scale * alphas[i], 0.0f, 1.0f);
    const float g = time > 0.0f ? std::min(1.0f, r.size_ramp * time) : 0.0f;
    const Vec4 fac = flare_factors_at(*t[i], time);
    out[i].size[0] = fac.y * g, out[i].size[1] = fac.w * g;
    out[i].colour[0] = flare_colour(kFlareLayerStyles[0].hue, kFlareLayerStyles[0].alpha, k * fac.x);
    out[i].colour[1] = flare_colour(kFlareLayerStyles[1].hue, kFlareLayerStyles[1].alpha, k * fac.z);
    out[i].k = k;
  }
}

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The same factors in one vector of sixteen lanes.
[[gnu::always_inline]] inline void flare_factors_16(const FlareFactorTraits* const t[4], const float times[4], Vec4 out[4]) {
  using L = FlareLanes16;
  const auto four = [&](size_t at) {
    const __m512 v = _mm512_castps128_ps512(_mm_load_ps(reinterpret_cast<const float*>(t[0]) + at));
    const __m512 v1 = _mm512_insertf32x4(v, _mm_load_ps(reinterpret_cast<const float*>(t[1]) + at), 1);
    const __m512 v2 = _mm512_insertf32x4(v1, _mm_load_ps(reinterpret_cast<const float*>(t[2]) + at), 2);
    return _mm512_insertf32x4(v2, _mm_load_ps(reinterpret_cast<const float*>(t[3]) + at), 3);
  };
  const __m512 level = four(0), depth = four(4), rate = four(8), phase = four(12);
  const __m512 time = _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                            _mm512_castps128_ps512(_mm_loadu_ps(times)));
  __m512 sine, cosine;
  L::sincos(L::wrap(L::add(L::mul(rate, time), phase)), &sine, &cosine);
  const __m512 one = L::set(1.0f);
  const __m512 swing = L::mul(L::mul(L::sub(depth, one), L::add(one, cosine)), L::set(0.5f));
  _mm512_storeu_ps(&out[0].x, L::mul(level, L::add(one, swing)));
}

// One layer's colours of four flares, lane 4i + c channel c of flare i's:
// kk the flares' k times colour factors in lanes 4i (any k, held to [0, 1]
// here), as flare_colour gives each.
[[gnu::always_inline]] inline __m128i flare_colours_16(__m512 kk, const FlareLayerStyle& style) {
  using L = FlareLanes16;
  const __mmask16 nan = _mm512_cmp_ps_mask(kk, kk, _CMP_UNORD_Q);
  kk = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(kk, L::zero(), _CMP_LT_OQ), kk, L::zero());
  kk = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(L::set(1.0f), kk, _CMP_LT_OQ), kk, L::set(1.0f));
  kk = _mm512_mask_blend_ps(nan, kk, L::zero());
  const uint32_t entry = g_hue_colours[style.hue % 360];
  const __m128i bytes = _mm_unpacklo_epi16(
      _mm_unpacklo_epi8(_mm_cvtsi32_si128(int((entry & 0xFFFFFFu) | uint32_t(style.alpha) << 24)), _mm_setzero_si128()),
      _mm_setzero_si128());
  const __m512 c = _mm512_broadcast_f32x4(_mm_cvtepi32_ps(bytes));
  const __m512 grey = _mm512_maskz_mov_ps(0x7777, L::sub(L::set(128.0f), L::mul(L::set(127.5f), kk)));
  __m512 v = L::add(grey, L::mul(kk, c));
  v = _mm512_min_ps(_mm512_max_ps(v, L::zero()), L::set(255.0f));
  return _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(v));
}

// The sprites of four flares in vectors of sixteen lanes.
[[gnu::always_inline]] inline void flare_sprites_16_four(const FlareFactorTraits* const t[4], const float times[4],
                                                         const float alphas[4], const FlareRecord& r,
                                                         FlareSprites out[4]) {
  using L = FlareLanes16;
  alignas(64) Vec4 fac[4];
  flare_factors_16(t, times, fac);
  const __m128 time = _mm_loadu_ps(times);
  const __m128 k = _mm_mul_ps(_mm_set1_ps(r.alpha_scale), _mm_loadu_ps(alphas));
  const __m128 k0 = FloatLanes4::select(_mm_cmplt_ps(k, _mm_setzero_ps()), _mm_setzero_ps(), k);
  alignas(16) float ks[4];
  _mm_store_ps(ks, FloatLanes4::select(_mm_cmplt_ps(_mm_set1_ps(1.0f), k0), _mm_set1_ps(1.0f), k0));
  const __m128 ramp = _mm_mul_ps(_mm_set1_ps(r.size_ramp), time);
  const __m128 g = _mm_and_ps(_mm_cmpgt_ps(time, _mm_setzero_ps()),
                              FloatLanes4::select(_mm_cmplt_ps(ramp, _mm_set1_ps(1.0f)), ramp, _mm_set1_ps(1.0f)));
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m512 f = _mm512_load_ps(&fac[0].x);
  alignas(64) float sizes[16];
  _mm512_store_ps(sizes, L::mul(f, _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(g))));
  const __m512 kf = L::mul(_mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_load_ps(ks))), f);
  alignas(16) uint32_t colours[2][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(colours[0]),
                  flare_colours_16(_mm512_permutexvar_ps(_mm512_slli_epi32(spread, 2), kf), kFlareLayerStyles[0]));
  _mm_store_si128(reinterpret_cast<__m128i*>(colours[1]),
                  flare_colours_16(_mm512_permutexvar_ps(_mm512_add_epi32(_mm512_slli_epi32(spread, 2),
                                                                          _mm512_set1_epi32(2)), kf),
                                   kFlareLayerStyles[1]));
  for (int i = 0; i < 4; ++i) {
    out[i].size[0] = sizes[4 * i + 1], out[i].size[1] = sizes[4 * i + 3];
    out[i].colour[0] = colours[0][i], out[i].colour[1] = colours[1][i];
    out[i].k = ks[i];
  }
}

// count a multiple of four.
void flare_sprites_16(const FlareFactorTraits* const* t, const float* times, const float* alphas, uint32_t count,
                      const FlareRecord& r, FlareSprites* out) {
  for (uint32_t i = 0; i < count; i += 4) flare_sprites_16_four(t + i, times + i, alphas + i, r, out + i);
  // The callers run SSE code: the upper halves clean, so that it does not
  // wait on them.
  _mm256_zeroupper();
}
#pragma GCC diagnostic pop
#pragma GCC pop_options

using FlareSlice = void (*)(FlareBatch*, uint32_t, float, const Vec4&);
// The sprites of `count` flares (a multiple of four), flare i's from
// traits t[i] at times[i] with alphas[i].
using FlareSpriteMaker = void (*)(const FlareFactorTraits* const*, const float*, const float*, uint32_t,
                                  const FlareRecord&, FlareSprites*);
using FlareWriter = void (*)(const FlareBatch&, uint32_t, uint32_t, FlareRayOut*);
struct FlareSlicing {
  FlareSlice slice;
  uint32_t lanes;
  FlareSlice pair;  // two slices' lanes at once, or null
  FlareSpriteMaker sprites;
  FlareWriter write;
};
// The widest slices up to `lanes` that the processor runs.
FlareSlicing flare_slicing(uint32_t lanes) {
  if (lanes >= 16 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl"))
    return {flare_lanes16::flare_slice, 16, flare_lanes16_pair::flare_slice, flare_sprites_16, flare_lanes16::flare_write};
  if (lanes >= 8 && __builtin_cpu_supports("avx2"))
    return {flare_lanes8::flare_slice, 8, nullptr, flare_sprites_4x4, flare_lanes8::flare_write};
  return {flare_lanes4::flare_slice, 4, nullptr, flare_sprites_4x4, flare_lanes4::flare_write};
}
FlareSlicing g_flare_slicing = flare_slicing(16);

// What one flare's rays share: its frame relative to the camera (the
// linear part the camera's rotation scaled by the size), its time, k and
// seed, and the rays' birth rate.
struct FlareRaySource {
  Mat34 frame;
  float time, k, rate;
  uint32_t seed;
};

// A flare's values under its index `owner`, for the slices: its time, k
// and frame.
void flare_set_owner(uint32_t owner, const FlareRaySource& src) {
  FlareOwnerTable& own = g_fx_flare_batch.owners;
  own.time[owner] = src.time, own.k[owner] = src.k;
  for (int r = 0; r < 3; ++r)
    own.fx[r][owner] = src.frame.r[r].x, own.fy[r][owner] = src.frame.r[r].y, own.at[r][owner] = src.frame.r[r].w;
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
void flare_write_lanes(uint32_t from, uint32_t to, FlareRayOut* o) {
  g_flare_slicing.write(g_fx_flare_batch, from, to, o);
}

// All the rays of cells [first, last] of one flare into `o`, a batch at a
// time.
void flare_rays_alone(const FlareRaySource& src, uint32_t first, uint32_t last, float pull, const Vec4& normal,
                      FlareRayOut* o) {
  uint64_t next = first;
  while (next <= last && !o->full) {
    flare_set_owner(0, src);
    const uint32_t lanes = flare_gather(0, src.time, src.rate, src.seed, &next, last, 0);
    if (!lanes) break;
    flare_compute(lanes, pull, normal);
    flare_write_lanes(0, lanes, o);
  }
}

// The frame of a flare of sprite size `size` with its centre relative to
// the camera `cam` at `centre`.
Mat34 flare_frame_at(const Mat34& cam, const Vec4& centre, float size) {
  Mat34 frame;
  for (int r = 0; r < 3; ++r)
    frame.r[r] = Vec4{cam.r[r].x * size, cam.r[r].y * size, cam.r[r].z * size, (&centre.x)[r]};
  return frame;
}

// The frame of a flare of sprite size `size` at `position`, relative to the
// camera `cam`, its centre pulled towards it.
Mat34 flare_frame(const Mat34& cam, const Vec4& position, float size, float pull) {
  const Vec4 eye{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f};
  return flare_frame_at(cam, flare_pull(flare_sub(position, eye), pull), size);
}

// The centres of four flares relative to the camera at `eye`, pulled
// towards it, lane by lane as flare_pull gives each.
void flare_centres_4(const Vec4* positions, const Vec4& eye, float pull, Vec4 out[4]) {
  __m128 x = _mm_loadu_ps(&positions[0].x), y = _mm_loadu_ps(&positions[1].x);
  __m128 z = _mm_loadu_ps(&positions[2].x), w = _mm_loadu_ps(&positions[3].x);
  _MM_TRANSPOSE4_PS(x, y, z, w);
  x = _mm_sub_ps(x, _mm_set1_ps(eye.x)), y = _mm_sub_ps(y, _mm_set1_ps(eye.y)), z = _mm_sub_ps(z, _mm_set1_ps(eye.z));
  const __m128 l2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
  const __m128 ok = _mm_and_ps(_mm_cmpgt_ps(l2, _mm_setzero_ps()), FloatLanes4::finite(l2));
  const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(l2)), p = _mm_set1_ps(pull);
  const __m128 cx = FloatLanes4::select(ok, _mm_sub_ps(x, _mm_mul_ps(_mm_mul_ps(x, inv), p)), x);
  const __m128 cy = FloatLanes4::select(ok, _mm_sub_ps(y, _mm_mul_ps(_mm_mul_ps(y, inv), p)), y);
  const __m128 cz = FloatLanes4::select(ok, _mm_sub_ps(z, _mm_mul_ps(_mm_mul_ps(z, inv), p)), z);
  __m128 cw = _mm_setzero_ps();
  __m128 a = cx, b = cy, c = cz;
  _MM_TRANSPOSE4_PS(a, b, c, cw);
  _mm_storeu_ps(&out[0].x, a), _mm_storeu_ps(&out[1].x, b), _mm_storeu_ps(&out[2].x, c), _mm_storeu_ps(&out[3].x, cw);
}

// The rays' vertex room of `cells` cells reserved and locked; false when
// there is none.
struct FlareRayLock {
  DynamicRange range;
  uint32_t room;
  RibbonVertex* vertices;
};
bool flare_lock_rays(uint32_t cells, FlareRayLock* l) {
  // What the dynamic buffer gives before its end and what one command can
  // count. The rays are written straight into it.
  l->range = gfx_reserve_vertex_chunk(4, cells * kFlareRayVertexRoom * uint32_t(sizeof(RibbonVertex)));
  l->room = std::min<uint32_t>(l->range.size / uint32_t(sizeof(RibbonVertex)), UINT16_MAX);
  if (!l->room) return false;
  l->vertices = static_cast<RibbonVertex*>(
      gfx_lock_dynamic_vertices(DynamicRange{l->range.offset, l->room * uint32_t(sizeof(RibbonVertex))}));
  return l->vertices != nullptr;
}

// The rays' place: the camera's position.
Mat34 flare_rays_at(const Mat34& cam) {
  Mat34 at;
  mat34_from_translation(&at, Vec4{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f});
  return at;
}

// When the rays wrote any: the cursor past them and their command, their
// vertices at `offset`, placed at `at` (flare_rays_at).
void flare_push_ray_command(uint32_t offset, uint32_t count, const Vec4& lo, const Vec4& hi, const Mat34& at,
                            const FlareRayStyle& style, DrawLayer* layers) {
  if (!count) return;
  const uint32_t bytes = count * uint32_t(sizeof(RibbonVertex));
  gfx_advance_vertex_cursor(bytes);
  MeshCommandRecord* r = gfx_push_box_mesh_in_frame(lo, hi, &layers[kFlareLayer], style.order, style.state_word,
                                                    style.style_word, uint16_t(count), at, offset, bytes);
  if (r) r->command.item = fx_upload_flare_ray_constants;
}

// Unlocks the rays' room and, when they wrote any, pushes their command.
void flare_push_rays(const FlareRayLock& l, uint32_t count, const Vec4& lo, const Vec4& hi, const Mat34& at,
                     const FlareRayStyle& style, DrawLayer* layers) {
  gfx_unlock_dynamic_vertices();
  flare_push_ray_command(l.range.offset, count, lo, hi, at, style, layers);
}

// The vertex bytes a flare of `cells` cells reserves for its rays.
uint64_t flare_ray_room_bytes(uint32_t cells) {
  return uint64_t(cells) * kFlareRayVertexRoom * sizeof(RibbonVertex);
}

// One lock for the rays of many flares, each given the room and place its
// own reservation would: possible when all their rooms fit one chunk before
// the buffer's end, so that no reservation on the way would restart it.
struct FlareSharedLock {
  RibbonVertex* vertices;  // null when none or the lock failed
  uint32_t offset;         // of vertices[0]
  uint32_t at;             // the next flare's place
};
bool flare_lock_shared(uint64_t bytes, FlareSharedLock* s) {
  const uint64_t start = (uint64_t(g_gfx_dynamic.vertex_cursor) + 3) & ~uint64_t(3);
  if (!bytes || bytes > kVertexChunkLimit || start + bytes > kDynamicVertexBytes) return false;
  const DynamicRange range = gfx_reserve_vertex_chunk(4, uint32_t(bytes));
  s->offset = s->at = range.offset;
  s->vertices = static_cast<RibbonVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, uint32_t(bytes)}));
  return true;
}

// What a flare of a batch draws, worked out before any of it is pushed.
struct FlareItem {
  float size[2];
  uint32_t colour[2];
  bool draws, rays, alone;
  uint32_t first_cell, last_cell;
  uint32_t first_lane, lanes;
  float k;
};

}  // namespace

uint32_t fx_write_flare_rays(const Mat34& frame, const Vec4& normal, float time, const FlareRayStyle& style,
                             const RandomRange ranges[7], uint32_t first, uint32_t last, uint32_t seed, float k,
                             RibbonVertex* out, uint32_t room, Vec4* lo, Vec4* hi) {
  k = std::isnan(k) ? 0.0f : std::clamp(k, 0.0f, 1.0f);
  if (!out || !std::isfinite(time) || last < first) return 0;
  flare_cache_use_ranges(ranges);
  FlareRayOut o{out, room, 0, false, lo, hi, {}};
  flare_rays_alone(FlareRaySource{frame, time, k, style.rate, seed}, first, last, style.pull, normal, &o);
  return o.count;
}

void fx_draw_flare_rays(const Vec4& position, float time, float size, const FlareRayStyle& style,
                        const RandomRange ranges[7], float longest_life, DrawLayer* layers, uint32_t seed, float k) {
  const ViewRecord* view = gfx_current_view();
  if (!layers || !view || !flare_finite(position) || !std::isfinite(size) || !std::isfinite(time)) return;
  uint32_t first, last;
  if (!fx_flare_ray_cells(time, longest_life, style.rate, &first, &last)) return;
  const Mat34& cam = view->camera;
  const Mat34 frame = flare_frame(cam, position, size, style.pull);
  const Vec4 normal{cam.r[0].z, cam.r[1].z, cam.r[2].z, 0.0f};
  FlareRayLock l;
  if (!flare_lock_rays(last - first + 1, &l)) return;
  Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f}, hi{-1e30f, -1e30f, -1e30f, 0.0f};
  const uint32_t count =
      fx_write_flare_rays(frame, normal, time, style, ranges, first, last, seed, k, l.vertices, l.room, &lo, &hi);
  flare_push_rays(l, count, lo, hi, flare_rays_at(cam), style, layers);
}

void fx_draw_flares(const FlareRecord& r, const Vec4* positions, const float* times, const float* alphas,
                    const uint32_t* seeds, uint32_t count) {
  if (!g_gfx_layers || !count) return;
  DrawLayer* layer = &g_gfx_layers[kFlareLayer];
  const FlareRayStyle& style = kFlareRayStyle;
  const ViewRecord* view = gfx_current_view();
  Mat34 cam;
  mat34_identity(&cam);
  if (view) cam = view->camera;
  const Vec4 normal{cam.r[0].z, cam.r[1].z, cam.r[2].z, 0.0f};
  flare_cache_use_ranges(r.rays);
  flare_sprite_cache_use(r);
  const FlareSlicing slicing = g_flare_slicing;
  const Vec4 eye{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f};
  const Mat34 rays_at = flare_rays_at(cam);
  const bool cells_ok = std::isfinite(r.longest_life) && std::isfinite(style.rate) && style.rate > 0.0f;
  const double cap = flare_cell_cap(r.longest_life, style.rate);
  constexpr uint32_t kChunk = 64;
  FlareItem items[kChunk];
  for (uint32_t i = 0; i < count;) {
    // What each flare of the chunk draws, its rays gathered into lanes.
    const uint32_t chunk = std::min(kChunk, count - i);
    // The sprites first, in a loop of their own: four flares at once (what
    // a flare that draws nothing gets is unused).
    FlareSprites sprites[kChunk];
    {
      const FlareFactorTraits* t[kChunk];
      float at[kChunk], as[kChunk];
      const uint32_t padded = (chunk + 3) & ~3u;
      for (uint32_t j = 0; j < padded; ++j) {
        const uint32_t f = i + (j < chunk ? j : 0);
        t[j] = &flare_sprite_traits(r, seeds[f]), at[j] = times[f], as[j] = alphas[f];
      }
      slicing.sprites(t, at, as, padded, r, sprites);
    }
    for (uint32_t j = 0; j < chunk; ++j) {
      FlareItem& it = items[j];
      const uint32_t f = i + j;
      it.draws = std::isfinite(times[f]) && std::isfinite(alphas[f]) && flare_finite(positions[f]);
      it.rays = it.alone = false;
      const FlareSprites& sp = sprites[j];
      it.size[0] = sp.size[0], it.size[1] = sp.size[1];
      it.colour[0] = sp.colour[0], it.colour[1] = sp.colour[1];
      it.k = sp.k;
    }
    // The flares' centres relative to the camera, four at a time (those of
    // a flare that draws nothing unused).
    alignas(16) Vec4 centres[kChunk];
    for (uint32_t j = 0; j < chunk; j += 4) {
      const uint32_t m = std::min(4u, chunk - j);
      Vec4 at[4];
      for (uint32_t q = 0; q < 4; ++q) at[q] = positions[i + j + (q < m ? q : 0)];
      flare_centres_4(at, eye, style.pull, centres + j);
    }
    // Which flares draw rays and their cells.
    for (uint32_t j = 0; j < chunk; ++j) {
      FlareItem& it = items[j];
      const float h = it.size[1];
      it.rays = it.draws && h > kFlareRaySizeMin && view && std::isfinite(h) && cells_ok &&
                flare_cells(times[i + j], r.longest_life, style.rate, cap, &it.first_cell, &it.last_cell);
    }
    uint32_t n = 0, lanes = 0;
    for (; n < chunk; ++n) {
      FlareItem& it = items[n];
      const uint32_t f = i + n;
      if (!it.rays) continue;
      const float t = times[f], k = it.k;
      const float h = it.size[1];
      // The flare's values for the slices, its frame's first two columns
      // the camera's scaled by the size.
      FlareOwnerTable& own = g_fx_flare_batch.owners;
      own.time[n] = t, own.k[n] = k;
      for (int q = 0; q < 3; ++q)
        own.fx[q][n] = cam.r[q].x * h, own.fy[q][n] = cam.r[q].y * h, own.at[q][n] = (&centres[n].x)[q];
      const uint32_t cells = it.last_cell - it.first_cell + 1;
      if (cells > kFlareBatchLanes - lanes) {
        // More rays than the batch has room for: a chunk of its own, its
        // rays drawn a batch at a time when it is pushed.
        if (lanes) break;
        it.alone = true;
        ++n;
        break;
      }
      uint64_t next = it.first_cell;
      it.first_lane = lanes;
      it.lanes = flare_gather(n, t, style.rate, seeds[f], &next, it.last_cell, lanes);
      lanes += it.lanes;
    }
    if (lanes) flare_compute(lanes, style.pull, normal);
    // The chunk's rays under one lock when they fit (not for a flare of
    // more rays than a batch).
    FlareSharedLock shared{nullptr, 0, 0};
    uint64_t shared_bytes = 0;
    for (uint32_t j = 0; j < n; ++j)
      if (items[j].rays) shared_bytes += items[j].alone ? kDynamicVertexBytes : flare_ray_room_bytes(items[j].last_cell - items[j].first_cell + 1);
    const bool one_lock = flare_lock_shared(shared_bytes, &shared);
    // Pushed in order: each flare's two sprites, then its rays.
    for (uint32_t j = 0; j < n; ++j) {
      const FlareItem& it = items[j];
      if (!it.draws) continue;
      const Vec4& position = positions[i + j];
      for (int s = 0; s < 2; ++s) {
        const FlareLayerStyle& ls = kFlareLayerStyles[s];
        gfx_push_sprite_command(layer, ls.order, ls.state_word, ls.style_word, ls.pull, position, it.size[s],
                                it.colour[s]);
      }
      if (!it.rays) continue;
      if (one_lock) {
        if (!shared.vertices) continue;
        Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f}, hi{-1e30f, -1e30f, -1e30f, 0.0f};
        const uint32_t room = uint32_t(flare_ray_room_bytes(it.last_cell - it.first_cell + 1) / sizeof(RibbonVertex));
        FlareRayOut o{shared.vertices + (shared.at - shared.offset) / sizeof(RibbonVertex), room, 0, false, &lo, &hi, {}};
        flare_write_lanes(it.first_lane, it.first_lane + it.lanes, &o);
        flare_push_ray_command(shared.at, o.count, lo, hi, rays_at, style, g_gfx_layers);
        shared.at += o.count * uint32_t(sizeof(RibbonVertex));
        continue;
      }
      FlareRayLock l;
      if (!flare_lock_rays(it.last_cell - it.first_cell + 1, &l)) continue;
      Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f}, hi{-1e30f, -1e30f, -1e30f, 0.0f};
      FlareRayOut o{l.vertices, l.room, 0, false, &lo, &hi, {}};
      if (it.alone)
        flare_rays_alone(FlareRaySource{flare_frame_at(cam, centres[j], it.size[1]), times[i + j], it.k, style.rate,
                                        seeds[i + j]},
                         it.first_cell, it.last_cell, style.pull, normal, &o);
      else
        flare_write_lanes(it.first_lane, it.first_lane + it.lanes, &o);
      flare_push_rays(l, o.count, lo, hi, rays_at, style, g_gfx_layers);
    }
    if (one_lock && shared.vertices) gfx_unlock_dynamic_vertices();
    i += n;
  }
}

void fx_draw_flare(const FlareRecord& r, const Vec4& position, const Vec4& time, const Vec4& alpha, uint32_t seed) {
  fx_draw_flares(r, &position, &time.x, &alpha.x, &seed, 1);
}

uint32_t fx_select_flare_lanes(uint32_t lanes) {
  g_flare_slicing = flare_slicing(lanes);
  return g_flare_slicing.lanes;
}

void fx_clear_flare_cache() {
  for (FlareRayTraits& e : g_fx_flare_ray_cache.entries) e.generation = 0;
  for (FlareSpriteEntry& e : g_fx_flare_sprite_cache.entries) e.generation = 0;
}
