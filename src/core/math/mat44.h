// 4x4 matrices for the renderer, and their products with 3x4 matrices.
// M v has lane i = dot(row i, v).
#pragma once
#include "core/math/mat34.h"
#include "core/math/vec4.h"

struct alignas(16) Mat44 {
  Vec4 r[4];
};

// out = m * a (a with the extra row (0, 0, 0, 1)).
void mat44_mul_mat34(const Mat44& matrix, const Mat34& first, Mat44* out);
// out = a * m: rows 0-2 = a * m, row 3 = m's row 3.
void mat34_mul_mat44(const Mat34& matrix, const Mat44& mat34, Mat44* out);
// Rows 0-2 of out = R_a * rows 0-2 of m; row 3 = m's row 3.
void mat44_premul_rot(const Mat34& matrix, const Mat44& mat44, Mat44* out);

Vec4 mat44_mul_vec4(const Mat44& matrix, const Vec4& vec4);
// m * (p.x, p.y, p.z, 1).
Vec4 mat44_transform_point(const Mat44& matrix, const Vec4& point);
Vec4 mat44_transform_point_at(const Mat44* matrix, const Vec4& point);
// q / q.w with q = m * (p, 1); out.w = 1.
void mat44_project_point(const Mat44& matrix, const Vec4& project, Vec4* out);
// With the point as a row vector, a = x A.r0 + y A.r1 + z A.r2 + A.r3 and b
// the same through B: true when every lane of max(b, (a.x, a.y, a.x, a.y)) is
// below the same lane of limit.
bool mat44_pair_below_limit(const Mat44& first, const Mat44& second, float x_value, float y_value, float z_value, const Vec4& limit);

// Adjugate times the refined reciprocal of the determinant; returns the
// determinant in all four lanes. A singular m gives infinities or NaN.
Vec4 mat44_inverse(const Mat44& matrix, Mat44* out);
