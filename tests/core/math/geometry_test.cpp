/*
 * Checks box matrices, bounding spheres, sampled directions, the negating transpose and the bit
 * count. Most results are worked out by hand; the bounding sphere is also tested on random clouds,
 * once for covering every point and once bit for bit against reference_bounding_sphere. Spheres
 * are Vec4 values with the centre in xyz and the radius in w.
 */
#include "core/math/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/vec4_simd.h"
#include "../math_test_util.h"

namespace {

using mtest::mat_near;
using mtest::vec_near;

// Leaves w out, so a point can be measured against a sphere whose w is its radius.
float dist(const Vec4& first, const Vec4& second) {
  const float x = first.x - second.x, y = first.y - second.y, z = first.z - second.z;
  return std::sqrt(x * x + y * y + z * z);
}

TEST(Geometry, BoxMatrixAndCornerRadius) {
  Mat34 m;
  // The half extents (2, 1, 5) go on the diagonal and the centre (1, 3, 5) into the fourth column.
  mat34_from_box(&m, Vec4{-1, 2, 0, 0}, Vec4{3, 4, 10, 0});
  EXPECT_TRUE(mat_near(m, Mat34{{{2, 0, 0, 1}, {0, 1, 0, 3}, {0, 0, 5, 5}}}, 0.0f));
  // Corner (1 + 2, 3 + 1, 5 + 5) is the farthest from (0, 0, 0).
  EXPECT_TRUE(vec_near(mat34_box_corner_radius(m, Vec4{0, 0, 0, 1}), Vec4{0, 0, 0, std::sqrt(9.0f + 16 + 100)}, 1e-5f));
  // From the box's centre the corners are sqrt(4 + 1 + 25), about 5.5, away. The radius only
  // grows, so 50 stays.
  EXPECT_TRUE(vec_near(mat34_box_corner_radius(m, Vec4{1, 3, 5, 50}), Vec4{1, 3, 5, 50}, 0.0f));  // already larger
}

TEST(Geometry, BoundingSphereCases) {
  // The w of 9 must not leak into the result: a single point gives radius 0.
  const Vec4 one[1] = {{3, 4, 5, 9}};
  EXPECT_TRUE(vec_near(vec3_bounding_sphere(one, sizeof(Vec4), 1), Vec4{3, 4, 5, 0}, 0.0f));
  const Vec4 pair[2] = {{-1, 0, 0, 0}, {1, 0, 0, 0}};
  EXPECT_TRUE(vec_near(vec3_bounding_sphere(pair, sizeof(Vec4), 2), Vec4{0, 0, 0, 1}, 0.0f));
  // A count of 0 gives the zero sphere, whatever the pointer.
  EXPECT_TRUE(vec_near(vec3_bounding_sphere(pair, sizeof(Vec4), 0), Vec4{0, 0, 0, 0}, 0.0f));

  // Points inside records with a stride, and a sphere that must grow.
  struct Record {
    Vec4 p;
    uint32_t tag[4];
  };
  std::mt19937 rng(51);
  std::normal_distribution<float> n(0.0f, 3.0f);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<Record> recs(1 + trial * 7);
    // The cloud lies off the origin and is flat in z, so neither a centre at zero nor equal
    // extents can be assumed.
    for (auto& r : recs) r.p = Vec4{n(rng), n(rng) + 10.0f, n(rng) * 0.1f, 0};
    const Vec4 s = vec3_bounding_sphere(&recs[0].p, sizeof(Record), static_cast<int>(recs.size()));
    float farthest = 0;
    for (const auto& r : recs) farthest = std::fmax(farthest, dist(r.p, s));
    // The small slack allows for rounding in the sphere's growth steps.
    EXPECT_LE(farthest, s.w * (1 + 1e-5f) + 1e-5f) << trial;
    // Ritter's sphere is within a few tenths of the smallest.
    EXPECT_LE(s.w, farthest * 1.3f + 1e-6f) << trial;
  }
}

