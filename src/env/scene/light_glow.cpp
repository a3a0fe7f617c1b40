/*
 * Draws a particle glow for the main camera by finding where the left and right edges of its view
 * run down towards the plane z = 0 and sizing emitters to span the gap. env_draw_light_glow takes
 * the view's numbers, env_light_glow_frame turns them into a placement, width and strength or
 * refuses, and env_queue_glow rewrites a preset's descriptor before spawning from it. A pending
 * skip flag is spent by the next draw.
 */
#include "env/scene/light_glow.h"

#include <cmath>

#include "core/math/geometry.h"
#include "env/scene/globals.h"
#include "env/scene/layers.h"
#include "env/field/scroll.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_desc.h"
#include "fx/particles/emitter_instance.h"
#include "fx/effects/power_tint.h"
#include "fx/preset_names.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

namespace {

constexpr uint32_t kGlowEmitterId = 0x666cf50fu;
constexpr float kGlowLowestPitch = -0.95993f;  // 55 degrees down: full strength
constexpr float kQuarterPi = 0.78539816f;
bool g_env_glow_skip = false;

// Applies the 3x3 part alone, so a direction turns with the matrix and the translation column has
// no effect.
Vec4 glow_rotate(const Mat34& matrix, float x_value, float y_value, float z_value) {
  return Vec4{matrix.r[0].x * x_value + matrix.r[0].y * y_value + matrix.r[0].z * z_value, matrix.r[1].x * x_value + matrix.r[1].y * y_value + matrix.r[1].z * z_value,
              matrix.r[2].x * x_value + matrix.r[2].y * y_value + matrix.r[2].z * z_value, 0.0f};
}

}  // namespace

GlowPreset g_env_glow_presets[kGlowPresets] = {
    {&light_glow_emitter_1, {0.2f, 0.2f, 0.2f, 0.15f}, {0.35f, 0.35f, 0.35f, 0.3f}},
    {&light_glow_power_emitter, {0.2f, 0.2f, 0.2f, 1.0f}, {0.35f, 0.35f, 0.35f, 1.0f}},
};

bool env_light_glow_frame(const Mat34& camera, float aspect, float vertical_scale, GlowFrame* out) {
  Vec4 d = glow_rotate(camera, -aspect * vertical_scale, 0.0f, 1.0f);
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // The negated comparison also refuses a NaN length, before anything is divided by it.
  if (!(len > 0.0f) || !std::isfinite(len)) return false;
  d = Vec4{d.x / len, d.y / len, d.z / len, 0.0f};
  // A left edge along the ground or above it never meets the ground.
  if (!(d.z < -1.0f / 1024.0f)) return false;
  const Vec4 f{camera.r[0].z, camera.r[1].z, camera.r[2].z, 0.0f};
  const float pitch = std::atan2(f.z, f.x);
  if (!(pitch <= -kQuarterPi)) return false;
  const Vec4 c{camera.r[0].w, camera.r[1].w, camera.r[2].w, 1.0f};
  // The divisor is never above -0.4, which caps the reach at 2.5 times the camera's height. At
  // height 10, d.z = -0.5 gives s1 = -20 and a point at z = 0, while d.z = -0.2 gives s1 = -25 and
  // a point at z = 5.
  const float s1 = c.z / std::min(d.z, -0.4f);
  if (s1 > 0.0f) return false;
  const Vec4 p1{c.x - s1 * d.x, c.y - s1 * d.y, c.z - s1 * d.z, 1.0f};
  // Mirroring d about the forward axis f gives the view's right edge.
  const float fd = 2.0f * (f.x * d.x + f.y * d.y + f.z * d.z);
  const Vec4 r{fd * f.x - d.x, fd * f.y - d.y, fd * f.z - d.z, 0.0f};
  const float s2 = c.z / r.z;
  if (!(s2 <= 0.0f)) return false;  // also a reflected ray along the ground
  const Vec4 p2{c.x - s2 * r.x, c.y - s2 * r.y, c.z - s2 * r.z, 1.0f};
  out->direction = d;
  // The 90 is a margin of 45 at each end; the placement below starts 45 beyond p1 in x to match.
  out->width = p1.x - p2.x + 90.0f;
  // Numerator and divisor are both negative or zero here, so 50 degrees down gives about 0.5.
  out->strength = std::min(1.0f, (pitch + kQuarterPi) / (kGlowLowestPitch + kQuarterPi));
  const Mat34 place{{{0, 0, -1, p1.x + 45.0f}, {0, -1, 0, p1.y}, {1, 0, 0, p1.z}}};
  mat34_mul(camera, place, &out->transform);
  return std::isfinite(out->width) && std::isfinite(out->strength);
}

