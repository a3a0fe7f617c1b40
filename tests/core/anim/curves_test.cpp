/*
 * Checks the B-spline evaluators, the arc-length functions, the key searches and the cubic fits
 * against slow double-precision answers or hand-worked values. The reference path runs from basis
 * and basis_derivative through reference, which sums them over a span's control points; ref_length
 * then integrates the size of that derivative. CurveBuilder uses those lengths to pack a whole
 * record in memory, which the distance queries read in place. Tests that need only raw arrays skip
 * the builder and hand over flattened points and float knots.
 */
#include "core/anim/curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../math_test_util.h"

namespace {

using mtest::splat;
using mtest::vec_near;

struct P3 {
  double x, y, z;
};

// Cox-de Boor by its recursive definition, in double precision (0/0 = 0).
double basis(const std::vector<double>& items, int second_index, int position, double u_coord) {
  // Half-open: with knots 0, 1, 2 the value 1 belongs to the second interval alone, and the last
  // knot belongs to none, so a caller must stay below it.
  if (position == 0) return items[second_index] <= u_coord && u_coord < items[second_index + 1] ? 1.0 : 0.0;
  double a = 0, b = 0;
  // Repeated knots make this difference 0, as at both ends of a clamped vector; skipping the term
  // leaves a at 0 instead of dividing by zero and carrying NaN up the recursion.
  if (items[second_index + position] != items[second_index]) a = (u_coord - items[second_index]) / (items[second_index + position] - items[second_index]) * basis(items, second_index, position - 1, u_coord);
  if (items[second_index + position + 1] != items[second_index + 1]) b = (items[second_index + position + 1] - u_coord) / (items[second_index + position + 1] - items[second_index + 1]) * basis(items, second_index + 1, position - 1, u_coord);
  return a + b;
}
// A basis function's slope is the difference of its two lower-order neighbours, each scaled by
// position over its knot width. position must be at least 1, since the calls go down to position -
// 1.
double basis_derivative(const std::vector<double>& items, int second_index, int position, double u_coord) {
  double a = 0, b = 0;
  if (items[second_index + position] != items[second_index]) a = position / (items[second_index + position] - items[second_index]) * basis(items, second_index, position - 1, u_coord);
  if (items[second_index + position + 1] != items[second_index + 1]) b = position / (items[second_index + position + 1] - items[second_index + 1]) * basis(items, second_index + 1, position - 1, u_coord);
  return a - b;
}

// The point and derivative of the curve at u, u inside span s (evaluated
// just inside the span so the half-open basis picks that span).
void reference(const std::vector<double>& items, const std::vector<P3>& pts, int third_index, int size, double u_coord, P3* pointer, P3* delta) {
  const double lo = items[third_index + size], hi = items[third_index + size + 1];
  // Caps at the last double below hi, so for hi = 1 a request of exactly 1 is read at the largest
  // double under 1.
  const double v = std::min(std::max(u_coord, lo), std::nextafter(hi, lo));
  *pointer = *delta = P3{0, 0, 0};
  // Only third_index + 1 control points act on a span, starting at index size. For third_index 3
  // and span 2 those are points 2 to 5.
  for (int r = 0; r <= third_index; ++r) {
    const double n = basis(items, size + r, third_index, v), dn = basis_derivative(items, size + r, third_index, v);
    const P3& c = pts[size + r];
    pointer->x += n * c.x, pointer->y += n * c.y, pointer->z += n * c.z;
    delta->x += dn * c.x, delta->y += dn * c.y, delta->z += dn * c.z;
  }
}

// Builds a curve record in 4-byte aligned storage. Degree 1 uses the uniform
// knots j - 1. Lengths come from a fine Simpson rule on the reference.
struct CurveBuilder {
  std::vector<uint32_t> words;
  // Running totals: lengths[s] is the distance at which span s starts and the last entry is the
  // whole curve, so there is one entry more than there are spans.
  std::vector<double> lengths;

  const BSplineCurve* curve() const { return reinterpret_cast<const BSplineCurve*>(words.data()); }

