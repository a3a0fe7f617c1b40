/*
 * Checks the 3x4 affine matrix routines in three ways: against reference arithmetic, against
 * values worked out by hand, and against one another, as when an inverse times its matrix must
 * give the identity. The random inputs come from generators with fixed seeds, so a failure repeats
 * on the next run. Tolerances vary with the promise being tested: memcmp or 0 where the bits or
 * values must agree, and looser limits where rounding piles up. The hierarchy tests share a
 * fixture that fills five rigid local matrices before each test.
 */
#include "core/math/mat34.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "../math_test_util.h"

namespace {

using mtest::entry;
using mtest::identity34;
using mtest::mat_near;
using mtest::mul_ref;
using mtest::vec_near;

Mat34 linear_only(Mat34 matrix) {
  for (auto& r : matrix.r) r.w = 0.0f;
  return matrix;
}

// The sum starts from the translation and is kept in double until the end, so rounding to float
// happens once per lane. The point's w is not read, which amounts to taking it as 1, and the
// result's w is 0, so callers compare three lanes.
Vec4 transform_ref(const Mat34& matrix, const Vec4& point) {
  double o[3];
  for (int i = 0; i < 3; ++i) {
    o[i] = entry(matrix, i, 3);
    for (int k = 0; k < 3; ++k) o[i] += double(entry(matrix, i, k)) * (&point.x)[k];
  }
  return Vec4{float(o[0]), float(o[1]), float(o[2]), 0};
}

TEST(Mat34, ProductsAgainstDoublePrecision) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    const Mat34 a = mtest::random_affine(rng), b = mtest::random_affine(rng);
    Mat34 out;
    mat34_mul(a, b, &out);
    ASSERT_TRUE(mat_near(out, mul_ref(a, b), 2e-5f));
    // Both rotation forms drop the translation of a, their first argument. They differ in the side
    // it lands on: premul gives a's linear part times b, postmul gives b times a's linear part.
    mat34_premul_rot(a, b, &out);
    ASSERT_TRUE(mat_near(out, mul_ref(linear_only(a), b), 2e-5f));
    mat34_postmul_rot(a, b, &out);
    ASSERT_TRUE(mat_near(out, mul_ref(b, linear_only(a)), 2e-5f));
  }
}

// Row i of a product needs row i of the left matrix but the whole of the right one. Storing row 0
// straight into the right operand would therefore spoil rows 1 and 2. The bytes are compared, so
// writing in place may not even change the rounding.
TEST(Mat34, ProductMayWriteOverEitherOperand) {
  std::mt19937 rng(12);
  const Mat34 a = mtest::random_affine(rng), b = mtest::random_affine(rng);
  Mat34 expected, left = a, right = b;
  mat34_mul(a, b, &expected);
  mat34_mul(left, b, &left);
  mat34_mul(a, right, &right);
  EXPECT_EQ(std::memcmp(&left, &expected, sizeof(Mat34)), 0);
  EXPECT_EQ(std::memcmp(&right, &expected, sizeof(Mat34)), 0);
  Mat34 self = a, squared;
  mat34_mul(a, a, &squared);
  mat34_mul(self, self, &self);
  EXPECT_EQ(std::memcmp(&self, &squared, sizeof(Mat34)), 0);
}

TEST(Mat34, CameraFrameProduct) {
  // The camera frame is a global that other tests in the same process can see, so it is put back
  // at the end. The checks between are EXPECTs, which do not return early and skip that.
  const Mat34 saved = g_camera_frame;
  std::mt19937 rng(13);
  const Mat34 src = mtest::random_affine(rng);
  Mat34 out;
  g_camera_frame = Mat34{};
  mat34_mul_camera(src, &out);
  EXPECT_TRUE(mat_near(out, Mat34{}, 0.0f));  // zero until the front end writes it
  g_camera_frame = mtest::random_rigid(rng);
  mat34_mul_camera(src, &out);
  EXPECT_TRUE(mat_near(out, mul_ref(g_camera_frame, src), 2e-5f));
  g_camera_frame = saved;
}

