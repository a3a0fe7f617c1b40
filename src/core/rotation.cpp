/*
 * Builds rotation matrices from angles, sine and cosine pairs, axes or directions, turns existing
 * matrices, and reads Euler angles back. Axes are columns, so turning columns rotates in the
 * matrix's own frame, while turning rows rotates in the parent frame and moves the translation
 * too. The angle versions splat one sine and cosine over all lanes and pass them on; the direction
 * builders share perpendicular_pair and differ in which column holds d.
 */
#include "core/rotation.h"

#include <cmath>

#include "core/math_trig.h"
#include "core/vec4_simd.h"

using namespace simd;

namespace {

// Compared with a squared length, so the limit on the length itself is 2^-10, about 0.001.
constexpr float kFallbackLength2 = 0.00000095367431640625f;  // 2^-20

void sincos_splat(float angle, Vec4* s, Vec4* c) { vec4_sincos(s, c, Vec4{angle, angle, angle, angle}); }

// Writes three axes into the columns, translation 0.
void store_axes(Mat34* out, __m128 a0, __m128 a1, __m128 a2) {
  // The zero register becomes the w lane of each row, which clears the translation; whatever the
  // axes held in w ends up in t and is dropped.
  __m128 t = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(a0, a1, a2, t);
  store(&out->r[0], a0);
  store(&out->r[1], a1);
  store(&out->r[2], a2);
}

// The perpendicular pair in registers.
void perpendicular_pair(__m128* out1, __m128* out2, __m128 d, __m128 b, __m128 c, bool flip) {
  // b and c are cross products with d, so b shrinks to nothing when its reference is parallel to
  // d, and c then takes over. Flip swaps the operands of the second cross product, so that callers
  // who assign the outputs to different columns still get a right-handed basis.
  if (first(dot3(b, b)) > kFallbackLength2) {
    __m128 n = normalize3(b);
    *out2 = n;
    *out1 = flip ? cross3(n, d) : cross3(d, n);
  } else {
    __m128 n = normalize3(c);
    *out1 = n;
    *out2 = flip ? cross3(d, n) : cross3(n, d);
  }
}

// Turns columns p and q of every row: p <- c p + s q, q <- c q - s p, with
// lane i of s and c for row i. The other column and the translation stay.
void rotate_columns(Mat34* out, const Mat34& m, const Vec4& s, const Vec4& c, int p, int q) {
  const float ss[3] = {s.x, s.y, s.z};
  const float cc[3] = {c.x, c.y, c.z};
  // The copy carries over the untouched column and the translation, and allows out to be m.
  Mat34 r = m;
  for (int i = 0; i < 3; ++i) {
    float* row = &r.r[i].x;
    const float a = row[p];
    const float b = row[q];
    row[p] = cc[i] * a + ss[i] * b;
    row[q] = cc[i] * b - ss[i] * a;
  }
  *out = r;
}

}  // namespace

void mat34_from_rot_x_sc(Mat34* out, const Vec4& s, const Vec4& c) {
  *out = Mat34{{{1, 0, 0, 0}, {0, c.x, -s.x, 0}, {0, s.x, c.x, 0}}};
}

void mat34_from_rot_y_sc(Mat34* out, const Vec4& s, const Vec4& c) {
  *out = Mat34{{{c.x, 0, s.x, 0}, {0, 1, 0, 0}, {-s.x, 0, c.x, 0}}};
}

void mat34_rotation_y(Mat34* out, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  mat34_from_rot_y_sc(out, s, c);
}

void mat34_rotation_x_translate(Mat34* out, const Vec4& s, const Vec4& c, const Vec4& t) {
  *out = Mat34{{{1, 0, 0, t.x}, {0, c.x, -s.x, t.y}, {0, s.x, c.x, t.z}}};
}

void mat34_from_rot_z_translation(Mat34* out, const Vec4& s, const Vec4& c, const Vec4& t) {
  *out = Mat34{{{c.x, -s.x, 0, t.x}, {s.x, c.x, 0, t.y}, {0, 0, 1, t.z}}};
}

// The translation is the turned y axis, a point on the unit circle: angle 0 puts it at (0, 1, 0),
// 90 degrees at (-1, 0, 0).
void mat34_rotation_z_orbit(Mat34* out, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  mat34_from_rot_z_translation(out, s, c, Vec4{-s.x, c.x, 0, 0});
}

// Equals Rz * Ry, with the y rotation's angle in lane x and the z rotation's in lane y.
void mat34_from_rot_yz_sc(Mat34* out, const Vec4& s, const Vec4& c) {
  const float sb = s.x, cb = c.x, sg = s.y, cg = c.y;
  *out = Mat34{{{cg * cb, -sg, cg * sb, 0}, {sg * cb, cg, sg * sb, 0}, {-sb, 0, cb, 0}}};
}

