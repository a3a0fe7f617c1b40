/*
 * Moves scalars, four-lane offsets, unit directions and unit quaternions toward their goals with
 * closed-form spring steps rather than by summing small increments. The direction and quaternion
 * routines reduce the problem to one angle: they measure it, snap to the goal when it is tiny,
 * step it, then turn so that the stepped angle remains. The caller carries position and speed
 * between steps. The only state kept here is g_spring_step, which math_spring_coefficients must
 * fill before it is read.
 */
#include "core/anim/springs.h"

#include <cmath>

#include "core/math/trig.h"
#include "core/math/rotation.h"
#include "core/math/vec4_simd.h"

using namespace simd;

// All zero until math_spring_coefficients runs; applied before then, it would send every offset
// and velocity to zero.
alignas(16) Vec4 g_spring_step = {0, 0, 0, 0};

namespace {

// Compared with a squared sine, so it stands for an angle of about 2^-10, the limit kSnapAngle
// sets directly.
constexpr float kSnapLength2 = 0.00000095367431640625f;  // 2^-20
constexpr float kSnapAngle = 0.0009765625f;              // 2^-10

// The last step shared by the quaternion springs: q turned toward g until
// the angle theta1 remains, with r = 1 / sin(theta).
void quat_turn(Quat* out, __m128 quat, __m128 green, float sigma, float theta, float theta1, float radius) {
  // Spherical interpolation by remaining angle: theta1 = theta gives back q and theta1 = 0 gives
  // sigma g. A sigma of -1 flips the goal into q's half, which keeps the turn short.
  const Vec4 s = vec4_sin(Vec4{theta - theta1, theta1, 0.0f, 0.0f});
  __m128 from_goal = mul(splat(s.x * radius * sigma), green);
  store(out, add(from_goal, mul(splat(s.y * radius), quat)));
}

}  // namespace

void math_smooth_damp(float* out_position, float* out_velocity, float position, float velocity, float target,
                      float omega, float height) {
  const float x = position - target;
  const float e = math_exp(-omega * height);
  const float wx = omega * x;
  // With x = 1, velocity = 0, omega = 1 and height = 1, e is 0.368, x1 is 0.736 and the new
  // velocity is 0.368 - 0.736 = -0.368.
  const float x1 = (x + (velocity + wx) * height) * e;
  *out_velocity = (velocity + wx) * e - omega * x1;
  *out_position = target + x1;
}

void vec4_smooth_damp(Vec4* out_x, Vec4* out_v, const Vec4& x_axis, const Vec4& vec4, const Vec4& omega, const Vec4& half_size) {
  // Every input is loaded before the first store, so the outputs may share storage with the
  // inputs.
  __m128 xv = load(x_axis);
  __m128 vv = load(vec4);
  __m128 w = load(omega);
  __m128 hv = load(half_size);
  __m128 e = load(vec4_exp(vec(neg(mul(w, hv)))));
  __m128 drift = add(vv, mul(w, xv));
  __m128 x1 = mul(add(xv, mul(drift, hv)), e);
  store(out_v, sub(mul(drift, e), mul(w, x1)));
  store(out_x, x1);
}

bool vec3_spring_toward(float* out_speed, Vec4* out_direction, const Vec4& colour, float weight, const Vec4& gains,
                        const Vec4& fallback, const float& omega, const float& epsilon) {
  __m128 cv = load(colour);
  __m128 goal = load(gains);
  __m128 x = cross3(goal, cv);
  float d = first(dot3(cv, goal));
  if (d < 0.0f) {
    // The goal lies in the far half: aim a quarter turn away, on the side of
    // the fallback, so the turn has a defined direction.
    __m128 y = add(x, mul(splat(-d), sub(load(fallback), x)));
    // r is square to the direction. The fallback's share of y is -d, so it decides alone when the
    // goal is exactly opposite and x vanishes.
    __m128 r = cross3(cv, y);
    // A near-zero r has no direction to normalise, so the goal then stays as it was.
    r = first(dot3(r, r)) >= kSnapLength2 ? normalize3(r) : goal;
    if (first(dot3(r, goal)) < 0.0f) r = neg(r);
    goal = r;
    x = cross3(goal, cv);
    d = first(dot3(cv, goal));
  }
  const float x2 = first(dot3(x, x));
  if (x2 < kSnapLength2) {
    *out_speed = 0.0f;
    store(out_direction, goal);
    return true;
  }
  const float len = std::sqrt(x2);
  const float theta = vec4_atan2(Vec4{len, len, len, len}, Vec4{d, d, d, d}).x;
  // weight is the rate of change of the angle, negative while closing in. With theta = 1, weight =
  // 0, omega = 0.5 and epsilon = 0.607, t is 0.5, theta1 0.910 and the new speed -0.152.
  const float t = omega * theta + weight;
  const float theta1 = epsilon * theta + epsilon * t;
  // Also true for a negative theta1, so a step that would pass the goal ends on it.
  if (theta1 < kSnapAngle) {
    *out_speed = 0.0f;
    store(out_direction, goal);
    return true;
  }
  *out_speed = t * epsilon - omega * theta1;
  vec3_rotate_about_axis(out_direction, colour, vec(mul(x, rsqrt(dot3(x, x)))), theta1 - theta);
  return false;
}

