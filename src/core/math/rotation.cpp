/*
 * Builds rotation matrices, turns existing ones, and recovers angles from them. Functions taking
 * an angle get sines and cosines from sincos_splat, vec4_sincos or the standard library; the
 * others receive them ready-made, sines in the first vector and cosines in the second. Turns
 * applied on the right of a matrix go through rotate_columns, those on the left mix whole rows.
 * The basis builders hand candidate cross products to perpendicular_pair, which picks a usable one
 * and completes the frame, and then place the axes in columns. No state is kept between calls.
 */
#include "core/math/rotation.h"

#include <cmath>

#include "core/math/trig.h"
#include "core/math/vec4_simd.h"

using namespace simd;

namespace {

// Compared with a squared length, so the limit on the length itself is 2^-10. For two unit vectors
// that means an angle of about 0.056 degrees from parallel.
constexpr float kFallbackLength2 = 0.00000095367431640625f;  // 2^-20

// Fills all four lanes, so the result suits both the builders that read lane 0 and the operations
// that read one lane per row or column.
void sincos_splat(float angle, Vec4* sincos, Vec4* colour) { vec4_sincos(sincos, colour, Vec4{angle, angle, angle, angle}); }

// Writes three axes into the columns, translation 0.
void store_axes(Mat34* out, __m128 a0, __m128 a1, __m128 a2) {
  __m128 t = _mm_setzero_ps();
  // After the transpose a0 holds the x lanes of the three axes, a1 the y lanes and a2 the z lanes.
  // The axes' own w lanes end up in t and are dropped, so callers need not clear them.
  _MM_TRANSPOSE4_PS(a0, a1, a2, t);
  store(&out->r[0], a0);
  store(&out->r[1], a1);
  store(&out->r[2], a2);
}

// The perpendicular pair in registers.
void perpendicular_pair(__m128* out1, __m128* out2, __m128 delta, __m128 second, __m128 ch, bool flip) {
  // Both branches keep the same handedness: out1 = delta x out2, or out2 x delta when flip is set.
  // Switching to the fallback therefore never mirrors a basis. The pair is orthonormal only if
  // delta is unit length and the chosen candidate is perpendicular to it, which a cross product
  // with delta guarantees.
  if (first(dot3(second, second)) > kFallbackLength2) {
    __m128 n = normalize3(second);
    *out2 = n;
    *out1 = flip ? cross3(n, delta) : cross3(delta, n);
  } else {
    // The length of ch is not tested, so the caller's reference must not be parallel to delta in
    // the cases where second vanishes.
    __m128 n = normalize3(ch);
    *out1 = n;
    *out2 = flip ? cross3(delta, n) : cross3(n, delta);
  }
}

// Turns columns p and q of every row: p <- c p + s q, q <- c q - s p, with
// lane i of s and c for row i. The other column and the translation stay.
void rotate_columns(Mat34* out, const Mat34& matrix, const Vec4& scale, const Vec4& columns, int position, int quotient) {
  const float ss[3] = {scale.x, scale.y, scale.z};
  const float cc[3] = {columns.x, columns.y, columns.z};
  // Working on a copy lets out and matrix be the same object, and carries over the untouched
  // column and the translation.
  Mat34 r = matrix;
  for (int i = 0; i < 3; ++i) {
    float* row = &r.r[i].x;
    // Both old values are read before either is written, since each new value needs both.
    const float a = row[position];
    const float b = row[quotient];
    row[position] = cc[i] * a + ss[i] * b;
    row[quotient] = cc[i] * b - ss[i] * a;
  }
  *out = r;
}

}  // namespace

void mat34_from_rot_x_sc(Mat34* out, const Vec4& scale, const Vec4& colour) {
  *out = Mat34{{{1, 0, 0, 0}, {0, colour.x, -scale.x, 0}, {0, scale.x, colour.x, 0}}};
}

void mat34_from_rot_y_sc(Mat34* out, const Vec4& scale, const Vec4& colour) {
  *out = Mat34{{{colour.x, 0, scale.x, 0}, {0, 1, 0, 0}, {-scale.x, 0, colour.x, 0}}};
}

void mat34_rotation_y(Mat34* out, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  mat34_from_rot_y_sc(out, s, c);
}

void mat34_rotation_x_translate(Mat34* out, const Vec4& scale, const Vec4& colour, const Vec4& translate) {
  *out = Mat34{{{1, 0, 0, translate.x}, {0, colour.x, -scale.x, translate.y}, {0, scale.x, colour.x, translate.z}}};
}

