/*
 * Keeps a pooled target of screen offsets and displaces a picture by it.
 * gfx_draw_distortion_buffer draws two item runs into the target and sets the content flag,
 * gfx_composite_distortion samples it along with the source picture and a noise texture, and
 * gfx_fade_distortion weakens it until the flag drops. The flag, the fade level and a pending
 * clear live in g_gfx_distortion, next to one target handle that is null while no buffer is held.
 * Within a frame the order is draw, composite, fade.
 */
#include "render/post/distortion.h"

#include <cmath>

#include "core/math/scalar.h"
#include "render/device/lifecycle.h"
#include "render/draw/items.h"
#include "render/post/filter_chain.h"
#include "render/frame/path.h"
#include "render/device/render_targets.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/textures/table.h"

DistortionState g_gfx_distortion;

namespace {
// Fields run offset, phase, offset rate, phase rate, amplitude. So the first value swings between
// 0.95 and 1.05, the second between 0.9 and 1.1, the third stays at sin(0) = 0, and the fourth
// climbs by 0.02 a step with a ripple of 0.001.
constexpr DistortionOscillator kDefaultOscillators[4] = {
    {1.0f, 0.0f, 0.0f, 0.059923f, 0.05f},
    {1.0f, 0.0f, 0.0f, 0.1745329f, 0.1f},
    {0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 0.02f, 0.3999713f, 0.001f},
};
float oscillator_value(const DistortionOscillator& oscillator) { return std::sin(oscillator.phase) * oscillator.amplitude + oscillator.offset; }

// Red and green 0x80: a texel that moves nothing (red in the low byte).
constexpr uint32_t kNeutralClear = 0x00008080u;
// The clear colour's byte 0x80 as a normalised channel. The two must agree, or a freshly cleared
// texel would displace the picture.
constexpr float kNeutral = 128.0f / 255.0f;
constexpr uint32_t kCompositeFlags = 0xc0002, kDecayFlags = 0x600;
constexpr uint32_t kDistortionNoiseSlot = 4;
constexpr float kDisplacement = 0.075f;

RenderTargetHandle* g_distortion_buffer = nullptr;

bool buffer_lost() { return !g_distortion_buffer->entry || !g_distortion_buffer->entry->surface; }

// The state of one of the two layers drawn into the buffer; the bloom
// variants of the blends are never used, the buffer's alpha means nothing.
void push_distortion_layer_state(uint32_t cull, bool blended) {
  // Each setting goes both to the device and into the pushed context, so that the context's record
  // matches the device; change them in pairs.
  StateContext* k = gfx_push_state_context();
  gfx_device_state(GPU_RS_ALPHATESTENABLE, 0);
  k->flags = uint8_t(k->flags & ~GFX_CTX_ALPHA_TEST);
  gfx_device_state(GPU_RS_CULLMODE, cull);
  k->set_cull_mode(cull);
  if (blended) {
    gfx_device_state(GPU_RS_ALPHAFUNC, GPU_CMP_GREATER);
    gfx_device_state(GPU_RS_ALPHAREF, 0);
    k->set_alpha_func(GPU_CMP_GREATER);
    k->alpha_ref = 0;
    gfx_set_depth(GPU_CMP_LESSEQUAL, false);
    k->set_depth(GPU_CMP_LESSEQUAL, false);
    gfx_set_blend_plain(GPU_BLEND_SRCALPHA, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA);
    k->blend = gfx_blend_word(GPU_BLEND_SRCALPHA, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA, GPU_BLEND_SRCALPHA,
                              GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA);
  } else {
    gfx_set_blend_plain(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_ZERO);
    k->blend = kOpaqueBlendWord;
  }
}

void draw_distortion_run(DrawItem* first, DrawItem* end, uint32_t cull, bool blended) {
  if (first == end) return;
  push_distortion_layer_state(cull, blended);
  gfx_apply_targets_if_dirty();
  gfx_dispatch_items(first, end);
  gfx_pop_state_context();
}
}  // namespace

void gfx_set_distortion_defaults() {
  g_gfx_distortion.feature = 1;
  g_gfx_distortion.wobble = 1;
}

void gfx_reset_distortion_wobble() {
  DistortionState& s = g_gfx_distortion;
  s.wobble_colour = {1, 1, 1, 1};
  for (int i = 0; i < 4; i++) s.oscillators[i] = kDefaultOscillators[i];
  s.wobble = 1;
}

