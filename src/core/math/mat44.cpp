/*
 * Multiplies 4x4 matrices with 3x4 matrices and vectors, and inverts them. Matrix products build
 * each result row as a sum of the right factor's rows, weighted by the lanes of the left row;
 * vector products take one dot product per row. Results are complete in registers or locals before
 * the inputs they depend on can be overwritten, so an output may be an input.
 */
#include "core/math/mat44.h"

#include "core/math/vec4_simd.h"

using namespace simd;

namespace {

// Lanes 0-3 of first weigh b0 to b3. When first is a row of a 3x4 matrix, its translation lane is
// what brings in b3.
__m128 combine4(__m128 first, __m128 b0, __m128 b1, __m128 b2, __m128 b3) {
  return add(combine3(first, b0, b1, b2), mul(lane<3>(first), b3));
}

// Lane i = dot(row i, v), summed x + y + z + w in that order.
__m128 mul_vec(const Mat44& matrix, __m128 vec) {
  __m128 r0 = mul(load(matrix.r[0]), vec);
  __m128 r1 = mul(load(matrix.r[1]), vec);
  __m128 r2 = mul(load(matrix.r[2]), vec);
  __m128 r3 = mul(load(matrix.r[3]), vec);
  // Afterwards r0 holds the four x products, r1 the y products and so on, so three additions
  // finish all four dot products at once.
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  return add(add(add(r0, r1), r2), r3);
}

}  // namespace

void mat44_mul_mat34(const Mat44& matrix, const Mat34& first, Mat44* out) {
  __m128 a0 = load(first.r[0]);
  __m128 a1 = load(first.r[1]);
  __m128 a2 = load(first.r[2]);
  const __m128 unit_w = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
  __m128 rows[4];
  for (int i = 0; i < 4; ++i) {
    __m128 mi = load(matrix.r[i]);
    // unit_w stands for the missing fourth row of the 3x4 matrix, so lane 3 of mi reaches only
    // lane 3 of the result.
    rows[i] = add(combine3(mi, a0, a1, a2), mul(lane<3>(mi), unit_w));
  }
  for (int i = 0; i < 4; ++i) store(&out->r[i], rows[i]);
}

// The parameter named mat34 is the 4x4 factor. Its row 3 passes through because the implied row 3
// of the left matrix is (0, 0, 0, 1).
void mat34_mul_mat44(const Mat34& matrix, const Mat44& mat34, Mat44* out) {
  __m128 m0 = load(mat34.r[0]);
  __m128 m1 = load(mat34.r[1]);
  __m128 m2 = load(mat34.r[2]);
  __m128 m3 = load(mat34.r[3]);
  __m128 r0 = combine4(load(matrix.r[0]), m0, m1, m2, m3);
  __m128 r1 = combine4(load(matrix.r[1]), m0, m1, m2, m3);
  __m128 r2 = combine4(load(matrix.r[2]), m0, m1, m2, m3);
  store(&out->r[0], r0);
  store(&out->r[1], r1);
  store(&out->r[2], r2);
  store(&out->r[3], m3);
}

void mat44_premul_rot(const Mat34& matrix, const Mat44& mat44, Mat44* out) {
  __m128 m0 = load(mat44.r[0]);
  __m128 m1 = load(mat44.r[1]);
  __m128 m2 = load(mat44.r[2]);
  __m128 m3 = load(mat44.r[3]);
  // combine3 in place of combine4 leaves out lane 3 of the left rows, so the translation never
  // mixes in m3.
  __m128 r0 = combine3(load(matrix.r[0]), m0, m1, m2);
  __m128 r1 = combine3(load(matrix.r[1]), m0, m1, m2);
  __m128 r2 = combine3(load(matrix.r[2]), m0, m1, m2);
  store(&out->r[0], r0);
  store(&out->r[1], r1);
  store(&out->r[2], r2);
  store(&out->r[3], m3);
}

Vec4 mat44_mul_vec4(const Mat44& matrix, const Vec4& vec4) { return vec(mul_vec(matrix, load(vec4))); }

Vec4 mat44_transform_point(const Mat44& matrix, const Vec4& point) {
  const __m128 w_mask = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
  // Lane 3 is forced to 1, so callers may keep other data there.
  return vec(mul_vec(matrix, select(w_mask, splat(1.0f), load(point))));
}

