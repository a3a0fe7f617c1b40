/*
 * Builds, multiplies, interpolates and raises quaternions to powers, and converts them to and from
 * matrices that act on column vectors. Inputs are taken to be of unit length and are not checked.
 */
#include "core/quat.h"

#include <cmath>

#include "core/math_trig.h"
#include "core/vec4_simd.h"

using namespace simd;

void quat_to_mat34(Mat34* out, const Quat& q) { mat34_from_quat_pos(out, q, Vec4{0, 0, 0, 0}); }

void mat34_from_quat_pos(Mat34* out, const Quat& q, const Vec4& p) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float xx = x * x, yy = y * y, zz = z * z;
  const float xy = x * y, xz = x * z, yz = y * z;
  const float xw = x * w, yw = y * w, zw = z * w;
  *out = Mat34{{{1.0f - 2.0f * (yy + zz), 2.0f * (xy - zw), 2.0f * (xz + yw), p.x},
                {2.0f * (xy + zw), 1.0f - 2.0f * (xx + zz), 2.0f * (yz - xw), p.y},
                {2.0f * (xz - yw), 2.0f * (yz + xw), 1.0f - 2.0f * (xx + yy), p.z}}};
}

void quat_from_mat34(Quat* out, const Mat34& m) {
  const Vec4& r0 = m.r[0];
  const Vec4& r1 = m.r[1];
  const Vec4& r2 = m.r[2];
  const float trace = r0.x + r1.y + r2.z;
  float a;
  Vec4 q;
  // For a unit quaternion the trace is 4w² - 1, so a is 4w². The other branches build 4x², 4y² or
  // 4z² instead, which keeps the root below well away from 0.
  if (trace > 0.0009765625f) {
    a = trace + 1.0f;
    q = Vec4{r2.y - r1.z, r0.z - r2.x, r1.x - r0.y, a};
  } else if (r1.y < r0.x && r2.z < r0.x) {
    a = 1.0f + r0.x - r1.y - r2.z;
    q = Vec4{a, r0.y + r1.x, r0.z + r2.x, r2.y - r1.z};
  } else if (r2.z < r1.y) {
    a = 1.0f + r1.y - r2.z - r0.x;
    q = Vec4{r0.y + r1.x, a, r1.z + r2.y, r0.z - r2.x};
  } else {
    a = 1.0f + r2.z - r0.x - r1.y;
    q = Vec4{r0.z + r2.x, r1.z + r2.y, a, r1.x - r0.y};
  }
  // q holds 4 times the chosen component times each component, and a is 4 times its square. The
  // identity has a = 4 and q = (0, 0, 0, 4), scaled by 0.25 to w = 1.
  store(out, mul(load(q), splat(0.5f * rsqrt(a))));
}

void quat_slerp(Quat* out, const Quat& a, const Quat& b, float t) {
  __m128 qa = load(a);
  __m128 qb = load(b);
  float d = first(dot4(qa, qb));
  // q and -q are the same rotation, so flipping b picks the shorter arc.
  if (d < 0.0f) {
    qb = neg(qb);
    d = -d;
  }
  float wa, wb;
  // Past this limit, an angle of about 0.044 radians, the division by sin(theta) loses precision.
  if (d < 0.99902344f) {
    const float theta = vec4_acos(Vec4{d, d, d, d}).x;
    const Vec4 s = vec4_sin(Vec4{(1.0f - t) * theta, t * theta, theta, theta});
    wa = s.x / s.z;
    wb = s.y / s.z;
  } else {
    wa = 1.0f - t;
    wb = t;
  }
  store(out, add(mul(splat(wa), qa), mul(splat(wb), qb)));
}

// The product turns by b first, then by a.
Quat quat_mul(const Quat& a, const Quat& b) {
  return Quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
              a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quat quat_from_angle_z(float angle) {
  const float h = 0.5f * angle;
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{h, h, h, h});
  return Quat{0.0f, 0.0f, s.x, c.x};
}

Quat quat_pow(const Quat& q, float t) {
  // Near w = -1 the sine of the angle is about 0 too, so it is refused like
  // the identity instead of dividing by it.
  constexpr float kNearPole = 9.5367432e-7f;  // 2^-20
  if (std::fabs(q.w - 1.0f) < kNearPole || std::fabs(q.w + 1.0f) < kNearPole) return q;
  // The angle here is half the rotation. For 90 degrees about z and t = 0.5, a is 45 degrees,
  // turned is 22.5 and k is about 0.541, which gives a 45 degree turn.
  const float a = vec4_acos_clamped(Vec4{q.w, q.w, q.w, q.w}).x;
  const float turned = vec4_wrap_angle(Vec4{a * t, 0, 0, 0}).x;
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{a, turned, 0.0f, 0.0f});
  if (std::fabs(s.x) < kNearPole) return q;
  const float k = s.y / s.x;
  return Quat{q.x * k, q.y * k, q.z * k, c.y};
}
