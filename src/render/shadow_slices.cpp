#include "render/shadow_slices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/mat44.h"
#include "render/views.h"

namespace {

constexpr float kEpsilon = 1.0f / 65536.0f;
// Spacing of splits when the near plane gives none.
constexpr float kMinSpacing = 0.0009765625f;

// (P^-1)^T p: a view-space plane carried into clip space.
Vec4 to_clip(const Mat44& inv, const Vec4& p) {
  const float* m = &inv.r[0].x;
  const float v[4] = {p.x, p.y, p.z, p.w};
  float o[4];
  for (int i = 0; i < 4; i++) o[i] = m[0 * 4 + i] * v[0] + m[1 * 4 + i] * v[1] + m[2 * 4 + i] * v[2] + m[3 * 4 + i] * v[3];
  return Vec4{o[0], o[1], o[2], o[3]};
}

}  // namespace

void gfx_split_shadow_slices(uint32_t n, ShadowSliceSet* out, const ViewRecord& view, float znear,
                             float shadow_distance, float zfar, float weight, const float split_offsets[3]) {
  std::memset(out, 0, sizeof *out);
  n = std::clamp<uint32_t>(n, 1, kMaxShadowSlices - 1);
  uint32_t count;
  if (shadow_distance <= znear + kEpsilon) {
    count = 1;
    out->slices[0].state = GFX_SLICE_BEYOND;
    out->splits[0] = znear;
    out->splits[1] = zfar;
  } else {
    const bool extra = zfar > shadow_distance + kEpsilon;
    const float F = extra ? shadow_distance : zfar;
    // Each slice needs at least one near distance of depth; a range too
    // short for n slices gets fewer, and a near plane at or behind the eye
    // neither rounds nor spaces the splits.
    const float step = znear > 0.0f ? znear : kMinSpacing;
    while (n > 1 && F - znear < float(n) * step) n--;
    out->splits[0] = znear;
    out->splits[n] = F;
    const float ratio = znear > 0.0f ? std::pow(F / znear, 1.0f / float(n)) : 0.0f;
    float geo = znear;
    for (uint32_t k = 1; k < n; k++) {
      geo *= ratio;
      const float lin = znear + float(k) * (F - znear) / float(n);
      const float offset = split_offsets ? split_offsets[k - 1] : 0.0f;
      float v = offset > kEpsilon ? out->splits[k - 1] + offset : lin + weight * ((znear > 0.0f ? geo : lin) - lin);
      if (znear > 0.0f) v = std::nearbyint(v / znear) * znear;
      v = std::min(v, F - float(n - k) * step);
      v = std::max(v, out->splits[k - 1] + step);
      out->splits[k] = v;
    }
    count = n;
    if (extra) {
      out->slices[n].state = GFX_SLICE_BEYOND;
      out->splits[n + 1] = zfar;
      count = n + 1;
    }
  }
  out->count = uint8_t(count);
  Mat44 inv;
  mat44_inverse(view.projection, &inv);
  for (uint32_t k = 0; k < count; k++) {
    out->slices[k].near_plane = to_clip(inv, Vec4{0, 0, 1, -out->splits[k]});
    out->slices[k].far_plane = to_clip(inv, Vec4{0, 0, -1, out->splits[k + 1]});
  }
}