void gfx_animate_scroll_layers() {
  DistortionState& s = g_gfx_distortion;
  if (!s.wobble) return;
  for (DistortionOscillator& o : s.oscillators) {
    o.offset += o.offset_rate;
    o.phase = math_wrap_angle(o.phase + o.phase_rate);
  }
}

DistortionWobble gfx_distortion_wobble_terms(float aspect) {
  const DistortionOscillator* o = g_gfx_distortion.oscillators;
  return {oscillator_value(o[0]) * aspect, oscillator_value(o[1]), math_frac(aspect * oscillator_value(o[2])),
          math_frac(oscillator_value(o[3]))};
}

void gfx_fade_distortion() {
  DistortionState& s = g_gfx_distortion;
  gfx_decay_distortion_buffer();
  // In 1/256 steps, 256 becomes 252, then 248.06 is cut to 248. Truncation takes off at least one
  // step a call, so the level reaches zero; rounding to nearest would turn 31 into 30.52 and back
  // into 31 for ever.
  s.fade = std::trunc(0.984375f * s.fade * 256.0f) / 256.0f;
  if (s.fade < 1.0f / 128.0f) {
    s.content = 0;
    s.fade = 0.0f;
  }
}

bool gfx_distortion_has_content() { return g_gfx_distortion.content != 0; }

RenderTargetHandle* gfx_distortion_buffer() { return g_distortion_buffer; }

void gfx_check_distortion_target() {
  DistortionState& s = g_gfx_distortion;
  if (!s.feature) {
    s.content = 0;
    gfx_release_target_slot(&g_distortion_buffer);
  } else if (g_distortion_buffer && buffer_lost()) {
    s.content = 0;
    s.clear_pending = 1;
    gfx_release_target_slot(&g_distortion_buffer);
  }
}

bool gfx_make_distortion_target(uint32_t width, uint32_t height) {
  // Overwrites the handle without releasing it, so call this only while no buffer is held.
  g_distortion_buffer = gfx_acquire_color_target(2, width, height, GPU_FMT_A8R8G8B8);
  g_gfx_distortion.clear_pending = 1;
  return g_distortion_buffer != nullptr;
}

void gfx_draw_distortion_buffer(DrawItem* layer10, DrawItem* layer10_end, DrawItem* layer11, DrawItem* layer11_end,
                                RenderTargetHandle* depth) {
  DistortionState& s = g_gfx_distortion;
  gfx_check_distortion_target();
  // Sized by the depth target it is tested against: without one there is
  // nothing to draw against.
  if (!depth || !gfx_dev()) return;
  if (g_distortion_buffer && (g_distortion_buffer->width != depth->width || g_distortion_buffer->height != depth->height))
    gfx_release_target_slot(&g_distortion_buffer);
  if (!s.feature) return;
  // With nothing to draw the buffer stays while content is set, so older offsets go on fading, and
  // is released once the fade has cleared the flag.
  if (layer10 == layer10_end && layer11 == layer11_end) {
    if (s.clear_pending) {
      s.clear_pending--;
      s.fade = 0.0f;
    }
    if (!s.content) gfx_release_target_slot(&g_distortion_buffer);
    return;
  }
  if (!g_distortion_buffer && !gfx_make_distortion_target(depth->width, depth->height)) return;
  const TargetViewport vp = {0, 0, g_distortion_buffer->width, g_distortion_buffer->height};
  if (!gfx_push_targets(1, &g_distortion_buffer, depth, vp, {-1.0f, -1.0f, 0.125f}, {1.0f, 1.0f, 0.9375f})) return;
  // The clear acts on the applied target, hence the push and apply first. It leaves depth alone,
  // which the items still test against. With no clear pending, new items draw over the faded
  // offsets of earlier frames.
  if (s.clear_pending) {
    gfx_apply_targets();
    gfx_clear(kNeutralClear, GPU_CLEAR_TARGET);
    s.clear_pending--;
  }
  draw_distortion_run(layer10, layer10_end, GPU_CULL_CW, true);
  draw_distortion_run(layer11, layer11_end, GPU_CULL_NONE, false);
  gfx_pop_targets();
  s.fade = 1.0f;
  s.content = 1;
}

