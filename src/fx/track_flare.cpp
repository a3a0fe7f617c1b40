#include "fx/track_flare.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/arena.h"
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
  uint32_t w[4];
  rand_fill(w, state, 4);
  const float level = fx_range_value(triple[0], w[0]);
  const float depth = fx_range_value(triple[1], w[1]);
  const float rate = fx_range_value(triple[2], w[2]);
  RandWordStream stream{&w[3]};
  const float phase = rand_stream_angle(&stream).x;
  return level * (1.0f + (depth - 1.0f) * (1.0f + std::cos(flare_wrap(rate * time + phase))) * 0.5f);
}

uint32_t fx_flare_colour(uint32_t hue, uint8_t alpha, float k) {
  k = std::isnan(k) ? 0.0f : std::clamp(k, 0.0f, 1.0f);
  const uint32_t entry = g_hue_colours[hue % 360];
  const auto byte = [](float v) { return uint32_t(std::clamp(v, 0.0f, 255.0f)); };
  const auto channel = [&](int shift) { return byte(128.0f - 127.5f * k + k * float(entry >> shift & 0xff)); };
  return byte(float(alpha) * k) << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
}

float fx_draw_flare_layer(RandState* state, const Vec4& position, float time, float g, const FlareLayerStyle& style,
                          const RandomRange ranges[6], DrawLayer* layer, float k) {
  const float c = fx_flare_random_factor(ranges + 3, state, time);
  const float s = fx_flare_random_factor(ranges, state, time);
  const float size = s * g;
  gfx_push_sprite_command(layer, style.order, style.state_word, style.style_word, style.pull, position, size,
                          fx_flare_colour(style.hue, style.alpha, k * c));
  return size;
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

// The walk's next point in its own plane: the 2D half of a step.
bool flare_walk_plane(FlareRayWalk* w) {
  const Float2 d = w->step;
  w->step = Float2{w->row0.x * d.x + w->row0.y * d.y, w->row1.x * d.x + w->row1.y * d.y};
  const Float2 p = w->point;
  Float2 o{p.x + w->step_length, w->step.y + w->y_offset};
  const bool left = o.x * o.x + o.y * o.y >= kFlareDiscLimit;
  if (left) {
    // Onto the unit circle along p -> o: the root ahead of p.
    const Float2 e{o.x - p.x, o.y - p.y};
    const float a = e.x * e.x + e.y * e.y, b = 2.0f * (e.x * p.x + e.y * p.y), c = p.x * p.x + p.y * p.y - 1.0f;
    Vec4 r1, r2;
    if (a > 0.0f && vec4_solve_quadratic(&r1, &r2, Vec4{a, a, a, a}, Vec4{b, b, b, b}, Vec4{c, c, c, c}) &&
        std::isfinite(r1.x))
      o = Float2{p.x + r1.x * e.x, p.y + r1.x * e.y};
  }
  w->point = o;
  return left;
}

// Points of a ray a component to an array, four lanes at a time: room for
// every point and four lanes of padding after the last one (zeroed by
// flare_pad_lanes rather than the whole array: the rays are short).
constexpr uint32_t kFlareLanes = (kFlareMaxRaySteps + 1 + 3 + 4) & ~3u;
struct FlareLanes {
  alignas(16) float x[kFlareLanes], y[kFlareLanes], z[kFlareLanes];
};
void flare_pad_lanes(FlareLanes* a, uint32_t from) {
  _mm_storeu_ps(a->x + from, _mm_setzero_ps());
  _mm_storeu_ps(a->y + from, _mm_setzero_ps());
  _mm_storeu_ps(a->z + from, _mm_setzero_ps());
}

__m128 flare_lane_finite(__m128 v) {
  const __m128 a = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  return _mm_cmplt_ps(a, _mm_set1_ps(std::numeric_limits<float>::infinity()));
}

// v / |v| lane by lane as the scalar form: |v|^2 summed x, y, z, and the
// inverse root taken once. The mask holds where |v|^2 > `least` and is
// finite; elsewhere the unit is 0.
__m128 flare_lane_unit(__m128 x, __m128 y, __m128 z, float least, __m128* ux, __m128* uy, __m128* uz) {
  const __m128 l2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
  const __m128 ok = _mm_and_ps(_mm_cmpgt_ps(l2, _mm_set1_ps(least)), flare_lane_finite(l2));
  const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(l2));
  *ux = _mm_and_ps(ok, _mm_mul_ps(x, inv));
  *uy = _mm_and_ps(ok, _mm_mul_ps(y, inv));
  *uz = _mm_and_ps(ok, _mm_mul_ps(z, inv));
  return ok;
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

// One ray's vertex pairs (the joining vertices are the caller's); the count
// written, 0 for a ray that does not start. The walk runs in its plane
// first; then every point's place, pull, segment and side are made four at
// a time, each lane with the scalar step's operations in its order, so the
// vertices are those of fx_flare_ray_step and fx_append_ribbon_pair.
uint32_t flare_write_ray(FlareRayWalk* walk, uint32_t max_steps, const Vec4& normal, float half_width,
                         uint32_t colour, RibbonVertex* out, Vec4* lo, Vec4* hi) {
  FlareLanes plane, points;
  plane.x[0] = plane.y[0] = 0.0f;
  uint32_t n = 1;
  for (uint32_t i = 0; i < max_steps; ++i) {
    const bool left = flare_walk_plane(walk);
    plane.x[n] = walk->point.x, plane.y[n] = walk->point.y;
    ++n;
    if (left) break;
  }
  if (n < 2) return 0;
  flare_pad_lanes(&plane, n);
  flare_pad_lanes(&points, n);
  const Mat34& m = walk->frame;
  points.x[0] = m.r[0].w, points.y[0] = m.r[1].w, points.z[0] = m.r[2].w;
  const __m128 zero = _mm_setzero_ps(), pull = _mm_set1_ps(walk->pull);
  __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (uint32_t g = 0; g < n; g += 4) {
    const __m128 ox = _mm_load_ps(plane.x + g), oy = _mm_load_ps(plane.y + g);
    __m128 c[3];
    for (int r = 0; r < 3; ++r) {
      const __m128 t = _mm_add_ps(_mm_mul_ps(ox, _mm_set1_ps(m.r[r].x)), _mm_mul_ps(oy, _mm_set1_ps(m.r[r].y)));
      c[r] = _mm_add_ps(_mm_add_ps(t, _mm_mul_ps(zero, _mm_set1_ps(m.r[r].z))), _mm_set1_ps(m.r[r].w));
    }
    __m128 ux, uy, uz;
    const __m128 ok = flare_lane_unit(c[0], c[1], c[2], 0.0f, &ux, &uy, &uz);
    // Pulled towards the camera; a point on the camera stays.
    const __m128 px = _mm_or_ps(_mm_and_ps(ok, _mm_sub_ps(c[0], _mm_mul_ps(ux, pull))), _mm_andnot_ps(ok, c[0]));
    const __m128 py = _mm_or_ps(_mm_and_ps(ok, _mm_sub_ps(c[1], _mm_mul_ps(uy, pull))), _mm_andnot_ps(ok, c[1]));
    const __m128 pz = _mm_or_ps(_mm_and_ps(ok, _mm_sub_ps(c[2], _mm_mul_ps(uz, pull))), _mm_andnot_ps(ok, c[2]));
    // Point 0 is the frame's origin, unpulled; lanes past the last point
    // are padding.
    const uint32_t first = g == 0 ? 1 : 0;
    alignas(16) float tx[4], ty[4], tz[4];
    _mm_store_ps(tx, px), _mm_store_ps(ty, py), _mm_store_ps(tz, pz);
    for (uint32_t k = first; k < 4 && g + k < n; ++k)
      points.x[g + k] = tx[k], points.y[g + k] = ty[k], points.z[g + k] = tz[k];
    const __m128 fin = _mm_and_ps(_mm_and_ps(flare_lane_finite(px), flare_lane_finite(py)), flare_lane_finite(pz));
    const uint32_t live = n - g >= 4 ? 0xfu : (1u << (n - g)) - 1u;
    if ((uint32_t(_mm_movemask_ps(fin)) & live & ~first) != (live & ~first)) finite = zero;
  }
  if (!_mm_movemask_ps(finite)) return 0;
  // Segment i joins points i and i + 1.
  FlareLanes seg;
  int seg_ok[kFlareLanes];
  uint32_t g = 0;
  for (; g + 1 < n; g += 4) {
    const __m128 dx = _mm_sub_ps(_mm_loadu_ps(points.x + g + 1), _mm_load_ps(points.x + g));
    const __m128 dy = _mm_sub_ps(_mm_loadu_ps(points.y + g + 1), _mm_load_ps(points.y + g));
    const __m128 dz = _mm_sub_ps(_mm_loadu_ps(points.z + g + 1), _mm_load_ps(points.z + g));
    __m128 ux, uy, uz;
    const int mask = _mm_movemask_ps(flare_lane_unit(dx, dy, dz, 0.0f, &ux, &uy, &uz));
    _mm_store_ps(seg.x + g, ux), _mm_store_ps(seg.y + g, uy), _mm_store_ps(seg.z + g, uz);
    for (int k = 0; k < 4; ++k) seg_ok[g + k] = mask >> k & 1;
  }
  flare_pad_lanes(&seg, g);
  if (!seg_ok[0]) return 0;
  // A middle point i takes the unit sum of segments i - 1 and i.
  FlareLanes sum;
  int sum_ok[kFlareLanes];
  for (g = 0; g + 2 < n; g += 4) {
    __m128 ux, uy, uz;
    const int mask = _mm_movemask_ps(flare_lane_unit(_mm_add_ps(_mm_load_ps(seg.x + g), _mm_loadu_ps(seg.x + g + 1)),
                                                     _mm_add_ps(_mm_load_ps(seg.y + g), _mm_loadu_ps(seg.y + g + 1)),
                                                     _mm_add_ps(_mm_load_ps(seg.z + g), _mm_loadu_ps(seg.z + g + 1)),
                                                     0.0f, &ux, &uy, &uz));
    _mm_store_ps(sum.x + g, ux), _mm_store_ps(sum.y + g, uy), _mm_store_ps(sum.z + g, uz);
    for (int k = 0; k < 4; ++k) sum_ok[g + k] = mask >> k & 1;
  }
  // Each point's direction: when its segments cancel, or one has no
  // length, the last direction stays.
  FlareLanes dir;
  dir.x[0] = seg.x[0], dir.y[0] = seg.y[0], dir.z[0] = seg.z[0];
  for (uint32_t i = 1; i < n; ++i) {
    uint32_t from = kFlareLanes;
    const float* sx = nullptr;
    const float* sy = nullptr;
    const float* sz = nullptr;
    if (i + 1 < n) {
      if (seg_ok[i - 1] && seg_ok[i] && sum_ok[i - 1]) from = i - 1, sx = sum.x, sy = sum.y, sz = sum.z;
    } else if (seg_ok[i - 1]) {
      from = i - 1, sx = seg.x, sy = seg.y, sz = seg.z;
    }
    if (sx) {
      dir.x[i] = sx[from], dir.y[i] = sy[from], dir.z[i] = sz[from];
    } else {
      dir.x[i] = dir.x[i - 1], dir.y[i] = dir.y[i - 1], dir.z[i] = dir.z[i - 1];
    }
  }
  flare_pad_lanes(&dir, n);
  // Each point's side: normal x direction, unit, zero when too short.
  FlareLanes side;
  const __m128 nx = _mm_set1_ps(normal.x), ny = _mm_set1_ps(normal.y), nz = _mm_set1_ps(normal.z);
  for (g = 0; g < n; g += 4) {
    const __m128 dx = _mm_load_ps(dir.x + g), dy = _mm_load_ps(dir.y + g), dz = _mm_load_ps(dir.z + g);
    __m128 ux, uy, uz;
    flare_lane_unit(_mm_sub_ps(_mm_mul_ps(ny, dz), _mm_mul_ps(nz, dy)), _mm_sub_ps(_mm_mul_ps(nz, dx), _mm_mul_ps(nx, dz)),
                    _mm_sub_ps(_mm_mul_ps(nx, dy), _mm_mul_ps(ny, dx)), 1e-30f, &ux, &uy, &uz);
    _mm_store_ps(side.x + g, ux), _mm_store_ps(side.y + g, uy), _mm_store_ps(side.z + g, uz);
  }
  const Vec4 widths{half_width, half_width, half_width, half_width};
  RibbonVertex* write = out;
  for (uint32_t i = 0; i < n; ++i)
    fx_append_ribbon_pair_on(hi, colour, lo, widths, Vec4{side.x[i], side.y[i], side.z[i], 0.0f},
                             Vec4{points.x[i], points.y[i], points.z[i], 1.0f}, &write, 0.0f);
  return uint32_t(write - out);
}

}  // namespace

