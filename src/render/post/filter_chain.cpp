/*
 * Draws blurs, halvings, transformed copies and level sums as full-screen passes between pooled
 * targets. Each pass follows one path: push the destination, bind a Resample pair, bind the source
 * clamped, send constants, draw, unbind, pop. The blur chain first computes kernel weights, merges
 * them into bilinear taps, then runs a horizontal and a vertical pass for each level. The bloom
 * steps build on these parts: a bright or alpha pass fills the first target, the chain blurs
 * downwards, and the combine sums the levels upwards and adds them to the scene. Passes that
 * change the blend directly restore it from the current state context.
 */
#include "render/post/filter_chain.h"

#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "render/post/bloom.h"
#include "render/device/lifecycle.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/device/vertex_format.h"

const BlurParams kDefaultBlurParams = {
    GPU_FMT_A8R8G8B8, {1.0f, 1.0f, 1.0f, 0.0f, 0.0f}, 1, 3.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 255,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
const BlurLevel kDefaultBlurLevel = {255, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};

namespace {

// Just under half of one 8-bit step (1/510), so a scale or an offset this close to neutral is
// treated as none and the cheaper shader is used.
constexpr float kIdentityTolerance = 1.0f / 512.0f;
constexpr uint32_t kResampleCopy = 0x0, kResampleComposite = 0x2, kResampleTransform = 0x400,
                   kResampleTransformPositions = 0x402, kResampleSecondTexture = 0x200402, kResampleKeepAlpha = 0x10000,
                   kResampleTimesSecondAlpha = 0x400002;

constexpr uint32_t kClampLinearSampler = SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP, 0, GPU_TEXF_LINEAR,
                                                           GPU_TEXF_LINEAR, GPU_TEXF_NONE, 0, 1, false);

// Binds the Resample pair of a feature word with its declaration for the
// vertex format its primitive writes; false when the pack lacks it.
bool bind_resample(uint32_t flags, int format) {
  const int32_t index = gfx_resample_shader_index(flags);
  const ShaderPackRecord* pack = gfx_shader_pack(kResamplePackSlot);
  if (index < 0 || !gfx_dev() || !pack || !pack->pairs || uint32_t(index) >= pack->pair_count) return false;
  const ShaderPair* pair = &pack->pairs[index];
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, format);
  if (!decl || !*decl) return false;
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(pair);
  return true;
}

TextureObject* texture_of(RenderTargetHandle* handle) { return handle && handle->entry ? &handle->entry->object : nullptr; }

void bind_clamped(TextureObject* texture, uint32_t stage) {
  texture->sampler.word = kClampLinearSampler;
  texture->sampler.lod_bias = 0;
  gfx_bind_texture(texture, stage);
}

bool push_whole(RenderTargetHandle* target) {
  if (!target) return false;
  const TargetViewport vp = {0, 0, target->width, target->height};
  // True means that the target is pushed and applied, and the caller owes one gfx_pop_targets;
  // after false there is nothing to pop.
  if (!gfx_push_targets(1, &target, nullptr, vp, {-1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 1.0f})) return false;
  gfx_apply_targets();
  return true;
}

// Reads the viewport on top of the target stack, so it must run after the destination is pushed.
// For 640 x 360 the terms are 1/640, 1/360, 0.5/640 and 0.5/360; the halves move a pixel index to
// its centre.
void destination_terms() {
  const TargetViewport& vp = gfx_top_targets()->viewport;
  const float w = vp.width ? float(vp.width) : 1.0f, h = vp.height ? float(vp.height) : 1.0f;
  const float c[4] = {1.0f / w, 1.0f / h, 0.5f / w, 0.5f / h};
  gfx_set_vs_constant(2, c);
}

void restore_context_blend() {
  // The word holds source, operation and destination in 6, 4 and 6 bits, colour in the low half
  // and alpha in the high half. This unpacking must match gfx_blend_word.
  const uint32_t b = gfx_current_state_context()->blend;
  const uint32_t s = b & 0x3f, o = b >> 6 & 0xf, d = b >> 10 & 0x3f;
  const uint32_t as = b >> 16 & 0x3f, ao = b >> 22 & 0xf, ad = b >> 26 & 0x3f;
  gfx_set_blend(s, o, d, as, ao, ad);
}

bool near_one(float value) { return std::fabs(value - 1.0f) <= kIdentityTolerance; }
bool near_zero(float value) { return std::fabs(value) <= kIdentityTolerance; }

