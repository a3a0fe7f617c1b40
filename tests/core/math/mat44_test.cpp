/*
 * Checks the 4x4 matrix routines: products with affine matrices, point and vector transforms, the
 * projection divide, a paired limit test and the inverse. Random products are compared with a
 * plain triple loop that sums in double, after the 3x4 operand has been widened with the row (0,
 * 0, 0, 1). The transforms and the limit test use small numbers that can be followed by hand.
 */
#include "core/math/mat44.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../math_test_util.h"

namespace {

using mtest::vec_near;

Mat44 random44(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  Mat44 m;
  for (auto& r : m.r) r = Vec4{u(rng), u(rng), u(rng), u(rng)};
  return m;
}

float at(const Mat44& matrix, int index, int second_index) { return (&matrix.r[index].x)[second_index]; }

Mat44 as44(const Mat34& matrix) { return Mat44{{matrix.r[0], matrix.r[1], matrix.r[2], Vec4{0, 0, 0, 1}}}; }

Mat44 mul_ref(const Mat44& first, const Mat44& second) {
  Mat44 out;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double(at(first, i, k)) * at(second, k, j);
      (&out.r[i].x)[j] = float(s);
    }
  }
  return out;
}

::testing::AssertionResult near44(const Mat44& first, const Mat44& second, float tol) {
  for (int i = 0; i < 4; ++i) {
    auto r = vec_near(first.r[i], second.r[i], tol);
    if (!r) return r << " in row " << i;
  }
  return ::testing::AssertionSuccess();
}

TEST(Mat44, ProductsWithMat34) {
  std::mt19937 rng(21);
  for (int i = 0; i < 100; ++i) {
    const Mat44 m = random44(rng);
    const Mat34 a = mtest::random_affine(rng);
    Mat44 out;
    mat44_mul_mat34(m, a, &out);
    ASSERT_TRUE(near44(out, mul_ref(m, as44(a)), 2e-5f));
    mat34_mul_mat44(a, m, &out);
    Mat44 want = mul_ref(as44(a), m);
    // The implied last row (0, 0, 0, 1) of the affine matrix picks out m's row 3, so that row must
    // come through unchanged.
    want.r[3] = m.r[3];
    ASSERT_TRUE(near44(out, want, 2e-5f));
    Mat34 rot = a;
    for (auto& r : rot.r) r.w = 0;
    mat44_premul_rot(a, m, &out);
    want = mul_ref(as44(rot), m);
    ASSERT_TRUE(near44(out, want, 2e-5f));
  }
}

TEST(Mat44, VectorsAndProjection) {
  const Mat44 m{{{1, 2, 3, 4}, {0, 1, 0, -1}, {2, 0, 1, 0}, {0, 0, 1, 2}}};
  const Vec4 v{1, 1, 2, 3};
  // Row 0 gives 1 + 2 + 6 + 4*3 = 21 with the vector's own w. The point forms below take w as 1
  // and get 13.
  EXPECT_TRUE(vec_near(mat44_mul_vec4(m, v), Vec4{21, -2, 4, 8}, 0.0f));
  EXPECT_TRUE(vec_near(mat44_transform_point(m, v), Vec4{13, 0, 4, 4}, 0.0f));  // lane 3 read as 1
  EXPECT_TRUE(vec_near(mat44_transform_point_at(&m, v), Vec4{13, 0, 4, 4}, 0.0f));
  Vec4 out{};
  mat44_project_point(m, v, &out);
  // The transformed point (13, 0, 4, 4) is divided by its w of 4, giving (3.25, 0, 1, 1).
  EXPECT_TRUE(vec_near(out, Vec4{3.25f, 0, 1, 1}, 1e-6f));
  EXPECT_EQ(out.w, 1.0f);
}

TEST(Mat44, PairBelowLimit) {
  // A maps the point to (x, y, ...), B to (b0, b1, b2, b3) = (0, 0, z, -z).
  const Mat44 A{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
  const Mat44 B{{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, -1}, {0, 0, 0, 0}}};
  const Vec4 limit{1, 1, 1, 1};
  EXPECT_TRUE(mat44_pair_below_limit(A, B, 0.5f, 0.5f, 0.5f, limit));
  // The comparison is strict, so a value equal to the limit fails. There is no lower bound: the -5
  // coordinates further down still pass.
  EXPECT_FALSE(mat44_pair_below_limit(A, B, 1.0f, 0.5f, 0.5f, limit));  // a.x reaches the limit
  EXPECT_FALSE(mat44_pair_below_limit(A, B, 0.5f, 0.5f, 1.5f, limit));  // b.z above it
  EXPECT_TRUE(mat44_pair_below_limit(A, B, -5.0f, -5.0f, 0.5f, limit));
  EXPECT_FALSE(mat44_pair_below_limit(A, B, 0.0f, 0.0f, 0.0f, Vec4{1, 1, 1, 0}));  // lane 3: max(b3, a.y) = 0
}

TEST(Mat44, InverseTimesMatrixIsIdentity) {
  std::mt19937 rng(22);
  const Mat44 identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  int checked = 0;
  for (int i = 0; i < 200; ++i) {
    const Mat44 m = random44(rng);
    Mat44 inv;
    const Vec4 det = mat44_inverse(m, &inv);
    // Rounding errors grow as the determinant shrinks, so nearly singular matrices are left out of
    // the 5e-5 comparison.
    if (std::fabs(det.x) < 0.5f) continue;
    ++checked;
    EXPECT_EQ(det.x, det.w);
    ASSERT_TRUE(near44(mul_ref(m, inv), identity, 5e-5f)) << "det " << det.x;
    ASSERT_TRUE(near44(mul_ref(inv, m), identity, 5e-5f)) << "det " << det.x;
  }
  // Without this the loop could skip all its matrices and still pass.
  EXPECT_GT(checked, 100);
  const Mat44 scale{{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}, {0, 0, 0, 1}}};
  Mat44 inv;
  EXPECT_EQ(mat44_inverse(scale, &inv).y, 64.0f);
  EXPECT_NEAR(inv.r[2].z, 0.125f, 1e-7f);
  const Mat44 singular{{{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // The inverse is written even when the determinant is 0, and it is then not finite. The returned
  // determinant, repeated across the lanes, is what a caller can test before using the result.
  EXPECT_EQ(mat44_inverse(singular, &inv).x, 0.0f);
  EXPECT_FALSE(std::isfinite(inv.r[0].x));
}

}  // namespace
