// Scalar helpers of the maths library.
#pragma once
#include <cmath>

// x - floor(x), in [0, 1).
inline float math_frac(float x) {
  float f = x - std::floor(x);
  return f < 1.0f ? f : 0.0f;
}