// One direction of a blur: `from` into `to` with the taps along (dx, dy).
void blur_pass(RenderTargetHandle* from, RenderTargetHandle* to, uint32_t count, const float* offsets,
               const float* weights, float dx, float dy) {
  if (!push_whole(to)) return;
  // The taps beyond the first are counted from bit 5 of the feature word: 2 taps give 0x20, 4 give
  // 0x60.
  if (bind_resample((count - 1) << 5, 4)) {
    bind_clamped(texture_of(from), 0);
    Vec4 taps[kMaxFilterTaps];
    // Offsets count texels; dx or dy is the size of one texel and the other is 0, which makes the
    // pass horizontal or vertical.
    for (uint32_t i = 0; i < count; i++) taps[i] = {1.0f, 1.0f, offsets[i] * dx, offsets[i] * dy};
    gfx_set_filter_taps(count, taps, weights);
    gfx_draw_fullscreen_uv(0.0f, 0.0f, 1.0f, 1.0f);
    gfx_unbind_texture(0);
  }
  gfx_pop_targets();
}

}  // namespace

// The format must suit the draw that follows: 4 goes with gfx_draw_fullscreen_uv, 1 with
// gfx_draw_fullscreen after the destination terms are set.
bool gfx_bind_resample_pair(uint32_t flags, int format) { return bind_resample(flags, format); }
bool gfx_push_whole_target(RenderTargetHandle* target) { return push_whole(target); }
void gfx_bind_target_clamped(RenderTargetHandle* target, uint32_t stage) {
  if (TextureObject* t = texture_of(target)) bind_clamped(t, stage);
}
void gfx_set_destination_terms() { destination_terms(); }

// Needs a count of at least 1 and room for count + 1 weights. Width 4 with count 2 gives 0.25,
// 0.25 and an edge of (4 - 1 - 2) / 8 = 0.125, and 0.25 + 2 * 0.375 is 1.
void gfx_box_weights(uint32_t count, float* out, float width) {
  for (uint32_t i = 0; i < count; i++) out[i] = 1.0f / width;
  out[count] = (width - 1.0f - 2.0f * (float(count) - 1.0f)) / (2.0f * width);
}

bool gfx_gaussian_weights(float* out, uint32_t count, float width, float sigma) {
  if (!(sigma > 0.0f) || !(width > 1.0f)) return false;
  const float norm = 1.0f / (sigma * std::sqrt(2.0f * kMathPi));
  float sum = 0.0f;
  for (uint32_t i = 0; i <= count; i++) {
    // Scales the position so that x is 1 at (width - 1) / 2 texels: sigma is measured in half
    // widths, not in texels. The sum counts each side weight twice because only one half of the
    // kernel is stored.
    const float x = float(i) * 2.0f / (width - 1.0f);
    out[i] = std::exp(-x * x / (2.0f * sigma * sigma)) * norm;
    sum += i ? 2.0f * out[i] : out[i];
  }
  if (!(sum > 0.0f)) return false;
  for (uint32_t i = 0; i <= count; i++) out[i] /= sum;
  return true;
}

uint32_t gfx_filter_weights(float* out, uint32_t kind, float width, float scale, float sigma) {
  if (!(width >= 0.5f) || !std::isfinite(width)) return 0;
  // nearbyint rounds ties to even in the default rounding mode, and the width cap of 7 relies on
  // it: 6.5 becomes 6, hence 3 side weights, where 7 would give 4.
  const float m = std::nearbyint(width - 0.5f);
  uint32_t n = uint32_t(std::ceil(m / 2.0f));
  if (n == 0) return 0;
  if (n > kMaxFilterTaps - 1) n = kMaxFilterTaps - 1;
  if (kind == 0) {
    gfx_box_weights(n, out, width);
  } else if (!gfx_gaussian_weights(out, n, width, sigma)) {
    return 0;
  }
  out[0] *= scale;
  uint32_t kept = 0;
  for (uint32_t i = 1; i <= n; i++) {
    const float p = scale * out[i];
    // The first weight under the floor ends the kernel, and a NaN ends it too because the test is
    // negated. The kept weights are not normalised again.
    if (!(p >= kFilterWeightFloor)) break;
    out[i] = p;
    kept = i;
  }
  return kept;
}

