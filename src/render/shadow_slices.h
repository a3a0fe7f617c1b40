// Shadow slices of the main camera's depth range, as the colour and depth
// passes read them: which slice a shadow caster's items belong to and the
// clip planes at the slices' splits. Main thread only.
#pragma once
#include <cstdint>

#include "core/vec4.h"

struct DrawItem;
struct ViewRecord;

constexpr uint32_t kMaxShadowSlices = 5;  // four mapped slices and one beyond the shadow distance
constexpr uint32_t kNoShadowSlice = 4;    // the slice index of items outside every slice

enum : uint32_t {
  GFX_SLICE_DRAWN = 1,   // has receivers and casters
  GFX_SLICE_BEYOND = 2,  // beyond the shadow distance: no shadow map
};

struct alignas(16) ShadowSlice {
  uint32_t state;
  DrawItem* items;
  uint32_t item_count;
  float min_depth;
  float max_depth;
  Vec4 near_plane;  // clip-space planes at the slice's splits
  Vec4 far_plane;
};

struct ShadowSliceSet {
  uint8_t count;
  ShadowSlice slices[kMaxShadowSlices];
  float splits[kMaxShadowSlices + 1];  // split k is slice k's near distance, k + 1 its far
};

// Which slices' lights cast shadows, for the items of the sliced collection.
struct SliceLightSet {
  uint8_t count;
  uint8_t casts[kMaxShadowSlices];
};

// Splits the view's depth range into n shadow slices (1 to 4) up to the
// shadow distance, between a linear and a geometric spread by `weight`, plus
// one slice beyond it without a shadow map; each slice's near and far planes
// in clip space. Without a shadow distance: one slice, no shadow map.
void gfx_split_shadow_slices(uint32_t n, ShadowSliceSet* out, const ViewRecord& view, float znear,
                             float shadow_distance, float zfar, float weight, const float split_offsets[3]);
