// Elementary functions. The scalar family gives the results of the
// processor's floating-point unit running at single precision; the four-lane
// family uses fixed polynomial and rational approximations whose constants
// effects and animations are tuned against, so their exact values matter.
#pragma once
#include "core/math/vec4.h"

// Arc sine as atan2(x, sqrt((1 + x)(1 - x))): [-pi/2, pi/2] for x in [-1, 1].
// Other chapters call it math_sin.
float math_asin(float x_value);
float math_cos(float x_value);
// cos x, and the sine as sqrt(1 - cos^2) with the sign of x; for x in [-pi, pi].
void math_sincos(float* out_sine, float* out_cosine, float x_value);
float math_exp(float x_value);
float math_log(float x_value);
float math_sqrt(float x_value);
float math_pow(float first, float second);
// a - n b with n = trunc(a / b): the sign of a, magnitude below |b|. Other
// chapters call it math_powf.
float math_fmod(float first, float second);
// 2^x by polynomial; 0 below and +infinity above the float range.
float math_exp2_poly(float x_value);
// out = (r cos b, r sin b, cos a, sin a), the sines taken from the cosines
// (a and b in [-pi, pi]).
void math_polar_pair(Vec4* out, float first, float second, float radius);

// Sine and cosine over one reduction; meaningful for |v| below about 8192.
Vec4 vec4_sin(const Vec4& vec4);
Vec4 vec4_cos(const Vec4& vec4);
void vec4_sincos(Vec4* out_sine, Vec4* out_cosine, const Vec4& vec);
// Shorter forms for lanes in [-pi, pi].
Vec4 vec4_sin_small(const Vec4& vec4);
Vec4 vec4_cos_small(const Vec4& vec4);
Vec4 vec4_tan(const Vec4& vec4);
// Lanes in [-1, 1].
Vec4 vec4_asin(const Vec4& vec4);
Vec4 vec4_acos(const Vec4& vec4);
// As vec4_acos, but |v| >= 1 gives exactly 0 (v >= 1) or pi (v <= -1).
Vec4 vec4_acos_clamped(const Vec4& vec4);
Vec4 vec4_atan(const Vec4& vec4);
// atan2(y, x) in (-pi, pi]; atan2(-0, -1) is +pi and atan2(0, 0) is 0.
Vec4 vec4_atan2(const Vec4& y_axis, const Vec4& x_axis);
// e^v, the argument clamped to +-88.37626.
Vec4 vec4_exp(const Vec4& vec4);
// 2^v: 0 below -126, +infinity above 128.99998.
Vec4 vec4_exp2(const Vec4& vec4);
// Natural and base-2 logarithms: NaN gives itself, +inf gives +inf, +-0
// gives -inf; negative lanes are outside the domain.
Vec4 vec4_log(const Vec4& vec4);
Vec4 vec4_log2(const Vec4& vec4);
// x^y; a negative x takes the sign of the parity of trunc(|y|) and never
// gives NaN; y = 0 gives 1, and 1^y is 1 for every y.
Vec4 vec4_pow(const Vec4& x_axis, const Vec4& y_axis);