TEST(Mat34, PointsAndVectors) {
  std::mt19937 rng(14);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  for (int i = 0; i < 100; ++i) {
    const Mat34 m = mtest::random_affine(rng);
    const Vec4 p{u(rng), u(rng), u(rng), 1.0f};
    EXPECT_TRUE(vec_near(mat34_transform_point(m, p), transform_ref(m, p), 2e-5f, 3));
    const Float2 xy = mat34_transform_point_xy(m, p);
    EXPECT_NEAR(xy.x, transform_ref(m, p).x, 2e-5f);
    EXPECT_NEAR(xy.y, transform_ref(m, p).y, 2e-5f);
    EXPECT_TRUE(vec_near(mat34_rotate_vector(m, p), transform_ref(linear_only(m), p), 2e-5f, 3));
    // Inverse transform of a transformed point gives the point back.
    EXPECT_TRUE(vec_near(mat34_inverse_transform_point(m, mat34_transform_point(m, p)), p, 2e-4f, 3));
  }
  // Bit 0 of the index picks the sign of x, bit 1 that of y and bit 2 that of z. Corner 5 is thus
  // (1, -1, 1), which lands on (10 + 1, 20 - 2, 30 + 3) = (11, 18, 33).
  const Vec4 corners[8] = {{-1, -1, -1, 0}, {1, -1, -1, 0}, {-1, 1, -1, 0}, {1, 1, -1, 0},
                           {-1, -1, 1, 0},  {1, -1, 1, 0},  {-1, 1, 1, 0},  {1, 1, 1, 0}};
  Vec4 out[8];
  mat34_transform_points8(out, Vec4{10, 20, 30, 0}, Vec4{1, 0, 0, 0}, Vec4{0, 2, 0, 0}, Vec4{0, 0, 3, 0}, corners);
  EXPECT_TRUE(vec_near(out[0], Vec4{9, 18, 27, 0}, 0.0f, 3));
  EXPECT_TRUE(vec_near(out[7], Vec4{11, 22, 33, 0}, 0.0f, 3));
  EXPECT_TRUE(vec_near(out[5], Vec4{11, 18, 33, 0}, 0.0f, 3));
}

TEST(Mat34, InversesGiveTheIdentity) {
  std::mt19937 rng(15);
  for (int i = 0; i < 100; ++i) {
    const Mat34 m = mtest::random_affine(rng);
    Mat34 inv, prod;
    mat34_inverse(&inv, m);
    mat34_mul(inv, m, &prod);
    ASSERT_TRUE(mat_near(prod, identity34(), 2e-4f));
    mat34_mul(m, inv, &prod);
    ASSERT_TRUE(mat_near(prod, identity34(), 2e-4f));
    Mat34 lin;
    mat34_inverse_linear(&lin, m);
    // The w lanes are cleared on both sides, so this compares the 3x3 parts alone, and those must
    // match the full inverse exactly.
    ASSERT_TRUE(mat_near(linear_only(lin), linear_only(inv), 0.0f));

    const Mat34 r = mtest::random_rigid(rng);
    mat34_inverse_rigid(&inv, r);
    mat34_mul(inv, r, &prod);
    ASSERT_TRUE(mat_near(prod, identity34(), 1e-5f));
    const Vec4 p{1.5f, -2.0f, 3.0f, 0.0f};
    EXPECT_TRUE(vec_near(mat34_point_to_local_rigid(r, mat34_transform_point(r, p)), p, 1e-5f, 3));

    // A uniformly scaled rotation.
    Mat34 s = r;
    // The axes grow to length 2.5 while the translation stays, so a plain transpose would no
    // longer invert the matrix; the squared length has to be divided out as well.
    for (auto& row : s.r) row = Vec4{row.x * 2.5f, row.y * 2.5f, row.z * 2.5f, row.w};
    mat34_inverse_orthogonal(&inv, s);
    mat34_mul(inv, s, &prod);
    ASSERT_TRUE(mat_near(prod, identity34(), 1e-5f));
  }
}

