/*
 * Checks the rotation builders in two ways. Matrices with a known closed form are compared with
 * references made from double-precision sines and cosines and composed with mul_ref, while bases
 * built from directions are tested by property: unit axes, right angles, handedness and which
 * column carries the input. Vectors are columns, so the product rz * ry * rx turns about x first,
 * and lane 3 of each row is the translation. Random inputs come from generators with fixed seeds,
 * so a failure repeats from run to run.
 */
#include "core/math/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/math/trig.h"
#include "../math_test_util.h"

namespace {

using mtest::entry;
using mtest::mat_near;
using mtest::mul_ref;
using mtest::splat;
using mtest::vec_near;

// The angle stays in double until the sine and cosine are rounded once, which keeps the reference
// closer than the tolerances it serves. A quarter turn takes y to z: with s = 1 and c = 0, (0, 1,
// 0) becomes (0, 0, 1).
Mat34 rx(double alpha) {
  const float s = float(std::sin(alpha)), c = float(std::cos(alpha));
  return Mat34{{{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}}};
}
// The minus sign sits below the diagonal here, unlike in rx and rz, because the positive sense
// runs from z to x: a quarter turn takes (0, 0, 1) to (1, 0, 0).
Mat34 ry(double alpha) {
  const float s = float(std::sin(alpha)), c = float(std::cos(alpha));
  return Mat34{{{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}}};
}
// A quarter turn takes x to y.
Mat34 rz(double alpha) {
  const float s = float(std::sin(alpha)), c = float(std::cos(alpha));
  return Mat34{{{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}}};
}
// Works on its own copy and overwrites lane 3 of each row, so any translation already in the
// argument is replaced, not added to.
Mat34 with_translation(Mat34 matrix, float x_value, float y_value, float z_value) {
  matrix.r[0].w = x_value, matrix.r[1].w = y_value, matrix.r[2].w = z_value;
  return matrix;
}
// Packs one angle per lane. An omitted angle counts as 0, giving sine 0 here and cosine 1 in
// cosines, so the two must be called with the same angles to describe one rotation. Which axis a
// lane belongs to depends on the builder that receives it.
Vec4 sines(double first, double second = 0, double coefficient = 0) {
  return Vec4{float(std::sin(first)), float(std::sin(second)), float(std::sin(coefficient)), 0};
}
Vec4 cosines(double first, double second = 0, double coefficient = 0) {
  return Vec4{float(std::cos(first)), float(std::cos(second)), float(std::cos(coefficient)), 0};
}

// Gathers one lane from each row. Columns 0 to 2 are the images of the x, y and z axes, which is
// why the basis tests read columns and not rows; index 3 would give the translation.
Vec4 column(const Mat34& matrix, int second_index) { return Vec4{entry(matrix, 0, second_index), entry(matrix, 1, second_index), entry(matrix, 2, second_index), 0}; }
// Lane 3 is ignored, so vectors with a stray fourth lane still give the three-dimensional product.
float dot(const Vec4& first, const Vec4& second) { return first.x * second.x + first.y * second.y + first.z * second.z; }
Vec4 cross(const Vec4& first, const Vec4& second) {
  return Vec4{first.y * second.z - first.z * second.y, first.z * second.x - first.x * second.z, first.x * second.y - first.y * second.x, 0};
}

// Unit axes, pairwise orthogonal, axis0 x axis1 = axis2.
::testing::AssertionResult right_handed_orthonormal(const Mat34& matrix, float tol) {
  const Vec4 a0 = column(matrix, 0), a1 = column(matrix, 1), a2 = column(matrix, 2);
  // These six values are the distinct entries of the symmetric matrix M^T M - I, so all of them
  // vanish exactly when the columns are orthonormal. The first three measure squared length: an
  // axis of length 1.001 shows up as about 0.002.
  const float checks[] = {dot(a0, a0) - 1, dot(a1, a1) - 1, dot(a2, a2) - 1, dot(a0, a1), dot(a0, a2), dot(a1, a2)};
  for (float c : checks) {
    // Written as a negated <= so that a NaN entry fails; fabs(c) > tol would let it through.
    if (!(std::fabs(c) <= tol)) return ::testing::AssertionFailure() << "not orthonormal: " << c;
  }
  // The six products cannot tell a rotation from a mirror image. Columns x, y, -z pass them all,
  // but x cross y is +z, which differs from the third column by 2.
  auto r = vec_near(cross(a0, a1), a2, tol, 3);
  if (!r) return r << " (not right-handed)";
  return ::testing::AssertionSuccess();
}

// The three angles are distinct and differ in sign, so a swapped lane, a swapped axis order or a
// flipped sine would change the result.
TEST(Rotation, ElementaryAndEulerBuilders) {
  const double a = 0.3, b = -1.2, g = 2.5;
  const Vec4 t{1, 2, 3, 0};
  Mat34 out;
  mat34_from_rot_x_sc(&out, sines(a), cosines(a));
  EXPECT_TRUE(mat_near(out, rx(a), 1e-7f));
  mat34_from_rot_y_sc(&out, sines(b), cosines(b));
  EXPECT_TRUE(mat_near(out, ry(b), 1e-7f));
  // This builder takes the angle itself and must find its own sine and cosine, hence the wider
  // tolerance than for the builders that are handed both.
  mat34_rotation_y(&out, float(g));
  EXPECT_TRUE(mat_near(out, ry(g), 3e-7f));
  mat34_rotation_x_translate(&out, sines(a), cosines(a), t);
  EXPECT_TRUE(mat_near(out, with_translation(rx(a), 1, 2, 3), 1e-7f));
  mat34_from_rot_z_translation(&out, sines(g), cosines(g), t);
  EXPECT_TRUE(mat_near(out, with_translation(rz(g), 1, 2, 3), 1e-7f));
  mat34_rotation_z_orbit(&out, float(g));
  // The translation is the turned point (0, 1, 0): rz(g) sends it to (-sin g, cos g, 0), so the
  // origin of the frame circles the z axis as the angle grows.
  EXPECT_TRUE(mat_near(out, with_translation(rz(g), float(-std::sin(g)), float(std::cos(g)), 0), 3e-7f));
  mat34_rotation_z_orbit(&out, 0.0f);
  // Zero tolerance: at angle 0 the sine and cosine have to come out as exactly 0 and 1.
  EXPECT_TRUE(mat_near(out, with_translation(mtest::identity34(), 0, 1, 0), 0.0f));
  // Lane 0 holds the y angle and lane 1 the z angle here, not the usual x and y. The y turn
  // applies first.
  mat34_from_rot_yz_sc(&out, sines(b, g), cosines(b, g));
  EXPECT_TRUE(mat_near(out, mul_ref(rz(g), ry(b)), 1e-6f));
  mat34_from_yaw_pitch_sc(&out, sines(a, b), cosines(a, b));  // lane 0 pitch, lane 1 yaw
  EXPECT_TRUE(mat_near(out, mul_ref(ry(b), rx(a)), 1e-6f));
  // Same lanes as the call above, but holding angles in radians in place of their sines and
  // cosines.
  mat34_from_yaw_pitch(&out, Vec4{float(a), float(b), 0, 0});
  EXPECT_TRUE(mat_near(out, mul_ref(ry(b), rx(a)), 1e-6f));
  mat34_from_euler_zyx_sc(&out, sines(a, b, g), cosines(a, b, g));
  // Lanes 0, 1 and 2 are the x, y and z angles, and the turns apply in that order to a column
  // vector.
  EXPECT_TRUE(mat_near(out, mul_ref(mul_ref(rz(g), ry(b)), rx(a)), 1e-6f));
}

TEST(Rotation, AxisAngle) {
  Mat34 out;
  mat34_from_axis_angle(&out, Vec4{0, 0, 1, 0}, 0.7f);
  EXPECT_TRUE(mat_near(out, rz(0.7), 3e-7f));
  // Reversing the axis is the same as reversing the angle, so 0.7 about -x must equal -0.7 about
  // x.
  mat34_from_axis_angle(&out, Vec4{-1, 0, 0, 0}, 0.7f);
  EXPECT_TRUE(mat_near(out, rx(-0.7), 3e-7f));
  std::mt19937 rng(31);
  std::normal_distribution<float> n;
  std::uniform_real_distribution<float> angle(-3.0f, 3.0f);
  for (int i = 0; i < 100; ++i) {
    // Three normal deviates divided by their length give a direction spread evenly over the
    // sphere. The division matters, as the checks below hold for a unit axis.
    Vec4 axis{n(rng), n(rng), n(rng), 0};
    const float len = std::sqrt(dot(axis, axis));
    axis = Vec4{axis.x / len, axis.y / len, axis.z / len, 0};
    const float theta = angle(rng);
    mat34_from_axis_angle(&out, axis, theta);
    ASSERT_TRUE(right_handed_orthonormal(out, 2e-6f));
    EXPECT_TRUE(vec_near(mat34_rotate_vector(out, axis), axis, 2e-6f, 3));  // the axis stays put
    const Vec4 v{n(rng), n(rng), n(rng), 0};
    Vec4 turned{};
    // Turning a vector directly must agree with building the matrix and applying it. The tolerance
    // is looser than for the axis because v is not normalised and its components can be several
    // units long.
    vec3_rotate_about_axis(&turned, v, axis, theta);
    EXPECT_TRUE(vec_near(turned, mat34_rotate_vector(out, v), 1e-5f, 3));
  }
}

// Covers both sides of the product. m * r mixes columns within each row and leaves the translation
// as it was; r * m mixes whole rows, so the translation turns too. The affine input is not a
// rotation, so a function that relied on orthonormal rows would show up.
TEST(Rotation, TurningAnExistingMatrix) {
  std::mt19937 rng(32);
  const Mat34 m = mtest::random_affine(rng);
  const double a = 0.4;
  Mat34 out;
  mat34_rotate_x_sc(&out, m, splat(float(std::sin(a))), splat(float(std::cos(a))));
  EXPECT_TRUE(mat_near(out, mul_ref(m, rx(a)), 2e-6f));
  mat34_rotate_x_sc_rot(&out, m, splat(float(std::sin(a))), splat(float(std::cos(a))));
  // Compares three lanes, so this test demands nothing of lane 3 for this variant, unlike
  // mat34_rotate_x_sc above, where the translation must survive.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(vec_near(out.r[i], mul_ref(m, rx(a)).r[i], 2e-6f, 3));
  mat34_rotate_x_angle(&out, m, float(a));
  EXPECT_TRUE(mat_near(out, mul_ref(m, rx(a)), 2e-6f));
  mat34_rotate_y_by_sincos(&out, m, splat(float(std::sin(a))), splat(float(std::cos(a))));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(vec_near(out.r[i], mul_ref(m, ry(a)).r[i], 2e-6f, 3));
  mat34_rotate_z_by_sincos(&out, m, splat(float(std::sin(a))), splat(float(std::cos(a))));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(vec_near(out.r[i], mul_ref(m, rz(a)).r[i], 2e-6f, 3));
  // The angle comes before the matrix here, and the rotation multiplies from the left.
  mat34_premul_rot_x_angle(&out, float(a), m);
  EXPECT_TRUE(mat_near(out, mul_ref(rx(a), m), 2e-6f));

  // Lane i turns row i: a different angle per row.
  const Vec4 s = sines(0.1, 0.2, 0.3), c = cosines(0.1, 0.2, 0.3);
  mat34_rotate_z_by_sincos(&out, m, s, c);
  const double angles[3] = {0.1, 0.2, 0.3};
  // This works because row i of m * r depends on row i of m alone. Each output row is therefore
  // compared with the same row of a full product made with that row's angle.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(vec_near(out.r[i], mul_ref(m, rz(angles[i])).r[i], 2e-6f, 3)) << i;

  // Despite the similar arguments, this one multiplies from the left and combines rows 0 and 2, so
  // all four lanes are compared.
  mat34_rotate_rows_y_sc(&out, m, splat(float(std::sin(a))), splat(float(std::cos(a))));
  EXPECT_TRUE(mat_near(out, mul_ref(ry(a), m), 2e-6f));

  Mat34 same = m;  // in place
  // Source and destination are the same object. A version that stored row 0 before reading it for
  // row 2 would fail here, and m stays untouched to serve as the reference.
  mat34_rotate_rows_y_sc(&same, same, splat(float(std::sin(a))), splat(float(std::cos(a))));
  EXPECT_TRUE(mat_near(same, mul_ref(ry(a), m), 2e-6f));
  same = m;
  mat34_rotate_y_by_sincos(&same, same, splat(float(std::sin(a))), splat(float(std::cos(a))));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(vec_near(same.r[i], mul_ref(m, ry(a)).r[i], 2e-6f, 3));
}

using BasisBuilder = void (*)(const Vec4& direction, const Vec4& up, Mat34* out);

TEST(Rotation, BasesFromDirections) {
  std::mt19937 rng(33);
  std::normal_distribution<float> n;
  for (int i = 0; i < 200; ++i) {
    Vec4 d{n(rng), n(rng), n(rng), 0};
    const float len = std::sqrt(dot(d, d));
    // The direction has to be of unit length, since the builders are expected to return it
    // unchanged as an axis.
    d = Vec4{d.x / len, d.y / len, d.z / len, 0};
    const Vec4 up{n(rng), n(rng), n(rng), 0};
    const Vec4 ref{n(rng), n(rng), n(rng), 0};
    Mat34 m;
    mat34_from_direction_two(d, up, ref, &m);
    ASSERT_TRUE(right_handed_orthonormal(m, 3e-6f));
    // Zero tolerance: the direction must be copied into axis 2, not normalised again or rebuilt
    // from the other axes.
    EXPECT_TRUE(vec_near(column(m, 2), d, 0.0f, 3));
    // Axis 1 must lie on the same side as up. The small negative bound leaves room for rounding
    // when up is nearly parallel to the direction.
    EXPECT_GT(dot(column(m, 1), up), -1e-6f);  // the up side is kept
    mat34_from_direction_up(d, up, &m);
    ASSERT_TRUE(right_handed_orthonormal(m, 3e-6f));
    mat34_from_direction(d, &m);
    ASSERT_TRUE(right_handed_orthonormal(m, 3e-6f));
    EXPECT_NEAR(column(m, 0).y, 0.0f, 1e-6f);  // axis 0 is horizontal
    mat34_from_direction_alt(d, up, &m);
    ASSERT_TRUE(right_handed_orthonormal(m, 3e-6f));
    EXPECT_TRUE(vec_near(column(m, 2), d, 0.0f, 3));
    // The same direction lands on a different column depending on the builder: axis 1 here, axis 0
    // for mat34_basis_from_vectors and axis 2 for the two checked above.
    mat34_from_direction_y(d, up, ref, &m);
    ASSERT_TRUE(right_handed_orthonormal(m, 3e-6f));
    EXPECT_TRUE(vec_near(column(m, 1), d, 0.0f, 3));
    mat34_basis_from_vectors(d, up, ref, &m);
    ASSERT_TRUE(right_handed_orthonormal(m, 3e-6f));
    EXPECT_TRUE(vec_near(column(m, 0), d, 0.0f, 3));
    mat34_basis_from_direction(d, &m);
    ASSERT_TRUE(right_handed_orthonormal(m, 3e-6f));
    mat34_basis_from_direction_flip(d, &m);
    ASSERT_TRUE(right_handed_orthonormal(m, 3e-6f));
    EXPECT_TRUE(vec_near(column(m, 2), d, 0.0f, 3));
  }
  // Along z the first candidate vanishes and the second, (0, -1, 0), is axis 0.
  Mat34 m;
  mat34_basis_from_direction_flip(Vec4{0, 0, 1, 0}, &m);
  EXPECT_TRUE(right_handed_orthonormal(m, 1e-6f));
  // With axis 2 = (0, 0, 1), axis 1 follows as axis 2 x axis 0 = (1, 0, 0), which keeps the basis
  // right-handed.
  EXPECT_TRUE(vec_near(column(m, 0), Vec4{0, -1, 0, 0}, 1e-6f, 3));
  // Otherwise axis 1 is the normalised first candidate.
  mat34_basis_from_direction_flip(Vec4{0, 1, 0, 0}, &m);
  EXPECT_TRUE(vec_near(column(m, 1), Vec4{1, 0, 0, 0}, 1e-6f, 3));
  EXPECT_TRUE(right_handed_orthonormal(m, 1e-6f));
}

TEST(Rotation, TurnsAboutZ) {
  const float a = 0.7f;
  const Vec4 v = vec3_rotate_z(Vec4{2, 3, 5, 9}, a);
  EXPECT_NEAR(v.x, 2 * std::cos(a) - 3 * std::sin(a), 1e-6f);
  EXPECT_NEAR(v.y, 2 * std::sin(a) + 3 * std::cos(a), 1e-6f);
  EXPECT_EQ(v.z, 5.0f);
  const Mat34 m{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
  Mat34 out;
  // The rotation acts from the left, so lane 3 turns along with the rest: in row 0 it becomes 4
  // cos a - 8 sin a, about -2.09.
  mat34_rotate_rows_z(&out, m, a);
  // Inside this test the name hides the helper function rz. The matrix is made with
  // single-precision functions, and the reference product comes from mat34_premul_rot in place of
  // mul_ref, so the two library routines are held to each other.
  const Mat34 rz{{{std::cos(a), -std::sin(a), 0, 0}, {std::sin(a), std::cos(a), 0, 0}, {0, 0, 1, 0}}};
  Mat34 want;
  mat34_premul_rot(rz, m, &want);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(vec_near(out.r[i], want.r[i], 2e-5f, 4));
}

// A cross product of parallel vectors is zero and cannot be normalised, so each builder needs a
// substitute. These cases force the substitute and pin down which axis it yields.
TEST(Rotation, BasesFallBackForParallelVectors) {
  Mat34 m;
  // The direction is vertical, so no single horizontal axis is implied by it. The expected choice
  // is x for axis 0, and axis 1 is then d x axis 0 = (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
  mat34_from_direction(Vec4{0, 1, 0, 0}, &m);
  EXPECT_TRUE(vec_near(column(m, 0), Vec4{1, 0, 0, 0}, 1e-6f, 3));
  EXPECT_TRUE(vec_near(column(m, 1), Vec4{0, 0, -1, 0}, 1e-6f, 3));
  EXPECT_TRUE(vec_near(column(m, 2), Vec4{0, 1, 0, 0}, 0.0f, 3));
  mat34_from_direction(Vec4{0, -1, 0, 0}, &m);
  EXPECT_TRUE(right_handed_orthonormal(m, 1e-6f));
  mat34_from_direction_alt(Vec4{0, 0, 1, 0}, Vec4{0, 0, 2, 0}, &m);
  EXPECT_TRUE(right_handed_orthonormal(m, 1e-6f));
  EXPECT_TRUE(vec_near(column(m, 0), Vec4{1, 0, 0, 0}, 1e-6f, 3));  // n((0, 1, 0) x d)
  // Up is exactly opposite to the direction, which is as useless as parallel, so ref takes over:
  // (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
  mat34_from_direction_y(Vec4{1, 0, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{0, 1, 0, 0}, &m);
  EXPECT_TRUE(right_handed_orthonormal(m, 1e-6f));
  EXPECT_TRUE(vec_near(column(m, 2), Vec4{0, 0, -1, 0}, 1e-6f, 3));  // n(ref x d)
  mat34_basis_from_direction(Vec4{0, 0, 1, 0}, &m);
  EXPECT_TRUE(right_handed_orthonormal(m, 1e-6f));
  EXPECT_TRUE(vec_near(column(m, 2), Vec4{-1, 0, 0, 0}, 1e-6f, 3));  // n(d x (0, 1, 0))

  Vec4 o1{}, o2{};
  // The first candidate (2, 0, 0) is usable, so its normalised form becomes o2 and the second
  // candidate plays no part.
  vec3_perpendicular_pair(&o1, &o2, Vec4{0, 0, 1, 0}, Vec4{2, 0, 0, 0}, Vec4{0, 1, 0, 0});
  EXPECT_TRUE(vec_near(o2, Vec4{1, 0, 0, 0}, 1e-6f, 3));
  EXPECT_TRUE(vec_near(o1, Vec4{0, 1, 0, 0}, 1e-6f, 3));  // d x n
  // The zero candidate forces the second one, (0, 3, 0). The outputs trade roles compared with the
  // call above: the normalised candidate goes to o1 and the cross product to o2.
  vec3_perpendicular_pair_flip(&o1, &o2, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 0}, Vec4{0, 3, 0, 0});
  EXPECT_TRUE(vec_near(o1, Vec4{0, 1, 0, 0}, 1e-6f, 3));
  EXPECT_TRUE(vec_near(o2, Vec4{-1, 0, 0, 0}, 1e-6f, 3));  // d x n
}

TEST(Rotation, EulerAnglesRoundTrip) {
  Mat34 m;
  mat34_from_euler_zyx_sc(&m, sines(0.3, -0.2, 1.1), cosines(0.3, -0.2, 1.1));
  // Lane 3 of the result repeats the second angle.
  EXPECT_TRUE(vec_near(mat34_to_euler_angles(m), Vec4{0.3f, -0.2f, 1.1f, -0.2f}, 1e-6f));
  std::mt19937 rng(34);
  // Three angles can be recovered uniquely only while the middle one stays inside a quarter turn
  // and the others inside a half turn. The bounds 1.5 and 3.1 stop just short of pi/2 and pi,
  // where angles blend or jump by a full turn.
  std::uniform_real_distribution<double> full(-3.1, 3.1), half(-1.5, 1.5);
  for (int i = 0; i < 200; ++i) {
    const double a = full(rng), b = half(rng), g = full(rng);
    mat34_from_euler_zyx_sc(&m, sines(a, b, g), cosines(a, b, g));
    EXPECT_TRUE(vec_near(mat34_to_euler_angles(m), Vec4{float(a), float(b), float(g), float(b)}, 2e-5f))
        << a << " " << b << " " << g;
  }
  // Looking straight up: the third angle is 0 and the first takes the roll.
  const double b = 1.5707963267948966, a = 0.4, g = 0.9;
  mat34_from_euler_zyx_sc(&m, sines(a, b, g), cosines(a, b, g));
  const Vec4 e = mat34_to_euler_angles(m);
  // With the middle angle at pi/2 the matrix depends on a - g alone, so one of the two must be
  // fixed by convention. Here 0.4 and 0.9 reduce to a first angle near -0.5.
  EXPECT_EQ(e.z, 0.0f);
  Mat34 rebuilt;
  mat34_from_euler_zyx_sc(&rebuilt, sines(e.x, e.y, e.z), cosines(e.x, e.y, e.z));
  // Compares matrices because the angles themselves legitimately differ. The sine is flat at pi/2:
  // an error of 6e-8 in it moves the angle by about 3.5e-4, hence the wide tolerance.
  EXPECT_TRUE(mat_near(rebuilt, m, 2e-3f));
}

}  // namespace
