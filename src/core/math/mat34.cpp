/*
 * Multiplies, inverts and applies 3x4 affine matrices, four lanes at a time. Most functions load
 * whole rows into registers, work there and store last, which is what lets the output be one of
 * the inputs. Transposing the rows turns them into axes and a translation for the point
 * transforms; the inverses transpose the other way, from computed columns back to rows. The
 * hierarchy functions build on mat34_mul and rely on each parent coming before its children. The
 * camera frame is the one piece of mutable shared state.
 */
#include "core/math/mat34.h"

#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "core/math/vec4_simd.h"

using namespace simd;

alignas(16) Mat34 g_camera_frame = {};

namespace {

struct Rows {
  __m128 r0, r1, r2;
};

Rows load_rows(const Mat34& matrix) { return {load(matrix.r[0]), load(matrix.r[1]), load(matrix.r[2])}; }

void store_rows(Mat34* out, __m128 r0, __m128 r1, __m128 r2) {
  store(&out->r[0], r0);
  store(&out->r[1], r1);
  store(&out->r[2], r2);
}

// The implied fourth row of a 3x4 matrix. Scaled by a row's lane 3, it adds that translation to
// lane 3 alone.
const __m128 kUnitW = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);

// The columns of m: the three axes and the translation (lane 3 of the axes
// 0, of the translation 1).
struct Columns {
  __m128 a0, a1, a2, t;
};

Columns columns(const Rows& rows) {
  // The transpose macro overwrites its arguments, so it works on this copy of the rows. kUnitW as
  // the fourth row gives the axes 0 and the translation 1 in lane 3.
  Columns c{rows.r0, rows.r1, rows.r2, kUnitW};
  _MM_TRANSPOSE4_PS(c.a0, c.a1, c.a2, c.t);
  return c;
}

// Writes rows whose lanes 0-2 are the columns c0, c1, c2 and whose lane 3
// is the matching lane of t.
void store_transposed(Mat34* out, __m128 c0, __m128 c1, __m128 c2, __m128 transposed) {
  // Row 0 becomes (c0.x, c1.x, c2.x, transposed.x). Whatever the columns held in lane 3 gathers in
  // the fourth row, which is not stored, so callers may pass columns with leftovers there.
  _MM_TRANSPOSE4_PS(c0, c1, c2, transposed);
  store_rows(out, c0, c1, c2);
}

// Lane 3 of the point is not read; it counts as 1, because the translation is added unscaled.
__m128 transform_point(const Rows& rows, __m128 point) {
  Columns c = columns(rows);
  return add(add(add(mul(lane<0>(point), c.a0), mul(lane<1>(point), c.a1)), mul(lane<2>(point), c.a2)), c.t);
}

// Squared lengths of the three axes in lanes 0-2 (lane 3: of the translation).
__m128 axis_lengths2(const Rows& rows) {
  return add(add(mul(rows.r0, rows.r0), mul(rows.r1, rows.r1)), mul(rows.r2, rows.r2));
}

// Cofactor columns and refined reciprocal determinant of the linear part.
struct Cofactors {
  __m128 c0, c1, c2, rdet;
};

// The cross products of the rows are the columns of the adjugate, so the inverse is c0, c1, c2
// side by side times rdet. The determinant is row 0 dotted with its own cofactors.
Cofactors cofactors(const Rows& rows) {
  Cofactors c;
  c.c0 = cross3(rows.r1, rows.r2);
  c.c1 = cross3(rows.r2, rows.r0);
  c.c2 = cross3(rows.r0, rows.r1);
  c.rdet = rcp(dot3(rows.r0, c.c0));
  return c;
}

// Parent numbers are one-based and 0 marks a root. For node 3, parent 3 names node 2 and passes;
// parent 4 names node 3 itself and fails.
bool parent_precedes(uint16_t parent, int node) { return parent != 0 && parent - 1 < node; }

}  // namespace

void mat34_mul(const Mat34& first, const Mat34& second, Mat34* out) {
  Rows x = load_rows(first);
  Rows y = load_rows(second);
  // combine3 weighs the rows of the second matrix by lanes 0-2 of this row, which carries the
  // second translation along in lane 3; the first translation is then added. With identity axes
  // and x translations 5 and 2, lane 3 of row 0 is 1 * 2 + 5 = 7.
  __m128 r0 = add(combine3(x.r0, y.r0, y.r1, y.r2), mul(lane<3>(x.r0), kUnitW));
  __m128 r1 = add(combine3(x.r1, y.r0, y.r1, y.r2), mul(lane<3>(x.r1), kUnitW));
  __m128 r2 = add(combine3(x.r2, y.r0, y.r1, y.r2), mul(lane<3>(x.r2), kUnitW));
  store_rows(out, r0, r1, r2);
}

