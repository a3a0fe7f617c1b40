// The distortion buffer: layers 10 and 11 drawn as offsets that the
// composite applies to the picture.
#pragma once
#include <cstdint>

struct DrawItem;
struct RenderTargetHandle;

struct DistortionState {
  uint8_t feature;  // layers 10 and 11 are drawn into the buffer
  uint8_t wobble;
};
extern DistortionState g_gfx_distortion;

// The feature and its wobble on.
void gfx_set_distortion_defaults();
// Frame start: drops a buffer target whose surface was lost.
void gfx_check_distortion_target();
// The sorted items of layers 10 and 11 into the buffer, tested against the
// depth target.
void gfx_draw_distortion_buffer(DrawItem* layer10, DrawItem* layer10_end, DrawItem* layer11, DrawItem* layer11_end,
                                RenderTargetHandle* depth);
bool gfx_distortion_has_content();
// The picture of `previous` displaced into the current scene target.
void gfx_composite_distortion(RenderTargetHandle* previous);
void gfx_fade_distortion();
void gfx_reset_distortion_wobble();
void gfx_release_distortion_target();
