/*
 * Compares single spring steps on scalars, vectors, directions and quaternions with the exact
 * motion, and checks two sets of transition coefficients and a quadratic solver against closed
 * forms. For directions and quaternions the spring acts on the angle to the goal, so the tests
 * recover that angle with acos and compare it with the scalar formula. From those springs a true
 * result means that the goal was reached and the output is the goal itself.
 */
#include "core/anim/springs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "../math_test_util.h"

namespace {

using mtest::splat;
using mtest::vec_near;

float dot3(const Vec4& first, const Vec4& second) { return first.x * second.x + first.y * second.y + first.z * second.z; }
float dot4(const Vec4& first, const Vec4& second) { return dot3(first, second) + first.w * second.w; }
Vec4 unit(Vec4 vec) {
  const float l = std::sqrt(dot3(vec, vec));
  return Vec4{vec.x / l, vec.y / l, vec.z / l, 0};
}
Quat unit_quat(Quat quat) {
  const float l = std::sqrt(dot4(quat, quat));
  return Quat{quat.x / l, quat.y / l, quat.z / l, quat.w / l};
}

// The exact critically damped motion in double precision.
void damped_ref(double x_value, double value, double w_value, double time, double* x1, double* v1) {
  // x_value is the offset from the goal, so callers subtract the target. *v1 uses the new *x1,
  // hence the order. For offset -1, speed 0, w_value 4 and time 0.016, e is about 0.938, the
  // offset becomes -0.998 and the speed 0.240.
  const double e = std::exp(-w_value * time);
  *x1 = (x_value + (value + w_value * x_value) * time) * e;
  *v1 = (value + w_value * x_value) * e - w_value * *x1;
}

TEST(Springs, SmoothDampFollowsTheCriticallyDampedMotion) {
  float p, v;
  math_smooth_damp(&p, &v, 3.0f, 0.0f, 3.0f, 5.0f, 0.1f);
  EXPECT_EQ(p, 3.0f);
  EXPECT_EQ(v, 0.0f);
  math_smooth_damp(&p, &v, 1.0f, 2.0f, 10.0f, 0.0f, 0.5f);  // no stiffness: moves by velocity * h
  EXPECT_EQ(p, 2.0f);
  EXPECT_EQ(v, 2.0f);
  const struct {
    float x, v, target, w, h;
  } cases[] = {{0, 0, 1, 4, 0.016f}, {5, -3, 1, 2, 0.1f}, {-2, 7, 0, 10, 0.5f}, {1, 0, 0, 1, 3}};
  for (const auto& c : cases) {
    double x1, v1;
    damped_ref(c.x - c.target, c.v, c.w, c.h, &x1, &v1);
    math_smooth_damp(&p, &v, c.x, c.v, c.target, c.w, c.h);
    EXPECT_NEAR(p, c.target + x1, 2e-6 * (1 + std::fabs(x1)));
    EXPECT_NEAR(v, v1, 2e-5 * (1 + std::fabs(v1)));
    // Two half steps land where one whole step does: it is the exact motion.
    float p2, v2;
    math_smooth_damp(&p2, &v2, c.x, c.v, c.target, c.w, c.h / 2);
    math_smooth_damp(&p2, &v2, p2, v2, c.target, c.w, c.h / 2);
    EXPECT_NEAR(p2, p, 1e-5 * (1 + std::fabs(p)));
    EXPECT_NEAR(v2, v, 1e-4 * (1 + std::fabs(v)));
  }
  Vec4 x4{}, v4{};
  // There is no target argument: positions are offsets from 0. Each lane has its own stiffness and
  // step, so the loop checks them one by one.
  vec4_smooth_damp(&x4, &v4, Vec4{-1, 0, 5, -2}, Vec4{0, 0, -3, 7}, Vec4{4, 4, 2, 10}, Vec4{0.016f, 1, 0.1f, 0.5f});
  const float xs[4] = {-1, 0, 5, -2}, vs[4] = {0, 0, -3, 7}, ws[4] = {4, 4, 2, 10}, hs[4] = {0.016f, 1, 0.1f, 0.5f};
  const float gx[4] = {x4.x, x4.y, x4.z, x4.w}, gv[4] = {v4.x, v4.y, v4.z, v4.w};
  for (int i = 0; i < 4; ++i) {
    double x1, v1;
    damped_ref(xs[i], vs[i], ws[i], hs[i], &x1, &v1);
    EXPECT_NEAR(gx[i], x1, 2e-6 * (1 + std::fabs(x1))) << i;
    EXPECT_NEAR(gv[i], v1, 2e-5 * (1 + std::fabs(v1))) << i;
  }
}

TEST(Springs, DirectionSpringTurnsTowardTheGoal) {
  // A unit-time step: e = exp(-omega).
  const float omega = 0.3f, e = std::exp(-omega);
  float speed = -1;
  Vec4 dir{};
  const Vec4 c = unit(Vec4{1, 0.2f, 0, 0});
  EXPECT_TRUE(vec3_spring_toward(&speed, &dir, c, 0.5f, c, Vec4{0, 1, 0, 0}, omega, e));
  EXPECT_EQ(speed, 0.0f);
  EXPECT_TRUE(vec_near(dir, c, 0.0f, 3));

  const Vec4 g = unit(Vec4{0, 1, 0.3f, 0});
  const float theta = std::acos(dot3(c, g));
  EXPECT_FALSE(vec3_spring_toward(&speed, &dir, c, 0.0f, g, Vec4{0, 0, 1, 0}, omega, e));
  // The critically damped step for angle theta, no starting speed and unit time. With omega 0.3, e
  // is about 0.7408 and theta1 is 1.3 * 0.7408 = 0.963 of theta.
  const float theta1 = e * theta + e * (omega * theta);
  // fmin keeps rounding from pushing the dot product above 1, where acos gives NaN.
  EXPECT_NEAR(std::acos(std::fmin(1.0f, dot3(dir, g))), theta1, 2e-4f);
  EXPECT_NEAR(dot3(dir, dir), 1.0f, 2e-6f);
  EXPECT_NEAR(speed, omega * theta * e - omega * theta1, 1e-4f);
  // It turns in the plane of c and g.
  const Vec4 n{c.y * g.z - c.z * g.y, c.z * g.x - c.x * g.z, c.x * g.y - c.y * g.x, 0};
  EXPECT_NEAR(dot3(dir, n), 0.0f, 1e-5f);

  // A goal straight behind: the goal becomes the quarter turn c x fallback,
  // so the turn has a defined direction.
  const Vec4 fallback{0, 0, 1, 0};
  const Vec4 back{-c.x, -c.y, -c.z, 0};
  const Vec4 side = unit(Vec4{c.y * fallback.z - c.z * fallback.y, c.z * fallback.x - c.x * fallback.z,
                              c.x * fallback.y - c.y * fallback.x, 0});
  EXPECT_FALSE(vec3_spring_toward(&speed, &dir, c, 0.0f, back, fallback, omega, e));
  // The quarter turn shrinks to 0.963 of pi / 2, so dir moves about 0.058 radians toward side,
  // just over the 0.05 asked for.
  EXPECT_GT(dot3(dir, side), 0.05f);
  EXPECT_NEAR(dot3(dir, fallback), 0.0f, 1e-6f);
  EXPECT_NEAR(dot3(dir, dir), 1.0f, 2e-6f);

  // Close enough after the step: snaps.
  EXPECT_TRUE(vec3_spring_toward(&speed, &dir, c, 0.0f, g, fallback, omega, 1e-4f));
  // With e at 1e-4 only about 1.8e-4 radians would remain, so the result is g itself, matched with
  // no tolerance.
  EXPECT_TRUE(vec_near(dir, g, 0.0f, 3));
}

TEST(Springs, QuaternionSpringTreatsBothSignsAlike) {
  const Quat q = unit_quat(Quat{0.1f, 0.2f, 0.3f, 0.9f});
  const Quat g = unit_quat(Quat{-0.3f, 0.4f, 0.1f, 0.8f});
  const Quat neg_g{-g.x, -g.y, -g.z, -g.w};
  const float omega = 0.5f, e = std::exp(-0.5f), threshold = 1e-6f;
  float s1, s2;
  Quat a{}, b{};
  EXPECT_FALSE(quat_spring_toward(&s1, &a, q, 0.0f, g, omega, e, threshold));
  // A quaternion and its negative are the same rotation, so the step has to take the short way for
  // both. q and g have a positive dot product, about 0.865, so theta below is already the short
  // angle.
  EXPECT_FALSE(quat_spring_toward(&s2, &b, q, 0.0f, neg_g, omega, e, threshold));
  EXPECT_EQ(s1, s2);
  EXPECT_TRUE(vec_near(a, b, 1e-6f));
  EXPECT_NEAR(dot4(a, a), 1.0f, 1e-5f);
  const float theta = std::acos(dot4(q, g));
  const float theta1 = e * theta + (omega * theta) * e;
  EXPECT_NEAR(std::acos(std::fmin(1.0f, dot4(a, g))), theta1, 5e-4f);
  EXPECT_NEAR(s1, (omega * theta) * e - theta1 * omega, 1e-4f);

  EXPECT_TRUE(quat_spring_toward(&s1, &a, g, 1.0f, g, omega, e, threshold));
  EXPECT_EQ(s1, 0.0f);
  EXPECT_TRUE(vec_near(a, g, 0.0f));

  // This variant takes the step length h instead of a ready decay factor, and its two outputs come
  // in the other order. Its result is held against damped_ref on the angle.
  const float h = 0.05f;
  EXPECT_FALSE(quat_smooth_damp_toward(&a, &s1, q, 0.0f, g, omega, h));
  double x1, v1;
  damped_ref(theta, 0.0, omega, h, &x1, &v1);
  EXPECT_NEAR(std::acos(std::fmin(1.0f, dot4(a, g))), x1, 5e-4);
  EXPECT_NEAR(s1, v1, 1e-4);
  EXPECT_TRUE(quat_smooth_damp_toward(&a, &s1, q, 0.0f, q, omega, h));
  EXPECT_TRUE(vec_near(a, q, 0.0f));
}

TEST(Springs, OverDampedStepCoefficients) {
  math_spring_coefficients();
  const Vec4 first = g_spring_step;
  math_spring_coefficients();
  EXPECT_EQ(std::memcmp(&first, &g_spring_step, sizeof(Vec4)), 0);
  // The transition matrix of x'' + sqrt(7300) x' + 1600 x = 0 over 1/60 s.
  const double root = std::sqrt(7300.0), r1 = (30 - root) / 2, r2 = (-30 - root) / 2, h = 1.0 / 60;
  // The discriminant is 7300 - 6400 = 900, whose root is 30, so r1 and r2 are about -27.7 and
  // -57.7. In g_spring_step, x and y give the new position from the old position and speed, z and
  // w the new speed.
  const double e1 = std::exp(r1 * h), e2 = std::exp(r2 * h), k = 1 / (r2 - r1);
  EXPECT_NEAR(g_spring_step.y, (e2 - e1) * k, 1e-6);
  EXPECT_NEAR(g_spring_step.x, (r2 * e1 - r1 * e2) * k, 1e-6);
  EXPECT_NEAR(g_spring_step.z, r1 * r2 * (e1 - e2) * k, 1e-4);
  EXPECT_NEAR(g_spring_step.w, (r2 * e2 - r1 * e1) * k, 1e-6);
  // A start at position 1 with speed r1 decays as a pure exponential, so its new position must be
  // e1.
  EXPECT_NEAR(g_spring_step.x + g_spring_step.y * float(r1), float(e1), 1e-6f);
}

TEST(Springs, UnderDampedTransition) {
  const struct {
    float a, b, t;
  } cases[] = {{3.0f, 1.0f, 0.1f}, {10.0f, 4.0f, 0.5f}, {1.0f, 0.2f, 7.0f}};
  for (const auto& c : cases) {
    const Vec4 phi = vec4_exp_sincos_term(c.a, c.b, c.t);
    // The motion decays at rate b / 2 while it swings at angular frequency a. For a = 3 and b = 1,
    // s is -0.5 and the stiffness s * s + a * a is 9.25.
    const double s = -c.b / 2.0, E = std::exp(s * c.t), sn = std::sin(c.a * c.t), cs = std::cos(c.a * c.t);
    const Vec4 want{float(E * (cs - s / c.a * sn)), float(E * sn / c.a), float(-E * (s * s + c.a * c.a) * sn / c.a),
                    float(E * (cs + s / c.a * sn))};
    EXPECT_TRUE(vec_near(phi, want, 2e-5f)) << c.a << " " << c.b << " " << c.t;
  }
}

TEST(Springs, QuadraticSolver) {
  Vec4 r1{9, 9, 9, 9}, r2{9, 9, 9, 9};
  EXPECT_TRUE(vec4_solve_quadratic(&r1, &r2, splat(1), splat(0), splat(-4)));
  EXPECT_TRUE(vec_near(r1, splat(2), 1e-6f));
  EXPECT_TRUE(vec_near(r2, splat(-2), 1e-6f));
  const Vec4 keep = r1;
  EXPECT_FALSE(vec4_solve_quadratic(&r1, &r2, splat(1), splat(0), splat(4)));
  EXPECT_TRUE(vec_near(r1, keep, 0.0f));
  // One solvable lane is enough for true. Lane x has roots 2 and 1, y has 2 and -2, z the double
  // root -1, and w, with discriminant 0 - 16, has none.
  EXPECT_TRUE(vec4_solve_quadratic(&r1, &r2, Vec4{1, 2, 1, 1}, Vec4{-3, 0, 2, 0}, Vec4{2, -8, 1, 4}));
  EXPECT_TRUE(vec_near(r1, Vec4{2, 2, -1, r1.w}, 1e-6f, 3));
  EXPECT_TRUE(vec_near(r2, Vec4{1, -2, -1, r2.w}, 1e-6f, 3));
  EXPECT_TRUE(std::isnan(r1.w));  // the lane with no real root
}

}  // namespace