void mat34_premul_rot(const Mat34& first, const Mat34& second, Mat34* out) {
  Rows x = load_rows(first);
  Rows y = load_rows(second);
  store_rows(out, combine3(x.r0, y.r0, y.r1, y.r2), combine3(x.r1, y.r0, y.r1, y.r2), combine3(x.r2, y.r0, y.r1, y.r2));
}

void mat34_postmul_rot(const Mat34& first, const Mat34& second, Mat34* out) {
  Rows x = load_rows(first);
  Rows y = load_rows(second);
  // Lane 3 of the mask is all ones, so select keeps the translation of y there. The product's own
  // lane 3 would hold the translation of x turned by y.
  const __m128 w_mask = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
  __m128 r0 = select(w_mask, y.r0, combine3(y.r0, x.r0, x.r1, x.r2));
  __m128 r1 = select(w_mask, y.r1, combine3(y.r1, x.r0, x.r1, x.r2));
  __m128 r2 = select(w_mask, y.r2, combine3(y.r2, x.r0, x.r1, x.r2));
  store_rows(out, r0, r1, r2);
}

void mat34_mul_camera(const Mat34& src, Mat34* out) { mat34_mul(g_camera_frame, src, out); }

Vec4 mat34_transform_point(const Mat34& matrix, const Vec4& point) { return vec(transform_point(load_rows(matrix), load(point))); }

Float2 mat34_transform_point_xy(const Mat34& matrix, const Vec4& point) {
  Vec4 q = mat34_transform_point(matrix, point);
  return {q.x, q.y};
}

Vec4 mat34_rotate_vector(const Mat34& matrix, const Vec4& vector) {
  Columns c = columns(load_rows(matrix));
  __m128 p = load(vector);
  // Leaving out c.t is what makes this a direction transform: the translation has no effect.
  return vec(add(add(mul(lane<0>(p), c.a0), mul(lane<1>(p), c.a1)), mul(lane<2>(p), c.a2)));
}

void mat34_transform_points8(Vec4 out[8], const Vec4& origin, const Vec4& axis0, const Vec4& axis1,
                             const Vec4& axis2, const Vec4 points[8]) {
  __m128 o = load(origin);
  __m128 a0 = load(axis0);
  __m128 a1 = load(axis1);
  __m128 a2 = load(axis2);
  // Each point is loaded before its result is stored, and the frame is already in registers, so
  // out may be the same array as points. The origin is added first here but last in
  // transform_point, so the two can differ in the last bits.
  for (int k = 0; k < 8; ++k) {
    __m128 p = load(points[k]);
    store(&out[k], add(add(add(o, mul(lane<0>(p), a0)), mul(lane<1>(p), a1)), mul(lane<2>(p), a2)));
  }
}

Vec4 mat34_inverse_transform_point(const Mat34& matrix, const Vec4& point) {
  Rows r = load_rows(matrix);
  Cofactors c = cofactors(r);
  __m128 d = sub(load(point), columns(r).t);
  // Weighing the cofactor columns by d multiplies d by the adjugate; the reciprocal determinant
  // then completes the inverse.
  return vec(mul(combine3(d, c.c0, c.c1, c.c2), c.rdet));
}

Vec4 mat34_point_to_local_rigid(const Mat34& matrix, const Vec4& point) {
  Rows r = load_rows(matrix);
  __m128 d = sub(load(point), columns(r).t);
  // A sum of the rows weighted by d equals the dot product of d with each axis, so the transposed
  // product needs no transpose.
  return vec(combine3(d, r.r0, r.r1, r.r2));
}

Vec4 mat34_point_to_local(const Mat34& matrix, const Vec4& point) {
  Rows r = load_rows(matrix);
  __m128 d = sub(load(point), columns(r).t);
  // One division by the squared length both normalizes the axis and undoes its scale. With axis 0
  // = (2, 0, 0) and d = (6, 0, 0), lane 0 is 12 / 4 = 3.
  return vec(mul(combine3(d, r.r0, r.r1, r.r2), rcp(axis_lengths2(r))));
}

Vec4 mat34_point_to_local_scaled(const Mat34& matrix, const Vec4& point) {
  Rows r = load_rows(matrix);
  __m128 d = sub(load(point), columns(r).t);
  return vec(mul(combine3(d, r.r0, r.r1, r.r2), rcp(lane<2>(axis_lengths2(r)))));
}

void mat34_inverse_rigid(Mat34* out, const Mat34& matrix) {
  Rows r = load_rows(matrix);
  __m128 t = columns(r).t;
  __m128 u = neg(combine3(t, r.r0, r.r1, r.r2));
  // Passing the rows as columns transposes the rotation, and lane j of u lands in lane 3 of row j.
  store_transposed(out, r.r0, r.r1, r.r2, u);
}