  CurveBuilder(int third_index, const std::vector<P3>& pts, std::vector<double> knots, int lookup_entries) {
    const int n = static_cast<int>(pts.size());
    // Degree 1 callers pass an empty knot list because the values are appended: three points give
    // -1, 0, 1, 2, 3, so span s runs from s to s + 1.
    if (third_index == 1)
      for (int j = 0; j < n + 2; ++j) knots.push_back(j - 1);
    lengths.push_back(0);
    for (int s = 0; s < n - third_index; ++s) lengths.push_back(lengths.back() + ref_length(knots, pts, third_index, s, knots[third_index + s], knots[third_index + s + 1]));
    const double total = lengths.back();
    // Lookup entry j stands for the distance j / scale, so the last entry falls on the total
    // length. Eight entries over a length of 7 give a scale of 1.
    const float scale = static_cast<float>((lookup_entries - 1) / total);
    std::vector<uint8_t> bytes(curve_bspline_bytes(third_index, n, 2, lookup_entries));
    BSplineCurve h{3, static_cast<uint8_t>(third_index), static_cast<uint16_t>(n), 2, static_cast<uint16_t>(lookup_entries), scale};
    size_t at = 0;
    // Appends at the write position without growing bytes, so the buffer must have its full size
    // first. The order of the calls is the record layout: header, points, lengths, knots, params,
    // lookup.
    auto put = [&](const void* pointer, size_t size) {
      std::memcpy(bytes.data() + at, pointer, size);
      at += size;
    };
    put(&h, sizeof h);
    for (const P3& p : pts) {
      const float f[3] = {float(p.x), float(p.y), float(p.z)};
      put(f, 12);
    }
    for (double l : lengths) {
      const float f = float(l);
      put(&f, 4);
    }
    if (third_index != 1)
      for (double t : knots) {
        const float f = float(t);
        put(&f, 4);
      }
    const uint16_t params[2] = {0, 0};
    put(params, 4);
    for (int j = 0; j < lookup_entries; ++j) {
      // Finds the last span that starts at or before this entry's distance and stops at the final
      // span. With lengths 0, 3, 7 and scale 1, entry 2 gives span 0 and entry 5 gives span 1.
      uint16_t b = 0;
      while (b + 1 < n - third_index && lengths[b + 1] <= j / double(scale)) ++b;
      put(&b, 2);
    }
    words.resize((bytes.size() + 3) / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }

  // Composite Simpson rule on the speed |dP/du|, with weights 1, 4, 2, ..., 4, 1; steps must be
  // even for that pattern to close. Both limits must lie in span size, because reference clamps
  // each sample to it. Equal limits give 0.
  static double ref_length(const std::vector<double>& items, const std::vector<P3>& pts, int third_index, int size, double u0, double u1) {
    const int steps = 2000;
    const double h = (u1 - u0) / steps;
    double sum = 0;
    for (int i = 0; i <= steps; ++i) {
      P3 p, d;
      reference(items, pts, third_index, size, u0 + i * h, &p, &d);
      const double w = i == 0 || i == steps ? 1 : (i % 2 ? 4 : 2);
      sum += w * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    }
    return sum * h / 3;
  }
};

std::vector<float> flat(const std::vector<P3>& pts) {
  std::vector<float> f;
  for (const P3& p : pts) f.insert(f.end(), {float(p.x), float(p.y), float(p.z)});
  return f;
}

// A clamped knot vector with random interior steps.
std::vector<double> clamped_knots(std::mt19937& rng, int knots, int count) {
  // The result has count + knots + 1 values: for knots 3 and count 7 that is 4 zeros, 3 interior
  // values and 4 copies of the end, 11 in all. Steps of at least 0.5 keep the interior values
  // distinct, so no span between the ends has zero width.
  std::uniform_real_distribution<double> step(0.5, 2.0);
  std::vector<double> t(knots + 1, 0.0);
  for (int j = 0; j < count - knots - 1; ++j) t.push_back(t.back() + step(rng));
  const double end = t.back() + step(rng);
  for (int j = 0; j <= knots; ++j) t.push_back(end);
  return t;
}

TEST(Curves, DegreeEvaluatorsMatchCoxDeBoor) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> coord(-10, 10), frac(0, 1);
  for (int k : {1, 3, 5, 7}) {
    const int n = k + 4;
    std::vector<P3> pts;
    for (int i = 0; i < n; ++i) pts.push_back({coord(rng), coord(rng), coord(rng)});
    const std::vector<double> t = clamped_knots(rng, k, n);
    const std::vector<float> cp = flat(pts);
    std::vector<float> tf(t.begin(), t.end());
    // Linear evaluation uses an unrefined reciprocal: about 12 bits.
    const float tol = k == 1 ? 2e-2f : 2e-4f;
    for (int s = 0; s < n - k; ++s) {
      // The derivative must come back divided by sigma while the point stays the same, so both
      // values are compared with one reference.
      for (float sigma : {1.0f, 2.5f}) {
        const double u = t[k + s] + frac(rng) * (t[k + s + 1] - t[k + s]);
        P3 p, d;
        reference(t, pts, k, s, u, &p, &d);
        Vec4 deriv;
        const Vec4 got = curve_interp_by_degree(s, tf.data(), float(u), splat(sigma), &deriv, k, cp.data());
        EXPECT_TRUE(vec_near(got, Vec4{float(p.x), float(p.y), float(p.z), 0}, tol, 3)) << "k " << k << " s " << s;
        const Vec4 want{float(d.x / sigma), float(d.y / sigma), float(d.z / sigma), 0};
        EXPECT_TRUE(vec_near(deriv, want, 5 * tol * (1 + std::fabs(want.x) + std::fabs(want.y) + std::fabs(want.z)), 3))
            << "k " << k << " s " << s << " sigma " << sigma;
      }
    }
  }
  Vec4 d{1, 1, 1, 1};
  const float none[24] = {};
  EXPECT_TRUE(vec_near(curve_interp_by_degree(0, none, 0.5f, splat(1), &d, 2, none), Vec4{}, 0));  // even degree
}

TEST(Curves, ArcLengthOfAParabola) {
  // The cubic Bezier span (u, u^2, 0): |P'| = sqrt(1 + 4u^2).
  const std::vector<float> cp = {0, 0, 0, 1.0f / 3, 0, 0, 2.0f / 3, 1.0f / 3, 0, 1, 1, 0};
  const float knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
  // Antiderivative of sqrt(1 + 4u^2), zero at 0, so a length is a difference of two values.
  // exact(1) is sqrt(5) / 2 + asinh(2) / 4, about 1.4789.
  auto exact = [](double u_coord) { return u_coord * std::sqrt(1 + 4 * u_coord * u_coord) / 2 + std::asinh(2 * u_coord) / 4; };
  const struct {
    float u0, u1;
  } cases[] = {{0, 1}, {0, 0.5f}, {0.25f, 0.75f}, {0.3f, 0.3f}};
  for (const auto& c : cases)
    EXPECT_NEAR(curve_arc_length(0, knots, 3, cp.data(), c.u0, c.u1), exact(c.u1) - exact(c.u0), 2e-6) << c.u0;
  // Inverting the length lands on the parameter of that length.
  const float total = curve_arc_length(0, knots, 3, cp.data(), 0, 1);
  for (double u : {0.0, 0.1, 0.5, 0.9, 1.0}) {
    const float got = curve_param_for_length(0, knots, 3, cp.data(), float(exact(u)), total);
    EXPECT_NEAR(got, u, 1e-5) << u;
  }
}

TEST(Curves, ParamAtDistanceWalksSpansByLength) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> coord(-5, 5);
  for (int k : {3, 5, 7}) {
    const int n = k + 5;
    std::vector<P3> pts;
    for (int i = 0; i < n; ++i) pts.push_back({coord(rng), coord(rng), coord(rng)});
    const std::vector<double> t = clamped_knots(rng, k, n);
    const CurveBuilder b(k, pts, t, 16);
    ASSERT_TRUE(curve_bspline_check(b.words.data(), b.words.size() * 4));
    EXPECT_EQ(curve_param_at_distance(b.curve(), 0), float(t[k]));
    EXPECT_EQ(curve_param_at_distance(b.curve(), 1), float(t[n]));
    const double total = b.lengths.back();
    for (double f : {0.05, 0.3, 0.5, 0.77, 0.99}) {
      const double u = curve_param_at_distance(b.curve(), float(f));
      int s = 0;
      while (s + 1 < n - k && u >= t[k + s + 1]) ++s;
      // Measures the way back: the reference length up to span s plus the length from its start to
      // u must be the share f of the total.
      const double len = b.lengths[s] + CurveBuilder::ref_length(t, pts, k, s, t[k + s], u);
      EXPECT_NEAR(len, f * total, 2e-4 * total) << "k " << k << " f " << f;
    }
  }
}