void gfx_composite_distortion(RenderTargetHandle* previous) {
  const DistortionState& s = g_gfx_distortion;
  if (!s.content || !previous || !previous->entry || !g_distortion_buffer || buffer_lost() || !gfx_dev()) return;
  gfx_apply_targets_if_dirty();
  if (!gfx_bind_resample_pair(kCompositeFlags, 1)) return;
  TextureObject* scene = &previous->entry->object;
  // Mirrored addressing folds coordinates displaced past an edge back into the picture, where
  // clamping would smear the border texels.
  scene->sampler.word = SamplerWord::make(GPU_TADDRESS_MIRROR, GPU_TADDRESS_MIRROR, 0, GPU_TEXF_LINEAR, GPU_TEXF_LINEAR,
                                          GPU_TEXF_NONE, 0, 1, false);
  scene->sampler.lod_bias = 0;
  gfx_bind_texture(scene, 0);
  gfx_bind_target_clamped(g_distortion_buffer, 1);
  if (TextureRef* noise = tex_get(kDistortionNoiseSlot)) tex_bind_ref(noise, 2);

  const float L = previous->height ? float(previous->width) / float(previous->height) : 1.0f;
  const DistortionWobble w = gfx_distortion_wobble_terms(L);
  const TargetViewport& vp = gfx_top_targets()->viewport;
  const float sw = float(previous->width), sh = float(previous->height);
  const float tw = float(vp.x + vp.width), th = float(vp.y + vp.height);
  // The half-pixel terms put pixel 0 of a 1280 wide source at 0.5 / 1280, the centre of its first
  // texel. In register 5 the aspect inside w.a cancels the division by L: with the first two
  // oscillators at 1, both scales are -3 * 0.075 = -0.225 for any picture shape. The array fills
  // registers 2 to 7, so its length and the count of 6 below belong together.
  float c[24] = {
      // 2: pixel to the source's texture coordinates
      1.0f / sw, 1.0f / sh, 0.5f / sw, 0.5f / sh,
      // 3: unused
      0.0f, 0.0f, 0.0f, 0.0f,
      // 4: pixel to the buffer's, which covers the whole target
      1.0f / (tw > 0.0f ? tw : 1.0f), 1.0f / (th > 0.0f ? th : 1.0f), 0.5f / (tw > 0.0f ? tw : 1.0f),
      0.5f / (th > 0.0f ? th : 1.0f),
      // 5: the neutral value and the displacement scale
      kNeutral, kNeutral, -3.0f * kDisplacement / L * w.a, -3.0f * kDisplacement * w.b,
      // 6: the noise scroll
      w.c, w.d, 0.0f, 0.0f,
      // 7: the wobble colour
      s.wobble_colour.x, s.wobble_colour.y, s.wobble_colour.z, s.wobble_colour.w};
  gpu_set_ps_constants(gfx_dev(), 2, c, 6);
  gfx_set_destination_terms();
  gfx_draw_fullscreen();
  // The decay renders into the buffer next, so it must not stay bound as a texture.
  gfx_unbind_texture(0);
  gfx_unbind_texture(1);
  gfx_unbind_texture(2);
}

void gfx_decay_distortion_buffer() {
  if (!g_distortion_buffer || buffer_lost() || !gfx_dev()) return;
  const uint32_t w = g_distortion_buffer->width / 2u, h = g_distortion_buffer->height / 2u;
  RenderTargetHandle* half = gfx_acquire_color_target(2, w ? w : 1u, h ? h : 1u, GPU_FMT_A8R8G8B8);
  if (!half) return;
  if (gfx_push_whole_target(half)) {
    if (gfx_bind_resample_pair(kDecayFlags, 4)) {
      gfx_bind_target_clamped(g_distortion_buffer, 0);
      // 251.015625 is 255 * 63/64, the same factor 0.984375 by which gfx_fade_distortion lowers
      // its level.
      const float c[8] = {251.015625f, 251.015625f, 191.25f, 191.25f, kNeutral, kNeutral, 0.0f, 0.0f};
      gpu_set_ps_constants(gfx_dev(), 0, c, 2);
      gfx_draw_fullscreen_uv(0.0f, 0.0f, 1.0f, 1.0f);
      gfx_unbind_texture(0);
    }
    gfx_pop_targets();
  }
  // The chain may redirect the pointer it is given, so it gets a copy and `half` stays the handle
  // to release.
  RenderTargetHandle* source = half;
  gfx_blur_in_place(&source);
  if (gfx_push_whole_target(g_distortion_buffer)) {
    const float rect[4] = {0.0f, 0.0f, float(half->width), float(half->height)};
    gfx_copy_target(half, rect, {1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, false);
    gfx_pop_targets();
  }
  gfx_release_target_slot(&half);
}

void gfx_release_distortion_target() {
  g_gfx_distortion.content = 0;
  gfx_release_target_slot(&g_distortion_buffer);
}
