// Helpers shared by the maths tests: tolerant comparisons of vectors and
// matrices, and reproducible random inputs.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "core/math/mat34.h"
#include "core/math/scalar.h"
#include "core/math/vec4.h"

namespace mtest {

// Distance in units in the last place between two finite floats of any sign.
inline int64_t ulp_diff(float first, float second) {
  auto key = [](float factor) {
    int32_t i = std::bit_cast<int32_t>(factor);
    return i < 0 ? int64_t{INT32_MIN} - i : int64_t{i};
  };
  int64_t d = key(first) - key(second);
  return d < 0 ? -d : d;
}

inline ::testing::AssertionResult vec_near(const Vec4& first, const Vec4& second, float tol, int lanes = 4) {
  const float x[4] = {first.x, first.y, first.z, first.w};
  const float y[4] = {second.x, second.y, second.z, second.w};
  for (int i = 0; i < lanes; ++i) {
    if (!(std::fabs(x[i] - y[i]) <= tol)) {
      return ::testing::AssertionFailure() << "lane " << i << ": " << x[i] << " vs " << y[i] << " (tolerance " << tol
                                           << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult mat_near(const Mat34& first, const Mat34& second, float tol) {
  for (int r = 0; r < 3; ++r) {
    auto res = vec_near(first.r[r], second.r[r], tol);
    if (!res) return res << " in row " << r;
  }
  return ::testing::AssertionSuccess();
}

inline float entry(const Mat34& matrix, int row, int col) { return (&matrix.r[row].x)[col]; }

// A general affine matrix with entries in [-2, 2] and a determinant kept
// away from zero.
inline Mat34 random_affine(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (;;) {
    Mat34 m;
    for (auto& row : m.r) row = Vec4{u(rng), u(rng), u(rng), u(rng)};
    const float det = m.r[0].x * (m.r[1].y * m.r[2].z - m.r[1].z * m.r[2].y) -
                      m.r[0].y * (m.r[1].x * m.r[2].z - m.r[1].z * m.r[2].x) +
                      m.r[0].z * (m.r[1].x * m.r[2].y - m.r[1].y * m.r[2].x);
    if (std::fabs(det) > 0.5f) return m;
  }
}

// A rotation from a random unit quaternion, with a translation in [-10, 10].
inline Mat34 random_rigid(std::mt19937& rng) {
  std::normal_distribution<double> n;
  double x = n(rng), y = n(rng), z = n(rng), w = n(rng);
  const double len = std::sqrt(x * x + y * y + z * z + w * w);
  x /= len, y /= len, z /= len, w /= len;
  std::uniform_real_distribution<float> t(-10.0f, 10.0f);
  return Mat34{{{float(1 - 2 * (y * y + z * z)), float(2 * (x * y - z * w)), float(2 * (x * z + y * w)), t(rng)},
                {float(2 * (x * y + z * w)), float(1 - 2 * (x * x + z * z)), float(2 * (y * z - x * w)), t(rng)},
                {float(2 * (x * z - y * w)), float(2 * (y * z + x * w)), float(1 - 2 * (x * x + y * y)), t(rng)}}};
}

// Reference product in double precision: a * b with the extra row (0, 0, 0, 1).
inline Mat34 mul_ref(const Mat34& first, const Mat34& second) {
  Mat34 out;
  for (int i = 0; i < 3; ++i) {
    float* o = &out.r[i].x;
    for (int j = 0; j < 4; ++j) {
      double s = j == 3 ? entry(first, i, 3) : 0.0;
      for (int k = 0; k < 3; ++k) s += double(entry(first, i, k)) * entry(second, k, j);
      o[j] = float(s);
    }
  }
  return out;
}

inline Mat34 identity34() { return Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }

inline Vec4 splat(float factor) { return Vec4{factor, factor, factor, factor}; }

}  // namespace mtest