void mat34_from_rot_z_translation(Mat34* out, const Vec4& scale, const Vec4& colour, const Vec4& translation) {
  *out = Mat34{{{colour.x, -scale.x, 0, translation.x}, {scale.x, colour.x, 0, translation.y}, {0, 0, 1, translation.z}}};
}

void mat34_rotation_z_orbit(Mat34* out, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  // At angle 0 the translation is (0, 1, 0); after a quarter turn it is (-1, 0, 0).
  mat34_from_rot_z_translation(out, s, c, Vec4{-s.x, c.x, 0, 0});
}

void mat34_from_rot_yz_sc(Mat34* out, const Vec4& scale, const Vec4& colour) {
  const float sb = scale.x, cb = colour.x, sg = scale.y, cg = colour.y;
  *out = Mat34{{{cg * cb, -sg, cg * sb, 0}, {sg * cb, cg, sg * sb, 0}, {-sb, 0, cb, 0}}};
}

void mat34_from_yaw_pitch_sc(Mat34* out, const Vec4& scale, const Vec4& colour) {
  const float sp = scale.x, cp = colour.x, sy = scale.y, cy = colour.y;
  *out = Mat34{{{cy, sy * sp, sy * cp, 0}, {0, cp, -sp, 0}, {-sy, cy * sp, cy * cp, 0}}};
}

void mat34_from_yaw_pitch(Mat34* out, const Vec4& angles) {
  Vec4 s, c;
  vec4_sincos(&s, &c, angles);
  mat34_from_yaw_pitch_sc(out, s, c);
}

void mat34_from_euler_zyx_sc(Mat34* out, const Vec4& scale, const Vec4& colour) {
  const float sa = scale.x, ca = colour.x, sb = scale.y, cb = colour.y, sg = scale.z, cg = colour.z;
  // Rz(gamma) Ry(beta), then its columns 1 and 2 turned by Rx(alpha).
  const float m01 = -sg, m02 = cg * sb;
  // Rz(gamma) Ry(beta) has (-sg, cg, 0) as column 1 and (cg sb, sg sb, cb) as column 2. Column 0
  // is unaffected by the turn about x, so it is written directly.
  const float m11 = cg, m12 = sg * sb;
  const float m21 = 0.0f, m22 = cb;
  *out = Mat34{{{cg * cb, m01 * ca + m02 * sa, m02 * ca - m01 * sa, 0},
                {sg * cb, m11 * ca + m12 * sa, m12 * ca - m11 * sa, 0},
                {-sb, m21 * ca + m22 * sa, m22 * ca - m21 * sa, 0}}};
}

// The axis must be unit length, or the result is not a rotation. With axis (0, 0, 1) the terms
// reduce to rows (c, -s, 0), (s, c, 0), (0, 0, 1), which is Rz.
void mat34_from_axis_sc(Mat34* out, const Vec4& axis, const Vec4& scale, const Vec4& colour) {
  const float x = axis.x, y = axis.y, z = axis.z;
  const float sn = scale.x, cs = colour.x, k = 1.0f - cs;
  *out = Mat34{{{cs + x * x * k, x * y * k - z * sn, x * z * k + y * sn, 0},
                {x * y * k + z * sn, cs + y * y * k, y * z * k - x * sn, 0},
                {x * z * k - y * sn, y * z * k + x * sn, cs + z * z * k, 0}}};
}

void mat34_from_axis_angle(Mat34* out, const Vec4& axis, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  mat34_from_axis_sc(out, axis, s, c);
}

void mat34_rotate_x_sc(Mat34* out, const Mat34& matrix, const Vec4& scale, const Vec4& colour) {
  rotate_columns(out, matrix, scale, colour, 1, 2);
}

// Does the same work as mat34_rotate_x_sc, so a translation in the input is kept here too.
void mat34_rotate_x_sc_rot(Mat34* out, const Mat34& matrix, const Vec4& scale, const Vec4& colour) {
  rotate_columns(out, matrix, scale, colour, 1, 2);
}

void mat34_rotate_x_angle(Mat34* out, const Mat34& matrix, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  mat34_rotate_x_sc(out, matrix, s, c);
}

void mat34_rotate_y_by_sincos(Mat34* out, const Mat34& matrix, const Vec4& sincos, const Vec4& colour) {
  // axis 2 <- c axis2 + s axis0, axis 0 <- c axis0 - s axis2.
  rotate_columns(out, matrix, sincos, colour, 2, 0);
}