// The bounding sphere as it was written one axis at a time: the reference
// for the first pass that now takes the three axes at once.
Vec4 reference_bounding_sphere(const void* points, size_t stride, int count) {
  if (count <= 0) return Vec4{0, 0, 0, 0};
  const unsigned char* base = static_cast<const unsigned char*>(points);
  auto point = [&](int index) { return _mm_loadu_ps(reinterpret_cast<const float*>(base + stride * size_t(index))); };
  // Starting bounds that a coordinate beyond 1e30 never beats on one side; the index then stays 0.
  // A NaN fails both comparisons and is never chosen as an extreme.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  int lo_index[3] = {0, 0, 0}, hi_index[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    Vec4 p = simd::vec(point(i));
    const float c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      // The strict comparison keeps the first of equal points. The index matters, since the other
      // coordinates of that point go into the span and the centre.
      if (c[a] < lo[a]) lo[a] = c[a], lo_index[a] = i;
      if (c[a] > hi[a]) hi[a] = c[a], hi_index[a] = i;
    }
  }
  float span2[3];
  for (int a = 0; a < 3; ++a) {
    __m128 d = simd::sub(point(hi_index[a]), point(lo_index[a]));
    // The squared distance between the two extreme points over all three axes, not just their
    // extent along axis a.
    span2[a] = simd::first(simd::dot3(d, d));
  }
  // Ties go to the later axis: x must beat both others and y must beat z, otherwise z is used.
  int axis = 2;
  if (span2[0] > span2[1] && span2[0] > span2[2]) {
    axis = 0;
  } else if (span2[1] > span2[2]) {
    axis = 1;
  }
  // The first sphere has the two chosen points at the ends of a diameter.
  __m128 centre = simd::mul(simd::add(point(lo_index[axis]), point(hi_index[axis])), simd::splat(0.5f));
  float radius = std::sqrt(span2[axis]) * 0.5f;
  for (int i = 0; i < count; ++i) {
    __m128 p = point(i);
    __m128 d = simd::sub(p, centre);
    __m128 dist2 = simd::dot3(d, d);
    // Written as a negated test so that a NaN distance skips the point too.
    if (!(simd::first(dist2) > radius * radius)) continue;
    __m128 inv = simd::rsqrt(dist2);
    const float dist = simd::first(simd::mul(dist2, inv));
    // The distance comes from a reciprocal square root and may round down to the radius even
    // though the squared test passed; growing then would not be right.
    if (!(dist > radius)) continue;
    // The new sphere reaches from the old far side to the point. With centre 0, radius 1 and a
    // point at 3 on one axis, the radius becomes 2 and the centre (2 * 0 + 1 * 3) / 3 = 1,
    // spanning -1 to 3.
    const float grown = (radius + dist) * 0.5f;
    const __m128 grown_centre = simd::mul(simd::splat(grown), centre);
    centre = simd::mul(simd::add(grown_centre, simd::mul(simd::splat(dist - grown), p)), inv);
    radius = grown;
  }
  Vec4 out = simd::vec(centre);
  out.w = radius;
  return out;
}

// Seeded clouds with many ties (coordinates on a coarse grid), far
// coordinates past the starting bounds, and the odd NaN: the same sphere to
// the bit.
TEST(Geometry, BoundingSphereMatchesTheAxisByAxisForm) {
  std::mt19937 rng(4906);
  std::uniform_int_distribution<int> grid(-6, 6), pick(0, 40);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<Vec4> pts(size_t(1 + trial % 37));
    for (auto& p : pts) {
      // The w values are random as well, so a w that got into the arithmetic would change the
      // result.
      p = Vec4{float(grid(rng)), float(grid(rng)) * 0.5f, float(grid(rng)) * 3.0f, float(grid(rng))};
      const int k = pick(rng);
      if (k == 0) p.y = std::nanf("");
      if (k == 1) p.x = 3e30f;
      if (k == 2) p.z = -2e30f;
    }
    const Vec4 got = vec3_bounding_sphere(pts.data(), sizeof(Vec4), int(pts.size()));
    const Vec4 want = reference_bounding_sphere(pts.data(), sizeof(Vec4), int(pts.size()));
    // Compares bytes, which tells -0 from 0 and accepts a NaN only with the same bits, where ==
    // would reject it.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << trial;
  }
}

