/*
 * Checks quaternions stored as x, y, z, w, with w the cosine of half the angle. Conversions to and
 * from matrices are checked with known turns and with random round trips, and products are
 * compared with the matrix products they stand for. Slerp, the turn about z and the power are held
 * against their formulas. Since q and -q are one rotation, several tests first flip the expected
 * value to the matching sign.
 */
#include "core/math/quat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/math/rotation.h"
#include "../math_test_util.h"

namespace {

using mtest::mat_near;
using mtest::vec_near;

// Four normal deviates scaled to unit length are spread evenly over all orientations, which
// uniform deviates would not be.
Quat random_unit(std::mt19937& rng) {
  std::normal_distribution<float> n;
  Quat q{n(rng), n(rng), n(rng), n(rng)};
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return Quat{q.x / len, q.y / len, q.z / len, q.w / len};
}

Quat negated(const Quat& quat) { return Quat{-quat.x, -quat.y, -quat.z, -quat.w}; }

float quat_dot(const Quat& first, const Quat& second) { return first.x * second.x + first.y * second.y + first.z * second.z + first.w * second.w; }

TEST(Quat, QuarterTurnAboutZ) {
  const float h = std::sqrt(0.5f);
  const Quat q{0, 0, h, h};
  Mat34 m;
  quat_to_mat34(&m, q);
  EXPECT_TRUE(mat_near(m, Mat34{{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}}, 1e-7f));
  EXPECT_TRUE(vec_near(mat34_rotate_vector(m, Vec4{1, 0, 0, 0}), Vec4{0, 1, 0, 0}, 1e-7f, 3));
  Quat back{};
  quat_from_mat34(&back, m);
  EXPECT_TRUE(vec_near(back, q, 1e-6f));
  mat34_from_quat_pos(&m, q, Vec4{4, 5, 6, 0});
  EXPECT_TRUE(mat_near(m, Mat34{{{0, -1, 0, 4}, {1, 0, 0, 5}, {0, 0, 1, 6}}}, 1e-7f));
}

TEST(Quat, FromMatrixBranches) {
  // A half turn has a matrix trace of -1, so 4w^2 = 1 + trace = 0 and a formula that divides by w
  // breaks down. One half turn about each axis reaches the cases where x, y or z must be found
  // first.
  const struct {
    const char* name;
    Mat34 m;
    Quat q;
  } cases[] = {
      {"identity", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, {0, 0, 0, 1}},
      {"half turn about x", {{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}}}, {1, 0, 0, 0}},
      {"half turn about y", {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}}}, {0, 1, 0, 0}},
      {"half turn about z", {{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}}}, {0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    Quat q{};
    quat_from_mat34(&q, c.m);
    EXPECT_TRUE(vec_near(q, c.q, 1e-6f)) << c.name;
  }
}

TEST(Quat, RoundTripsThroughMatrices) {
  std::mt19937 rng(41);
  for (int i = 0; i < 500; ++i) {
    const Quat q = random_unit(rng);
    Mat34 m;
    quat_to_mat34(&m, q);
    Quat back{};
    quat_from_mat34(&back, m);
    // q and -q are one orientation.
    const Quat want = quat_dot(back, q) < 0 ? negated(q) : q;
    ASSERT_TRUE(vec_near(back, want, 3e-6f)) << i;
    // Matrix to quaternion to matrix, for a matrix built another way.
    Mat34 r, r2;
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // The angle 4 * q.w runs from -4 to 4 radians, so both directions and turns beyond pi occur.
    // Building the matrix from axis and angle also exposes an error that the two quaternion
    // conversions might cancel between them.
    mat34_from_axis_angle(&r, Vec4{q.x / len, q.y / len, q.z / len, 0}, 4.0f * q.w);
    quat_from_mat34(&back, r);
    quat_to_mat34(&r2, back);
    ASSERT_TRUE(mat_near(r2, r, 5e-6f)) << i;
  }
}

TEST(Quat, SlerpEndsAndShorterArc) {
  std::mt19937 rng(42);
  for (int i = 0; i < 100; ++i) {
    const Quat a = random_unit(rng), b = random_unit(rng);
    Quat out{};
    quat_slerp(&out, a, b, 0.0f);
    EXPECT_TRUE(vec_near(out, a, 1e-6f));
    quat_slerp(&out, a, b, 1.0f);
    // When the dot product is negative the blend heads for -b, the same orientation by the shorter
    // way, so the end value has the opposite sign.
    EXPECT_TRUE(vec_near(out, quat_dot(a, b) < 0 ? negated(b) : b, 2e-6f));
    // Halfway lies on the shorter arc at equal angles from both ends.
    quat_slerp(&out, a, b, 0.5f);
    EXPECT_NEAR(quat_dot(out, out), 1.0f, 3e-6f);
    const Quat bb = quat_dot(a, b) < 0 ? negated(b) : b;
    EXPECT_NEAR(quat_dot(out, a), quat_dot(out, bb), 3e-6f);
    // Halfway, the angle to a is half of the angle between the ends, so its cosine cannot be less
    // than the cosine between them.
    EXPECT_GE(quat_dot(out, a), std::fabs(quat_dot(a, b)) - 1e-6f);
  }
}

