// Shadow slices of the main camera's depth range, as the colour and depth
// passes read them: which slice a shadow caster's items belong to and the
// clip planes at the slices' splits. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "render/view/records.h"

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
void gfx_split_shadow_slices(uint32_t value, ShadowSliceSet* out, const ViewRecord& view, float znear,
                             float shadow_distance, float zfar, float weight, const float split_offsets[3]);

struct DrawLayer;

// The orthographic light view of one slice: `slice_view` is the main
// camera's view restricted to the slice's depth range, `size` the slice's
// resolution in texels (all lanes), `light` the lighting set's light matrix
// (third axis: the light's direction), near and far the slice's bounds
// along the light. Stable: a sphere fit whose window moves in whole texels;
// otherwise a tight fit of the slice's corners.
void gfx_fit_shadow_slice(const ViewRecord& slice_view, const Vec4& size, ViewRecord* out, const Mat34& light,
                          float znear, float zfar, bool stable);
// Rows x, y, z of the slice's view-projection taken to the texture
// coordinates of a size x size target, with a half-texel offset.
void gfx_shadow_texture_matrix(const Mat44& view_projection, float size, Vec4 out[3]);

// What the receiver scan looks for (built by gfx_mark_receiver_slices).
struct ReceiverQuery {
  Vec4 view_direction;  // dot with a record's sphere gives its depth
  uint32_t* result;     // slices found so far (bit k for slice k)
  uint32_t count;       // slices n
  PlaneGroup planes;    // four side planes, outer-side form
  uint32_t wanted;
  float splits[kMaxShadowSlices + 1];  // world depths of the n + 1 splits
};
// Adds to *query.result the slices that hold a shadow receiver among the
// records of layers 2 and 3 (those of the mask); false when it stopped
// early because every wanted slice was found.
bool gfx_scan_receiver_query(const ReceiverQuery& query, const DrawLayer* layers, uint32_t layer_mask);
// Sets the drawn bit on each mapped slice that holds a shadow receiver.
void gfx_mark_receiver_slices(uint32_t value, ShadowSliceSet* set, const DrawLayer* layers, const ViewRecord& camera);

// The planes (inner side positive) of the volume a frustum sweeps
// `extension` towards the light; `planes` is a view's six-plane block.
// Returns the count, 6 to 18.
uint32_t gfx_caster_volume_planes(const Vec4 planes[6], const Mat34& light, float extension, Vec4 out[18]);

// Which layers a caster bin gathers and for how many slices.
struct CasterBin {
  uint32_t max_slices;
  uint32_t spare;
  uint32_t layers_lo;
  uint32_t layers_hi;
};
static_assert(sizeof(CasterBin) == 16, "16-byte bins");

// The small-caster threshold in texels.
constexpr float kSmallCasterArea = 800000.0f;

// Per drawn slice: its casters from the bins' layers as depth-keyed items
// in the bump arena, their extent along the light, the slice's light view
// narrowed to them. A slice without casters is no longer drawn.
void gfx_collect_shadow_casters(float extension, ShadowSliceSet* set, const DrawLayer* layers,
                                const ViewRecord& camera, const Mat34& light, ViewRecord* slice_views, uint32_t value,
                                bool whole_view, float size, const CasterBin* bins, uint32_t bin_count);