// Equals Ry * Rx, so pitch (lane x) acts before yaw (lane y).
void mat34_from_yaw_pitch_sc(Mat34* out, const Vec4& s, const Vec4& c) {
  const float sp = s.x, cp = c.x, sy = s.y, cy = c.y;
  *out = Mat34{{{cy, sy * sp, sy * cp, 0}, {0, cp, -sp, 0}, {-sy, cy * sp, cy * cp, 0}}};
}

void mat34_from_yaw_pitch(Mat34* out, const Vec4& angles) {
  Vec4 s, c;
  vec4_sincos(&s, &c, angles);
  mat34_from_yaw_pitch_sc(out, s, c);
}

void mat34_from_euler_zyx_sc(Mat34* out, const Vec4& s, const Vec4& c) {
  const float sa = s.x, ca = c.x, sb = s.y, cb = c.y, sg = s.z, cg = c.z;
  // Rz(gamma) Ry(beta), then its columns 1 and 2 turned by Rx(alpha).
  const float m01 = -sg, m02 = cg * sb;
  const float m11 = cg, m12 = sg * sb;
  const float m21 = 0.0f, m22 = cb;
  *out = Mat34{{{cg * cb, m01 * ca + m02 * sa, m02 * ca - m01 * sa, 0},
                {sg * cb, m11 * ca + m12 * sa, m12 * ca - m11 * sa, 0},
                {-sb, m21 * ca + m22 * sa, m22 * ca - m21 * sa, 0}}};
}

// The axis must have unit length, or the result is no rotation. With axis z, sine 1 and cosine 0,
// k is 1 and the rows become (0, -1, 0), (1, 0, 0) and (0, 0, 1).
void mat34_from_axis_sc(Mat34* out, const Vec4& axis, const Vec4& s, const Vec4& c) {
  const float x = axis.x, y = axis.y, z = axis.z;
  const float sn = s.x, cs = c.x, k = 1.0f - cs;
  *out = Mat34{{{cs + x * x * k, x * y * k - z * sn, x * z * k + y * sn, 0},
                {x * y * k + z * sn, cs + y * y * k, y * z * k - x * sn, 0},
                {x * z * k - y * sn, y * z * k + x * sn, cs + z * z * k, 0}}};
}

void mat34_from_axis_angle(Mat34* out, const Vec4& axis, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  mat34_from_axis_sc(out, axis, s, c);
}

// Equals m * Rx. Lane i of s and c serves row i, so x, y and z must hold the same value for a
// plain rotation.
void mat34_rotate_x_sc(Mat34* out, const Mat34& m, const Vec4& s, const Vec4& c) {
  rotate_columns(out, m, s, c, 1, 2);
}

void mat34_rotate_x_sc_rot(Mat34* out, const Mat34& m, const Vec4& s, const Vec4& c) {
  rotate_columns(out, m, s, c, 1, 2);
}

void mat34_rotate_x_angle(Mat34* out, const Mat34& m, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  mat34_rotate_x_sc(out, m, s, c);
}

void mat34_rotate_y_by_sincos(Mat34* out, const Mat34& m, const Vec4& s, const Vec4& c) {
  // axis 2 <- c axis2 + s axis0, axis 0 <- c axis0 - s axis2.
  rotate_columns(out, m, s, c, 2, 0);
}

void mat34_rotate_z_by_sincos(Mat34* out, const Mat34& m, const Vec4& s, const Vec4& c) {
  rotate_columns(out, m, s, c, 0, 1);
}

// Equals Ry * m. The w lanes of s and c turn the translation, so all four lanes must be filled.
// Rows 0 and 2 are loaded before the first store, which allows out to be m.
void mat34_rotate_rows_y_sc(Mat34* out, const Mat34& m, const Vec4& s, const Vec4& c) {
  const __m128 ss = load(s);
  const __m128 cc = load(c);
  const __m128 r0 = load(m.r[0]);
  const __m128 r2 = load(m.r[2]);
  out->r[1] = m.r[1];
  store(&out->r[0], add(mul(r2, ss), mul(r0, cc)));
  store(&out->r[2], sub(mul(r2, cc), mul(r0, ss)));
}

// Equals Rx * m, translation included, so the whole placement swings about the parent's x axis.
void mat34_premul_rot_x_angle(Mat34* out, float angle, const Mat34& m) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  __m128 ss = splat(s.x);
  __m128 cc = splat(c.x);
  __m128 r0 = load(m.r[0]);
  __m128 r1 = load(m.r[1]);
  __m128 r2 = load(m.r[2]);
  store(&out->r[0], r0);
  store(&out->r[1], sub(mul(cc, r1), mul(ss, r2)));
  store(&out->r[2], add(mul(ss, r1), mul(cc, r2)));
}

void vec3_perpendicular_pair(Vec4* out1, Vec4* out2, const Vec4& d, const Vec4& b, const Vec4& c) {
  __m128 o1, o2;
  perpendicular_pair(&o1, &o2, load(d), load(b), load(c), false);
  store(out1, o1);
  store(out2, o2);
}