bool quat_spring_toward(float* out_speed, Quat* out_q, const Quat& quat, float weight, const Quat& gains, const float& omega,
                        const float& epsilon, const float& threshold) {
  __m128 qv = load(quat);
  __m128 gv = load(gains);
  const float d = first(dot4(qv, gv));
  const float s = 1.0f - d * d;
  // s is the squared sine of the angle. Leaving here with a positive threshold keeps rsqrt(s) away
  // from zero and a rounded |d| above 1 out of the arc cosine.
  if (s < threshold) {
    *out_speed = 0.0f;
    store(out_q, gv);
    return true;
  }
  const float sigma = d < 0.0f ? -1.0f : 1.0f;
  const float sd = sigma * d;
  // The angle between the quaternions is half the rotation between the orientations; weight and
  // out_speed are measured in it too.
  const float theta = vec4_acos(Vec4{sd, sd, sd, sd}).x;
  const float t = (omega * theta + weight) * epsilon;
  const float theta1 = epsilon * theta + t;
  if (theta1 < kSnapAngle) {
    *out_speed = 0.0f;
    store(out_q, gv);
    return true;
  }
  quat_turn(out_q, qv, gv, sigma, theta, theta1, rsqrt(s));
  *out_speed = t - theta1 * omega;
  return false;
}

bool quat_smooth_damp_toward(Quat* out_q, float* out_speed, const Quat& quat, float width, const Quat& gains,
                             const float& omega, const float& height) {
  __m128 qv = load(quat);
  __m128 gv = load(gains);
  const float d = first(dot4(qv, gv));
  const float s = 1.0f - d * d;
  if (s < kSnapLength2) {
    *out_speed = 0.0f;
    store(out_q, gv);
    return true;
  }
  const float sigma = d < 0.0f ? -1.0f : 1.0f;
  const float sd = sigma * d;
  const float theta = vec4_acos(Vec4{sd, sd, sd, sd}).x;
  Vec4 theta1, w1;
  // The scalar angle is repeated in all four lanes and only lane x of the results is used.
  vec4_smooth_damp(&theta1, &w1, Vec4{theta, theta, theta, theta}, Vec4{width, width, width, width},
                   Vec4{omega, omega, omega, omega}, Vec4{height, height, height, height});
  if (theta1.x < kSnapAngle) {
    *out_speed = 0.0f;
    store(out_q, gv);
    return true;
  }
  quat_turn(out_q, qv, gv, sigma, theta, theta1.x, rsqrt(s));
  *out_speed = w1.x;
  return false;
}

void math_spring_coefficients() {
  // The characteristic roots are r1 = -27.72 and r2 = -57.72: their sum is -sqrt(7300) and their
  // product (7300 - 900) / 4 = 1600.
  const float root = math_sqrt(7300.0f);
  const float r1 = (30.0f - root) / 2.0f;
  const float r2 = (-30.0f - root) / 2.0f;
  const float e1 = math_exp(r1 / 60.0f);
  const float e2 = math_exp(r2 / 60.0f);
  const float k = 1.0f / (r2 - r1);
  const float f12 = (e2 - e1) * k;
  const float f11 = e1 - f12 * r1;
  const float f22 = (r2 * e2 - r1 * e1) * k;
  const float f21 = r1 * (e1 - f22);
  g_spring_step = Vec4{f11, f12, f21, f22};
}

Vec4 vec4_exp_sincos_term(float first, float second, float time) {
  const float sigma = -second / 2.0f;
  const float st = sigma * time;
  const float big_e = vec4_exp(Vec4{st, st, st, st}).x;
  const float at = first * time;
  const Vec4 phi = vec4_wrap_angle(Vec4{at, at, at, at});
  Vec4 s, c;
  vec4_sincos(&s, &c, phi);
  // first must not be zero. At time = 0 the result is (1, 0, 0, 1), which leaves offset and
  // velocity unchanged.
  const float k = big_e / first;
  const float sn = s.x, cs = c.x;
  return Vec4{k * (first * cs - sigma * sn), k * sn, k * (-(sigma * sigma + first * first) * sn), k * (first * cs + sigma * sn)};
}

bool vec4_solve_quadratic(Vec4* out_r1, Vec4* out_r2, const Vec4& first, const Vec4& second, const Vec4& colour) {
  __m128 av = load(first);
  __m128 bv = load(second);
  // Coefficients 1, -3, 2 give d = 9 - 8 = 1 and the roots 2 and 1. Each lane needs a nonzero
  // first.
  __m128 d = sub(mul(bv, bv), mul(mul(splat(4.0f), av), load(colour)));
  if (all(_mm_cmplt_ps(d, _mm_setzero_ps()))) return false;
  __m128 root = _mm_sqrt_ps(d);
  __m128 inv = rcp(add(av, av));
  __m128 nb = neg(bv);
  store(out_r1, mul(add(nb, root), inv));
  store(out_r2, mul(sub(nb, root), inv));
  return true;
}