TEST(Curves, PointAtDistanceLiesOnThePathWithItsTangent) {
  // An L-shaped polyline of two unit legs, then a random cubic against the
  // reference evaluation.
  const CurveBuilder line(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {}, 8);
  ASSERT_TRUE(curve_bspline_check(line.words.data(), line.words.size() * 4));
  const struct {
    const char* name;
    float f;
    Vec4 point, direction;
  } cases[] = {
      {"start", 0.0f, {0, 0, 0, 1}, {1, 0, 0, 0}},
      {"a quarter: along the first leg", 0.25f, {0.5f, 0, 0, 1}, {1, 0, 0, 0}},
      {"three quarters: up the second leg", 0.75f, {1, 0.5f, 0, 1}, {0, 1, 0, 0}},
      {"end", 1.0f, {1, 1, 0, 1}, {0, 1, 0, 0}},
      {"below 0 holds at the start", -3.0f, {0, 0, 0, 1}, {1, 0, 0, 0}},
      {"past 1 holds at the end", 7.0f, {1, 1, 0, 1}, {0, 1, 0, 0}},
      {"not a number reads as the start", std::nanf(""), {0, 0, 0, 1}, {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Vec4 tangent;
    const Vec4 p = curve_point_at_distance(line.curve(), c.f, &tangent);
    // The linear evaluator's reciprocal is an estimate (about 12 bits).
    EXPECT_TRUE(vec_near(p, c.point, 2e-3f, 4)) << c.name;
    const float len = std::sqrt(tangent.x * tangent.x + tangent.y * tangent.y + tangent.z * tangent.z);
    ASSERT_GT(len, 0.0f) << c.name;
    EXPECT_TRUE(vec_near(Vec4{tangent.x / len, tangent.y / len, tangent.z / len, tangent.w}, c.direction, 2e-3f, 4))
        << c.name;
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> coord(-5, 5);
  const int k = 3, n = 7;
  std::vector<P3> pts;
  for (int i = 0; i < n; ++i) pts.push_back({coord(rng), coord(rng), coord(rng)});
  const std::vector<double> t = clamped_knots(rng, k, n);
  const CurveBuilder cubic(k, pts, t, 16);
  for (float f : {0.0f, 0.2f, 0.6f, 1.0f}) {
    // The reference is taken at the u the library reports for f, so this checks that the point and
    // the unscaled derivative belong to that u, not how exact the inversion is.
    const float u = curve_param_at_distance(cubic.curve(), f);
    int s = 0;
    while (s + 1 < n - k && u >= t[k + s + 1]) ++s;
    P3 want, d;
    reference(t, pts, k, s, u, &want, &d);
    Vec4 tangent;
    const Vec4 got = curve_point_at_distance(cubic.curve(), f, &tangent);
    EXPECT_TRUE(vec_near(got, Vec4{float(want.x), float(want.y), float(want.z), 1}, 1e-3f, 4)) << f;
    EXPECT_TRUE(vec_near(tangent, Vec4{float(d.x), float(d.y), float(d.z), 0}, 1e-2f, 4)) << f;
  }
  // A record no evaluator can read gives zeros.
  BSplineCurve bad{3, 2, 4, 0, 1, 1.0f};
  // tangent starts as ones so that the zeros prove it was written. bad is a lone header of degree
  // 2, so the call has to turn it down before it reads any points.
  Vec4 tangent{1, 1, 1, 1};
  EXPECT_TRUE(vec_near(curve_point_at_distance(&bad, 0.5f, &tangent), Vec4{}, 0, 4));
  EXPECT_TRUE(vec_near(tangent, Vec4{}, 0, 4));
}

TEST(Curves, LinearPathsUseUniformKnots) {
  // Segments of lengths 3 and 4 over the parameters [0, 1] and [1, 2].
  const CurveBuilder b(1, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, {}, 8);
  ASSERT_TRUE(curve_bspline_check(b.words.data(), b.words.size() * 4));
  // f times the length 7 is the distance: 0.5 gives 3.5, which is 0.5 into the second segment, so
  // u = 1 + 0.5 / 4 = 1.125.
  const struct {
    float f, u;
  } cases[] = {{0, 0}, {0.2f, 1.4f / 3}, {3.0f / 7, 1}, {0.5f, 1.125f}, {1, 2}};
  for (const auto& c : cases) EXPECT_NEAR(curve_param_at_distance(b.curve(), c.f), c.u, 2e-4f) << c.f;
}

TEST(Curves, SpanByLengthAndRecordCheck) {
  const float lengths[5] = {0, 1, 3, 3.5f, 6};
  const uint16_t lookup[4] = {0, 1, 2, 3};  // scale 0.5: entries for 0, 2, 4, 6
  // A distance on an inner boundary belongs to the span that ends there: 1 gives 0, 1.01 gives 1.
  // The lookup is only a starting guess: its entry for 4 says 2, yet 4 lies in span 3, from 3.5 to
  // 6. Both 7 and -1 give the last span.
  const struct {
    float x;
    int span;
  } cases[] = {{0, 0}, {0.5f, 0}, {1, 0}, {1.01f, 1}, {3.2f, 2}, {4, 3}, {6, 3}, {7, 3}, {-1, 3}};
  for (const auto& c : cases) EXPECT_EQ(curve_find_span_by_length(4, lengths, 3, c.x, lookup, 0.5f), c.span) << c.x;

  const CurveBuilder b(3, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 2, 1}}, {0, 0, 0, 0, 1, 2, 2, 2, 2}, 4);
  std::vector<uint32_t> w = b.words;
  const size_t size = w.size() * 4;
  EXPECT_TRUE(curve_bspline_check(w.data(), size));
  EXPECT_FALSE(curve_bspline_check(w.data(), size - 4));  // truncated
  auto* bytes = reinterpret_cast<uint8_t*>(w.data());
  bytes[1] = 4;  // even degree
  EXPECT_FALSE(curve_bspline_check(w.data(), size));
  bytes[1] = 3;
  auto* lookup_entries = const_cast<uint16_t*>(curve_length_lookup(reinterpret_cast<BSplineCurve*>(w.data())));
  lookup_entries[3] = 2;  // only spans 0 and 1 exist
  EXPECT_FALSE(curve_bspline_check(w.data(), size));
}

TEST(Curves, HintedKeySearches) {
  const float times[6] = {1, 2, 2, 4, 8, 9};
  CurveKey8 k8[6];
  CurveEventTime ev[6];
  CurveKey20 k20[6];
  for (int i = 0; i < 6; ++i) k8[i] = {times[i], 0}, ev[i] = {times[i], 0, 0}, k20[i] = {times[i], {}};
  // Apart from times below the first key, the answer is the last key at or before x: 3 gives 2,
  // and 2 also gives 2 since keys 1 and 2 share that time. The hint must not change the result,
  // even when it is out of range as 9 and -2 are.
  const struct {
    int hint;
    float x;
    int index;
  } cases[] = {
      {5, 0.5f, 0},  // below every key
      {0, 10, 5},    // beyond the last
      {5, 3, 2}, {0, 3, 2}, {3, 4, 3}, {1, 2, 2}, {4, 2, 2}, {0, 1, 0}, {2, 8.5f, 4}, {9, 5, 3}, {-2, 5, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(curve_find_time(c.hint, 6, times, c.x), c.index) << c.hint << " " << c.x;
    EXPECT_EQ(curve_find_key8(c.hint, 6, k8, splat(c.x)), c.index);
    EXPECT_EQ(curve_find_event_time(c.hint, 6, ev, c.x), c.index);
    EXPECT_EQ(curve_find_key_time(c.hint, 6, k20, c.x), c.index);
  }
  EXPECT_EQ(curve_find_time(3, 0, times, 1), 0);
}

TEST(Curves, CubicFits) {
  // The samples sit at 0, 1/3, 2/3 and 1, and the result runs from the cubic term down to the
  // constant; the line f(t) = t gives 0, 0, 1, 0.
  Vec4 c = curve_fit_cubic_values(0, 1.0f / 3, 2.0f / 3, 1);
  EXPECT_TRUE(vec_near(c, Vec4{0, 0, 1, 0}, 2e-5f));
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-4, 4);
  for (int n = 0; n < 20; ++n) {
    const float a3 = u(rng), a2 = u(rng), a1 = u(rng), a0 = u(rng);
    auto f = [&](double time) { return float(((a3 * time + a2) * time + a1) * time + a0); };
    c = curve_fit_cubic_values(f(0), f(1.0 / 3), f(2.0 / 3), f(1));
    EXPECT_TRUE(vec_near(c, Vec4{a3, a2, a1, a0}, 2e-4f * 16));
  }
  float c3, c2, c1;
  EXPECT_TRUE(curve_fit_cubic(&c3, &c2, &c1, 1.0f / 27, 8.0f / 27, 1));  // t^3
  EXPECT_NEAR(c3, 1, 1e-5f);
  EXPECT_NEAR(c2, 0, 1e-5f);
  EXPECT_NEAR(c1, 0, 1e-5f);
}

}  // namespace
