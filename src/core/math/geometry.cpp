/*
 * Fits spheres to points and boxes, builds a box matrix, and prepares directions and plane groups,
 * mostly in four-lane SSE registers. The functions share no state, so they can be called in any
 * order. Distances are compared as squares, and a root is taken only where a radius is needed.
 * Sphere results leave through one helper that overwrites lane 3, so whatever the centre
 * arithmetic left in that lane does not matter. The four-point fits share one farthest-distance
 * helper, and the exact fit hands nearly flat input to the centroid fit.
 */
#include "core/math/geometry.h"

#include <bit>
#include <cmath>

#include "core/math/trig.h"
#include "core/math/vec4_simd.h"

using namespace simd;

namespace {

__m128 max_distance2(__m128 pointer, __m128 q0, __m128 q1, __m128 q2, __m128 q3) {
  __m128 d0 = sub(q0, pointer), d1 = sub(q1, pointer), d2 = sub(q2, pointer), d3 = sub(q3, pointer);
  return _mm_max_ps(_mm_max_ps(dot3(d0, d0), dot3(d1, d1)), _mm_max_ps(dot3(d2, d2), dot3(d3, d3)));
}

Vec4 sphere(__m128 centre, float radius) {
  Vec4 s = vec(centre);
  s.w = radius;
  return s;
}

Float3 direction(float sin_polar, float cos_polar, float sin_azimuth, float cos_azimuth) {
  return {sin_polar * cos_azimuth, sin_polar * sin_azimuth, cos_polar};
}

}  // namespace

// Half extents go on the diagonal and the centre in the last column: on an axis running from 2 to
// 6 they are 2 and 4, so -1 maps to 2 and +1 to 6.
void mat34_from_box(Mat34* out, const Vec4& lo, const Vec4& hi) {
  __m128 l = load(lo);
  __m128 h = load(hi);
  Vec4 half = vec(mul(sub(h, l), splat(0.5f)));
  Vec4 centre = vec(mul(add(l, h), splat(0.5f)));
  *out = Mat34{{{half.x, 0, 0, centre.x}, {0, half.y, 0, centre.y}, {0, 0, half.z, centre.z}}};
}

Vec4 mat34_box_corner_radius(const Mat34& matrix, const Vec4& scale) {
  __m128 a0 = load(matrix.r[0]), a1 = load(matrix.r[1]), a2 = load(matrix.r[2]), t = _mm_setr_ps(0, 0, 0, 1);
  // Turns the three rows into columns: a0 to a2 become the box axes and t the box centre.
  _MM_TRANSPOSE4_PS(a0, a1, a2, t);
  // Corners relative to the sphere's centre.
  __m128 base = sub(t, load(scale));
  __m128 far2 = _mm_setzero_ps();
  // Each bit of k picks the sign of one axis, so k = 5 is the corner +a0 - a1 + a2.
  for (int k = 0; k < 8; ++k) {
    __m128 d = add(add(add(base, (k & 1) ? a0 : neg(a0)), (k & 2) ? a1 : neg(a1)), (k & 4) ? a2 : neg(a2));
    far2 = _mm_max_ps(far2, dot3(d, d));
  }
  return sphere(load(scale), std::fmax(scale.w, std::sqrt(first(far2))));
}

Vec4 vec3_bounding_sphere(const void* points, size_t stride, int count) {
  if (count <= 0) return Vec4{0, 0, 0, 0};
  const unsigned char* base = static_cast<const unsigned char*>(points);
  // Loads 16 bytes whatever the stride, so the last point also needs four readable floats.
  auto point = [&](int index) { return _mm_loadu_ps(reinterpret_cast<const float*>(base + stride * static_cast<size_t>(index))); };

  // First pass: the extreme point on each side of each axis, the axes side
  // by side in one register; a strict comparison keeps the first point of
  // a tie (and passes over NaN), as one axis at a time would.
  __m128 lo = splat(1e30f), hi = splat(-1e30f);
  __m128i lo_at = _mm_setzero_si128(), hi_at = _mm_setzero_si128();
  for (int i = 0; i < count; ++i) {
    const __m128 p = point(i);
    const __m128i index = _mm_set1_epi32(i);
    const __m128 below = _mm_cmplt_ps(p, lo), above = _mm_cmpgt_ps(p, hi);
    lo = _mm_or_ps(_mm_and_ps(below, p), _mm_andnot_ps(below, lo));
    hi = _mm_or_ps(_mm_and_ps(above, p), _mm_andnot_ps(above, hi));
    const __m128i b = _mm_castps_si128(below), a = _mm_castps_si128(above);
    lo_at = _mm_or_si128(_mm_and_si128(b, index), _mm_andnot_si128(b, lo_at));
    hi_at = _mm_or_si128(_mm_and_si128(a, index), _mm_andnot_si128(a, hi_at));
  }
  alignas(16) int lo_index[4], hi_index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lo_index), lo_at);
  _mm_store_si128(reinterpret_cast<__m128i*>(hi_index), hi_at);
  float span2[3];
  for (int a = 0; a < 3; ++a) {
    // The full 3D distance between the two extreme points, not just their extent along axis a.
    __m128 d = sub(point(hi_index[a]), point(lo_index[a]));
    span2[a] = first(dot3(d, d));
  }
  int axis = 2;
  // Ties go to the later axis: spans 4, 4, 1 choose axis 1, and three equal spans choose axis 2.
  if (span2[0] > span2[1] && span2[0] > span2[2]) {
    axis = 0;
  } else if (span2[1] > span2[2]) {
    axis = 1;
  }
  __m128 centre = mul(add(point(lo_index[axis]), point(hi_index[axis])), splat(0.5f));
  float radius = std::sqrt(span2[axis]) * 0.5f;

  // Second pass: grow the sphere just enough to take in each outside point.
  for (int i = 0; i < count; ++i) {
    __m128 p = point(i);
    __m128 d = sub(p, centre);
    __m128 dist2 = dot3(d, d);
    // Written as a negation so that a NaN distance skips the point too.
    if (!(first(dist2) > radius * radius)) continue;
    __m128 inv = rsqrt(dist2);
    const float dist = first(mul(dist2, inv));
    // The distance comes from a reciprocal root, so rounding can bring it down to the radius after
    // the squared test passed; growing then would shrink the sphere.
    if (!(dist > radius)) continue;
    const float grown = (radius + dist) * 0.5f;
    // Moves the centre towards p so that the far side of the old sphere stays on the surface. With
    // centre 0, radius 1 and p at 3, grown is 2 and the centre (2 * 0 + 1 * 3) / 3 = 1, covering
    // -1 to 3.
    centre = mul(add(mul(splat(grown), centre), mul(splat(dist - grown), p)), inv);
    radius = grown;
  }
  return sphere(centre, radius);
}

