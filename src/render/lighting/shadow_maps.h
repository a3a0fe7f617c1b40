// Shadow maps of the directional light and the depth pre-pass. The shadow
// pass renders each drawn slice's casters into its rows of one R32F atlas
// (S wide, 4S high) and fills the view's shadow data that the materials
// sample through; the pre-pass writes the scene's linear depth (and, on the
// tint path, a mask) before the colour passes. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "render/lighting/shadow_slices.h"
#include "render/view/records.h"

struct DrawItem;
struct DrawLayer;
struct RenderTargetHandle;
struct TextureObject;

enum : uint8_t {
  GFX_SHADOW_ON = 0x01,        // shadow maps on
  GFX_SHADOW_LOOSE_FIT = 0x04,  // the slices' corner fit instead of the stable sphere fit
};

// Written whole by the front end and the level scenes.
struct ShadowSettings {
  uint8_t flags;          // GFX_SHADOW_*
  uint8_t slice_count;    // 1 to 4
  uint8_t caster_option;  // non-zero: a second caster bin for slice 0
  uint16_t atlas_size;    // S, clamped to 1..2048 where used
  float distance;         // shadow distance; 0 none
  float caster_extension;  // slices reach this far towards the light
  float split_weight;
  float split_offsets[3];
  float depth_bias;
  float slope_bias;
  float unused[5];
};
extern ShadowSettings g_gfx_shadow;

void gfx_set_shadow_defaults();
// Replaces the settings whole (a level's own).
void gfx_set_shadow_settings(const ShadowSettings& settings);
// The settings' atlas size, 0 read as 1 and more than 2048 as 2048.
uint32_t gfx_shadow_atlas_size();
// Shadow maps are on: the video option and the settings' bit 0.
bool gfx_shadow_maps_on();

// One drawn slice as the materials read it (80 bytes).
struct alignas(16) ShadowSliceEntry {
  Vec4 matrix[3];  // world to atlas texture coordinates and depth
  Vec4 size;       // S, 4S, 1/S, 1/(4S)
  TextureObject* sampler;  // bound by the materials, which marks its stage
  uint8_t pad[16 - sizeof(void*)];
};
static_assert(sizeof(ShadowSliceEntry) == 80, "80-byte slice entries");

// The view's shadow data.
struct ShadowData {
  Vec4 plane;  // the camera's forward axis, minus its dot with the camera position
  float splits[kMaxShadowSlices + 1];
  ShadowSliceEntry entries[kMaxShadowSlices - 1];
  ViewRecord views[kMaxShadowSlices - 1];  // each slice's light view
  uint8_t count;                           // 0 when the pass did not run
};
extern ShadowData g_gfx_shadow_data;
// The entry of the slice the dispatcher is drawing (g_gfx_current_shadow_slice),
// null outside a drawn slice of the shadow pass's set.
const ShadowSliceEntry* gfx_current_shadow_entry();
// The slices and data that gfx_current_shadow_entry reads: the shadow pass
// publishes its own; a caller with a map made another way (a tool, a test)
// publishes that. Null for either: no entry.
void gfx_publish_shadow_slices(const ShadowSliceSet* slices, const ShadowData* data);
// The atlas of this frame's shadow pass; null when none.
RenderTargetHandle* gfx_shadow_atlas();

// The shadow pass: receivers marked, each mapped slice fitted, the casters
// collected, the atlas taken and each slice with casters drawn; the shadow
// data filled. Without an atlas nothing is drawn and the count is 0.
void gfx_render_shadow_casters(const ViewRecord& view, ShadowSliceSet* slices, ShadowData* data,
                               const DrawLayer* layers);
// The frame's pass: the frame block's layers and g_gfx_shadow_data.
void gfx_render_shadow_casters(ShadowSliceSet* slices, const ViewRecord& view);
// The light set the sliced collection reads after the pass: slice k's light
// casts when the pass drew its map, so that the receivers in it take the
// shadow; none without the atlas. Main thread only.
void gfx_fill_slice_lights(const ShadowSliceSet& slices, SliceLightSet* out);
// Renders one slice's items into rows i S .. (i + 1) S of the atlas.
void gfx_draw_shadow_slice(ViewRecord* slice_view, DrawItem* items, uint32_t count, uint32_t slice_index);
// After the main passes: the shadow-map-ready byte cleared, the atlas
// unbound and given back; the data's count 0.
void gfx_release_shadow_atlas(ShadowData* data);
void gfx_release_shadow_atlas();
// The device was made again: the atlas targets are gone.
void gfx_forget_shadow_atlas();

// The mask clear value: the far plane's depth times 510, clamped to 255,
// in the top byte.
uint32_t gfx_far_depth_alpha(const ViewRecord& view);
// Takes the tint pass's mask target (A8R8G8B8, back-buffer size).
RenderTargetHandle* gfx_make_mask_target();
// Fills the depth texture (and the resolved or main depth) before the
// colour passes; with `with_mask` also the tint pass's mask.
// `effect_current` says a screen effect draws this frame.
void gfx_depth_prepass(ViewRecord* view, bool with_mask, bool effect_current);
// The tint pass's mask target of this frame's pre-pass, null when none.
RenderTargetHandle* gfx_prepass_mask_target();
void gfx_release_prepass_mask_target();
// The current depth texture of the pre-pass; null before the first.
RenderTargetHandle* gfx_prepass_depth_texture();
// The late path after the tint: layers 1 and 2 into the depth texture.
void gfx_depth_redraw_late(ViewRecord* view, bool effect_current);
void gfx_redraw_depth_layers();
// Shutdown: the pre-pass's current and previous depth textures.
void gfx_release_prepass_targets();