void env_skip_light_glow() { g_env_glow_skip = true; }

void env_queue_glow(uint32_t preset, uint32_t layer, const Mat34& transform, float alpha, double time,
                    const Vec4& direction, float width) {
  if (preset >= kGlowPresets || !g_env_glow_presets[preset].desc) return;
  const GlowPreset& p = g_env_glow_presets[preset];
  EmitterDesc* desc = p.desc;
  if (!(desc->speed.min > 0.0f) || !(width > 0.0f)) return;
  // A particle lives as long as it takes to cross the width at the slowest
  // speed, within what the compiled life may hold.
  const float life = std::min(width / desc->speed.min, 1e4f);
  // This writes into the preset's own descriptor, so life and colours must be set and recompiled
  // before each spawn.
  desc->life.min = desc->life.max = life;
  const Vec4& a = p.colour_a;
  const Vec4& b = p.colour_b;
  desc->colours.colour_min = Colour{a.x * alpha, a.y * alpha, a.z * alpha, a.w * alpha};
  desc->colours.colour_max = Colour{b.x * alpha, b.y * alpha, b.z * alpha, b.w * alpha};
  fx_recompile_life_and_colour(desc);
  EmitterInstance* instance = fx_spawn_emitter(transform, desc, kGlowEmitterId, time);
  if (!instance) return;
  // The direction in the local axes of env_light_glow_frame's placement: x is world z, y is minus
  // world y, z is minus world x.
  const Vec4 start{direction.z, -direction.y, -direction.x, 0.0f};
  const Vec4 pair[2] = {start, Vec4{2.0f * start.x, 2.0f * start.y, 2.0f * start.z, 0.0f}};
  fx_write_spawn_boxes(instance, pair);
  fx_submit_emitter(instance, layer);
}

void env_draw_light_glow(uint32_t layer, float visibility, double time) {
  // Cleared before the camera is tested, so the skip is used up even when no glow would have been
  // drawn.
  if (g_env_glow_skip) {
    g_env_glow_skip = false;
    return;
  }
  const ViewRecord& v = g_cam_main_view;
  const float cot = v.projection.r[1].y;
  const float vertical_scale = cot != 0.0f ? 1.0f / cot : 0.0f;
  const float aspect = v.params.aspect > 0.0f ? v.params.aspect : 1.0f;
  GlowFrame g{};
  if (!env_light_glow_frame(v.camera, aspect, vertical_scale, &g)) return;
  const float a = g.strength * visibility;
  const float t = fx_power_tint_amount();
  // The two shares add up to a: with a = 0.5 and t = 0.25 the presets get 0.375 and 0.125. A share
  // of zero spawns nothing.
  if ((1.0f - t) * a > 0.0f) env_queue_glow(0, layer, g.transform, (1.0f - t) * a, time, g.direction, g.width);
  if (t * a > 0.0f) env_queue_glow(1, layer, g.transform, t * a, time, g.direction, g.width);
}

void env_draw_glow_and_field(uint32_t layer, ScrollField* field, float visibility) {
  env_draw_light_glow(layer, visibility, double(g_env_time) + 100.0);
  if (g_gfx_layers && layer < kDrawLayers) env_queue_field(&g_gfx_layers[layer], field, visibility);
}
