/*
 * Evaluates a damped approach in closed form and does scalar work on the axis columns of 3x4
 * matrices. The matrix helpers pull columns out as vectors, work on them with dot and cross
 * products, and write them back by the same indexing.
 */
#include "core/math/path_math.h"

#include <cmath>

namespace {

// Indexes onward from lane x, so it relies on the four floats of a Vec4 lying in order. Indices
// 0-2 are axes.
Vec4 path_math_axis(const Mat34& matrix, int second_index) {
  const float* r0 = &matrix.r[0].x;
  const float* r1 = &matrix.r[1].x;
  const float* r2 = &matrix.r[2].x;
  return Vec4{r0[second_index], r1[second_index], r2[second_index], 0.0f};
}

void path_math_set_axis(Mat34* matrix, int second_index, const Vec4& axis) {
  (&matrix->r[0].x)[second_index] = axis.x;
  (&matrix->r[1].x)[second_index] = axis.y;
  (&matrix->r[2].x)[second_index] = axis.z;
}

// a scaled to unit length, or `fallback` when it has no length to speak of.
Vec4 path_math_unit_or(const Vec4& vec, const Vec4& fallback) {
  const float len = std::sqrt(vec4_dot3(vec, vec));
  // The negated test also sends a NaN length to the fallback.
  if (!(len > 1e-12f)) return fallback;
  return Vec4{vec.x / len, vec.y / len, vec.z / len, 0.0f};
}

}  // namespace

void vec4_critically_damped(float time, float weight, const Vec4& x0, const Vec4& v0, const Vec4& gains, Vec4* out_position,
                            Vec4* out_velocity) {
  const float e = std::exp(-weight * time);
  const float* px = &x0.x;
  const float* pv = &v0.x;
  const float* pg = &gains.x;
  Vec4 pos{}, vel{};
  float* op = &pos.x;
  float* ov = &vel.x;
  // Here weight is the rate and gains the target. At time 0 the formulas return x0 and v0 exactly
  // in theory; from 1 at rest toward 0 with weight 1, time 1 gives c1 = c2 = 1 and position 2 / e,
  // about 0.736.
  for (int i = 0; i < 4; ++i) {
    const float c1 = px[i] - pg[i];
    const float c2 = pv[i] + weight * c1;
    op[i] = pg[i] + (c1 + c2 * time) * e;
    ov[i] = (c2 - weight * (c1 + c2 * time)) * e;
  }
  if (out_position) *out_position = pos;
  if (out_velocity) *out_velocity = vel;
}

void mat34_store_axes9(const Mat34& matrix, float out[9]) {
  for (int i = 0; i < 3; ++i) {
    out[3 * i + 0] = matrix.r[i].x;
    out[3 * i + 1] = matrix.r[i].y;
    out[3 * i + 2] = matrix.r[i].z;
  }
}

Vec4 mat34_vector_to_local(const Mat34& matrix, const Vec4& vec) {
  const Vec4 a0 = path_math_axis(matrix, 0);
  const float k = vec4_dot3(a0, a0);
  // A zero-length axis 0 yields a zero vector instead of a division by zero.
  const float inv = k > 0.0f ? 1.0f / k : 0.0f;
  return Vec4{vec4_dot3(a0, vec) * inv, vec4_dot3(path_math_axis(matrix, 1), vec) * inv,
              vec4_dot3(path_math_axis(matrix, 2), vec) * inv, 0.0f};
}

void mat34_rotation_x(Mat34* out, float angle) { mat34_rotation_x_translate_angle(out, angle, Vec4{0, 0, 0, 0}); }

void mat34_rotation_x_translate_angle(Mat34* out, float angle, const Vec4& translate) {
  const float c = std::cos(angle), s = std::sin(angle);
  out->r[0] = Vec4{1.0f, 0.0f, 0.0f, translate.x};
  out->r[1] = Vec4{0.0f, c, -s, translate.y};
  out->r[2] = Vec4{0.0f, s, c, translate.z};
}

void mat34_orthonormalize(Mat34* out, const Mat34& matrix) {
  const Vec4 a0 = path_math_unit_or(path_math_axis(matrix, 0), Vec4{1, 0, 0, 0});
  Vec4 a1 = path_math_axis(matrix, 1);
  const float d = vec4_dot3(a1, a0);
  // If axis 1 is parallel to axis 0, nothing remains after the projection is removed, and axis 2 x
  // axis 0 supplies the direction instead.
  a1 = path_math_unit_or(Vec4{a1.x - d * a0.x, a1.y - d * a0.y, a1.z - d * a0.z, 0.0f},
                         path_math_unit_or(vec4_cross3(path_math_axis(matrix, 2), a0), Vec4{0, 1, 0, 0}));
  // The cross product fixes the handedness: a mirrored frame with axis 2 = (0, 0, -1) beside x and
  // y comes out with (0, 0, 1).
  const Vec4 a2 = vec4_cross3(a0, a1);
  Mat34 r = matrix;
  path_math_set_axis(&r, 0, a0);
  path_math_set_axis(&r, 1, a1);
  path_math_set_axis(&r, 2, a2);
  *out = r;
}
