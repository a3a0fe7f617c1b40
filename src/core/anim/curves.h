// Path curves and key searches: B-spline curves of degree 1, 3, 5 or 7 with
// arc-length reparameterisation (an object placed at a proportion of a
// path's length), hinted searches over sorted key arrays, and cubic fits
// through evenly spaced samples. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/vec4.h"

// A path curve read in place (4-byte aligned). After the header come the
// control points (3 floats each), the cumulative arc length at the n - k + 1
// span boundaries (0 first, the total last), the knot vector (n + k + 1
// floats; none for degree 1), the parameter lookup table (m entries) and the
// length lookup table (l entries: entry j is the boundary from which a
// search for length j / length_scale starts).
//
// Span s covers the parameters [knot[k + s], knot[k + s + 1]] and uses the
// control points s .. s + k. A degree-1 curve stores no knots: its knots are
// uniform, knot[j] = j - 1, so span s runs over [s, s + 1].
struct BSplineCurve {
  uint8_t format;                // bits 0-5: floats per control point
  uint8_t degree;                // k: 1, 3, 5 or 7
  uint16_t point_count;          // n
  uint16_t param_lookup_count;   // m
  uint16_t length_lookup_count;  // l
  float length_scale;            // length lookup entries per unit of length
};
static_assert(sizeof(BSplineCurve) == 12);

const float* curve_points(const BSplineCurve* curve);
const float* curve_lengths(const BSplineCurve* curve);
// Where the knot vector begins (for degree 1, where it would begin).
const float* curve_knots(const BSplineCurve* curve);
const uint16_t* curve_param_lookup(const BSplineCurve* curve);
const uint16_t* curve_length_lookup(const BSplineCurve* curve);
// Bytes of a curve record with these counts.
size_t curve_bspline_bytes(int degree, int point_count, int param_lookup_count, int length_lookup_count);
// True when a record of size bytes is a curve these routines can read: a
// degree of 1, 3, 5 or 7, at least k + 1 points, a length lookup table whose
// entries name span boundaries, all inside size. Loaders check with it.
bool curve_bspline_check(const void* data, size_t size);

// The point at parameter u of span s (lanes 0-2) and dP/du divided by the
// time scale sigma (lane 0 of the splat) into out_derivative. Degrees 1, 3,
// 5 and 7; any other gives zeros.
Vec4 curve_interp_by_degree(int size, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative, int third_index,
                            const float* points);
// Degree 1 with the unrefined reciprocal of the knot step.
Vec4 curve_eval_linear(int size, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative,
                       const float* points);
Vec4 curve_eval_cubic(int size, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative,
                      const float* points);
Vec4 curve_eval_quintic(int size, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative,
                        const float* points);
Vec4 curve_eval_septic(int septic, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative,
                       const float* points);

// The integral of |dP/du| over [u0, u1] of span s, by eight rows of Romberg
// integration (129 evaluations).
float curve_arc_length(int size, const float* knots, int third_index, const float* points, float u0, float u1);
// The parameter in span s at which the arc length from the span's start is a
// (len the span's length): safeguarded Newton steps, at most 32.
float curve_param_for_length(int size, const float* knots, int third_index, const float* points, float alpha, float len);
// The span whose length interval holds x, starting at the lookup entry for x
// and stepping forward; never beyond the span last_span.
int curve_find_span_by_length(int length, const float* lengths, int last_span, float x_value, const uint16_t* lookup,
                              float scale);
// The parameter at the proportion f in [0, 1] of the curve's total length.
// Other chapters call it curve_eval_track.
float curve_param_at_distance(const BSplineCurve* curve, float factor);
// The point (w = 1) at the proportion f of the curve's length and its
// derivative there (w = 0) into tangent. f is held to [0, 1] (a value that
// is not a number reads as 0); a curve these routines cannot read gives
// zeros.
Vec4 curve_point_at_distance(const BSplineCurve* curve, float factor, Vec4* tangent);

// Hinted key searches: from hint a, the index in [0, count - 1] of the key
// whose interval holds x (0 before the first key). An empty array gives 0.
struct CurveKey8 {
  float time, value;
};
struct CurveEventTime {
  float time;
  uint8_t a, b;
};
struct CurveKey20 {
  float time;
  float data[4];
};
static_assert(sizeof(CurveEventTime) == 8 && sizeof(CurveKey20) == 20);
int curve_find_key8(int first, int count, const CurveKey8* keys, const Vec4& x_axis);
int curve_find_time(int first, int count, const float* times, float x_value);
int curve_find_event_time(int first, int count, const CurveEventTime* events, float x_value);
int curve_find_key_time(int first, int count, const CurveKey20* keys, float x_value);

// f(t) = c1 t + c2 t^2 + c3 t^3 through f(1/3) = y1, f(2/3) = y2, f(1) = y3.
bool curve_fit_cubic(float* c3, float* c2, float* c1, float y1, float y2, float y3);
// (c3, c2, c1, c0) of the cubic through (0, y0), (1/3, y1), (2/3, y2),
// (1, y3), for ((c3 t + c2) t + c1) t + c0.
Vec4 curve_fit_cubic_values(float y0, float y1, float y2, float y3);