uint32_t fx_write_flare_rays(const Mat34& frame, const Vec4& normal, float time, const FlareRayStyle& style,
                             const RandomRange ranges[7], uint32_t first, uint32_t last, uint32_t seed, float k,
                             RibbonVertex* out, uint32_t room, Vec4* lo, Vec4* hi) {
  k = std::isnan(k) ? 0.0f : std::clamp(k, 0.0f, 1.0f);
  if (!out || !std::isfinite(time)) return 0;
  uint32_t count = 0;
  for (uint32_t u = first; u <= last && u >= first; ++u) {
    RandState state;
    rand_seed_taus88(u ^ seed, &state);
    uint32_t w[9];
    rand_fill(w, &state, 9);
    if (float(u) / style.rate + fx_range_value(ranges[kRayLife], w[0]) < time) continue;
    const float brightness = fx_range_value(ranges[kRayBrightness], w[1]) * k;
    const uint32_t b = uint32_t(std::clamp(brightness * 255.9f, 0.0f, 255.0f));
    const uint32_t colour = b << 24 | b << 16 | b << 8 | b;
    const float half_width = fx_range_value(ranges[kRayHalfWidth], w[2]);
    FlareRayWalk walk{};
    const float turn = fx_word_angle(w[3]);
    Mat34 spin;
    mat34_basis_from_direction(Vec4{std::cos(turn), std::sin(turn), 0.0f, 0.0f}, &spin);
    spin.r[0].w = spin.r[1].w = spin.r[2].w = 0.0f;
    mat34_postmul_rot(spin, frame, &walk.frame);
    const float theta = flare_wrap(fx_word_angle(w[4]) + fx_range_value(ranges[kRaySweepRate], w[5]) * time);
    const float radius = fx_range_value(ranges[kRayStartRadius], w[6]);
    const float s = fx_range_value(ranges[kRayStep], w[8]);
    if (!(s > 0.0f)) continue;
    // A 45-degree turn scaled by c sqrt 2: the curl of the ray.
    const float c = std::cos(fx_range_value(ranges[kRaySpinSpeed], w[7]) * s);
    walk.step = Float2{radius * std::cos(theta), radius * std::sin(theta)};
    walk.row0 = Float2{c, -c};
    walk.row1 = Float2{c, c};
    walk.step_length = s;
    walk.y_offset = -walk.step.y;
    walk.pull = style.pull;
    const uint32_t steps = uint32_t(std::min(std::ceil(kFlareStepReach / s), float(kFlareMaxRaySteps)));
    RibbonVertex ray[kFlareRayVertexRoom];
    Vec4 ray_lo = *lo, ray_hi = *hi;
    const uint32_t n = flare_write_ray(&walk, steps, normal, half_width, colour, ray, &ray_lo, &ray_hi);
    if (!n) continue;
    // Joined to the ray before by its last vertex and this one's first.
    const uint32_t need = n + (count ? 2u : 0u);
    if (need > room - count) break;  // this ray and every later one stay out whole
    if (count) {
      out[count] = out[count - 1];
      out[count + 1] = ray[0];
      count += 2;
    }
    std::memcpy(out + count, ray, n * sizeof(RibbonVertex));
    count += n;
    *lo = ray_lo;
    *hi = ray_hi;
  }
  return count;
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

  // The room: what the dynamic buffer gives before its end, what the arena
  // can stage and what one command can count.
  const uint32_t cells = last - first + 1;
  const DynamicRange range = gfx_reserve_vertex_chunk(4, cells * kFlareRayVertexRoom * uint32_t(sizeof(RibbonVertex)));
  const size_t staged = std::min<size_t>(range.size, arena_free_bytes()) / sizeof(RibbonVertex);
  const uint32_t room = uint32_t(std::min<size_t>(staged, UINT16_MAX));
  if (!room) return;
  ArenaScope scope;
  auto* vertices = static_cast<RibbonVertex*>(arena_alloc(room * sizeof(RibbonVertex), alignof(RibbonVertex)));
  if (!vertices) return;
  Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f}, hi{-1e30f, -1e30f, -1e30f, 0.0f};
  const uint32_t count =
      fx_write_flare_rays(frame, normal, time, style, ranges, first, last, seed, k, vertices, room, &lo, &hi);
  if (!count) return;
  const uint32_t bytes = count * uint32_t(sizeof(RibbonVertex));
  void* dst = gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes});
  if (!dst) return;
  std::memcpy(dst, vertices, bytes);
  gfx_unlock_dynamic_vertices();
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
  RandState state;
  rand_seed_taus88(seed, &state);
  const float k = std::clamp(r.alpha_scale * a, 0.0f, 1.0f);
  const float g = t > 0.0f ? std::min(1.0f, r.size_ramp * t) : 0.0f;
  DrawLayer* layer = &g_gfx_layers[kFlareLayer];
  fx_draw_flare_layer(&state, position, t, g, kFlareLayerStyles[0], r.layers[0], layer, k);
  const float h = fx_draw_flare_layer(&state, position, t, g, kFlareLayerStyles[1], r.layers[1], layer, k);
  if (h > kFlareRaySizeMin)
    fx_draw_flare_rays(position, t, h, kFlareRayStyle, r.rays, r.longest_life, g_gfx_layers, seed, k);
}