uint32_t gfx_filter_taps(uint32_t kind, float* offsets, float* weights, float width, float scale, float sigma) {
  float w[kMaxFilterTaps];
  const uint32_t f = gfx_filter_weights(w, kind, width, scale, sigma);
  if (f == 0) return 0;
  // The upper half, from the centre outwards.
  float up_o[kMaxFilterTaps], up_w[kMaxFilterTaps];
  uint32_t up = 0;
  const bool odd = f & 1;
  // With an odd number of side weights the centre is split between the two innermost taps, which
  // leaves an even number to pair. Weights 0.452 and 0.274 give 0.226 + 0.274 = 0.5 at offset
  // 0.548 on either side.
  if (odd) {
    up_w[up] = w[0] / 2.0f + w[1];
    up_o[up] = w[1] / up_w[up];
    up++;
  }
  for (uint32_t j = odd ? 2 : 1; j + 1 <= f; j += 2) {
    up_w[up] = w[j] + w[j + 1];
    up_o[up] = float(j) + w[j + 1] / up_w[up];
    up++;
  }
  uint32_t count = 0;
  // Mirrors the upper half from the outside in. Seven side weights make four upper taps and eight
  // in all, which just fills kMaxFilterTaps.
  for (uint32_t i = up; i-- > 0;) {
    offsets[count] = -up_o[i];
    weights[count++] = up_w[i];
  }
  if (!odd) {
    offsets[count] = 0.0f;
    weights[count++] = w[0];
  }
  for (uint32_t i = 0; i < up; i++) {
    offsets[count] = up_o[i];
    weights[count++] = up_w[i];
  }
  return count;
}

void gfx_set_filter_taps(uint32_t count, const Vec4* taps, const float* weights) {
  if (count == 0 || count > kMaxFilterTaps || !gfx_dev()) return;
  const Vec4& t0 = taps[0];
  gfx_set_vs_constant(10, &t0.x);
  float rel[4 * kMaxFilterTaps];
  for (uint32_t i = 1; i < count; i++) {
    const Vec4& t = taps[i];
    float* r = rel + 4 * (i - 1);
    // Rewrites uv * t.xy + t.zw in terms of tap 0's finished coordinate, so tap 0 needs non-zero x
    // and y. With all scales 1 only the distance is left: taps at -0.548 and 0.548 texels of 1/640
    // give 1.096/640.
    r[0] = t.x / t0.x;
    r[1] = t.y / t0.y;
    r[2] = t.z - t0.z * t.x / t0.x;
    r[3] = t.w - t0.w * t.y / t0.y;
  }
  if (count > 1) gpu_set_ps_constants(gfx_dev(), 3, rel, count - 1);
  float w[4 * ((kMaxFilterTaps + 3) / 4)] = {};
  for (uint32_t i = 0; i < count; i++) w[i] = weights[i];
  gpu_set_ps_constants(gfx_dev(), 19, w, (count + 3) / 4);
}

bool gfx_alloc_half_targets(uint32_t count, RenderTargetHandle** out, uint32_t format, uint32_t width,
                            uint32_t height) {
  uint32_t w = width, h = height;
  for (uint32_t i = 0; i + 1 < count; i++) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    out[i] = gfx_acquire_color_target(2, w, h, GpuFormat(format));
    if (!out[i]) {
      for (uint32_t j = 0; j < i; j++) gfx_release_target_slot(&out[j]);
      return false;
    }
  }
  return true;
}