void mat34_rotate_z_by_sincos(Mat34* out, const Mat34& matrix, const Vec4& sincos, const Vec4& colour) {
  rotate_columns(out, matrix, sincos, colour, 0, 1);
}

// Lane 3 of the sines and cosines turns the translation, so it must be filled as well. Rows 0 and
// 2 are loaded before any store, which allows out to be the input matrix.
void mat34_rotate_rows_y_sc(Mat34* out, const Mat34& matrix, const Vec4& scale, const Vec4& colour) {
  const __m128 ss = load(scale);
  const __m128 cc = load(colour);
  const __m128 r0 = load(matrix.r[0]);
  const __m128 r2 = load(matrix.r[2]);
  out->r[1] = matrix.r[1];
  store(&out->r[0], add(mul(r2, ss), mul(r0, cc)));
  store(&out->r[2], sub(mul(r2, cc), mul(r0, ss)));
}

void mat34_premul_rot_x_angle(Mat34* out, float angle, const Mat34& matrix) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  __m128 ss = splat(s.x);
  __m128 cc = splat(c.x);
  // All three rows are loaded before the first store, so the matrix can be turned in place.
  __m128 r0 = load(matrix.r[0]);
  __m128 r1 = load(matrix.r[1]);
  __m128 r2 = load(matrix.r[2]);
  store(&out->r[0], r0);
  store(&out->r[1], sub(mul(cc, r1), mul(ss, r2)));
  store(&out->r[2], add(mul(ss, r1), mul(cc, r2)));
}

void vec3_perpendicular_pair(Vec4* out1, Vec4* out2, const Vec4& direction, const Vec4& vec, const Vec4& colour) {
  __m128 o1, o2;
  perpendicular_pair(&o1, &o2, load(direction), load(vec), load(colour), false);
  store(out1, o1);
  store(out2, o2);
}

void vec3_perpendicular_pair_flip(Vec4* out1, Vec4* out2, const Vec4& direction, const Vec4& vec, const Vec4& colour) {
  __m128 o1, o2;
  perpendicular_pair(&o1, &o2, load(direction), load(vec), load(colour), true);
  store(out1, o1);
  store(out2, o2);
}

// With direction and up both (0, 1, 0) the first cross product is zero. For ref (1, 0, 0) the
// fallback then gives axis1 = (0, 0, -1) and axis0 = (1, 0, 0), still right-handed.
void mat34_from_direction_two(const Vec4& direction, const Vec4& up, const Vec4& ref, Mat34* out) {
  __m128 dv = load(direction);
  __m128 axis0, axis1;
  perpendicular_pair(&axis1, &axis0, dv, cross3(load(up), dv), cross3(dv, load(ref)), false);
  store_axes(out, axis0, axis1, dv);
}

void mat34_from_direction_up(const Vec4& direction, const Vec4& up, Mat34* out) {
  mat34_from_direction_two(direction, up, Vec4{1, 0, 0, 0}, out);
}

void mat34_from_direction(const Vec4& direction, Mat34* out) { mat34_from_direction_up(direction, Vec4{0, 1, 0, 0}, out); }

void mat34_from_direction_alt(const Vec4& direction, const Vec4& up, Mat34* out) {
  __m128 dv = load(direction);
  __m128 axis0, axis1;
  // The flipped pair gives axis0 = axis1 x dv, so here axis1 comes straight from the up vector and
  // axis0 completes the frame.
  perpendicular_pair(&axis0, &axis1, dv, cross3(dv, load(up)), cross3(_mm_setr_ps(0, 1, 0, 0), dv), true);
  store_axes(out, axis0, axis1, dv);
}

void mat34_from_direction_y(const Vec4& direction, const Vec4& vec, const Vec4& ref, Mat34* out) {
  __m128 dv = load(direction);
  __m128 axis0, axis2;
  perpendicular_pair(&axis2, &axis0, dv, cross3(dv, load(vec)), cross3(load(ref), dv), true);
  store_axes(out, axis0, dv, axis2);
}

void mat34_basis_from_vectors(const Vec4& direction, const Vec4& basis, const Vec4& ref, Mat34* out) {
  __m128 dv = load(direction);
  __m128 axis1, axis2;
  perpendicular_pair(&axis2, &axis1, dv, cross3(load(basis), dv), cross3(dv, load(ref)), false);
  store_axes(out, dv, axis1, axis2);
}

