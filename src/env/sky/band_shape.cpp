#include "env/sky/band_shape.h"

#include <algorithm>
#include <cmath>

#include "core/math/rotation.h"

void env_band_shape(const BandShapeBlock& block, BandShape* out) {
  BandShape s{};
  Vec4 axis{block.axis[0], block.axis[1], block.axis[2], 0.0f};
  float len = std::sqrt(vec4_dot3(axis, axis));
  if (!(len > 1e-6f)) axis = Vec4{0, 1, 0, 0};
  else axis = Vec4{axis.x / len, axis.y / len, axis.z / len, 0.0f};
  mat34_from_direction(axis, &s.frame);
  s.radius_low = std::min(block.radius_a, block.radius_b);
  s.radius_high = std::max(block.radius_a, block.radius_b);
  s.height_low = std::clamp(std::min(block.height_a, block.height_b), -1.0f, 1.0f);
  s.height_high = std::clamp(std::max(block.height_a, block.height_b), -1.0f, 1.0f);
  float size_low = std::min(block.size_a, block.size_b), size_high = std::max(block.size_a, block.size_b);
  s.size_low = size_low;
  s.size_scale = (size_high - size_low) * 0x1p-32f;
  s.value_low = std::min(block.value_a, block.value_b);
  s.value_range = std::max(block.value_a, block.value_b) - s.value_low;
  s.cull_radius = size_high * 32.0f + s.radius_low;
  s.fade_floor = block.fade_floor;
  s.faded = block.fade_floor > -s.radius_high;
  float span = s.radius_high - block.fade_floor;
  s.inv_fade_height = s.faded && span > 1e-6f ? 1.0f / span : 0.0f;
  *out = s;
}

float env_brightness_curve_at(const Vec4& curve, float factor) { return ((curve.x * factor + curve.y) * factor + curve.z) * factor + curve.w; }

float env_band_fade(const BandShape& shape, const Vec4& curve, float height, float band) {
  float f = std::clamp(height * shape.inv_fade_height, 0.0f, 1.0f);
  if (!(f == f)) f = 0.0f;
  float fade = band * env_brightness_curve_at(curve, f);
  return fade == fade ? std::clamp(fade, 0.0f, 1.0f) : 0.0f;
}

float env_band_scale(const Mat34& band) {
  return std::sqrt(band.r[0].x * band.r[0].x + band.r[1].x * band.r[1].x + band.r[2].x * band.r[2].x);
}

Vec4 env_band_bounds(const Mat34& band, float radius) {
  return Vec4{band.r[0].w, band.r[1].w, band.r[2].w, radius * mat34_max_scale(band)};
}

Vec4 env_band_plane(const Mat34& band, const BandShape& shape, const Vec4& normal) {
  Vec4 n = mat34_rotate_vector(band, normal);
  float len = std::sqrt(vec4_dot3(n, n));
  n = len > 0.0f ? Vec4{n.x / len, n.y / len, n.z / len, 0.0f} : Vec4{0, 1, 0, 0};
  float base = std::max(shape.fade_floor, -shape.radius_high);
  Vec4 point = mat34_transform_point(band, Vec4{normal.x * base, normal.y * base, normal.z * base, 1.0f});
  float d = vec4_dot3(point, n);
  return Vec4{n.x, n.y, n.z, -d};
}