TEST(Quat, SlerpBlendsNearlyEqualOrientationsLinearly) {
  // dot(a, b) = 0.9995, above 1 - 2^-10.
  const float c = 0.9995f, s = std::sqrt(1.0f - c * c);
  const Quat a{0, 0, 0, 1}, b{s, 0, 0, c};
  Quat out{};
  quat_slerp(&out, a, b, 0.25f);
  // The lanes are blended directly and not rescaled, so the result is a little under unit length,
  // about 0.9999. A true slerp would differ by more than the 1e-7 allowed.
  EXPECT_TRUE(vec_near(out, Quat{0.25f * s, 0, 0, 0.75f + 0.25f * c}, 1e-7f));
  quat_slerp(&out, a, negated(b), 0.25f);  // the far sign is turned first
  EXPECT_TRUE(vec_near(out, Quat{0.25f * s, 0, 0, 0.75f + 0.25f * c}, 1e-7f));
}

TEST(Quat, ProductComposesRotations) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    const Quat a = random_unit(rng), b = random_unit(rng);
    Mat34 ma, mb, mab;
    quat_to_mat34(&ma, a);
    quat_to_mat34(&mb, b);
    quat_to_mat34(&mab, quat_mul(a, b));
    Mat34 ref;
    // quat_mul(a, b) keeps the matrix order: applied to a vector, b turns it first and then a.
    mat34_mul(ma, mb, &ref);
    EXPECT_TRUE(mat_near(mab, ref, 2e-6f)) << i;
  }
  const Quat id{0, 0, 0, 1};
  const Quat a = random_unit(rng);
  EXPECT_TRUE(vec_near(quat_mul(id, a), a, 0.0f));
  EXPECT_TRUE(vec_near(quat_mul(a, id), a, 0.0f));
}

TEST(Quat, FromAngleAboutZ) {
  const struct {
    const char* name;
    float angle;
  } cases[] = {{"zero", 0.0f}, {"quarter", 1.5707964f}, {"negative", -2.5f}, {"beyond a half turn", 4.0f}};
  for (const auto& c : cases) {
    const Quat q = quat_from_angle_z(c.angle);
    // The sign is kept as the half angle gives it. For 4.0 the w lane is cos(2), about -0.416, and
    // it is not flipped to positive.
    EXPECT_TRUE(vec_near(q, Quat{0, 0, std::sin(c.angle / 2), std::cos(c.angle / 2)}, 2e-6f)) << c.name;
  }
}

TEST(Quat, PowerScalesTheAngle) {
  const struct {
    const char* name;
    Quat q;
    float t;
    Quat want;
  } cases[] = {
      {"identity with any t", {0, 0, 0, 1}, 3.7f, {0, 0, 0, 1}},
      {"half of a half turn about z", quat_from_angle_z(1.0f), 0.5f, quat_from_angle_z(0.5f)},
      {"double", quat_from_angle_z(0.6f), 2.0f, quat_from_angle_z(1.2f)},
      {"zero power", quat_from_angle_z(0.9f), 0.0f, {0, 0, 0, 1}},
      // Past a full turn the angle wraps into -pi..pi: the same rotation.
      {"wrapped", quat_from_angle_z(3.0f), 3.0f, quat_from_angle_z(9.0f - 12.566371f)},
      // The negative pole has no axis to scale: unchanged, never a division by 0.
      {"near w = -1", {0, 0, 1e-7f, -1.0f}, 0.5f, {0, 0, 1e-7f, -1.0f}},
  };
  // In the wrapped case the angle is 3 * 3 = 9, so the half angle 4.5 becomes 4.5 - 2 pi = -1.783.
  // Taking 4 pi off the full angle, not 2 pi, leaves the lanes themselves unchanged, sign
  // included, which matters because they are compared one by one.
  for (const auto& c : cases) {
    const Quat q = quat_pow(c.q, c.t);
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.w)) << c.name;
    EXPECT_TRUE(vec_near(q, c.want, 2e-5f)) << c.name;
  }
}

}  // namespace
