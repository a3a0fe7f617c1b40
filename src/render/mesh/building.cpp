/*
 * Fills the building parameter block and turns a record's distance into a draw slot and a fade.
 * The defaults clear the block, set its constants and fade, and last hand it to the installed
 * backdrop blend or fill those fields themselves. The distance function feeds the slot and fade
 * functions, which derive the same band edge from the fog range.
 */
#include "render/mesh/building.h"

#include <cmath>
#include <cstring>

#include "core/math/mat34.h"

BuildingParams g_gfx_building_params = {};

namespace {

BackdropBlendFn g_backdrop_blend = nullptr;

float bm_dot3(const Vec4& first, const Vec4& second) { return first.x * second.x + first.y * second.y + first.z * second.z; }

}  // namespace

void gfx_set_backdrop_blend(BackdropBlendFn fn) { g_backdrop_blend = fn; }

// The two floats make d * fg[3] + fg[4] = (zfar - d) / width, 1 at znear and 0 at zfar. The
// default range 100 to 110 gives -0.1 and 11, so 0.5 at 105.
void gfx_building_set_fade(const Vec4& first, const Vec4& second, float znear, float zfar) {
  BuildingParams& p = g_gfx_building_params;
  const float width = zfar - znear;
  if (width != 0.0f) {
    p.fg[3] = -1.0f / width;
    p.fg[4] = zfar / width;
  }
  p.h = first;
  // The w lane holds band[0] from the defaults and must survive a new fade.
  p.i = Vec4{second.x, second.y, second.z, p.i.w};
}

void gfx_building_defaults() {
  BuildingParams& p = g_gfx_building_params;
  std::memset(&p, 0, sizeof p);
  const float ab[5] = {0.5f, 0.8f, 0.9f, 1.0f, 0.0f};
  std::memcpy(p.ab, ab, sizeof ab);
  p.sun_direction = Vec4{-0.45785487f, 0.83138996f, 0.31489635f, 0};
  p.m = Vec4{0, 0.05f, 0.1f, 0};
  p.d = Vec4{1, 1, 1, 20};
  p.e = Vec4{0.7f, 0.5f, 1.0f, 0.6f};
  p.fg[0] = 8.0f;
  p.band[0] = 0.5f;
  p.band[1] = 0.1f;
  p.band[2] = 10.0f;
  p.i.w = p.band[0];
  gfx_building_set_fade(Vec4{0, 1, 0, 0}, Vec4{0, 0, 0, 0}, 100, 110);
  // One constant colour for every colour argument, no textures, blend 0.
  const Vec4 colour{p.ab[1], p.ab[2], p.ab[3], p.ab[4]};
  if (g_backdrop_blend) {
    g_backdrop_blend(&p, colour, nullptr, colour, colour, nullptr, colour, 0, 0, 1, 0, 0);
  } else {
    p.backdrop_a = p.backdrop_b = nullptr;
    p.colour1 = colour;
    p.colour2 = Vec4{};
    p.combined = Vec4{colour.x * colour.x, colour.y * colour.y, colour.z * colour.z, colour.w * colour.w};
    p.backdrop_floats = Vec4{0, 1, 0, 0};
  }
}

float gfx_building_distance(const Vec4& camera, const Vec4& sphere, const Mat34& box) {
  const Vec4 to{sphere.x - camera.x, sphere.y - camera.y, sphere.z - camera.z, 0};
  // Negative with the camera inside the sphere; the box distance is at least 0, so the result is
  // too.
  const float to_sphere = std::sqrt(bm_dot3(to, to)) - sphere.w;
  // The camera in the box's unit space, clamped to the box, taken back.
  // A flat box has no unit space: the sphere alone decides.
  const Vec4 &r0 = box.r[0], &r1 = box.r[1], &r2 = box.r[2];
  const float det = r0.x * (r1.y * r2.z - r1.z * r2.y) - r0.y * (r1.x * r2.z - r1.z * r2.x) +
                    r0.z * (r1.x * r2.y - r1.y * r2.x);
  float to_box = 0;
  if (std::fabs(det) > 1e-20f) {
    Mat34 inverse;
    mat34_inverse(&inverse, box);
    float u[3];
    for (int r = 0; r < 3; r++) {
      const Vec4& row = inverse.r[r];
      u[r] = std::fmin(1.0f, std::fmax(-1.0f, row.x * camera.x + row.y * camera.y + row.z * camera.z + row.w));
    }
    float d2 = 0;
    for (int r = 0; r < 3; r++) {
      const Vec4& row = box.r[r];
      const float p = row.x * u[0] + row.y * u[1] + row.z * u[2] + row.w;
      const float diff = p - (&camera.x)[r];
      d2 += diff * diff;
    }
    to_box = std::sqrt(d2);
  }
  return std::fmax(to_sphere, to_box);
}

// With fog from 100 to 200 and the default band, the edge is 0.6 * 100 + 100 = 160: slot 0 from
// 200 on, 1 from 160, else 2 or 3. An empty fog range at 0 puts everything in slot 0.
uint32_t gfx_building_slot(float distance, float fog_start, float fog_end, const BuildingParams& params) {
  const float edge = (params.band[1] + params.band[0]) * (fog_end - fog_start) + fog_start;
  if (distance >= fog_end) return 0;
  if (distance >= edge) return 1;
  return params.backdrop_b ? 3 : 2;
}

// Falls from 1 at `inner` to 0 at `edge`, where slot 1 takes over. Fog from 100 to 200 and the
// default band give 150 and 160, so k = -0.1, c0 = 16 and 0.5 at 155.
float gfx_building_near_fade(float distance, float fog_start, float fog_end, const BuildingParams& params) {
  const float range = fog_end - fog_start;
  const float edge = (params.band[1] + params.band[0]) * range + fog_start;
  const float inner = params.band[0] * range + fog_start;
  const float width = edge - inner;
  float k = 0, c0 = 1;
  if (std::fabs(width) >= 1.0f / 1024.0f) {
    k = -1.0f / width;
    c0 = edge / width;
  }
  return std::fmin(1.0f, std::fmax(0.0f, distance * k + c0));
}
