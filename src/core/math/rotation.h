// Rotation builders, bases from directions and Euler angles for Mat34.
//
// Elementary rotations are right-handed: Rx has rows (1, 0, 0), (0, c, -s),
// (0, s, c); Ry (c, 0, s), (0, 1, 0), (-s, 0, c); Rz (c, -s, 0), (s, c, 0),
// (0, 0, 1). Sines and cosines come as Vec4s: single-axis builders read lane
// 0, operations on an existing matrix use lane i for row i (a splat turns all
// rows alike). Builders whose translation has no meaning write 0 there.
#pragma once
#include "core/math/mat34.h"
#include "core/math/vec4.h"

void mat34_from_rot_x_sc(Mat34* out, const Vec4& scale, const Vec4& colour);
// Ry, translation 0.
void mat34_from_rot_y_sc(Mat34* out, const Vec4& scale, const Vec4& colour);
// Ry(angle), translation 0.
void mat34_rotation_y(Mat34* out, float angle);
// Rx with translation t.
void mat34_rotation_x_translate(Mat34* out, const Vec4& scale, const Vec4& colour, const Vec4& translate);
// Rz with translation t.
void mat34_from_rot_z_translation(Mat34* out, const Vec4& scale, const Vec4& colour, const Vec4& translation);
// Rz(angle) with translation (-sin, cos, 0): the point of the unit circle a
// quarter turn ahead of the angle.
void mat34_rotation_z_orbit(Mat34* out, float angle);
// Rz(gamma) Ry(beta); lane 0 holds beta, lane 1 gamma. Translation 0.
void mat34_from_rot_yz_sc(Mat34* out, const Vec4& scale, const Vec4& colour);
// Ry(yaw) Rx(pitch); lane 0 pitch, lane 1 yaw.
void mat34_from_yaw_pitch_sc(Mat34* out, const Vec4& scale, const Vec4& colour);
void mat34_from_yaw_pitch(Mat34* out, const Vec4& angles);
// Rz(gamma) Ry(beta) Rx(alpha); lanes 0, 1, 2 = alpha, beta, gamma.
void mat34_from_euler_zyx_sc(Mat34* out, const Vec4& scale, const Vec4& colour);
// Rotation about the unit axis: c I + (1 - c) a a^T + s [a]x.
void mat34_from_axis_sc(Mat34* out, const Vec4& axis, const Vec4& scale, const Vec4& colour);
void mat34_from_axis_angle(Mat34* out, const Vec4& axis, float angle);

// m * Rx: axis 1 <- c axis1 + s axis2, axis 2 <- c axis2 - s axis1; axis 0
// and the translation kept.
void mat34_rotate_x_sc(Mat34* out, const Mat34& matrix, const Vec4& scale, const Vec4& colour);
// The same, for rotation-only matrices.
void mat34_rotate_x_sc_rot(Mat34* out, const Mat34& matrix, const Vec4& scale, const Vec4& colour);
void mat34_rotate_x_angle(Mat34* out, const Mat34& matrix, float angle);
// m * Ry: axis 0 <- c axis0 - s axis2, axis 2 <- s axis0 + c axis2.
void mat34_rotate_y_by_sincos(Mat34* out, const Mat34& matrix, const Vec4& sincos, const Vec4& colour);
// m * Rz: axis 0 <- c axis0 + s axis1, axis 1 <- c axis1 - s axis0.
void mat34_rotate_z_by_sincos(Mat34* out, const Mat34& matrix, const Vec4& sincos, const Vec4& colour);
// Ry * m, lane-wise: row 0 <- c row0 + s row2, row 2 <- c row2 - s row0; row
// 1 kept. Lane j of s and c turns column j (splat them for one angle).
void mat34_rotate_rows_y_sc(Mat34* out, const Mat34& matrix, const Vec4& scale, const Vec4& colour);
// Rx(angle) * m: rows 1 and 2 turned, translation lanes included.
void mat34_premul_rot_x_angle(Mat34* out, float angle, const Mat34& matrix);

// Perpendicular pair: when |b|^2 > 2^-20, n = normalised b, out2 = n and
// out1 = d x n (the flip variant n x d); otherwise n = normalised c,
// out1 = n and out2 = n x d (the flip variant d x n).
void vec3_perpendicular_pair(Vec4* out1, Vec4* out2, const Vec4& direction, const Vec4& vec, const Vec4& colour);
void vec3_perpendicular_pair_flip(Vec4* out1, Vec4* out2, const Vec4& direction, const Vec4& vec, const Vec4& colour);

// Right-handed bases around a unit direction d. Each has a fallback for a
// direction parallel to its up vector (cross product of squared length at
// most 2^-20).
//
// axis0 = n(up x d), axis1 = d x axis0, axis2 = d; fallback axis1 = n(d x ref).
void mat34_from_direction_two(const Vec4& direction, const Vec4& up, const Vec4& ref, Mat34* out);
// ref = (1, 0, 0).
void mat34_from_direction_up(const Vec4& direction, const Vec4& up, Mat34* out);
// up = (0, 1, 0), ref = (1, 0, 0).
void mat34_from_direction(const Vec4& direction, Mat34* out);
// axis1 = n(d x up), axis0 = axis1 x d, axis2 = d; fallback axis0 = n((0, 1, 0) x d).
void mat34_from_direction_alt(const Vec4& direction, const Vec4& up, Mat34* out);
// axis0 = n(d x b), axis1 = d, axis2 = axis0 x d; fallback axis2 = n(ref x d).
void mat34_from_direction_y(const Vec4& direction, const Vec4& vec, const Vec4& ref, Mat34* out);
// axis0 = d, axis1 = n(b x d), axis2 = d x axis1; fallback axis2 = n(d x ref).
void mat34_basis_from_vectors(const Vec4& direction, const Vec4& basis, const Vec4& ref, Mat34* out);
// b = (0, 0, 1), ref = (0, 1, 0).
void mat34_basis_from_direction(const Vec4& direction, Mat34* out);
// axis2 = d; axes 0 and 1 from vec3_perpendicular_pair_flip with the
// candidates (d.y, -d.x, 0) and (0, -d.z, d.y). Translation 0.
void mat34_basis_from_direction_flip(const Vec4& direction, Mat34* out);

// (x cos - y sin, x sin + y cos, z): v turned about z.
Vec4 vec3_rotate_z(const Vec4& vec, float angle);
// Rz * m: rows (r0 cos - r1 sin, r0 sin + r1 cos, r2), translation lanes
// included.
void mat34_rotate_rows_z(Mat34* out, const Mat34& matrix, float angle);

// (alpha, beta, gamma, beta) with R = Rz(gamma) Ry(beta) Rx(alpha).
Vec4 mat34_to_euler_angles(const Mat34& matrix);
// The core of the extraction from seven matrix entries: with
// h = sqrt(e3^2 + e4^2), (atan2(e6, e2), atan2(-e5, h), atan2(e4, e3)) when
// h > 2^-10, else (atan2(-e7, e1), atan2(-e5, h), 0); lane 3 repeats lane 1.
Vec4 math_angles_from_direction(float e1, float e2, float e3, float e4, float e5, float e6, float e7);

// v turned about the unit axis by the angle (Rodrigues).
void vec3_rotate_about_axis(Vec4* out, const Vec4& vec, const Vec4& axis, float angle);

// Ry(lane 2) Rx(lane 1) Rz(lane 0) from the lanes' sines and cosines: roll
// about z, then pitch about x, then yaw about y. Translation 0.
void mat34_from_axes(const Vec4& scale, const Vec4& colour, Mat34* out);
