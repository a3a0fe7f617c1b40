// Second-order springs that move cameras, menus, HUD elements and effects
// toward their goals, and a four-lane quadratic solver.
//
// A critically damped spring with offset x from its goal, velocity v and
// angular frequency w steps over a time h, with e = exp(-w h), as
// x' = (x + (v + w x) h) e and v' = (v + w x) e - w x'.
#pragma once
#include "core/math/quat.h"
#include "core/math/vec4.h"

// (F11, F12, F21, F22): the state transition of the over-damped spring
// x'' + sqrt(7300) x' + 1600 x = 0 over 1/60 s, so that
// (x', v') = (F11 x + F12 v, F21 x + F22 v). Filled by math_spring_coefficients.
extern Vec4 g_spring_step;

// One critically damped step of a scalar toward target.
void math_smooth_damp(float* out_position, float* out_velocity, float position, float velocity, float target,
                      float omega, float height);
// The same step in four lanes, on offsets from the goal.
void vec4_smooth_damp(Vec4* out_x, Vec4* out_v, const Vec4& x_axis, const Vec4& vec4, const Vec4& omega, const Vec4& half_size);
// Turns the unit direction c, moving with angular speed w, toward the unit
// goal g by one critically damped step of unit time (e = exp(-omega) given by
// the caller). A goal in the far half is first replaced by one on the side of
// fallback. Returns true when it snapped to the goal (speed 0).
bool vec3_spring_toward(float* out_speed, Vec4* out_direction, const Vec4& colour, float weight, const Vec4& gains,
                        const Vec4& fallback, const float& omega, const float& epsilon);
// The same on the angle between two unit quaternions (q and -q count as one
// orientation). Snaps when 1 - dot^2 is below threshold or the remaining
// angle below 2^-10.
bool quat_spring_toward(float* out_speed, Quat* out_q, const Quat& quat, float weight, const Quat& gains, const float& omega,
                        const float& epsilon, const float& threshold);
// As quat_spring_toward with the angle stepped by vec4_smooth_damp over h and
// the threshold 2^-20.
bool quat_smooth_damp_toward(Quat* out_q, float* out_speed, const Quat& quat, float width, const Quat& gains,
                             const float& omega, const float& height);
// Fills g_spring_step; gives the same four values on every call. Main thread only.
void math_spring_coefficients();
// State transition (F11, F12, F21, F22) of the under-damped spring with
// damped frequency a and damping b over time t.
Vec4 vec4_exp_sincos_term(float first, float second, float time);

// Roots (-b +- sqrt(b^2 - 4ac)) / 2a per lane. When the discriminant is
// negative in all four lanes, returns false and writes nothing; otherwise a
// lane with a negative discriminant holds NaN.
bool vec4_solve_quadratic(Vec4* out_r1, Vec4* out_r2, const Vec4& first, const Vec4& second, const Vec4& colour);
