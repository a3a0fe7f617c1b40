// The distortion buffer: layers 10 and 11 drawn as offsets that the
// composite applies to the picture, with a slow wobble from four oscillators
// and a scrolling noise. The buffer fades a little every frame so a
// disturbance lingers and dies out.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

struct DrawItem;
struct RenderTargetHandle;

// offset += offset_rate and phase += phase_rate (wrapped) every frame.
struct DistortionOscillator {
  float offset, phase, offset_rate, phase_rate, amplitude;
};

struct DistortionState {
  uint8_t feature;  // layers 10 and 11 are drawn into the buffer
  uint8_t wobble;   // the oscillators run
  uint8_t content;  // the buffer holds offsets still to apply and fade
  uint8_t clear_pending;
  float fade;  // 1 after a frame that drew into the buffer
  Vec4 wobble_colour;
  DistortionOscillator oscillators[4];
};
extern DistortionState g_gfx_distortion;

// The composite's wobble terms for a source of aspect width / height: a and
// b scale the displacement, c and d scroll the noise.
struct DistortionWobble {
  float a, b, c, d;
};
DistortionWobble gfx_distortion_wobble_terms(float aspect);

// The feature and its wobble on.
void gfx_set_distortion_defaults();
// Frame start and before drawing into it: with the feature off the buffer
// is given back; one that lost its surface is given back with a clear
// pending and its content forgotten.
void gfx_check_distortion_target();
// Takes the buffer from the pool, to be cleared before its first drawing.
bool gfx_make_distortion_target(uint32_t width, uint32_t height);
RenderTargetHandle* gfx_distortion_buffer();
// The sorted items of layers 10 and 11 into the buffer, tested against the
// depth target.
void gfx_draw_distortion_buffer(DrawItem* layer10, DrawItem* layer10_end, DrawItem* layer11, DrawItem* layer11_end,
                                RenderTargetHandle* depth);
bool gfx_distortion_has_content();
// The picture of `previous` displaced into the current scene target.
void gfx_composite_distortion(RenderTargetHandle* previous);
// The buffer drawn at half size towards neutral (offsets kept 63/64, in
// whole 1/255 steps) and blurred back into itself.
void gfx_decay_distortion_buffer();
// The fade after the composite: the decay, then the level shrinks by 1/64
// in 1/256 steps; below 1/128 the buffer holds nothing any more.
void gfx_fade_distortion();
// Per load: wobble colour, oscillators and their running flag to defaults.
void gfx_reset_distortion_wobble();
void gfx_release_distortion_target();