void gfx_blur_chain(RenderTargetHandle** source, RenderTargetHandle* const* targets, uint32_t level_count,
                    const BlurParams& params, const BlurLevel* levels) {
  if (!source || !levels) return;
  for (uint32_t l = 0; l < level_count; l++) {
    RenderTargetHandle* src = *source;
    if (!src || !src->entry) return;
    const BlurLevel& lv = levels[l];
    const uint32_t kind = lv.kind == 255 ? params.default_kind : lv.kind;
    float width = lv.width * params.width_scale + params.width_offset;
    // Width 7 gives 3 side weights and 4 taps; width 8 would give 4 side weights and 5 taps, which
    // the test below rejects, leaving the level without a blur.
    if (width > kMaxBlurWidth) width = kMaxBlurWidth;
    const float weight = lv.weight_scale * params.weight_scale + params.weight_offset;
    const float sigma = lv.sigma * params.sigma_scale + params.sigma_offset;
    float offsets[kMaxFilterTaps], weights[kMaxFilterTaps];
    const uint32_t taps = gfx_filter_taps(kind, offsets, weights, width, weight, sigma);
    if (taps >= 2 && taps <= kMaxBlurTaps) {
      RenderTargetHandle* temp = gfx_acquire_color_target(2, src->width, src->height, src->format);
      if (temp) {
        // Horizontal into the temporary, vertical back, so the result ends in `src` and the
        // temporary can go. If no temporary is to be had, the level is still copied down
        // unblurred.
        blur_pass(src, temp, taps, offsets, weights, 1.0f / float(src->width), 0.0f);
        blur_pass(temp, src, taps, offsets, weights, 0.0f, 1.0f / float(src->height));
        gfx_release_target_slot(&temp);
      }
    }
    if (l + 1 < level_count && targets && targets[l]) {
      // The copy uses the composite terms of the level it feeds, so those of level 0 are not read.
      const BlurLevel& next = levels[l + 1];
      const float s = next.composite_scale * params.composite_scale_factor + params.composite_scale_offset;
      const float o = next.composite_offset * params.composite_offset_factor + params.composite_offset_offset;
      if (push_whole(targets[l])) {
        const float rect[4] = {0.0f, 0.0f, float(src->width), float(src->height)};
        gfx_copy_target(src, rect, {s, s, s, s}, {o, o, o, o}, false);
        gfx_pop_targets();
      }
      *source = targets[l];
    }
  }
}

// The defaults give a Gaussian of width 1 * 3 = 3 and sigma 1: one side weight, hence two taps at
// about -0.548 and 0.548 with weight 0.5 each.
void gfx_blur_in_place(RenderTargetHandle** source) { gfx_blur_chain(source, nullptr, 1, kDefaultBlurParams, &kDefaultBlurLevel); }

RenderTargetHandle* gfx_downsample(float limit, RenderTargetHandle* source, const float src_rect[4], float out_rect[4],
                                   RenderTargetHandle** made) {
  *made = nullptr;
  for (int i = 0; i < 4; i++) out_rect[i] = src_rect[i];
  // The lower bound on the limit also ends the loop below: a height of 1 halves to (1 + 1) / 2 = 1
  // again, so a limit under one half would never be reached. A NaN limit returns the source too.
  if (!source || !(limit >= 1.0f) || 2.0f * limit >= src_rect[3]) return source;
  RenderTargetHandle* current = source;
  float rect[4] = {src_rect[0], src_rect[1], src_rect[2], src_rect[3]};
  uint32_t w = uint32_t(src_rect[2]), h = uint32_t(src_rect[3]);
  // With limit 200, a 1920 x 1080 source goes to 960 x 540 and then 480 x 270, where 270 is no
  // longer above 400.
  while (float(h) > 2.0f * limit) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    RenderTargetHandle* next = gfx_acquire_color_target(2, w ? w : 1, h, GPU_FMT_A8R8G8B8);
    bool drawn = false;
    if (next && push_whole(next)) {
      TextureObject* t = texture_of(current);
      if (t && bind_resample(kResampleCopy, 4)) {
        bind_clamped(t, 0);
        const float W = float(current->width), H = float(current->height);
        drawn = gfx_draw_fullscreen_uv(rect[0] / W, rect[1] / H, (rect[0] + rect[2]) / W, (rect[1] + rect[3]) / H);
        gfx_unbind_texture(0);
      }
      gfx_pop_targets();
    }
    if (!drawn) {
      if (next) gfx_release_target_slot(&next);
      break;  // the last good level is the result
    }
    // Frees the previous pooled level but not the caller's source.
    if (current != source) gfx_release_target_slot(&current);
    current = next;
    rect[0] = rect[1] = 0.0f;
    rect[2] = float(w ? w : 1);
    rect[3] = float(h);
  }
  for (int i = 0; i < 4; i++) out_rect[i] = rect[i];
  if (current != source) *made = current;
  return current;
}

