/*
 * Computes a normal matrix from three row cross products and one determinant, and compares two
 * 3-vectors against a fixed tolerance.
 */
#include "core/math/mat33.h"

#include <cmath>

namespace {
// Cross product on lanes 0-2; lane 3 is lane 0 (the rotated-lane scheme).
Vec4 mat33_cross(const Vec4& first, const Vec4& second) {
  const float x = first.y * second.z - first.z * second.y;
  return Vec4{x, first.z * second.x - first.x * second.z, first.x * second.y - first.y * second.x, x};
}
}  // namespace

void mat33_inverse(Mat34* out, const Mat34& matrix) {
  const Vec4 c0 = mat33_cross(matrix.r[1], matrix.r[2]);
  const Vec4 c1 = mat33_cross(matrix.r[2], matrix.r[0]);
  const Vec4 c2 = mat33_cross(matrix.r[0], matrix.r[1]);
  // Expands the determinant down column 0, whose cofactors are the x lanes of c0, c1 and c2.
  const float d = matrix.r[0].x * c0.x + matrix.r[1].x * c1.x + matrix.r[2].x * c2.x;
  const float r = 1.0f / d;
  // The finite test also catches a tiny d whose reciprocal overflows, such as 1e-39.
  if (!(d != 0.0f) || !std::isfinite(r)) {
    out->r[0] = out->r[1] = out->r[2] = Vec4{0, 0, 0, 0};
    return;
  }
  const Vec4* c[3] = {&c0, &c1, &c2};
  for (int i = 0; i < 3; ++i) out->r[i] = Vec4{c[i]->x * r, c[i]->y * r, c[i]->z * r, c[i]->w * r};
}

bool vec3_near_equal(const float first[3], const float second[3]) {
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(first[i] - second[i]) <= 0.00390625f)) return false;
  return true;
}
