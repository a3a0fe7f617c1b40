/*
 * Checks polynomial evaluation and the search for real roots inside an interval. Most inputs are
 * built backwards: from_roots multiplies out chosen roots into coefficients, and the solver has to
 * find those roots again. A table covers open and closed ends, repeated roots and degenerate
 * input, and seeded random cubics cover the ordinary case.
 */
#include "core/math/poly_roots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Coefficients, lowest first, of the product of (x - r) over the roots.
std::vector<float> from_roots(const std::vector<double>& rs, double lead = 1) {
  std::vector<double> c = {lead};
  for (double r : rs) {
    // Multiplying by (x - r) shifts the coefficients up one place and subtracts r times the old
    // ones. Roots 0.2 and 0.5 go from {1} to {-0.2, 1} to {0.1, -0.7, 1}.
    std::vector<double> next(c.size() + 1, 0.0);
    for (size_t i = 0; i < c.size(); ++i) {
      next[i + 1] += c[i];
      next[i] -= r * c[i];
    }
    c = next;
  }
  return std::vector<float>(c.begin(), c.end());
}

TEST(PolyRoots, HornerEvaluation) {
  const float c[4] = {1, -2, 0.5f, 3};
  EXPECT_FLOAT_EQ(poly_eval(c, 3, 2), 1 - 4 + 2 + 24);
  EXPECT_FLOAT_EQ(poly_eval(c, 0, 7), 1);
}

TEST(PolyRoots, RootsInIntervals) {
  const float inf = std::numeric_limits<float>::infinity();
  // A repeated root is reported once, so 0.4, 0.4, 0.8 counts as 2. A count of -1 stands for a
  // polynomial that is zero throughout, as far as the tolerance can tell, and NaN input gives 0
  // roots.
  const struct {
    const char* name;
    std::vector<float> c;
    float a;
    bool ac;
    float b;
    bool bc;
    std::vector<float> roots;  // empty with count -1 for the zero polynomial
    int count;
  } cases[] = {
      {"three simple roots", from_roots({0.2, 0.5, 0.9}), 0, true, 1, true, {0.2f, 0.5f, 0.9f}, 3},
      {"one outside", from_roots({-0.5, 0.25, 0.75}), 0, true, 1, true, {0.25f, 0.75f}, 2},
      {"root at a closed end", from_roots({0.0, 0.6}), 0, true, 1, true, {0.0f, 0.6f}, 2},
      {"root at an open end", from_roots({0.0, 0.6}), 0, false, 1, true, {0.6f}, 1},
      {"root at the closed far end", from_roots({1.0, 0.3, -2}), 0, true, 1, true, {0.3f, 1.0f}, 2},
      {"root at the open far end", from_roots({1.0, 0.3, -2}), 0, true, 1, false, {0.3f}, 1},
      {"double root at a turning point", from_roots({0.4, 0.4, 0.8}), 0, true, 1, true, {0.4f, 0.8f}, 2},
      {"linear", {-0.25f, 1}, 0, true, 1, true, {0.25f}, 1},
      {"linear outside", {-2, 1}, 0, true, 1, true, {}, 0},
      {"no real roots", {1, 0, 1}, -2, true, 2, true, {}, 0},
      {"constant", {3}, 0, true, 1, true, {}, 0},
      {"zero polynomial", {0, 0, 0, 0}, 0, true, 1, true, {}, -1},
      {"vanishing lead lowers the degree", {-0.5f, 1, 0, 1e-12f}, 0, true, 1, true, {0.5f}, 1},
      {"not a number", {0.5f, std::nanf(""), 1, 2}, 0, true, 1, true, {}, 0},
      {"infinite interval: the tolerance swallows everything", from_roots({0.5}), -inf, true, inf, true, {}, -1},
      {"interval of not a number", from_roots({0.5, 0.7}), std::nanf(""), true, 1, true, {}, 0},
  };
  for (const auto& t : cases) {
    float roots[kPolyMaxDegree + 1];
    const int n = poly_roots_in_interval(t.c.data(), static_cast<int>(t.c.size()) - 1, t.a, t.ac, t.b, t.bc, roots);
    // This must stop the test on a mismatch, because the loop below indexes t.roots up to n and a
    // larger count would read past its end. With -1 the loop does not run.
    ASSERT_EQ(n, t.count) << t.name;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(roots[i], t.roots[i], 2e-3f) << t.name << " root " << i;
  }
}

TEST(PolyRoots, RandomCubicsFindEveryRootAscending) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> r(0.02, 0.98), lead(-3, 3);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> rs = {r(rng), r(rng), r(rng)};
    std::sort(rs.begin(), rs.end());
    // Roots closer than 0.02 are skipped, as they may blur together in float coefficients. Sorting
    // them first lets the ascending output be compared index by index.
    if (rs[1] - rs[0] < 0.02 || rs[2] - rs[1] < 0.02) continue;
    const double k = lead(rng);
    if (std::fabs(k) < 0.1) continue;
    const std::vector<float> c = from_roots(rs, k);
    float roots[4];
    ASSERT_EQ(poly_roots_in_interval(c.data(), 3, 0, true, 1, true, roots), 3) << trial;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(roots[i], rs[i], 1e-4) << trial;
  }
}

}  // namespace