TEST(Mat34, InverseWorkedValues) {
  Mat34 out;
  mat34_inverse_rigid(&out, Mat34{{{1, 0, 0, 3}, {0, 1, 0, -4}, {0, 0, 1, 5}}});
  EXPECT_TRUE(mat_near(out, Mat34{{{1, 0, 0, -3}, {0, 1, 0, 4}, {0, 0, 1, -5}}}, 0.0f));
  mat34_inverse_orthogonal(&out, Mat34{{{2, 0, 0, 2}, {0, 2, 0, 0}, {0, 0, 2, 0}}});
  EXPECT_TRUE(mat_near(out, Mat34{{{0.5f, 0, 0, -1}, {0, 0.5f, 0, 0}, {0, 0, 0.5f, 0}}}, 1e-6f));
  mat34_inverse(&out, Mat34{{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}}});
  EXPECT_NEAR(out.r[0].x, 0.5f, 1e-6f);
  EXPECT_NEAR(out.r[1].y, 0.25f, 1e-6f);
  EXPECT_NEAR(out.r[2].z, 0.125f, 1e-6f);
  // A singular matrix is not refused: the result is not finite.
  mat34_inverse(&out, Mat34{{{1, 2, 3, 0}, {2, 4, 6, 0}, {0, 0, 1, 0}}});
  // The second row is twice the first, so the determinant is 0. mat33_inverse answers the same
  // rows with zeros, but here the caller has to rule out flattened matrices beforehand.
  EXPECT_FALSE(std::isfinite(out.r[0].x));
}

TEST(Mat34, PointToLocalDividesByAxisLengths) {
  // Orthogonal axes of lengths 2, 3 and 4, translation (1, 1, 1).
  const Mat34 m{{{2, 0, 0, 1}, {0, 3, 0, 1}, {0, 0, 4, 1}}};
  const Vec4 p{5, 7, 9, 0};  // p - t = (4, 6, 8)
  // The dots of p - t with the axes are 2*4 = 8, 3*6 = 18 and 4*8 = 32. The general form divides
  // each by its own axis length squared (4, 9, 16) and gets the true local point (2, 2, 2). The
  // scaled form divides all three by 16, and the rigid form divides by nothing, so those two suit
  // uniform scale and unit axes.
  EXPECT_TRUE(vec_near(mat34_point_to_local(m, p), Vec4{8.0f / 4, 18.0f / 9, 32.0f / 16, 0}, 1e-5f, 3));
  EXPECT_TRUE(vec_near(mat34_point_to_local_scaled(m, p), Vec4{8.0f / 16, 18.0f / 16, 32.0f / 16, 0}, 1e-5f, 3));
  EXPECT_TRUE(vec_near(mat34_point_to_local_rigid(m, p), Vec4{8, 18, 32, 0}, 0.0f, 3));
}

TEST(Mat34, IdentityTest) {
  Mat34 m = identity34();
  EXPECT_TRUE(mat34_is_identity(m));
  m.r[0].w = 0.001f;
  EXPECT_FALSE(mat34_is_identity(m));
  m.r[0].w = 0.0009f;
  EXPECT_TRUE(mat34_is_identity(m));
  // The 0.0009 left in r[0].w is within tolerance, so this failure comes from the diagonal entry
  // alone.
  m.r[2].z = 1.0011f;
  EXPECT_FALSE(mat34_is_identity(m));
}