void gfx_copy_transformed(TextureObject* texture, uint32_t tw, uint32_t th, const float rect[4], const Vec4& scale,
                          const Vec4& offset, bool flag) {
  if (!texture || !tw || !th) return;
  const bool identity = near_one(scale.x) && near_one(scale.y) && near_one(scale.z) && near_one(scale.w) &&
                        near_zero(offset.x) && near_zero(offset.y) && near_zero(offset.z) && near_zero(offset.w);
  if (!bind_resample((identity ? 0 : kResampleTransform) | (flag ? kResampleKeepAlpha : 0), 4)) return;
  // gfx_copy_target has already bound the texture here; a direct caller's texture gets bound now
  // and stays bound after the draw.
  if (texture->bound_stage != 0) gfx_bind_texture(texture, 0);
  if (!identity) {
    const float c[8] = {scale.x, scale.y, scale.z, scale.w, offset.x, offset.y, offset.z, offset.w};
    gpu_set_ps_constants(gfx_dev(), 0, c, 2);
  }
  const float W = float(tw), H = float(th);
  gfx_draw_fullscreen_uv(rect[0] / W, rect[1] / H, (rect[0] + rect[2]) / W, (rect[1] + rect[3]) / H);
}

void gfx_copy_target(RenderTargetHandle* target, const float rect[4], const Vec4& scale, const Vec4& offset,
                     bool flag) {
  TextureObject* t = texture_of(target);
  if (!t) return;
  bind_clamped(t, 0);
  gfx_copy_transformed(t, target->width, target->height, rect, scale, offset, flag);
  gfx_unbind_texture(0);
}