void mat34_inverse_orthogonal(Mat34* out, const Mat34& matrix) {
  Rows r = load_rows(matrix);
  __m128 t = columns(r).t;
  // For a rotation scaled by s, each row has squared length s * s, and the transpose divided by it
  // is the inverse. With s = 2 an entry 2 becomes 2 / 4 = 0.5.
  __m128 rk = rcp(dot3(r.r0, r.r0));
  __m128 u = neg(mul(combine3(t, r.r0, r.r1, r.r2), rk));
  store_transposed(out, mul(r.r0, rk), mul(r.r1, rk), mul(r.r2, rk), u);
}

void mat34_inverse_linear(Mat34* out, const Mat34& matrix) {
  Cofactors c = cofactors(load_rows(matrix));
  store_transposed(out, mul(c.c0, c.rdet), mul(c.c1, c.rdet), mul(c.c2, c.rdet), _mm_setzero_ps());
}

void mat34_inverse(Mat34* out, const Mat34& matrix) {
  Rows r = load_rows(matrix);
  Cofactors c = cofactors(r);
  __m128 t = columns(r).t;
  __m128 u = neg(mul(combine3(t, c.c0, c.c1, c.c2), c.rdet));
  store_transposed(out, mul(c.c0, c.rdet), mul(c.c1, c.rdet), mul(c.c2, c.rdet), u);
}

bool mat34_is_identity(const Mat34& matrix) {
  Rows r = load_rows(matrix);
  // The limit is absolute and covers the translation lane too. A NaN entry fails its compare, so
  // such a matrix is not taken for the identity.
  const __m128 tolerance = splat(0.0009765625f);
  __m128 ok = _mm_cmple_ps(abs(sub(r.r0, _mm_setr_ps(1, 0, 0, 0))), tolerance);
  ok = _mm_and_ps(ok, _mm_cmple_ps(abs(sub(r.r1, _mm_setr_ps(0, 1, 0, 0))), tolerance));
  ok = _mm_and_ps(ok, _mm_cmple_ps(abs(sub(r.r2, _mm_setr_ps(0, 0, 1, 0))), tolerance));
  return all(ok);
}

float mat34_max_scale(const Mat34& matrix) {
  Columns c = columns(load_rows(matrix));
  float g = first(dot3(c.a0, c.a1));
  float h = first(dot3(c.a0, c.a2));
  if (std::fmax(math_abs(g), math_abs(h)) <= 0.0009765625f) {
    // Compares squared lengths in the lowest lane, so a single square root is enough: axes of
    // length 1, 2 and 3 give 9, then 3.
    __m128 l = _mm_max_ss(_mm_max_ss(dot3(c.a0, c.a0), dot3(c.a1, c.a1)), dot3(c.a2, c.a2));
    return std::sqrt(first(l));
  }
  // The signs turn axes 1 and 2 to the side of axis 0, so that their dot products with it add to
  // the length of the sum instead of cancelling.
  __m128 s = add(add(c.a0, mul(splat(math_sign(g)), c.a1)), mul(splat(math_sign(h)), c.a2));
  return std::sqrt(first(dot3(s, s)));
}

Vec4 mat34_x_scale_times(const Mat34& matrix, const Vec4& value) {
  float len = std::sqrt(first(axis_lengths2(load_rows(matrix))));
  return vec(mul(splat(len), load(value)));
}

Vec4 mat34_transform_sphere_x(const Mat34& matrix, const Vec4& sphere) {
  Rows r = load_rows(matrix);
  Vec4 out = vec(transform_point(r, load(sphere)));
  // The transform ignored the radius in lane 3 of the sphere, so it is put back here, scaled.
  out.w = sphere.w * std::sqrt(first(axis_lengths2(r)));
  return out;
}

Vec4 mat34_transform_sphere(const Mat34& matrix, const Vec4& sphere) {
  Vec4 out = mat34_transform_point(matrix, sphere);
  out.w = sphere.w * mat34_max_scale(matrix);
  return out;
}

void mat34_normalize_axes_keep_translation(Mat34* out, const Mat34& matrix) {
  Rows r = load_rows(matrix);
  const __m128 w_mask = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
  // A factor of 1 in lane 3 carries the translation through the multiplications unchanged, while
  // an axis of length 2 gets a factor near 0.5.
  __m128 s = select(w_mask, splat(1.0f), rsqrt(axis_lengths2(r)));
  store_rows(out, mul(r.r0, s), mul(r.r1, s), mul(r.r2, s));
}

void mat34_normalize_axes(Mat34* out, const Mat34& matrix) {
  Rows r = load_rows(matrix);
  __m128 s = rsqrt(axis_lengths2(r));
  store_rows(out, mul(r.r0, s), mul(r.r1, s), mul(r.r2, s));
}

