/*
 * Converts between unit quaternions and 3x4 matrices, and multiplies, blends and scales rotations.
 * The formulas take an input of length 1 for granted and nothing here renormalises, so drift in
 * length is the caller's to correct. Sines and cosines come from the four-lane routines, with
 * unused lanes as filler.
 */
#include "core/math/quat.h"

#include <cmath>

#include "core/math/trig.h"
#include "core/math/vec4_simd.h"

using namespace simd;

void quat_to_mat34(Mat34* out, const Quat& quat) { mat34_from_quat_pos(out, quat, Vec4{0, 0, 0, 0}); }

void mat34_from_quat_pos(Mat34* out, const Quat& quat, const Vec4& pos) {
  const float x = quat.x, y = quat.y, z = quat.z, w = quat.w;
  const float xx = x * x, yy = y * y, zz = z * z;
  const float xy = x * y, xz = x * z, yz = y * z;
  const float xw = x * w, yw = y * w, zw = z * w;
  *out = Mat34{{{1.0f - 2.0f * (yy + zz), 2.0f * (xy - zw), 2.0f * (xz + yw), pos.x},
                {2.0f * (xy + zw), 1.0f - 2.0f * (xx + zz), 2.0f * (yz - xw), pos.y},
                {2.0f * (xz - yw), 2.0f * (yz + xw), 1.0f - 2.0f * (xx + yy), pos.z}}};
}

// Each branch builds the quaternion times 4c, where c is one of its own components, so that
// component's slot holds a = 4c². Scaling by 0.5 / sqrt(a) = 1 / (4|c|) leaves the quaternion up
// to sign. The identity gives a = 4, scale 0.25 and w = 1.
void quat_from_mat34(Quat* out, const Mat34& matrix) {
  const Vec4& r0 = matrix.r[0];
  const Vec4& r1 = matrix.r[1];
  const Vec4& r2 = matrix.r[2];
  const float trace = r0.x + r1.y + r2.z;
  float a;
  Vec4 q;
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
  store(out, mul(load(q), splat(0.5f * rsqrt(a))));
}

void quat_slerp(Quat* out, const Quat& quat, const Quat& second, float amount) {
  __m128 qa = load(quat);
  __m128 qb = load(second);
  float d = first(dot4(qa, qb));
  // q and -q are the same rotation, so flipping one end keeps theta within pi / 2.
  if (d < 0.0f) {
    qb = neg(qb);
    d = -d;
  }
  float wa, wb;
  // Past this limit theta is under about 0.045, and sin(theta), the divisor below, nears 0.
  if (d < 0.99902344f) {
    const float theta = vec4_acos(Vec4{d, d, d, d}).x;
    const Vec4 s = vec4_sin(Vec4{(1.0f - amount) * theta, amount * theta, theta, theta});
    wa = s.x / s.z;
    wb = s.y / s.z;
  } else {
    wa = 1.0f - amount;
    wb = amount;
  }
  store(out, add(mul(splat(wa), qa), mul(splat(wb), qb)));
}

Quat quat_mul(const Quat& first, const Quat& second) {
  return Quat{first.w * second.x + first.x * second.w + first.y * second.z - first.z * second.y, first.w * second.y - first.x * second.z + first.y * second.w + first.z * second.x,
              first.w * second.z + first.x * second.y - first.y * second.x + first.z * second.w, first.w * second.w - first.x * second.x - first.y * second.y - first.z * second.z};
}

Quat quat_from_angle_z(float angle) {
  const float h = 0.5f * angle;
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{h, h, h, h});
  return Quat{0.0f, 0.0f, s.x, c.x};
}

// Scales the half angle a = acos(w), then rescales the axis part by sin(turned) / sin(a). A
// quarter turn about z with time 2 has a = pi/4, turned = pi/2 and k = 1.414, which gives (0, 0,
// 1, 0), a half turn.
Quat quat_pow(const Quat& quat, float time) {
  // Near w = -1 the sine of the angle is about 0 too, so it is refused like
  // the identity instead of dividing by it.
  constexpr float kNearPole = 9.5367432e-7f;  // 2^-20
  if (std::fabs(quat.w - 1.0f) < kNearPole || std::fabs(quat.w + 1.0f) < kNearPole) return quat;
  const float a = vec4_acos_clamped(Vec4{quat.w, quat.w, quat.w, quat.w}).x;
  const float turned = vec4_wrap_angle(Vec4{a * time, 0, 0, 0}).x;
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{a, turned, 0.0f, 0.0f});
  if (std::fabs(s.x) < kNearPole) return quat;
  const float k = s.y / s.x;
  return Quat{quat.x * k, quat.y * k, quat.z * k, c.y};
}
