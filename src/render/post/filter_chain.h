// The blur, downsample and glow filters with which the bloom chain is drawn:
// filter weights and their bilinear taps, the separable blur chain, halving
// downsamples, colour-transformed copies, the level pyramid and the
// transparent composite. Every pass draws one screen triangle with a pair of
// the Resample pack into pooled targets pushed on the target stack, and
// leaves the caller's target current. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

struct RenderTargetHandle;
struct TextureObject;

// The chain's parameter record.
struct BlurParams {
  uint32_t format;  // format of the intermediate targets
  float unused_a[5];
  uint32_t default_kind;  // kind of levels that say 255: 0 box, 1 Gaussian
  float width_scale, weight_scale, sigma_scale;
  float composite_scale_factor, composite_offset_factor;
  float unused_b;
  uint32_t unused_c;
  float width_offset, weight_offset, sigma_offset;
  float composite_scale_offset, composite_offset_offset;
};
extern const BlurParams kDefaultBlurParams;

struct BlurLevel {
  uint8_t kind;  // 255: the parameters' default kind
  float width, weight_scale, sigma, composite_scale, composite_offset;
  float unused;
};
extern const BlurLevel kDefaultBlurLevel;

// Side weights below this (after scaling) end the filter.
constexpr float kFilterWeightFloor = 1.0f / 512.0f;
// The Resample pack blurs with 2, 3 or 4 taps; wider levels are narrowed to
// the width that still fits (7).
constexpr uint32_t kMaxBlurTaps = 4;
constexpr float kMaxBlurWidth = 7.0f;
constexpr uint32_t kMaxFilterTaps = 8;

// out[0..n-1] = 1 / w, out[n] = the partial edge tap.
void gfx_box_weights(uint32_t count, float* out, float width);
// Gaussian weights for i = 0..n normalised so the symmetric kernel sums to
// 1; false (nothing written) when sigma <= 0 or the width is at most 1.
bool gfx_gaussian_weights(float* out, uint32_t count, float width, float sigma);
// Centre and side weights (out needs kMaxFilterTaps entries) scaled by k,
// side weights kept while at least the floor; returns the number of side
// weights kept (0: no filter).
uint32_t gfx_filter_weights(float* out, uint32_t kind, float width, float scale, float sigma);
// Side weights paired into bilinear taps, smallest offset first; returns the
// tap count (0 when there is no filter).
uint32_t gfx_filter_taps(uint32_t kind, float* offsets, float* weights, float width, float scale, float sigma);
// Tap 0 into vertex register 10, the other taps relative to it into pixel
// registers from 3, the weights four per register from pixel register 19.
void gfx_set_filter_taps(uint32_t count, const Vec4* taps, const float* weights);

// count - 1 pooled targets, each half the one before (odd sizes round up),
// the first half of width x height. False (none kept) when one is refused.
bool gfx_alloc_half_targets(uint32_t count, RenderTargetHandle** out, uint32_t format, uint32_t width,
                            uint32_t height);

// The separable blur chain: each level blurs `*source` in place and, but for
// the last, copies it with the next level's composite terms into
// targets[level], which becomes the source of the next level.
void gfx_blur_chain(RenderTargetHandle** source, RenderTargetHandle* const* targets, uint32_t level_count,
                    const BlurParams& params, const BlurLevel* levels);
// The chain with the default parameters and single level.
void gfx_blur_in_place(RenderTargetHandle** source);

// Halves `source` (its rectangle x, y, w, h) until the height is at most
// twice `limit`. Returns the target holding the result and writes its
// rectangle; `*made` is the pooled target the caller releases (null when the
// source itself is the result). A limit below 1 or a failed halving gives
// the source.
RenderTargetHandle* gfx_downsample(float limit, RenderTargetHandle* source, const float source_rect[4],
                                   float out_rect[4], RenderTargetHandle** made);
// The rectangle (x, y, w, h) of a texture of size (tw, th) over the whole
// current target with colour x scale + offset; `flag` selects the variant
// that keeps the target's alpha.
void gfx_copy_transformed(TextureObject* texture, uint32_t tw, uint32_t th, const float rect[4], const Vec4& scale,
                          const Vec4& offset, bool flag);
// The same from a pooled target, bound edge-clamped with linear filters.
void gfx_copy_target(RenderTargetHandle* target, const float rect[4], const Vec4& scale, const Vec4& offset,
                     bool flag);

// The colour transform of one pyramid level.
struct PyramidWeight {
  Vec4 scale;
  Vec4 offset;
  float alpha;  // factor of the destination's keep
};
// For k = 1..n-1: h = b k / (k + 1), scale h, offset 0, alpha 1 - c (1 - h).
void gfx_pyramid_weights(uint32_t count, PyramidWeight* out, float beta, float coefficient);
// targets[0..levels-1] from the largest to the smallest: each level from the
// smallest up is drawn into the next larger one with its pyramid weight, so
// that targets[0] ends holding the sum. `second`, when given, is bound on
// sampler 1 for the last draw with `vector` in pixel register 18.
void gfx_accumulate_pyramid(uint32_t levels, RenderTargetHandle* const* targets, const PyramidWeight* weights,
                            RenderTargetHandle* second, const Vec4& vector);
// A texture over the current target: colour x s, blended by transparency t
// (t = 1 adds it).
void gfx_composite_texture(RenderTargetHandle* texture, float scale, float time);

// Helpers of the passes that draw with the Resample pack.
// Binds the pair of a feature word with its declaration for the vertex
// format its primitive writes; false when the pack lacks either.
bool gfx_bind_resample_pair(uint32_t flags, int format);
// Pushes the whole of `target` with no depth target and applies it.
bool gfx_push_whole_target(RenderTargetHandle* target);
// Binds a pooled target's texture edge-clamped with linear filters.
void gfx_bind_target_clamped(RenderTargetHandle* target, uint32_t stage);
// Vertex register 2 = (1/W, 1/H, 0.5/W, 0.5/H) of the top target's viewport.
void gfx_set_destination_terms();

// The bloom's three steps.
// The scene's bright parts into the chain's first target.
void gfx_bloom_bright_pass(RenderTargetHandle* scene, RenderTargetHandle* first, const float factors[2]);
// The scene's colours weighed by the alpha its colour passes kept (the
// bloom's share of each pixel) into the chain's first target.
void gfx_bloom_alpha_pass(RenderTargetHandle* scene, RenderTargetHandle* first);
// Blurs the chain down through its levels.
void gfx_blur_chain(RenderTargetHandle* const* chain, uint32_t levels);
// The levels summed back up and added to the picture.
void gfx_bloom_combine(RenderTargetHandle* scene, RenderTargetHandle* const* chain, uint32_t levels,
                       const float factors[2]);