// Writes the centre as p0 + l1 u + l2 v + l3 w. Equal distance to all four points means its dot
// product with each edge is half that edge's squared length, a 3x3 system solved through the
// adjugate. Perpendicular edges of length 2 give det 64 and l1 = 16 * 2 / 64 = 0.5, the middle of
// each edge.
Vec4 vec3_sphere_of_four_points(const Vec4& p0, const Vec4& p1, const Vec4& p2, const Vec4& p3) {
  __m128 o = load(p0);
  __m128 u = sub(load(p1), o), v = sub(load(p2), o), w = sub(load(p3), o);
  const float uu = first(dot3(u, u)), uv = first(dot3(u, v)), uw = first(dot3(u, w));
  const float vv = first(dot3(v, v)), vw = first(dot3(v, w)), ww = first(dot3(w, w));
  // Adjugate of the symmetric Gram matrix.
  const float a00 = vv * ww - vw * vw, a01 = uw * vw - uv * ww, a02 = uv * vw - uw * vv;
  const float a11 = uu * ww - uw * uw, a12 = uv * uw - uu * vw, a22 = uu * vv - uv * uv;
  const float det = uu * a00 + uv * a01 + uw * a02;
  // The determinant is the square of the edges' triple product, so this absolute limit catches
  // small tetrahedra as well as flat ones.
  if (std::fabs(det) < 0.0009765625f) return vec3_sphere_centroid4(p0, p1, p2, p3);
  const float k = rcp(det);
  const float hu = uu * 0.5f, hv = vv * 0.5f, hw = ww * 0.5f;
  const float l1 = (a00 * hu + a01 * hv + a02 * hw) * k;
  const float l2 = (a01 * hu + a11 * hv + a12 * hw) * k;
  const float l3 = (a02 * hu + a12 * hv + a22 * hw) * k;
  __m128 centre = add(add(add(o, mul(splat(l1), u)), mul(splat(l2), v)), mul(splat(l3), w));
  // Measures all four points, so the radius reaches the farthest even when rounding has shifted
  // the centre.
  __m128 r2 = max_distance2(centre, o, load(p1), load(p2), load(p3));
  return sphere(centre, std::sqrt(first(r2)));
}

Vec4 vec3_sphere_centroid4(const Vec4& p0, const Vec4& p1, const Vec4& p2, const Vec4& p3) {
  __m128 q0 = load(p0), q1 = load(p1), q2 = load(p2), q3 = load(p3);
  __m128 centre = mul(add(add(add(q0, q1), q2), q3), splat(0.25f));
  return sphere(centre, std::sqrt(first(max_distance2(centre, q0, q1, q2, q3))));
}

Vec4 vec3_max_distance4(const Vec4& point, const Vec4& q0, const Vec4& q1, const Vec4& q2, const Vec4& q3) {
  return vec(max_distance2(load(point), load(q0), load(q1), load(q2), load(q3)));
}

void vec3_sample_directions4(const Vec4& angles, Float3 out[4]) {
  // Second angles by turning the first by the difference.
  float sp0, cp0, sdp, cdp, sa0, ca0, sda, cda;
  math_sincos(&sp0, &cp0, angles.x);
  math_sincos(&sdp, &cdp, angles.y - angles.x);
  math_sincos(&sa0, &ca0, angles.z);
  math_sincos(&sda, &cda, angles.w - angles.z);
  // Angle-sum identities: polar angles of 30 and 90 degrees differ by 60, giving sine 0.5 * 0.5 +
  // 0.866 * 0.866 = 1.
  const float sp1 = sp0 * cdp + cp0 * sdp, cp1 = cp0 * cdp - sp0 * sdp;
  const float sa1 = sa0 * cda + ca0 * sda, ca1 = ca0 * cda - sa0 * sda;
  out[0] = direction(sp0, cp0, sa0, ca0);
  out[1] = direction(sp0, cp0, sa1, ca1);
  out[2] = direction(sp1, cp1, sa0, ca0);
  out[3] = direction(sp1, cp1, sa1, ca1);
}

void vec4_negate_transpose(const Vec4* in, Vec4* out, int count) {
  for (int k = 0; k < count; k += 4) {
    __m128 e[4];
    // The index is clamped to the last element: with count 5 the second group reads in[4] four
    // times, and out needs room for 8. The whole group is loaded before any store, so out may be
    // the same array as in.
    for (int j = 0; j < 4; ++j) e[j] = neg(load(in[k + j < count ? k + j : count - 1]));
    _MM_TRANSPOSE4_PS(e[0], e[1], e[2], e[3]);
    for (int j = 0; j < 4; ++j) store(&out[k + j], e[j]);
  }
}

int core_popcount64(uint64_t mask) { return std::popcount(mask); }