Vec4 mat44_transform_point_at(const Mat44* matrix, const Vec4& point) { return mat44_transform_point(*matrix, point); }

void mat44_project_point(const Mat44& matrix, const Vec4& project, Vec4* out) {
  __m128 q = load(mat44_transform_point(matrix, project));
  // Dividing by the splatted lane 3 turns q = (2, 4, 6, 2) into (1, 2, 3, 1).
  store(out, div(q, lane<3>(q)));
}

bool mat44_pair_below_limit(const Mat44& first, const Mat44& second, float x_value, float y_value, float z_value, const Vec4& limit) {
  __m128 p = _mm_setr_ps(x_value, y_value, z_value, 0.0f);
  // Here the point weighs the rows, the opposite convention to mul_vec, so these matrices hold
  // their translation in row 3.
  __m128 a = add(combine3(p, load(first.r[0]), load(first.r[1]), load(first.r[2])), load(first.r[3]));
  __m128 b = add(combine3(p, load(second.r[0]), load(second.r[1]), load(second.r[2])), load(second.r[3]));
  __m128 axy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 1, 0));
  // With b = (1, 2, 3, 4) and a starting (5, 0), the maximum is (5, 2, 5, 4). The compare is
  // strict: a lane equal to its limit fails.
  return all(_mm_cmplt_ps(_mm_max_ps(b, axy), load(limit)));
}

Vec4 mat44_inverse(const Mat44& matrix, Mat44* out) {
  const float a00 = matrix.r[0].x, a01 = matrix.r[0].y, a02 = matrix.r[0].z, a03 = matrix.r[0].w;
  const float a10 = matrix.r[1].x, a11 = matrix.r[1].y, a12 = matrix.r[1].z, a13 = matrix.r[1].w;
  const float a20 = matrix.r[2].x, a21 = matrix.r[2].y, a22 = matrix.r[2].z, a23 = matrix.r[2].w;
  const float a30 = matrix.r[3].x, a31 = matrix.r[3].y, a32 = matrix.r[3].z, a33 = matrix.r[3].w;
  // 2x2 minors of the upper (s) and lower (c) row pairs.
  const float s0 = a00 * a11 - a10 * a01;
  const float s1 = a00 * a12 - a10 * a02;
  const float s2 = a00 * a13 - a10 * a03;
  const float s3 = a01 * a12 - a11 * a02;
  const float s4 = a01 * a13 - a11 * a03;
  const float s5 = a02 * a13 - a12 * a03;
  const float c5 = a22 * a33 - a32 * a23;
  const float c4 = a21 * a33 - a31 * a23;
  const float c3 = a21 * a32 - a31 * a22;
  const float c2 = a20 * a33 - a30 * a23;
  const float c1 = a20 * a32 - a30 * a22;
  const float c0 = a20 * a31 - a30 * a21;
  // Each minor of rows 0-1 is paired with the minor of rows 2-3 over the other two columns. The
  // same twelve minors also serve all sixteen cofactors below. For 2 times the identity, s0 = c5 =
  // 4 and det = 16, so the first entry is 2 * 4 / 16 = 0.5.
  const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  const float k = rcp(det);
  const Mat44 inv = {{
      {(a11 * c5 - a12 * c4 + a13 * c3) * k, (-a01 * c5 + a02 * c4 - a03 * c3) * k,
       (a31 * s5 - a32 * s4 + a33 * s3) * k, (-a21 * s5 + a22 * s4 - a23 * s3) * k},
      {(-a10 * c5 + a12 * c2 - a13 * c1) * k, (a00 * c5 - a02 * c2 + a03 * c1) * k,
       (-a30 * s5 + a32 * s2 - a33 * s1) * k, (a20 * s5 - a22 * s2 + a23 * s1) * k},
      {(a10 * c4 - a11 * c2 + a13 * c0) * k, (-a00 * c4 + a01 * c2 - a03 * c0) * k,
       (a30 * s4 - a31 * s2 + a33 * s0) * k, (-a20 * s4 + a21 * s2 - a23 * s0) * k},
      {(-a10 * c3 + a11 * c1 - a12 * c0) * k, (a00 * c3 - a01 * c1 + a02 * c0) * k,
       (-a30 * s3 + a31 * s1 - a32 * s0) * k, (a20 * s3 - a21 * s1 + a22 * s0) * k},
  }};
  *out = inv;
  return Vec4{det, det, det, det};
}