TEST(Geometry, SphereThroughFourPoints) {
  const Vec4 c{1, -2, 3, 0};
  const float r = 2.5f;
  // Each point is 2.5 from c; for the last one, 1.5 squared plus 2 squared is 6.25.
  const Vec4 p[4] = {
      {c.x + r, c.y, c.z, 0}, {c.x, c.y + r, c.z, 0}, {c.x, c.y, c.z - r, 0}, {c.x - 1.5f, c.y, c.z + 2, 0}};
  const Vec4 s = vec3_sphere_of_four_points(p[0], p[1], p[2], p[3]);
  EXPECT_TRUE(vec_near(s, Vec4{c.x, c.y, c.z, r}, 2e-5f));
  // Coplanar points give the centroid sphere.
  const Vec4 q[4] = {{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}, {4, 4, 0, 0}};
  // No single sphere is fixed by points in one plane, so the result is the centroid (2, 2, 0) and
  // the distance to the farthest corner, sqrt(4 + 4).
  const Vec4 flat = vec3_sphere_of_four_points(q[0], q[1], q[2], q[3]);
  EXPECT_TRUE(vec_near(flat, vec3_sphere_centroid4(q[0], q[1], q[2], q[3]), 0.0f));
  EXPECT_TRUE(vec_near(flat, Vec4{2, 2, 0, std::sqrt(8.0f)}, 1e-6f));
  // The value is squared and repeated in all four lanes: (4, 4, 0) lies at 16 + 16 = 32 from the
  // origin.
  EXPECT_TRUE(vec_near(vec3_max_distance4(Vec4{0, 0, 0, 0}, q[0], q[1], q[2], q[3]), mtest::splat(32.0f), 0.0f));
}

TEST(Geometry, SampleDirectionsAreTheRectangleCorners) {
  const float a[4] = {0.3f, 1.2f, -2.0f, 0.5f};
  Float3 out[4];
  vec3_sample_directions4(Vec4{a[0], a[1], a[2], a[3]}, out);
  // The first two inputs are polar angles and the last two azimuths; the azimuth changes fastest,
  // so output 1 pairs a[0] with a[3].
  const int polar[4] = {0, 0, 1, 1}, azimuth[4] = {2, 3, 2, 3};
  for (int k = 0; k < 4; ++k) {
    const double p = a[polar[k]], z = a[azimuth[k]];
    EXPECT_NEAR(out[k].x, std::sin(p) * std::cos(z), 2e-6) << k;
    EXPECT_NEAR(out[k].y, std::sin(p) * std::sin(z), 2e-6) << k;
    EXPECT_NEAR(out[k].z, std::cos(p), 2e-6) << k;
  }
}

TEST(Geometry, NegateTransposeGroupsOfFour) {
  Vec4 in[5];
  for (int i = 0; i < 5; ++i) in[i] = Vec4{float(i), float(10 + i), float(20 + i), float(30 + i)};
  Vec4 out[9];
  // Five inputs fill two groups of four outputs, so the caller needs room for 8; this marker shows
  // that nothing is written past them.
  out[8] = Vec4{99, 99, 99, 99};
  vec4_negate_transpose(in, out, 5);
  // Output 0 gathers the negated x of inputs 0 to 3, output 1 their y, and so on.
  EXPECT_TRUE(vec_near(out[0], Vec4{-0.0f, -1, -2, -3}, 0.0f));
  EXPECT_TRUE(vec_near(out[1], Vec4{-10, -11, -12, -13}, 0.0f));
  EXPECT_TRUE(vec_near(out[3], Vec4{-30, -31, -32, -33}, 0.0f));
  // The second group has only input 4, which is repeated to fill the lanes, so its x of 4 appears
  // four times as -4.
  EXPECT_TRUE(vec_near(out[4], mtest::splat(-4), 0.0f));
  EXPECT_TRUE(vec_near(out[7], mtest::splat(-34), 0.0f));
  EXPECT_TRUE(vec_near(out[8], mtest::splat(99), 0.0f));
}

TEST(Geometry, Popcount) {
  EXPECT_EQ(core_popcount64(0), 0);
  EXPECT_EQ(core_popcount64(~uint64_t{0}), 64);
  // One bit in each 32-bit half, so counting only one half would give 1.
  EXPECT_EQ(core_popcount64(0x8000000000000001ull), 2);
  EXPECT_EQ(core_popcount64(0x00FF00FF00FF00FFull), 32);
}

}  // namespace