// Writes count - 1 entries. With both factors 1 the alpha equals h: 0.5 for k = 1 and 0.667 for k
// = 2.
void gfx_pyramid_weights(uint32_t count, PyramidWeight* out, float beta, float coefficient) {
  for (uint32_t k = 1; k < count; k++) {
    const float h = beta * float(k) / float(k + 1);
    out[k - 1] = {{h, h, h, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, 1.0f - coefficient * (1.0f - h)};
  }
}

void gfx_accumulate_pyramid(uint32_t levels, RenderTargetHandle* const* targets, const PyramidWeight* weights,
                            RenderTargetHandle* second, const Vec4& vector) {
  if (levels < 2 || !targets || !weights || !gfx_dev()) return;
  bool touched_blend = false;
  // weights[k - 1] belongs to the draw of level k into level k - 1.
  uint32_t k = levels - 1;
  while (k >= 1) {
    PyramidWeight t = weights[k - 1];
    auto overwrite = [](const PyramidWeight& weight) {
      return weight.offset.x <= kIdentityTolerance && weight.offset.y <= kIdentityTolerance &&
             weight.offset.z <= kIdentityTolerance && weight.alpha >= 0.998f;
    };
    // An overwrite of a level that is itself drawn over again folds into the next draw.
    uint32_t dest = k - 1;
    // When a draw replaces all of `dest`, that level's own picture is lost anyway, so the source
    // goes straight to the next larger level with both transforms joined: scales 0.5 and then 0.8
    // with offset 0.1 become scale 0.4, offset 0.1. The outer loop resumes at the final `dest` and
    // skips the levels passed over.
    while (overwrite(t) && dest >= 1) {
      const PyramidWeight& n = weights[dest - 1];
      t.scale = {t.scale.x * n.scale.x, t.scale.y * n.scale.y, t.scale.z * n.scale.z, t.scale.w * n.scale.w};
      t.offset = {t.offset.x * n.scale.x + n.offset.x, t.offset.y * n.scale.y + n.offset.y,
                  t.offset.z * n.scale.z + n.offset.z, 0.0f};
      t.alpha = n.alpha;
      dest--;
    }
    RenderTargetHandle* src = targets[k];
    RenderTargetHandle* dst = targets[dest];
    TextureObject* tex = texture_of(src);
    const bool last = dest == 0;
    const bool with_second = last && second && texture_of(second);
    if (tex && push_whole(dst)) {
      if (bind_resample(with_second ? kResampleSecondTexture : kResampleTransformPositions, 1)) {
        if (g_gfx_state.separate_alpha) gfx_device_state(GPU_RS_SEPARATEALPHABLENDENABLE, 0), g_gfx_state.separate_alpha = 0;
        if (overwrite(t)) gfx_set_blend_plain(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_ZERO);
        else gfx_set_blend_plain(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA);
        touched_blend = true;
        bind_clamped(tex, 0);
        if (with_second) bind_clamped(texture_of(second), 1);
        // A zero alpha scale with t.alpha as alpha offset makes the output alpha a constant, and
        // the blend then keeps 1 - t.alpha of the destination.
        const float c[8] = {t.scale.x, t.scale.y, t.scale.z, 0.0f, t.offset.x, t.offset.y, t.offset.z, t.alpha};
        gpu_set_ps_constants(gfx_dev(), 0, c, 2);
        if (with_second) gpu_set_ps_constants(gfx_dev(), 18, &vector.x, 1);
        destination_terms();
        gfx_draw_fullscreen();
        gfx_unbind_texture(0);
        if (with_second) gfx_unbind_texture(1);
      }
      gfx_pop_targets();
    }
    k = dest;
  }
  // The passes set the blend on the device without recording it in the context, so the context
  // still holds the caller's blend.
  if (touched_blend) restore_context_blend();
}

void gfx_composite_texture(RenderTargetHandle* texture, float scale, float time) {
  TextureObject* tex = texture_of(texture);
  if (!tex || !gfx_dev()) return;
  // `time` is the share of the destination that stays: 0.25 sends alpha 0.75, and 1 sends alpha 0,
  // a pure addition. Near 0 no blend is set and the draw runs with the caller's.
  const bool blended = std::fabs(time) > kIdentityTolerance;
  const bool identity = !blended && std::fabs(scale - 1.0f) <= kIdentityTolerance;
  if (!bind_resample(identity ? kResampleComposite : kResampleTransformPositions, 1)) return;
  if (!identity) {
    const float c[8] = {scale, scale, scale, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f - time};
    gpu_set_ps_constants(gfx_dev(), 0, c, 2);
  }
  if (blended) gfx_set_blend_plain(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_INVSRCALPHA);
  destination_terms();
  bind_clamped(tex, 0);
  gfx_draw_fullscreen();
  gfx_unbind_texture(0);
  if (blended) restore_context_blend();
}

// ---- The bloom's steps -------------------------------------------------------

void gfx_bloom_bright_pass(RenderTargetHandle* scene, RenderTargetHandle* first, const float factors[2]) {
  if (!scene || !first || !push_whole(first)) return;
  const float rect[4] = {0.0f, 0.0f, float(scene->width), float(scene->height)};
  // Each colour channel becomes value * c + o. With 2 and -1, a channel of 0.75 gives 0.5, and
  // values up to 0.5 end at 0 or below.
  const float c = factors[0], o = factors[1];
  gfx_copy_target(scene, rect, {c, c, c, 1.0f}, {o, o, o, 0.0f}, false);
  gfx_pop_targets();
}

void gfx_bloom_alpha_pass(RenderTargetHandle* scene, RenderTargetHandle* first) {
  TextureObject* t = texture_of(scene);
  if (!t || !first || !push_whole(first)) return;
  if (bind_resample(kResampleTimesSecondAlpha, 1)) {
    // The scene on both samplers: its colour, times its own alpha.
    bind_clamped(t, 1);
    bind_clamped(t, 0);
    destination_terms();
    gfx_draw_fullscreen();
    gfx_unbind_texture(0);
    gfx_unbind_texture(1);
  }
  gfx_pop_targets();
}

void gfx_blur_chain(RenderTargetHandle* const* chain, uint32_t levels) {
  if (!chain || levels == 0 || levels > kBloomLevels) return;
  BlurLevel table[kBloomLevels];
  for (uint32_t i = 0; i < levels; i++) table[i] = kDefaultBlurLevel;
  RenderTargetHandle* source = chain[0];
  // Shifted by one, targets[l] is chain[l + 1]; it is read only while l + 1 < levels, so the chain
  // needs just `levels` entries.
  gfx_blur_chain(&source, chain + 1, levels, kDefaultBlurParams, table);
}

void gfx_bloom_combine(RenderTargetHandle* scene, RenderTargetHandle* const* chain, uint32_t levels, const float*) {
  if (!scene || !chain || levels == 0 || levels > kBloomLevels) return;
  PyramidWeight weights[kBloomLevels];
  gfx_pyramid_weights(levels, weights, 1.0f, 1.0f);
  gfx_accumulate_pyramid(levels, chain, weights, nullptr, {0.0f, 0.0f, 0.0f, 0.0f});
  // The sum must be complete in chain[0] before the scene becomes the target. With a single level
  // the accumulation does nothing and chain[0] is added as it is.
  if (!push_whole(scene)) return;
  gfx_composite_texture(chain[0], g_gfx_bloom.strength, 1.0f);
  gfx_pop_targets();
}
