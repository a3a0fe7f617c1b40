// Random attractor-pull cases shared by the pull tests: a field's attractor
// columns (padded to a multiple of four with far-away ones) and a set of
// points, with ties, a point on an attractor and non-finite points mixed in.
#pragma once
#include <limits>
#include <random>
#include <vector>

#include "env/field/scroll.h"

struct FieldPullCase {
  float radius = 0.0f, falloff = 0.0f;
  std::vector<float> ax, ay, az;
  std::vector<int32_t> classes;
  std::vector<float> x, y, z;
  FieldAttractorColumns columns() {
    return FieldAttractorColumns{ax.data(), ay.data(), az.data(), classes.data(), int32_t(ax.size())};
  }
};

// Case `trial` of `points` points (4 or 16). `with_non_finite` puts a NaN
// and infinities into every eleventh case's points (16 points only).
inline FieldPullCase field_pull_case(std::mt19937& rng, int trial, int points, bool with_non_finite) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  FieldPullCase t;
  t.radius = (trial % 3 == 0) ? 600.0f : (trial % 3 == 1) ? 37.5f : 1.0f;
  t.falloff = trial % 2 ? 6e-5f : 0.0f;
  const int32_t n = 1 + trial % 41;
  const int32_t padded = (n + 3) & ~3;
  t.ax.assign(padded, 1e30f), t.ay.assign(padded, 1e30f), t.az.assign(padded, 1e30f);
  t.classes.assign(padded, kFieldNoClass);
  for (int32_t a = 0; a < n; ++a) {
    t.ax[a] = 2.0f * t.radius * unit(rng);
    t.ay[a] = 2.0f * t.radius * unit(rng);
    t.az[a] = 2.0f * t.radius * unit(rng);
  }
  // Ties: some attractors repeat an earlier one.
  if (n > 2 && trial % 5 == 0) t.ax[n - 1] = t.ax[0], t.ay[n - 1] = t.ay[0], t.az[n - 1] = t.az[0];
  t.x.resize(points), t.y.resize(points), t.z.resize(points);
  for (int k = 0; k < points; ++k) {
    t.x[k] = t.radius * unit(rng);
    t.y[k] = t.radius * unit(rng);
    t.z[k] = t.radius * unit(rng);
  }
  // A point on an attractor: no distance, the whole pull of nothing.
  const int on = points > 4 ? 5 : 1;
  if (trial % 7 == 0) t.x[on] = t.ax[0], t.y[on] = t.ay[0], t.z[on] = t.az[0];
  if (with_non_finite && points >= 16 && trial % 11 == 0) {
    const float inf = std::numeric_limits<float>::infinity();
    t.x[9] = std::numeric_limits<float>::quiet_NaN();
    t.y[12] = inf;
    t.z[15] = -inf;
  }
  return t;
}
