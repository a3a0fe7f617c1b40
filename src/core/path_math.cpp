/*
 * Evaluates a critically damped spring in closed form and does small matrix jobs, such as taking a
 * vector into local space and repairing a skewed basis. A matrix is three rows with the
 * translation in w, so its axes are columns, which the two column helpers gather and scatter.
 */
#include "core/path_math.h"

#include <cmath>

namespace {

Vec4 path_math_axis(const Mat34& m, int j) {
  const float* r0 = &m.r[0].x;
  const float* r1 = &m.r[1].x;
  const float* r2 = &m.r[2].x;
  return Vec4{r0[j], r1[j], r2[j], 0.0f};
}

void path_math_set_axis(Mat34* m, int j, const Vec4& a) {
  (&m->r[0].x)[j] = a.x;
  (&m->r[1].x)[j] = a.y;
  (&m->r[2].x)[j] = a.z;
}

// a scaled to unit length, or `fallback` when it has no length to speak of.
Vec4 path_math_unit_or(const Vec4& a, const Vec4& fallback) {
  const float len = std::sqrt(vec4_dot3(a, a));
  // The negated test sends a NaN length to the fallback too.
  if (!(len > 1e-12f)) return fallback;
  return Vec4{a.x / len, a.y / len, a.z / len, 0.0f};
}

}  // namespace

void vec4_critically_damped(float t, float w, const Vec4& x0, const Vec4& v0, const Vec4& g, Vec4* out_position,
                            Vec4* out_velocity) {
  const float e = std::exp(-w * t);
  const float* px = &x0.x;
  const float* pv = &v0.x;
  const float* pg = &g.x;
  Vec4 pos{}, vel{};
  float* op = &pos.x;
  float* ov = &vel.x;
  for (int i = 0; i < 4; ++i) {
    const float c1 = px[i] - pg[i];
    // At t = 0 these constants give back the start: position g + c1 = x0, velocity c2 - w * c1 =
    // v0.
    const float c2 = pv[i] + w * c1;
    op[i] = pg[i] + (c1 + c2 * t) * e;
    ov[i] = (c2 - w * (c1 + c2 * t)) * e;
  }
  if (out_position) *out_position = pos;
  if (out_velocity) *out_velocity = vel;
}

void mat34_store_axes9(const Mat34& m, float out[9]) {
  for (int i = 0; i < 3; ++i) {
    out[3 * i + 0] = m.r[i].x;
    out[3 * i + 1] = m.r[i].y;
    out[3 * i + 2] = m.r[i].z;
  }
}

Vec4 mat34_vector_to_local(const Mat34& m, const Vec4& v) {
  const Vec4 a0 = path_math_axis(m, 0);
  const float k = vec4_dot3(a0, a0);
  // Assumes one scale for all axes: with axes of length 2 the dots come out 4 times too large, and
  // k = 4 undoes it. A zero axis 0 gives a zero vector.
  const float inv = k > 0.0f ? 1.0f / k : 0.0f;
  return Vec4{vec4_dot3(a0, v) * inv, vec4_dot3(path_math_axis(m, 1), v) * inv,
              vec4_dot3(path_math_axis(m, 2), v) * inv, 0.0f};
}

void mat34_rotation_x(Mat34* out, float angle) { mat34_rotation_x_translate_angle(out, angle, Vec4{0, 0, 0, 0}); }

void mat34_rotation_x_translate_angle(Mat34* out, float angle, const Vec4& t) {
  const float c = std::cos(angle), s = std::sin(angle);
  out->r[0] = Vec4{1.0f, 0.0f, 0.0f, t.x};
  out->r[1] = Vec4{0.0f, c, -s, t.y};
  out->r[2] = Vec4{0.0f, s, c, t.z};
}

void mat34_orthonormalize(Mat34* out, const Mat34& m) {
  const Vec4 a0 = path_math_unit_or(path_math_axis(m, 0), Vec4{1, 0, 0, 0});
  Vec4 a1 = path_math_axis(m, 1);
  const float d = vec4_dot3(a1, a0);
  // Axis 1 loses its part along axis 0; if nothing is left, axis 2 crossed with axis 0 stands in.
  a1 = path_math_unit_or(Vec4{a1.x - d * a0.x, a1.y - d * a0.y, a1.z - d * a0.z, 0.0f},
                         path_math_unit_or(vec4_cross3(path_math_axis(m, 2), a0), Vec4{0, 1, 0, 0}));
  const Vec4 a2 = vec4_cross3(a0, a1);
  // Working on a copy keeps the translation and lets out be m itself.
  Mat34 r = m;
  path_math_set_axis(&r, 0, a0);
  path_math_set_axis(&r, 1, a1);
  path_math_set_axis(&r, 2, a2);
  *out = r;
}
