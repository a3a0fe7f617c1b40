#include "fx/track/flare.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/math/float_lanes.h"
#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "core/math/trig_lanes.h"
#include "core/math/rotation.h"
#include "core/anim/springs.h"
#include "data_tables/ui/hue_colours.h"
#include "fx/particles/emitter_instance.h"
#include "fx/track/flare_rays.h"
#include "fx/shapes/ribbons.h"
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

bool flare_finite(const Vec4& vector) {
  return std::isfinite(vector.x) && std::isfinite(vector.y) && std::isfinite(vector.z);
}

// The unit vector of v; false (out untouched) for a zero or non-finite one.
[[gnu::always_inline]] inline bool flare_unit(const Vec4& vector, Vec4* out) {
  const float l2 = vector.x * vector.x + vector.y * vector.y + vector.z * vector.z;
  if (!(l2 > 0.0f) || !std::isfinite(l2)) return false;
  const float inv = 1.0f / std::sqrt(l2);
  *out = Vec4{vector.x * inv, vector.y * inv, vector.z * inv, 0.0f};
  return true;
}

// p moved `pull` towards the origin (the camera); a point on the camera stays.
[[gnu::always_inline]] inline Vec4 flare_pull(const Vec4& point, float pull) {
  Vec4 u;
  if (!flare_unit(point, &u)) return point;
  return Vec4{point.x - u.x * pull, point.y - u.y * pull, point.z - u.z * pull, point.w};
}

Vec4 flare_sub(const Vec4& from, const Vec4& less) {
  return Vec4{from.x - less.x, from.y - less.y, from.z - less.z, 0.0f};
}

// The seed-only parts of four random factors, lane i from triples[i] and
// words 4i to 4i + 3.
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
Vec4 flare_factors_at(const FlareFactorTraits& traits, float time) {
  const __m128 arg = _mm_add_ps(_mm_mul_ps(_mm_load_ps(traits.rate), _mm_set1_ps(time)), _mm_load_ps(traits.phase));
  __m128 sine, cosine;
  math_sincos_lanes(flare_wrap_lanes(arg), &sine, &cosine);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 swing = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(traits.depth), one), _mm_add_ps(one, cosine)),
                                  _mm_set1_ps(0.5f));
  Vec4 out;
  _mm_storeu_ps(&out.x, _mm_mul_ps(_mm_load_ps(traits.level), _mm_add_ps(one, swing)));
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
void flare_sprite_cache_use(const FlareRecord& record) {
  FlareSpriteCache& c = g_fx_flare_sprite_cache;
  if (!c.generation || !flare_same_bytes<sizeof c.layers>(c.layers, record.layers)) {
    std::memcpy(c.layers, record.layers, sizeof c.layers);
    if (++c.generation == 0) {
      for (FlareSpriteEntry& e : c.entries) e.generation = 0;
      c.generation = 1;
    }
  }
}

// After flare_sprite_cache_use(r).
const FlareFactorTraits& flare_sprite_traits(const FlareRecord& record, uint32_t seed) {
  FlareSpriteCache& c = g_fx_flare_sprite_cache;
  FlareSpriteEntry& e = c.entries[(seed * 2654435769u) >> (32 - kFlareSpriteCacheBits)];
  if (e.generation != c.generation || e.seed != seed) {
    RandState state;
    rand_seed_taus88(seed, &state);
    uint32_t w[16];
    rand_fill(w, &state, 16);
    const RandomRange* const triples[4] = {record.layers[0] + 3, record.layers[0], record.layers[1] + 3,
                                           record.layers[1]};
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
[[gnu::always_inline]] inline uint32_t flare_colour(uint32_t hue, uint8_t alpha, float scale) {
  scale = std::isnan(scale) ? 0.0f : std::clamp(scale, 0.0f, 1.0f);
  const uint32_t entry = kHueColours[hue % 360];
  // The four bytes in lanes, lowest first: each channel (128 - 127.5 k) +
  // k c, the alpha a k (plus 0), k the scale; held to 0..255 and truncated.
  const __m128i bytes = _mm_unpacklo_epi16(
      _mm_unpacklo_epi8(_mm_cvtsi32_si128(int((entry & 0xFFFFFFu) | uint32_t(alpha) << 24)), _mm_setzero_si128()),
      _mm_setzero_si128());
  const __m128 kk = _mm_set1_ps(scale);
  const __m128 grey = _mm_setr_ps(128.0f - 127.5f * scale, 128.0f - 127.5f * scale, 128.0f - 127.5f * scale, 0.0f);
  __m128 v = _mm_add_ps(grey, _mm_mul_ps(kk, _mm_cvtepi32_ps(bytes)));
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i w = _mm_cvttps_epi32(v);
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(w, w), _mm_setzero_si128())));
}

}  // namespace