// For direction (0, 0, 1), parallel to the first reference, the fallback yields axis1 = (0, 1, 0)
// and axis2 = (-1, 0, 0).
void mat34_basis_from_direction(const Vec4& direction, Mat34* out) {
  mat34_basis_from_vectors(direction, Vec4{0, 0, 1, 0}, Vec4{0, 1, 0, 0}, out);
}

void mat34_basis_from_direction_flip(const Vec4& direction, Mat34* out) {
  const Vec4 d{direction.x, direction.y, direction.z, 0.0f};
  Vec4 a0, a1;
  // The candidates are d x (0, 0, 1) and (1, 0, 0) x d written out. For d = (0, 0, 1) the first is
  // zero, and the second gives a0 = (0, -1, 0) and a1 = (1, 0, 0).
  vec3_perpendicular_pair_flip(&a0, &a1, d, Vec4{d.y, -d.x, 0.0f, 0.0f}, Vec4{0.0f, -d.z, d.y, 0.0f});
  *out = Mat34{{{a0.x, a1.x, d.x, 0.0f}, {a0.y, a1.y, d.y, 0.0f}, {a0.z, a1.z, d.z, 0.0f}}};
}

Vec4 vec3_rotate_z(const Vec4& vec, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return Vec4{vec.x * c - vec.y * s, vec.x * s + vec.y * c, vec.z, vec.w};
}

void mat34_rotate_rows_z(Mat34* out, const Mat34& matrix, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  // Copies, not references, so writing row 0 does not disturb row 1 when out is the input matrix.
  const Vec4 r0 = matrix.r[0], r1 = matrix.r[1];
  out->r[0] = Vec4{r0.x * c - r1.x * s, r0.y * c - r1.y * s, r0.z * c - r1.z * s, r0.w * c - r1.w * s};
  out->r[1] = Vec4{r0.x * s + r1.x * c, r0.y * s + r1.y * c, r0.z * s + r1.z * c, r0.w * s + r1.w * c};
  out->r[2] = matrix.r[2];
}

Vec4 math_angles_from_direction(float e1, float e2, float e3, float e4, float e5, float e6, float e7) {
  // For a rotation, h is the absolute cosine of beta. Being non-negative, it keeps beta between
  // minus and plus a quarter turn.
  const float h = std::sqrt(e3 * e3 + e4 * e4);
  // Near h = 0 the entries e2, e3, e4 and e6 all vanish and no longer determine their angles; only
  // a combination of alpha and gamma remains. With alpha 50, beta 90 and gamma 20 degrees the
  // fallback returns 30, 90 and 0, which describes the same rotation.
  if (h > 0.0009765625f) return vec4_atan2(Vec4{e6, -e5, e4, -e5}, Vec4{e2, h, e3, h});
  // Near vertical: the third angle is 0 and the first absorbs the roll.
  return vec4_atan2(Vec4{-e7, -e5, 0.0f, -e5}, Vec4{e1, h, 1.0f, h});
}

Vec4 mat34_to_euler_angles(const Mat34& matrix) {
  return math_angles_from_direction(matrix.r[1].y, matrix.r[2].z, matrix.r[0].x, matrix.r[1].x, matrix.r[2].x, matrix.r[2].y, matrix.r[1].z);
}

void vec3_rotate_about_axis(Vec4* out, const Vec4& vec, const Vec4& axis, float angle) {
  Vec4 s, c;
  sincos_splat(angle, &s, &c);
  __m128 vv = load(vec);
  __m128 k = load(axis);
  // The part of the vector along the unit axis stays fixed; only the remainder turns. Turning (1,
  // 0, 2) a quarter turn about z keeps (0, 0, 2) and moves (1, 0, 0) to (0, 1, 0), giving (0, 1,
  // 2).
  __m128 along = mul(dot3(vv, k), k);
  __m128 r = add(add(mul(cross3(k, vv), load(s)), mul(sub(vv, along), load(c))), along);
  store(out, r);
}

void mat34_from_axes(const Vec4& scale, const Vec4& colour, Mat34* out) {
  // The suffixes x, y and z name lanes, not axes: sx and cx turn about z, sy and cy about x, sz
  // and cz about y.
  const float sx = scale.x, cx = colour.x, sy = scale.y, cy = colour.y, sz = scale.z, cz = colour.z;
  *out = Mat34{{{sz * sx * sy + cz * cx, sz * cx * sy - cz * sx, sz * cy, 0},
                {sx * cy, cx * cy, -sy, 0},
                {cz * sx * sy - sz * cx, cz * cx * sy + sz * sx, cz * cy, 0}}};
}
