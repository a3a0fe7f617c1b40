#include "render/shadow_slices.h"

#include <cstring>

void gfx_split_shadow_slices(uint32_t, ShadowSliceSet* out, const ViewRecord&, float znear, float, float zfar, float,
                             const float*) {
  std::memset(out, 0, sizeof *out);
  out->count = 1;
  out->slices[0].state = GFX_SLICE_BEYOND;
  out->splits[0] = znear;
  out->splits[1] = zfar;
}
