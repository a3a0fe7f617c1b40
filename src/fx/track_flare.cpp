#include "fx/track_flare.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/arena.h"
#include "core/rotation.h"
#include "core/springs.h"
#include "data_tables/hue_colours.h"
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
bool flare_unit(const Vec4& v, Vec4* out) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(l2 > 0.0f) || !std::isfinite(l2)) return false;
  const float inv = 1.0f / std::sqrt(l2);
  *out = Vec4{v.x * inv, v.y * inv, v.z * inv, 0.0f};
  return true;
}

// p moved `pull` towards the origin (the camera); a point on the camera stays.
Vec4 flare_pull(const Vec4& p, float pull) {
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

bool fx_flare_ray_step(FlareRayWalk* w, Vec4* world) {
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
  *world = flare_pull(mat34_transform_point(w->frame, Vec4{o.x, o.y, 0.0f, 1.0f}), w->pull);
  return left;
}

namespace {

// One ray's vertex pairs (the joining vertices are the caller's); the count
// written, 0 for a ray that does not start.
uint32_t flare_write_ray(FlareRayWalk* walk, uint32_t max_steps, const Vec4& normal, float half_width,
                         uint32_t colour, RibbonVertex* out, Vec4* lo, Vec4* hi) {
  Vec4 points[kFlareMaxRaySteps + 1];
  points[0] = Vec4{walk->frame.r[0].w, walk->frame.r[1].w, walk->frame.r[2].w, 1.0f};
  uint32_t n = 1;
  for (uint32_t i = 0; i < max_steps; ++i) {
    const bool left = fx_flare_ray_step(walk, &points[n]);
    if (!flare_finite(points[n])) return 0;
    ++n;
    if (left) break;
  }
  Vec4 dir;
  if (n < 2 || !flare_unit(flare_sub(points[1], points[0]), &dir)) return 0;
  const Vec4 widths{half_width, half_width, half_width, half_width};
  RibbonVertex* write = out;
  fx_append_ribbon_pair(hi, colour, lo, widths, normal, points[0], dir, &write, 0.0f);
  for (uint32_t i = 1; i < n; ++i) {
    // A middle point takes the sum of its two segments' directions; when
    // they cancel, or a segment has no length, the last direction stays.
    Vec4 before, after, sum;
    const bool has_before = flare_unit(flare_sub(points[i], points[i - 1]), &before);
    if (i + 1 < n) {
      if (has_before && flare_unit(flare_sub(points[i + 1], points[i]), &after) &&
          flare_unit(Vec4{before.x + after.x, before.y + after.y, before.z + after.z, 0.0f}, &sum))
        dir = sum;
    } else if (has_before) {
      dir = before;
    }
    fx_append_ribbon_pair(hi, colour, lo, widths, normal, points[i], dir, &write, 0.0f);
  }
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