void vec3_perpendicular_pair_flip(Vec4* out1, Vec4* out2, const Vec4& d, const Vec4& b, const Vec4& c) {
  __m128 o1, o2;
  perpendicular_pair(&o1, &o2, load(d), load(b), load(c), true);
  store(out1, o1);
  store(out2, o2);
}

// Column 2 is d exactly as given, so it must have unit length. Axis 0 is up x d; with d = (0, 0,
// 1) and up = (0, 1, 0) the result is the identity. When d is parallel to up, axis 1 comes from d
// x ref instead.
void mat34_from_direction_two(const Vec4& d, const Vec4& up, const Vec4& ref, Mat34* out) {
  __m128 dv = load(d);
  __m128 axis0, axis1;
  perpendicular_pair(&axis1, &axis0, dv, cross3(load(up), dv), cross3(dv, load(ref)), false);
  store_axes(out, axis0, axis1, dv);
}

void mat34_from_direction_up(const Vec4& d, const Vec4& up, Mat34* out) {
  mat34_from_direction_two(d, up, Vec4{1, 0, 0, 0}, out);
}

void mat34_from_direction(const Vec4& d, Mat34* out) { mat34_from_direction_up(d, Vec4{0, 1, 0, 0}, out); }

// Here up steers axis 0 rather than axis 1: axis 0 is the part of up perpendicular to d. If up is
// parallel to d, the y axis crossed with d supplies axis 0.
void mat34_from_direction_alt(const Vec4& d, const Vec4& up, Mat34* out) {
  __m128 dv = load(d);
  __m128 axis0, axis1;
  perpendicular_pair(&axis0, &axis1, dv, cross3(dv, load(up)), cross3(_mm_setr_ps(0, 1, 0, 0), dv), true);
  store_axes(out, axis0, axis1, dv);
}

// Column 1 is d, and b steers axis 2; ref matters when b is parallel to d.
void mat34_from_direction_y(const Vec4& d, const Vec4& b, const Vec4& ref, Mat34* out) {
  __m128 dv = load(d);
  __m128 axis0, axis2;
  perpendicular_pair(&axis2, &axis0, dv, cross3(dv, load(b)), cross3(load(ref), dv), true);
  store_axes(out, axis0, dv, axis2);
}

void mat34_basis_from_vectors(const Vec4& d, const Vec4& b, const Vec4& ref, Mat34* out) {
  __m128 dv = load(d);
  __m128 axis1, axis2;
  perpendicular_pair(&axis2, &axis1, dv, cross3(load(b), dv), cross3(dv, load(ref)), false);
  store_axes(out, dv, axis1, axis2);
}

void mat34_basis_from_direction(const Vec4& d, Mat34* out) {
  mat34_basis_from_vectors(d, Vec4{0, 0, 1, 0}, Vec4{0, 1, 0, 0}, out);
}

// Undoes mat34_from_euler_zyx_sc: x, y and z receive alpha, beta and gamma, and w repeats beta. As
// h is a length and never negative, beta stays within 90 degrees either way.
Vec4 math_angles_from_direction(float e1, float e2, float e3, float e4, float e5, float e6, float e7) {
  const float h = std::sqrt(e3 * e3 + e4 * e4);
  if (h > 0.0009765625f) return vec4_atan2(Vec4{e6, -e5, e4, -e5}, Vec4{e2, h, e3, h});
  // Near vertical: the third angle is 0 and the first absorbs the roll.
  return vec4_atan2(Vec4{-e7, -e5, 0.0f, -e5}, Vec4{e1, h, 1.0f, h});
}

// The argument order is m11, m22, m00, m10, m20, m21, m12, counting rows and columns from 0.
Vec4 mat34_to_euler_angles(const Mat34& m) {
  return math_angles_from_direction(m.r[1].y, m.r[2].z, m.r[0].x, m.r[1].x, m.r[2].x, m.r[2].y, m.r[1].z);
}

void vec3_rotate_about_axis(Vec4* out, const Vec4& v, const Vec4& axis, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  __m128 vv = load(v);
  __m128 k = load(axis);
  // The part along the unit axis stays and the rest turns: (1, 0, 5) about z by 90 degrees keeps
  // (0, 0, 5) and becomes (0, 1, 5).
  __m128 along = mul(dot3(vv, k), k);
  __m128 r = add(add(mul(cross3(k, vv), load(s)), mul(sub(vv, along), load(c))), along);
  store(out, r);
}

// Equals Ry * Rx * Rz, with the z rotation's angle in lane x, the x rotation's in lane y and the y
// rotation's in lane z.
void mat34_from_axes(const Vec4& s, const Vec4& c, Mat34* out) {
  const float sx = s.x, cx = c.x, sy = s.y, cy = c.y, sz = s.z, cz = c.z;
  *out = Mat34{{{sz * sx * sy + cz * cx, sz * cx * sy - cz * sx, sz * cy, 0},
                {sx * cy, cx * cy, -sy, 0},
                {cz * sx * sy - sz * cx, cz * cx * sy + sz * sx, cz * cy, 0}}};
}
