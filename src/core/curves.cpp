/*
 * Evaluates points, tangents and arc lengths on B-spline curves stored as one block, and finds
 * keys in sorted time tables. A lookup by distance turns a share of the total length into a span,
 * through a coarse table and a forward walk, then into a parameter by Newton steps over a numeric
 * length integral, and last into a point. The block's tables should have passed the check before
 * such a lookup reads them. Nothing here keeps state between calls.
 */
#include "core/curves.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/vec4_simd.h"

using namespace simd;

namespace {

constexpr int kPointFloats = 3;
// A distance in the curve's own length units, used both to snap to a span's ends and to end the
// Newton search.
constexpr float kLengthEpsilon = 1e-6f;
constexpr int kNewtonSteps = 32;
constexpr int kRombergRows = 8;

bool valid_degree(int k) { return k == 1 || k == 3 || k == 5 || k == 7; }

// Degree 1 curves store no knots; the distance lookups build uniform ones on the spot.
int knot_count(int k, int n) { return k == 1 ? 0 : n + k + 1; }

__m128 point(const float* points, int i) {
  const float* p = points + kPointFloats * i;
  return set(p[0], p[1], p[2], 0.0f);
}

// Cox-de Boor: the k + 1 non-zero basis functions of span s at u and their
// derivatives, with knot differences scaled by sigma.
Vec4 eval_basis(int s, const float* t, float u, float sigma, Vec4* out_derivative, int k, const float* points) {
  // Span s lies between t[k + s] and t[k + s + 1] and blends points s to s + k. For a cubic with
  // knots one apart, u at the span's start gives the weights 1/6, 4/6, 1/6 and 0.
  const int i = k + s;
  float n[8] = {1.0f}, left[8], right[8], lower[8] = {1.0f};
  for (int j = 1; j <= k; ++j) {
    left[j] = (u - t[i + 1 - j]) * sigma;
    right[j] = (t[i + j] - u) * sigma;
    float saved = 0.0f;
    for (int r = 0; r < j; ++r) {
      const float temp = n[r] / (right[r + 1] + left[j - r]);
      n[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    n[j] = saved;
    // The derivative needs the basis one degree lower, so that row is kept before the last pass
    // overwrites n.
    if (j == k - 1)
      for (int r = 0; r < k; ++r) lower[r] = n[r];
  }
  __m128 p = _mm_setzero_ps(), d = _mm_setzero_ps();
  const float kf = static_cast<float>(k);
  for (int r = 0; r <= k; ++r) {
    float dr = 0.0f;
    // Sigma cancels out of the weights in n but not here, so the derivative comes out divided by
    // it.
    if (r > 0) dr += lower[r - 1] / ((t[i + r] - t[i - k + r]) * sigma);
    if (r < k) dr -= lower[r] / ((t[i + r + 1] - t[i - k + r + 1]) * sigma);
    const __m128 c = point(points, s + r);
    p = add(p, mul(splat(n[r]), c));
    d = add(d, mul(splat(kf * dr), c));
  }
  store(out_derivative, d);
  return vec(p);
}

float speed(int s, const float* knots, int k, const float* points, float u) {
  Vec4 d;
  curve_interp_by_degree(s, knots, u, Vec4{1.0f, 1.0f, 1.0f, 1.0f}, &d, k, points);
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

template <typename Key>
float key_time(const Key* keys, int i) {
  if constexpr (std::is_same_v<Key, float>)
    return keys[i];
  else
    return keys[i].time;
}

// Walks from the hint a to the last key at or before x, so a hint near the answer makes it short.
// The times must ascend. An x before the first key gives 0, and among equal times the last one is
// found.
template <typename Key>
int find_key(int a, int count, const Key* keys, float x) {
  if (count <= 0) return 0;
  if (a < 0) a = 0;
  if (a > count - 1) a = count - 1;
  if (x < key_time(keys, a)) {
    while (a > 0 && !(key_time(keys, a) <= x)) --a;
    return a;
  }
  while (a + 1 < count && key_time(keys, a + 1) <= x) ++a;
  return a;
}

float rd_f32(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

}  // namespace

// After the header come the points, the running lengths, the knots and two uint16 tables. A cubic
// with 5 points has 15 + 3 + 9 = 27 floats, 108 bytes, before those tables.
const float* curve_points(const BSplineCurve* c) { return reinterpret_cast<const float*>(c + 1); }
const float* curve_lengths(const BSplineCurve* c) { return curve_points(c) + kPointFloats * c->point_count; }
const float* curve_knots(const BSplineCurve* c) { return curve_lengths(c) + (c->point_count - c->degree + 1); }
const uint16_t* curve_param_lookup(const BSplineCurve* c) {
  return reinterpret_cast<const uint16_t*>(curve_knots(c) + knot_count(c->degree, c->point_count));
}
const uint16_t* curve_length_lookup(const BSplineCurve* c) { return curve_param_lookup(c) + c->param_lookup_count; }

size_t curve_bspline_bytes(int degree, int point_count, int param_lookup_count, int length_lookup_count) {
  return sizeof(BSplineCurve) +
         4 * static_cast<size_t>(kPointFloats * point_count + (point_count - degree + 1) +
                                 knot_count(degree, point_count)) +
         2 * static_cast<size_t>(param_lookup_count + length_lookup_count);
}

bool curve_bspline_check(const void* data, size_t size) {
  if (size < sizeof(BSplineCurve) || reinterpret_cast<uintptr_t>(data) % 4 != 0) return false;
  BSplineCurve c;
  std::memcpy(&c, data, sizeof c);
  const int k = c.degree, n = c.point_count;
  // n >= k + 1 leaves at least one span. An empty length lookup is refused because
  // curve_find_span_by_length falls back on its last entry.
  if ((c.format & 0x3F) != kPointFloats || !valid_degree(k) || n < k + 1 || c.length_lookup_count == 0) return false;
  if (curve_bspline_bytes(k, n, c.param_lookup_count, c.length_lookup_count) > size) return false;
  const auto* curve = static_cast<const BSplineCurve*>(data);
  const uint16_t* lookup = curve_length_lookup(curve);
  for (int j = 0; j < c.length_lookup_count; ++j)
    if (lookup[j] > n - k - 1) return false;
  // The test below is a negated <= so that a NaN length fails as well as a falling one.
  const auto* lengths = reinterpret_cast<const uint8_t*>(curve_lengths(curve));
  for (int j = 0; j < n - k; ++j)
    if (!(rd_f32(lengths + 4 * j) <= rd_f32(lengths + 4 * (j + 1)))) return false;
  return true;
}

Vec4 curve_eval_linear(int s, const float* knots, float u, const Vec4& sigma, Vec4* out_derivative,
                       const float* points) {
  const float t0 = knots[s + 1], t1 = knots[s + 2], g = sigma.x;
  const float r = rcp_seed((t1 - t0) * g);
  const __m128 c0 = point(points, s), c1 = point(points, s + 1);
  const __m128 p = add(mul(splat(r * ((t1 - u) * g)), c0), mul(splat(r * ((u - t0) * g)), c1));
  store(out_derivative, mul(splat(r), sub(c1, c0)));
  return vec(p);
}

Vec4 curve_eval_cubic(int s, const float* knots, float u, const Vec4& sigma, Vec4* out_derivative,
                      const float* points) {
  return eval_basis(s, knots, u, sigma.x, out_derivative, 3, points);
}

Vec4 curve_eval_quintic(int s, const float* knots, float u, const Vec4& sigma, Vec4* out_derivative,
                        const float* points) {
  return eval_basis(s, knots, u, sigma.x, out_derivative, 5, points);
}

Vec4 curve_eval_septic(int s, const float* knots, float u, const Vec4& sigma, Vec4* out_derivative,
                       const float* points) {
  return eval_basis(s, knots, u, sigma.x, out_derivative, 7, points);
}

Vec4 curve_interp_by_degree(int s, const float* knots, float u, const Vec4& sigma, Vec4* out_derivative, int k,
                            const float* points) {
  switch (k) {
    case 1: return curve_eval_linear(s, knots, u, sigma, out_derivative, points);
    case 3: return curve_eval_cubic(s, knots, u, sigma, out_derivative, points);
    case 5: return curve_eval_quintic(s, knots, u, sigma, out_derivative, points);
    case 7: return curve_eval_septic(s, knots, u, sigma, out_derivative, points);
    default: *out_derivative = Vec4{}; return Vec4{};
  }
}

// Romberg integration of the speed: each round halves the step, adds only the new midpoints to the
// trapezoid sum and extrapolates. There is no early exit, so every call costs 2 + 127 = 129 speed
// evaluations.
float curve_arc_length(int s, const float* knots, int k, const float* points, float u0, float u1) {
  float prev[kRombergRows], row[kRombergRows];
  float h = u1 - u0;
  prev[0] = h * 0.5f * (speed(s, knots, k, points, u0) + speed(s, knots, k, points, u1));
  for (int i = 1; i < kRombergRows; ++i) {
    h *= 0.5f;
    float sum = 0.0f;
    for (int m = 1; m < (2 << (i - 1)); m += 2) sum += speed(s, knots, k, points, u0 + h * static_cast<float>(m));
    row[0] = prev[0] * 0.5f + h * sum;
    float four = 1.0f;
    for (int j = 1; j <= i; ++j) {
      four *= 4.0f;
      // For j = 1 this is (4 * fine - coarse) / 3, Simpson's rule. prev must still hold the
      // coarser row here, so it is overwritten only after this loop.
      row[j] = (four * row[j - 1] - prev[j - 1]) / (four - 1.0f);
    }
    for (int j = 0; j <= i; ++j) prev[j] = row[j];
  }
  return prev[kRombergRows - 1];
}

float curve_param_for_length(int s, const float* knots, int k, const float* points, float a, float len) {
  const float p0 = knots[k + s], p1 = knots[k + s + 1];
  if (a < kLengthEpsilon) return p0;
  if (a > len - kLengthEpsilon) return p1;
  float lo = p0, hi = p1;
  // The two returns above leave only spans longer than the tolerance, so len is not zero here. The
  // first guess takes the speed as even along the span.
  float u = p0 + (p1 - p0) * a / len;
  for (int step = 0; step < kNewtonSteps; ++step) {
    const float e = curve_arc_length(s, knots, k, points, p0, u) - a;
    if (std::fabs(e) < kLengthEpsilon) return u;
    float next = u - e / speed(s, knots, k, points, u);
    // A step that leaves the bracket (or is not a number, where the speed
    // vanishes) is replaced by bisection toward the bracket's end.
    if (e > 0.0f) {
      // After an overshoot the step goes down from u, so only lo can be crossed; the other branch
      // mirrors this.
      hi = u;
      if (!(next > lo)) next = (u + lo) * 0.5f;
    } else {
      lo = u;
      if (!(next < hi)) next = (u + hi) * 0.5f;
    }
    u = next;
  }
  // After kNewtonSteps the last estimate is returned even if it misses the tolerance.
  return u;
}

int curve_find_span_by_length(int l, const float* lengths, int last_span, float x, const uint16_t* lookup,
                              float scale) {
  const float product = x * scale;
  int j = l - 1;
  // The cast runs only for a product inside the table; any other, NaN included, uses the last
  // entry.
  if (product >= 0.0f && product < static_cast<float>(l - 1)) j = static_cast<int>(product);
  // The walk below only goes forward, so the table must give a span at or before the wanted one.
  // With lengths 0, 2, 5, 9, a start at span 1 and x = 6, it passes 5 and ends at span 2.
  int span = lookup[j];
  if (span > last_span) span = last_span;
  while (span < last_span && x > lengths[span + 1]) ++span;
  return span;
}

namespace {

// The span and the parameter at the proportion f of a valid curve's length;
// for degree 1 the parameter of span 0 of the points from the span on.
float curve_span_param(const BSplineCurve* curve, float f, int* span) {
  const int k = curve->degree, n = curve->point_count;
  const float* lengths = curve_lengths(curve);
  const float* points = curve_points(curve);
  const float x = f * lengths[n - k];
  const int s = curve_find_span_by_length(curve->length_lookup_count, lengths, n - k - 1, x,
                                          curve_length_lookup(curve), curve->length_scale);
  *span = s;
  const float a = x - lengths[s], len = lengths[s + 1] - lengths[s];
  if (k == 1) {
    // Uniform knots: span s runs over [s, s + 1]; evaluated as span 0 of the
    // points from s on.
    const float knots[3] = {static_cast<float>(s) - 1.0f, static_cast<float>(s), static_cast<float>(s) + 1.0f};
    // For s = 2 the knots are 1, 2, 3 and the search runs from knots[1] = 2 to knots[2] = 3, so
    // the result still counts along the whole curve.
    return curve_param_for_length(0, knots, 1, points + kPointFloats * s, a, len);
  }
  return curve_param_for_length(s, curve_knots(curve), k, points, a, len);
}

// Repeats only the header tests of curve_bspline_check; the contents of the tables are not looked
// at again.
bool curve_usable(const BSplineCurve* curve) {
  const int k = curve->degree, n = curve->point_count;
  return valid_degree(k) && n >= k + 1 && curve->length_lookup_count != 0;
}

}  // namespace

float curve_param_at_distance(const BSplineCurve* curve, float f) {
  if (!curve_usable(curve)) return 0.0f;
  int s;
  return curve_span_param(curve, f, &s);
}

Vec4 curve_point_at_distance(const BSplineCurve* curve, float f, Vec4* tangent) {
  *tangent = Vec4{};
  if (!curve_usable(curve)) return Vec4{};
  // Written so that a NaN fails the first comparison and becomes 0.
  f = f >= 0.0f ? (f <= 1.0f ? f : 1.0f) : 0.0f;
  int s;
  const float u = curve_span_param(curve, f, &s);
  const Vec4 sigma{1.0f, 1.0f, 1.0f, 1.0f};
  Vec4 p;
  if (curve->degree == 1) {
    // Must match the knots in curve_span_param, since u was found on those.
    const float knots[3] = {static_cast<float>(s) - 1.0f, static_cast<float>(s), static_cast<float>(s) + 1.0f};
    p = curve_interp_by_degree(0, knots, u, sigma, tangent, 1, curve_points(curve) + kPointFloats * s);
  } else {
    p = curve_interp_by_degree(s, curve_knots(curve), u, sigma, tangent, curve->degree, curve_points(curve));
  }
  p.w = 1.0f;
  tangent->w = 0.0f;
  return p;
}

int curve_find_key8(int a, int count, const CurveKey8* keys, const Vec4& x) { return find_key(a, count, keys, x.x); }
int curve_find_time(int a, int count, const float* times, float x) { return find_key(a, count, times, x); }
int curve_find_event_time(int a, int count, const CurveEventTime* events, float x) {
  return find_key(a, count, events, x);
}
int curve_find_key_time(int a, int count, const CurveKey20* keys, float x) { return find_key(a, count, keys, x); }

// Finds c3 t^3 + c2 t^2 + c1 t through 0 at t = 0, y1 at 1/3, y2 at 2/3 and y3 at 1. The values
// 1/3, 2/3, 1 give c3 = 0, c2 = 0, c1 = 1, up to rounding.
bool curve_fit_cubic(float* c3, float* c2, float* c1, float y1, float y2, float y3) {
  const float two_thirds = 0.6666667f;
  const float d = two_thirds * y1;
  const float e = -d / 3.0f;
  const float h = two_thirds * y3 - y2;
  const float g = 0.44444445f * y3 - y2;
  const float f = 0.29629633f * y3 - y2;
  const float k = -60.75f;
  *c3 = (e + (h / 3.0f - g) / 3.0f) * k;
  *c2 = ((f - h / 9.0f) / 3.0f + 0.5555555f * d) * k;
  *c1 = ((g / 3.0f - f) / 9.0f + two_thirds * e) * k;
  return true;
}

Vec4 curve_fit_cubic_values(float y0, float y1, float y2, float y3) {
  Vec4 out;
  // The fit has no constant term, so y0 is taken off each value first and put back as w.
  curve_fit_cubic(&out.x, &out.y, &out.z, y1 - y0, y2 - y0, y3 - y0);
  out.w = y0;
  return out;
}