TEST(Mat34, ScaleQueries) {
  // The axes are the columns. In the first case they add up to (1,0,0) + (1,1,0) + (0,0,1) =
  // (2,1,1), of length sqrt(6). In the second, axis 1 is (-1,1,0) and its product with axis 0 is
  // -1, so it is subtracted instead: (2,-1,1), again sqrt(6). Orthogonal axes take the longest
  // length, 3 in the third case, not the sum's sqrt(14).
  const struct {
    const char* name;
    Mat34 m;
    float scale;
  } cases[] = {
      {"sheared, zero product counts as sign 1", {{{1, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, std::sqrt(6.0f)},
      {"negative product turns the second axis", {{{1, -1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, std::sqrt(6.0f)},
      {"orthogonal, longest axis", {{{1, 0, 0, 5}, {0, 3, 0, 5}, {0, 0, 2, 5}}}, 3.0f},
      {"scaled rotation", {{{0, -2, 0, 0}, {2, 0, 0, 0}, {0, 0, 2, 0}}}, 2.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(mat34_max_scale(c.m), c.scale, 1e-6f) << c.name;

  const Mat34 m{{{0, 3, 0, 1}, {4, 0, 0, 2}, {0, 0, 2, 3}}};  // axis 0 = (0, 4, 0): length 4
  EXPECT_TRUE(vec_near(mat34_x_scale_times(m, Vec4{1, 2, 3, 4}), Vec4{4, 8, 12, 16}, 0.0f));
  EXPECT_TRUE(vec_near(mat34_transform_sphere_x(m, Vec4{1, 1, 1, 0.5f}), Vec4{4, 6, 5, 2}, 1e-6f));
  // The centre is (3+1, 4+2, 2+3) and the radius 0.5 * 4 = 2. The axis lengths are 4, 3 and 2, so
  // scaling by axis 0 and scaling by the longest axis agree here.
  EXPECT_TRUE(vec_near(mat34_transform_sphere(m, Vec4{1, 1, 1, 0.5f}), Vec4{4, 6, 5, 2}, 1e-6f));
}

TEST(Mat34, NormalizeAxes) {
  const Mat34 m{{{0, 3, 0, 3}, {4, 0, 0, 0}, {0, 0, 0.5f, 4}}};
  Mat34 out;
  mat34_normalize_axes_keep_translation(&out, m);
  EXPECT_TRUE(mat_near(out, Mat34{{{0, 1, 0, 3}, {1, 0, 0, 0}, {0, 0, 1, 4}}}, 1e-6f));
  // This form normalizes the fourth column too: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
  // Use the keep_translation form where the position matters.
  mat34_normalize_axes(&out, m);
  EXPECT_TRUE(mat_near(out, Mat34{{{0, 1, 0, 0.6f}, {1, 0, 0, 0}, {0, 0, 1, 0.8f}}}, 1e-6f));
}

// The inline three-number move gives the vector form's bits exactly, over
// many seeded matrices and offsets of every scale, zeros and signs.
TEST(Mat34, TranslateAlongXyzMatchesTheVectorFormBitForBit) {
  std::mt19937 rng(0x5EED);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  auto any = [&] { return std::ldexp(unit(rng), exponent(rng)); };
  for (int i = 0; i < 20000; ++i) {
    Mat34 m;
    for (Vec4& r : m.r) r = {any(), any(), any(), any()};
    // Zeros of both signs are mixed in because memcmp tells -0 from 0, and a shortcut that skips a
    // zero offset could change a sign.
    const float x = i % 7 == 0 ? 0.0f : any(), y = i % 11 == 0 ? -0.0f : any(), z = any();
    Mat34 want, got;
    mat34_translate_along_axes(&want, m, Vec4{x, y, z, 0});
    mat34_translate_along_xyz(&got, m, x, y, z);
    ASSERT_EQ(0, std::memcmp(&want, &got, sizeof want)) << i;
    // This has to come last, since it overwrites the m from which want and got were made.
    mat34_translate_along_xyz(&m, m, x, y, z);  // in place
    ASSERT_EQ(0, std::memcmp(&want, &m, sizeof want)) << i;
  }
}

TEST(Mat34, BuildersAndTranslationEdits) {
  Mat34 out;
  mat34_identity(&out);
  EXPECT_TRUE(mat_near(out, identity34(), 0.0f));
  mat34_from_translation(&out, Vec4{1, 2, 3, 9});
  EXPECT_TRUE(mat_near(out, Mat34{{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}}, 0.0f));
  mat34_from_uniform_scale_translation(&out, mtest::splat(2), Vec4{1, 2, 3, 0});
  EXPECT_TRUE(mat_near(out, Mat34{{{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}}}, 0.0f));

  std::mt19937 rng(16);
  const Mat34 src = mtest::random_affine(rng);
  mat34_set_translation(src, &out, Vec4{7, 8, 9, 0});
  EXPECT_TRUE(mat_near(linear_only(out), linear_only(src), 0.0f));
  EXPECT_TRUE(vec_near(Vec4{out.r[0].w, out.r[1].w, out.r[2].w, 0}, Vec4{7, 8, 9, 0}, 0.0f));
  mat34_offset_translation(&out, src, Vec4{1, 1, 1, 0});
  EXPECT_NEAR(out.r[2].w, src.r[2].w + 1.0f, 1e-6f);
  const Vec4 v{0.5f, -1, 2, 0};
  Mat34 move;
  mat34_from_translation(&move, v);
  // The offset is measured along the matrix's own axes, as in src times a translation, whereas
  // mat34_offset_translation above adds it straight to the w lanes.
  mat34_translate_along_axes(&out, src, v);
  EXPECT_TRUE(mat_near(out, mul_ref(src, move), 2e-5f));

  mat34_copy(&out, src);
  EXPECT_EQ(std::memcmp(&out, &src, sizeof(Mat34)), 0);
  // The source starts 4 bytes past a 16-byte boundary, so mat34_copy_from may not rely on aligned
  // loads from it.
  alignas(16) unsigned char buffer[sizeof(Mat34) + 4];
  std::memcpy(buffer + 4, &src, sizeof(Mat34));
  mat34_copy_from(&out, buffer + 4);
  EXPECT_EQ(std::memcmp(&out, &src, sizeof(Mat34)), 0);
}

struct HierarchyTest : ::testing::Test {
  Mat34 locals[5];
  void SetUp() override {
    std::mt19937 rng(17);
    for (auto& l : locals) l = mtest::random_rigid(rng);
  }
};

TEST_F(HierarchyTest, ChainsParentsInOrder) {
  // Parent numbers count from 1 and 0 marks a root. Node 2 holds 2, so it hangs from node 1, which
  // hangs from node 0; nodes 0 and 4 are roots.
  const uint16_t parents[5] = {0, 1, 2, 1, 0};
  Mat34 worlds[5];
  mat34_chain_parents(locals, worlds, parents, 5);
  EXPECT_TRUE(mat_near(worlds[0], locals[0], 0.0f));
  EXPECT_TRUE(mat_near(worlds[2], mul_ref(mul_ref(locals[0], locals[1]), locals[2]), 1e-4f));
  EXPECT_TRUE(mat_near(worlds[3], mul_ref(locals[0], locals[3]), 1e-4f));
  EXPECT_TRUE(mat_near(worlds[4], locals[4], 0.0f));

  // Chaining in place works because a parent comes before its children: by the time a child is
  // reached, its parent's slot already holds the world matrix.
  Mat34 in_place[5];
  std::memcpy(in_place, locals, sizeof(locals));
  mat34_chain_parents(in_place, in_place, parents, 5);
  EXPECT_EQ(std::memcmp(in_place, worlds, sizeof(worlds)), 0);

  Mat34 one;
  mat34_world_of_node(2, &one, parents, locals);
  EXPECT_TRUE(mat_near(one, worlds[2], 1e-4f));
  mat34_world_of_node(4, &one, parents, locals);
  EXPECT_TRUE(mat_near(one, locals[4], 0.0f));
}

TEST_F(HierarchyTest, ChainsPartOfALongerList) {
  // Nodes 2, 3 and 4 of a list whose parent numbers count from its start:
  // node 3's parent is node 2, node 4's parent is node 3.
  const uint16_t parents[3] = {0, 3, 4};
  Mat34 worlds[3];
  mat34_chain_parents_from(2, locals, worlds, parents, 3);
  EXPECT_TRUE(mat_near(worlds[0], locals[0], 0.0f));
  EXPECT_TRUE(mat_near(worlds[2], mul_ref(mul_ref(locals[0], locals[1]), locals[2]), 1e-4f));
  const Mat34 root = locals[4];
  mat34_chain_parents_rooted(2, locals, worlds, parents, 3, root);
  EXPECT_TRUE(mat_near(worlds[0], mul_ref(root, locals[0]), 1e-5f));
  EXPECT_TRUE(mat_near(worlds[1], mul_ref(mul_ref(root, locals[0]), locals[1]), 1e-4f));
}

// Parent tables come from asset data: a parent that does not precede its
// node (itself, a later node, a cycle) makes that node a root instead of
// reading outside the arrays or walking for ever.
TEST_F(HierarchyTest, BadParentsMakeRoots) {
  // Less 1, the numbers name nodes 0, 2, 2, 8 and 3. Node 0 names itself, node 1 a later node,
  // node 2 itself, and node 3 one past the end, so these four become roots. Node 4 names node 3,
  // which precedes it, and is chained as usual.
  const uint16_t parents[5] = {1, 3, 3, 9, 4};
  Mat34 worlds[5];
  mat34_chain_parents(locals, worlds, parents, 5);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(mat_near(worlds[i], locals[i], 0.0f)) << i;
  EXPECT_TRUE(mat_near(worlds[4], mul_ref(locals[3], locals[4]), 1e-5f));
  Mat34 one;
  mat34_world_of_node(1, &one, parents, locals);
  EXPECT_TRUE(mat_near(one, locals[1], 0.0f));
  mat34_world_of_node(4, &one, parents, locals);
  EXPECT_TRUE(mat_near(one, mul_ref(locals[3], locals[4]), 1e-5f));

  const uint16_t outside[3] = {1, 4, 9};  // before the first node, itself, past the end
  Mat34 part[3];
  mat34_chain_parents_from(2, locals, part, outside, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(mat_near(part[i], locals[i], 0.0f)) << i;
}

}  // namespace