void mat34_identity(Mat34* out) {
  store_rows(out, _mm_setr_ps(1, 0, 0, 0), _mm_setr_ps(0, 1, 0, 0), _mm_setr_ps(0, 0, 1, 0));
}

void mat34_from_translation(Mat34* out, const Vec4& translation) {
  *out = Mat34{{{1, 0, 0, translation.x}, {0, 1, 0, translation.y}, {0, 0, 1, translation.z}}};
}

void mat34_from_uniform_scale_translation(Mat34* out, const Vec4& scale, const Vec4& translation) {
  const float k = scale.x;
  *out = Mat34{{{k, 0, 0, translation.x}, {0, k, 0, translation.y}, {0, 0, k, translation.z}}};
}

void mat34_set_translation(const Mat34& src, Mat34* out, const Vec4& translation) {
  // Working on a local copy lets out be src and lets the translation be a reference into either
  // matrix.
  Mat34 m = src;
  m.r[0].w = translation.x;
  m.r[1].w = translation.y;
  m.r[2].w = translation.z;
  *out = m;
}

void mat34_offset_translation(Mat34* out, const Mat34& src, const Vec4& vec) {
  Mat34 m = src;
  m.r[0].w += vec.x;
  m.r[1].w += vec.y;
  m.r[2].w += vec.z;
  *out = m;
}

void mat34_translate_along_axes(Mat34* out, const Mat34& src, const Vec4& vec) {
  // Transforming the offset as a point gives the new translation directly. If axis 0 is (0, 1, 0),
  // an offset of (3, 0, 0) moves the matrix by 3 along y.
  Vec4 t = mat34_transform_point(src, vec);
  mat34_set_translation(src, out, t);
}

void mat34_copy(Mat34* out, const Mat34& src) {
  Rows r = load_rows(src);
  store_rows(out, r.r0, r.r1, r.r2);
}

void mat34_copy_from(Mat34* out, const void* src) { std::memcpy(static_cast<void*>(out), src, sizeof(Mat34)); }

void mat34_chain_parents(const Mat34* locals, Mat34* worlds, const uint16_t* parents, int count) {
  // Must run in ascending order, since a child reads its parent's finished world. In place, the
  // slots below i already hold worlds and slot i still holds its local. Parents {0, 1, 2} give w0
  // = l0, w1 = w0 * l1, w2 = w1 * l2.
  for (int i = 0; i < count; ++i) {
    if (parent_precedes(parents[i], i)) {
      mat34_mul(worlds[parents[i] - 1], locals[i], &worlds[i]);
    } else {
      mat34_copy(&worlds[i], locals[i]);
    }
  }
}

namespace {

// Chains nodes first .. first + count - 1; a root gets root * local when a
// root matrix is given.
void chain_from(int first, const Mat34* locals, Mat34* worlds, const uint16_t* parents, int count,
                const Mat34* root) {
  for (int i = 0; i < count; ++i) {
    // The parent's place in the arrays passed; it must be an earlier node of them.
    int parent = static_cast<int>(parents[i]) - first - 1;
    // With first = 10, parent number 12 is place 1 and is valid from i = 2 on. Number 5 gives -6,
    // a parent ahead of the passed range, so the node is handled as a root.
    if (parents[i] != 0 && parent >= 0 && parent < i) {
      mat34_mul(worlds[parent], locals[i], &worlds[i]);
    } else if (root) {
      mat34_mul(*root, locals[i], &worlds[i]);
    } else {
      mat34_copy(&worlds[i], locals[i]);
    }
  }
}

}  // namespace

void mat34_chain_parents_from(int first, const Mat34* locals, Mat34* worlds, const uint16_t* parents, int count) {
  chain_from(first, locals, worlds, parents, count, nullptr);
}

void mat34_chain_parents_rooted(int first, const Mat34* locals, Mat34* worlds, const uint16_t* parents, int count,
                                const Mat34& root) {
  chain_from(first, locals, worlds, parents, count, &root);
}

void mat34_world_of_node(int index, Mat34* out, const uint16_t* parents, const Mat34* locals) {
  // Ancestors are multiplied on from the left, starting at the node: for a chain 0, 1, 2 this is
  // l0 * (l1 * l2). mat34_chain_parents groups it as (l0 * l1) * l2, so the last bits may differ.
  // The local copy keeps locals intact until the walk ends, even if out points into them.
  Mat34 world = locals[index];
  // Each step moves to a strictly earlier node, so the walk ends even on a
  // parent table with cycles.
  for (int node = index; parent_precedes(parents[node], node);) {
    node = parents[node] - 1;
    mat34_mul(locals[node], world, &world);
  }
  *out = world;
}
