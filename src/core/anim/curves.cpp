/*
 * Places points on B-spline curves by distance travelled, and holds key searches and cubic fits
 * that work apart from the curves. A proportion of the total length is turned into a length, the
 * length tables give the span, and Newton steps on the integrated speed give the parameter, at
 * which the basis functions are then evaluated. The section accessors trust the counts in the
 * header, so a record has to pass curve_bspline_check before the other routines read it. Nothing
 * is cached between calls: search hints and results belong to the caller.
 */
#include "core/anim/curves.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/math/vec4_simd.h"

using namespace simd;

namespace {

constexpr int kPointFloats = 3;
constexpr float kLengthEpsilon = 1e-6f;
constexpr int kNewtonSteps = 32;
constexpr int kRombergRows = 8;

// The highest degree, 7, is also the last index of the eight-element work arrays in eval_basis, so
// a higher degree needs larger arrays there.
bool valid_degree(int third_index) { return third_index == 1 || third_index == 3 || third_index == 5 || third_index == 7; }

int knot_count(int knot, int count) { return knot == 1 ? 0 : count + knot + 1; }

// Lane 3 is loaded as 0, so weighted sums of control points keep w at 0.
__m128 point(const float* points, int index) {
  const float* p = points + kPointFloats * index;
  return set(p[0], p[1], p[2], 0.0f);
}

// Cox-de Boor: the k + 1 non-zero basis functions of span s at u and their
// derivatives, with knot differences scaled by sigma.
Vec4 eval_basis(int size, const float* values, float u_coord, float sigma, Vec4* out_derivative, int third_index, const float* points) {
  // The span lies between values[i] and values[i + 1]: span 2 of a cubic lies between values[5]
  // and values[6].
  const int i = third_index + size;
  float n[8] = {1.0f}, left[8], right[8], lower[8] = {1.0f};
  for (int j = 1; j <= third_index; ++j) {
    left[j] = (u_coord - values[i + 1 - j]) * sigma;
    right[j] = (values[i + j] - u_coord) * sigma;
    float saved = 0.0f;
    for (int r = 0; r < j; ++r) {
      // Sigma cancels in temp times left or right, so it leaves the basis values unchanged and
      // scales only the derivative. With unit knots and u halfway, the first pass gives temp = 1
      // and n = {0.5, 0.5}.
      const float temp = n[r] / (right[r + 1] + left[j - r]);
      n[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    n[j] = saved;
    // The derivative needs the functions of one degree lower, and the last pass overwrites them in
    // n, so they are copied out first.
    if (j == third_index - 1)
      for (int r = 0; r < third_index; ++r) lower[r] = n[r];
  }
  __m128 p = _mm_setzero_ps(), d = _mm_setzero_ps();
  const float kf = static_cast<float>(third_index);
  // The derivative of function r combines its two lower-degree neighbours; the first and last
  // functions have just one. With ordered knots each divisor contains the span's own interval, so
  // knots may repeat elsewhere, but the span itself must have a width above zero.
  for (int r = 0; r <= third_index; ++r) {
    float dr = 0.0f;
    if (r > 0) dr += lower[r - 1] / ((values[i + r] - values[i - third_index + r]) * sigma);
    if (r < third_index) dr -= lower[r] / ((values[i + r + 1] - values[i - third_index + r + 1]) * sigma);
    const __m128 c = point(points, size + r);
    p = add(p, mul(splat(n[r]), c));
    d = add(d, mul(splat(kf * dr), c));
  }
  store(out_derivative, d);
  return vec(p);
}

// With sigma 1 the derivative is the plain dP/du, so integrating this over u gives length.
float speed(int size, const float* knots, int third_index, const float* points, float u_coord) {
  Vec4 d;
  curve_interp_by_degree(size, knots, u_coord, Vec4{1.0f, 1.0f, 1.0f, 1.0f}, &d, third_index, points);
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

template <typename Key>
float key_time(const Key* keys, int index) {
  if constexpr (std::is_same_v<Key, float>)
    return keys[index];
  else
    return keys[index].time;
}

// Both walks end on the last key whose time is not above x_value, whatever the hint: for times 0,
// 1, 1, 2 and x_value 1, hints 0 and 3 both give index 2. The keys must be sorted, and the cost
// grows with the distance from the hint.
template <typename Key>
int find_key(int first, int count, const Key* keys, float x_value) {
  if (count <= 0) return 0;
  if (first < 0) first = 0;
  if (first > count - 1) first = count - 1;
  if (x_value < key_time(keys, first)) {
    while (first > 0 && !(key_time(keys, first) <= x_value)) --first;
    return first;
  }
  while (first + 1 < count && key_time(keys, first + 1) <= x_value) ++first;
  return first;
}

float rd_f32(const uint8_t* bytes) {
  float f;
  std::memcpy(&f, bytes, 4);
  return f;
}

}  // namespace

// Each accessor begins where the previous section ends, so a change to one section's size moves
// all later ones and has to be matched in curve_bspline_bytes.
const float* curve_points(const BSplineCurve* curve) { return reinterpret_cast<const float*>(curve + 1); }
const float* curve_lengths(const BSplineCurve* curve) { return curve_points(curve) + kPointFloats * curve->point_count; }
const float* curve_knots(const BSplineCurve* curve) { return curve_lengths(curve) + (curve->point_count - curve->degree + 1); }
const uint16_t* curve_param_lookup(const BSplineCurve* curve) {
  return reinterpret_cast<const uint16_t*>(curve_knots(curve) + knot_count(curve->degree, curve->point_count));
}
const uint16_t* curve_length_lookup(const BSplineCurve* curve) { return curve_param_lookup(curve) + curve->param_lookup_count; }

// A cubic with 4 points, no parameter lookup and one length entry takes 12 + 4 * (12 + 2 + 8) + 2
// = 102 bytes.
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
  // The counts are tested before the size is computed: n >= k + 1 keeps the number of spans at one
  // or more, so no section size is negative.
  if ((c.format & 0x3F) != kPointFloats || !valid_degree(k) || n < k + 1 || c.length_lookup_count == 0) return false;
  if (curve_bspline_bytes(k, n, c.param_lookup_count, c.length_lookup_count) > size) return false;
  const auto* curve = static_cast<const BSplineCurve*>(data);
  const uint16_t* lookup = curve_length_lookup(curve);
  // The largest entry allowed is the last span, so a search starting there can still read the
  // boundary after it. A cubic with 6 points has spans 0 to 2.
  for (int j = 0; j < c.length_lookup_count; ++j)
    if (lookup[j] > n - k - 1) return false;
  const auto* lengths = reinterpret_cast<const uint8_t*>(curve_lengths(curve));
  // Boundaries may be equal but not fall. The negated comparison also rejects a length that is not
  // a number.
  for (int j = 0; j < n - k; ++j)
    if (!(rd_f32(lengths + 4 * j) <= rd_f32(lengths + 4 * (j + 1)))) return false;
  return true;
}

Vec4 curve_eval_linear(int size, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative,
                       const float* points) {
  const float t0 = knots[size + 1], t1 = knots[size + 2], g = sigma.x;
  // Both weights share r, so an error in the estimate scales the whole point instead of shifting
  // it between the two ends.
  const float r = rcp_seed((t1 - t0) * g);
  const __m128 c0 = point(points, size), c1 = point(points, size + 1);
  const __m128 p = add(mul(splat(r * ((t1 - u_coord) * g)), c0), mul(splat(r * ((u_coord - t0) * g)), c1));
  store(out_derivative, mul(splat(r), sub(c1, c0)));
  return vec(p);
}

Vec4 curve_eval_cubic(int size, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative,
                      const float* points) {
  return eval_basis(size, knots, u_coord, sigma.x, out_derivative, 3, points);
}

Vec4 curve_eval_quintic(int size, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative,
                        const float* points) {
  return eval_basis(size, knots, u_coord, sigma.x, out_derivative, 5, points);
}

Vec4 curve_eval_septic(int septic, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative,
                       const float* points) {
  return eval_basis(septic, knots, u_coord, sigma.x, out_derivative, 7, points);
}

Vec4 curve_interp_by_degree(int size, const float* knots, float u_coord, const Vec4& sigma, Vec4* out_derivative, int third_index,
                            const float* points) {
  switch (third_index) {
    case 1: return curve_eval_linear(size, knots, u_coord, sigma, out_derivative, points);
    case 3: return curve_eval_cubic(size, knots, u_coord, sigma, out_derivative, points);
    case 5: return curve_eval_quintic(size, knots, u_coord, sigma, out_derivative, points);
    case 7: return curve_eval_septic(size, knots, u_coord, sigma, out_derivative, points);
    default: *out_derivative = Vec4{}; return Vec4{};
  }
}

float curve_arc_length(int size, const float* knots, int third_index, const float* points, float u0, float u1) {
  float prev[kRombergRows], row[kRombergRows];
  float h = u1 - u0;
  // Row 0 is the trapezoid over the whole interval, from its two end speeds.
  prev[0] = h * 0.5f * (speed(size, knots, third_index, points, u0) + speed(size, knots, third_index, points, u1));
  for (int i = 1; i < kRombergRows; ++i) {
    h *= 0.5f;
    float sum = 0.0f;
    // Only odd multiples of the halved step are new samples; the even ones are already in prev[0],
    // which is halved to match the new step.
    for (int m = 1; m < (2 << (i - 1)); m += 2) sum += speed(size, knots, third_index, points, u0 + h * static_cast<float>(m));
    row[0] = prev[0] * 0.5f + h * sum;
    float four = 1.0f;
    for (int j = 1; j <= i; ++j) {
      four *= 4.0f;
      // Each column cancels the next error term of the step size. For a constant speed 3 over a
      // length of 2, row 0 is 6, row[0] is 3 + 3 = 6, and (4 * 6 - 6) / 3 stays 6.
      row[j] = (four * row[j - 1] - prev[j - 1]) / (four - 1.0f);
    }
    for (int j = 0; j <= i; ++j) prev[j] = row[j];
  }
  return prev[kRombergRows - 1];
}

float curve_param_for_length(int size, const float* knots, int third_index, const float* points, float alpha, float len) {
  const float p0 = knots[third_index + size], p1 = knots[third_index + size + 1];
  // These two exits also cover spans of almost no length, so the division by len below is reached
  // only when len is at least about twice the epsilon.
  if (alpha < kLengthEpsilon) return p0;
  if (alpha > len - kLengthEpsilon) return p1;
  float lo = p0, hi = p1;
  // The first guess assumes constant speed: a quarter of the length of span [2, 3] starts at 2.25.
  float u = p0 + (p1 - p0) * alpha / len;
  for (int step = 0; step < kNewtonSteps; ++step) {
    // The length is integrated from the span's start each time, so errors do not build up from
    // step to step.
    const float e = curve_arc_length(size, knots, third_index, points, p0, u) - alpha;
    if (std::fabs(e) < kLengthEpsilon) return u;
    float next = u - e / speed(size, knots, third_index, points, u);
    // A step that leaves the bracket (or is not a number, where the speed
    // vanishes) is replaced by bisection toward the bracket's end.
    if (e > 0.0f) {
      // The length is too great, so u becomes the upper bound. The step from here goes down, which
      // is why only the lower bound is tested.
      hi = u;
      if (!(next > lo)) next = (u + lo) * 0.5f;
    } else {
      lo = u;
      if (!(next < hi)) next = (u + hi) * 0.5f;
    }
    u = next;
  }
  // If the tolerance is not met within the step limit, the last estimate is returned.
  return u;
}

int curve_find_span_by_length(int length, const float* lengths, int last_span, float x_value, const uint16_t* lookup,
                              float scale) {
  const float product = x_value * scale;
  int j = length - 1;
  // The range is tested before the cast because converting a float that does not fit an int is
  // undefined.
  if (product >= 0.0f && product < static_cast<float>(length - 1)) j = static_cast<int>(product);
  // The search only moves forward, so an entry must not lie beyond the span wanted. A length on a
  // boundary stays in the span that ends there: with lengths 0, 3, 10, x_value 3 gives span 0 and
  // 4 gives span 1.
  int span = lookup[j];
  if (span > last_span) span = last_span;
  while (span < last_span && x_value > lengths[span + 1]) ++span;
  return span;
}

namespace {

// The span and the parameter at the proportion f of a valid curve's length;
// for degree 1 the parameter of span 0 of the points from the span on.
float curve_span_param(const BSplineCurve* curve, float factor, int* span) {
  const int k = curve->degree, n = curve->point_count;
  const float* lengths = curve_lengths(curve);
  const float* points = curve_points(curve);
  const float x = factor * lengths[n - k];
  const int s = curve_find_span_by_length(curve->length_lookup_count, lengths, n - k - 1, x,
                                          curve_length_lookup(curve), curve->length_scale);
  *span = s;
  const float a = x - lengths[s], len = lengths[s + 1] - lengths[s];
  if (k == 1) {
    // Uniform knots: span s runs over [s, s + 1]; evaluated as span 0 of the
    // points from s on.
    const float knots[3] = {static_cast<float>(s) - 1.0f, static_cast<float>(s), static_cast<float>(s) + 1.0f};
    return curve_param_for_length(0, knots, 1, points + kPointFloats * s, a, len);
  }
  return curve_param_for_length(s, curve_knots(curve), k, points, a, len);
}

// Tests the header alone, cheaply enough for each query; the tables and the record's size are left
// to curve_bspline_check.
bool curve_usable(const BSplineCurve* curve) {
  const int k = curve->degree, n = curve->point_count;
  return valid_degree(k) && n >= k + 1 && curve->length_lookup_count != 0;
}

}  // namespace

// The parameter counts along the whole curve, not within the span. For degree 1 with lengths 0, 2,
// 6 and factor 0.5, x is 3, span 1 has 1 of its 4 units covered, and the result is about 1.25.
float curve_param_at_distance(const BSplineCurve* curve, float factor) {
  if (!curve_usable(curve)) return 0.0f;
  int s;
  return curve_span_param(curve, factor, &s);
}

// The tangent is not normalised: its length is the speed at that parameter.
Vec4 curve_point_at_distance(const BSplineCurve* curve, float factor, Vec4* tangent) {
  *tangent = Vec4{};
  if (!curve_usable(curve)) return Vec4{};
  factor = factor >= 0.0f ? (factor <= 1.0f ? factor : 1.0f) : 0.0f;
  int s;
  const float u = curve_span_param(curve, factor, &s);
  const Vec4 sigma{1.0f, 1.0f, 1.0f, 1.0f};
  Vec4 p;
  if (curve->degree == 1) {
    // These must match the knots in curve_span_param, since u was solved against them and runs
    // over [s, s + 1].
    const float knots[3] = {static_cast<float>(s) - 1.0f, static_cast<float>(s), static_cast<float>(s) + 1.0f};
    p = curve_interp_by_degree(0, knots, u, sigma, tangent, 1, curve_points(curve) + kPointFloats * s);
  } else {
    p = curve_interp_by_degree(s, curve_knots(curve), u, sigma, tangent, curve->degree, curve_points(curve));
  }
  p.w = 1.0f;
  tangent->w = 0.0f;
  return p;
}

int curve_find_key8(int first, int count, const CurveKey8* keys, const Vec4& x_axis) { return find_key(first, count, keys, x_axis.x); }
int curve_find_time(int first, int count, const float* times, float x_value) { return find_key(first, count, times, x_value); }
int curve_find_event_time(int first, int count, const CurveEventTime* events, float x_value) {
  return find_key(first, count, events, x_value);
}
int curve_find_key_time(int first, int count, const CurveKey20* keys, float x_value) { return find_key(first, count, keys, x_value); }

bool curve_fit_cubic(float* c3, float* c2, float* c1, float y1, float y2, float y3) {
  const float two_thirds = 0.6666667f;
  const float d = two_thirds * y1;
  const float e = -d / 3.0f;
  // With y3 = c1 + c2 + c3, subtracting y2 from 2/3, 4/9 and 8/27 of y3 cancels c1, c2 and c3 in
  // turn.
  const float h = two_thirds * y3 - y2;
  const float g = 0.44444445f * y3 - y2;
  const float f = 0.29629633f * y3 - y2;
  // The size of this factor is the inverse of the system's determinant, 4/243. Samples 1/3, 2/3, 1
  // give c1 = 1 and c2 = c3 = 0, up to rounding.
  const float k = -60.75f;
  *c3 = (e + (h / 3.0f - g) / 3.0f) * k;
  *c2 = ((f - h / 9.0f) / 3.0f + 0.5555555f * d) * k;
  *c1 = ((g / 3.0f - f) / 9.0f + two_thirds * e) * k;
  // The sample positions are fixed, so the system has one solution for any values and there is no
  // failing case.
  return true;
}

// The fit has no constant term, so y0 is taken off the other samples first and put back as c0.
Vec4 curve_fit_cubic_values(float y0, float y1, float y2, float y3) {
  Vec4 out;
  curve_fit_cubic(&out.x, &out.y, &out.z, y1 - y0, y2 - y0, y3 - y0);
  out.w = y0;
  return out;
}