uint32_t fx_flare_colour(uint32_t hue, uint8_t alpha, float scale) { return flare_colour(hue, alpha, scale); }

namespace {

// One layer's sprite of size factor s and colour factor c; its size.
float flare_push_layer(const Vec4& position, float size_scale, float size_factor, float colour_factor,
                       const FlareLayerStyle& style, DrawLayer* layer, float colour_scale) {
  const float size = size_factor * size_scale;
  gfx_push_sprite_command(layer, style.order, style.state_word, style.style_word, style.pull, position, size,
                          flare_colour(style.hue, style.alpha, colour_scale * colour_factor));
  return size;
}

}  // namespace

float fx_draw_flare_layer(RandState* state, const Vec4& position, float time, float size_scale,
                          const FlareLayerStyle& style, const RandomRange ranges[6], DrawLayer* layer,
                          float colour_scale) {
  // The colour factor's words first, then the size factor's.
  uint32_t w[16] = {};
  rand_fill(w, state, 8);
  const RandomRange* const triples[4] = {ranges + 3, ranges, ranges, ranges};
  const Vec4 f = flare_random_factors(triples, w, time);
  return flare_push_layer(position, size_scale, f.y, f.x, style, layer, colour_scale);
}

namespace {

// floor and ceil of finite values without a library call; a whole number
// comes back as it is (a zero's sign aside, which no caller sees).
[[gnu::always_inline]] inline double flare_floor(double value) {
  constexpr double kWhole = 4503599627370496.0;  // 2^52: from here on whole already
  if (!(std::fabs(value) < kWhole)) return value;
  // The nearest whole number through the addition's rounding, one less
  // when above.
  const double t = value < 0.0 ? (value - kWhole) + kWhole : (value + kWhole) - kWhole;
  return t > value ? t - 1.0 : t;
}
[[gnu::always_inline]] inline float flare_ceil(float value) {
  if (!(std::fabs(value) < 8388608.0f)) return value;  // 2^23: whole already
  const float t = float(int32_t(value));
  return t < value ? t + 1.0f : t;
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
[[gnu::always_inline]] inline Float2 flare_onto_circle(Float2 from, Float2 to) {
  const Float2 e{to.x - from.x, to.y - from.y};
  const float a = e.x * e.x + e.y * e.y, b = 2.0f * (e.x * from.x + e.y * from.y),
              c = from.x * from.x + from.y * from.y - 1.0f;
  const float d = b * b - 4.0f * a * c;
  if (!(a > 0.0f) || d < 0.0f) return to;
  const float u = (std::sqrt(d) - b) / (a + a);
  return std::isfinite(u) ? Float2{from.x + u * e.x, from.y + u * e.y} : to;
}

// The walk's next point in its own plane: the 2D half of a step.
bool flare_walk_plane(FlareRayWalk* walk) {
  const Float2 d = walk->step;
  walk->step = Float2{walk->row0.x * d.x + walk->row0.y * d.y, walk->row1.x * d.x + walk->row1.y * d.y};
  const Float2 p = walk->point;
  Float2 o{p.x + walk->step_length, walk->step.y + walk->y_offset};
  const bool left = o.x * o.x + o.y * o.y >= kFlareDiscLimit;
  if (left) o = flare_onto_circle(p, o);
  walk->point = o;
  return left;
}

}  // namespace

bool fx_flare_ray_step(FlareRayWalk* walk, Vec4* world) {
  const bool left = flare_walk_plane(walk);
  // The frame's point of (o, 0, 1), summed in the order of the matrix call.
  Vec4 q = fx_transform_xyz(walk->frame, walk->point.x, walk->point.y, 0.0f);
  q.w = 1.0f;
  *world = flare_pull(q, walk->pull);
  return left;
}

namespace {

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
bool flare_lock_rays(uint32_t cells, FlareRayLock* lock) {
  // What the dynamic buffer gives before its end and what one command can
  // count. The rays are written straight into it.
  lock->range = gfx_reserve_vertex_chunk(4, cells * kFlareRayVertexRoom * uint32_t(sizeof(RibbonVertex)));
  lock->room = std::min<uint32_t>(lock->range.size / uint32_t(sizeof(RibbonVertex)), UINT16_MAX);
  if (!lock->room) return false;
  lock->vertices = static_cast<RibbonVertex*>(
      gfx_lock_dynamic_vertices(DynamicRange{lock->range.offset, lock->room * uint32_t(sizeof(RibbonVertex))}));
  return lock->vertices != nullptr;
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
void flare_push_rays(const FlareRayLock& lock, uint32_t count, const Vec4& lo, const Vec4& hi, const Mat34& at,
                     const FlareRayStyle& style, DrawLayer* layers) {
  gfx_unlock_dynamic_vertices();
  flare_push_ray_command(lock.range.offset, count, lo, hi, at, style, layers);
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
bool flare_lock_shared(uint64_t bytes, FlareSharedLock* shared) {
  const uint64_t start = (uint64_t(g_gfx_dynamic.vertex_cursor) + 3) & ~uint64_t(3);
  if (!bytes || bytes > kVertexChunkLimit || start + bytes > kDynamicVertexBytes) return false;
  const DynamicRange range = gfx_reserve_vertex_chunk(4, uint32_t(bytes));
  shared->offset = shared->at = range.offset;
  shared->vertices = static_cast<RibbonVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, uint32_t(bytes)}));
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
                             const RandomRange ranges[7], uint32_t first, uint32_t last, uint32_t seed,
                             float colour_scale, RibbonVertex* out, uint32_t room, Vec4* lo, Vec4* hi) {
  colour_scale = std::isnan(colour_scale) ? 0.0f : std::clamp(colour_scale, 0.0f, 1.0f);
  if (!out || !std::isfinite(time) || last < first) return 0;
  flare_cache_use_ranges(ranges);
  FlareRayOut o{out, room, 0, false, lo, hi, {}};
  flare_rays_alone(FlareRaySource{frame, time, colour_scale, style.rate, seed}, first, last, style.pull, normal, &o);
  return o.count;
}

void fx_draw_flare_rays(const Vec4& position, float time, float size, const FlareRayStyle& style,
                        const RandomRange ranges[7], float longest_life, DrawLayer* layers, uint32_t seed,
                        float colour_scale) {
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
  const uint32_t count = fx_write_flare_rays(frame, normal, time, style, ranges, first, last, seed, colour_scale,
                                             l.vertices, l.room, &lo, &hi);
  flare_push_rays(l, count, lo, hi, flare_rays_at(cam), style, layers);
}

void fx_draw_flares(const FlareRecord& record, const Vec4* positions, const float* times, const float* alphas,
                    const uint32_t* seeds, uint32_t count) {
  if (!g_gfx_layers || !count) return;
  DrawLayer* layer = &g_gfx_layers[kFlareLayer];
  const FlareRayStyle& style = kFlareRayStyle;
  const ViewRecord* view = gfx_current_view();
  Mat34 cam;
  mat34_identity(&cam);
  if (view) cam = view->camera;
  const Vec4 normal{cam.r[0].z, cam.r[1].z, cam.r[2].z, 0.0f};
  flare_cache_use_ranges(record.rays);
  flare_sprite_cache_use(record);
  const FlareSlicing slicing = g_flare_slicing;
  const Vec4 eye{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f};
  const Mat34 rays_at = flare_rays_at(cam);
  const bool cells_ok = std::isfinite(record.longest_life) && std::isfinite(style.rate) && style.rate > 0.0f;
  const double cap = flare_cell_cap(record.longest_life, style.rate);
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
        t[j] = &flare_sprite_traits(record, seeds[f]), at[j] = times[f], as[j] = alphas[f];
      }
      slicing.sprites(t, at, as, padded, record, sprites);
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
                flare_cells(times[i + j], record.longest_life, style.rate, cap, &it.first_cell, &it.last_cell);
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
        FlareRayOut o{
            shared.vertices + (shared.at - shared.offset) / sizeof(RibbonVertex), room, 0, false, &lo, &hi, {}};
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

void fx_draw_flare(const FlareRecord& record, const Vec4& position, const Vec4& time, const Vec4& alpha,
                   uint32_t seed) {
  fx_draw_flares(record, &position, &time.x, &alpha.x, &seed, 1);
}

uint32_t fx_select_flare_lanes(uint32_t lanes) {
  g_flare_slicing = flare_slicing(lanes);
  return g_flare_slicing.lanes;
}

void fx_clear_flare_cache() {
  for (FlareRayTraits& e : g_fx_flare_ray_cache.entries) e.generation = 0;
  for (FlareSpriteEntry& e : g_fx_flare_sprite_cache.entries) e.generation = 0;
}
