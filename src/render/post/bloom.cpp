/*
 * Holds the bloom settings and runs the bloom passes over the scene. The setters fill g_gfx_bloom;
 * gfx_bloom reads the mode and threshold from it, works out the two factors, borrows the chain's
 * targets for the length of the call and gives them back.
 */
#include "render/post/bloom.h"

#include "render/post/filter_chain.h"
#include "render/post/glow.h"
#include "render/device/render_targets.h"
#include "render/device/target_stack.h"

BloomSettings g_gfx_bloom;

void gfx_set_bloom_factors(float first, float second) {
  g_gfx_bloom.factors[0] = first;
  g_gfx_bloom.factors[1] = second;
}

void gfx_set_bloom_block_entry(uint32_t index, float value) {
  if (index < sizeof g_gfx_bloom.block / sizeof g_gfx_bloom.block[0]) g_gfx_bloom.block[index] = value;
}

uint32_t gfx_set_bloom_mode(uint32_t mode) {
  const uint32_t previous = g_gfx_bloom.mode;
  if (mode <= GFX_BLOOM_THRESHOLD) g_gfx_bloom.mode = mode;
  return previous;
}

void gfx_set_bloom_defaults() {
  g_gfx_bloom.threshold = 0.75f;
  g_gfx_bloom.strength = 1.0f;
  g_gfx_bloom.reserved = 0.0f;
  const float block[12] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 3.0f, 1.35f, 0.8f, 1.0f, 1.0f};
  for (uint32_t i = 0; i < 20; i++) g_gfx_bloom.block[i] = i < 12 ? block[i] : 0.0f;
}

void gfx_bloom_target_sizes(uint32_t width, uint32_t height, uint16_t out[kBloomLevels][2]) {
  const uint32_t h = height < kBloomMaxHeight ? height : kBloomMaxHeight;
  // Multiplying first keeps the aspect: 1920x1080 gives 1920 * 270 / 1080 = 480. The sizes are
  // then 480x270, 240x135, 120x68, 60x34 and 30x17, as the halving rounds up.
  uint32_t w = height ? width * h / height : 0;
  uint32_t hh = h;
  for (uint32_t k = 0; k < kBloomLevels; k++) {
    out[k][0] = uint16_t(w ? w : 1);
    out[k][1] = uint16_t(hh ? hh : 1);
    w = (w + 1) / 2;
    hh = (hh + 1) / 2;
  }
}

void gfx_bloom(RenderTargetHandle* scene) {
  const uint32_t mode = g_gfx_bloom.mode;
  if (!scene || (mode != GFX_BLOOM_KEEP_ALPHA && mode != GFX_BLOOM_THRESHOLD)) return;
  // The default threshold 0.75 gives c = 4 and factors (4, -3); the other mode gives (1, 0).
  // Either way, values from gfx_set_bloom_factors are overwritten here.
  const float c = mode == GFX_BLOOM_THRESHOLD ? 1.0f / (1.0f - g_gfx_bloom.threshold) : 1.0f;
  g_gfx_bloom.factors[0] = c;
  g_gfx_bloom.factors[1] = 1.0f - c;
  uint16_t sizes[kBloomLevels][2];
  gfx_bloom_target_sizes(scene->width, scene->height, sizes);
  RenderTargetHandle* chain[kBloomLevels] = {};
  bool complete = true;
  for (uint32_t k = 0; k < kBloomLevels && complete; k++) {
    chain[k] = gfx_acquire_color_target(2, sizes[k][0], sizes[k][1], GPU_FMT_A8R8G8B8);
    complete = chain[k] != nullptr;
  }
  if (complete) {
    // With the kept alpha only what the passes marked for bloom glows; a
    // plain copy would spread the whole picture over itself.
    if (mode == GFX_BLOOM_KEEP_ALPHA) gfx_bloom_alpha_pass(scene, chain[0]);
    else gfx_bloom_bright_pass(scene, chain[0], g_gfx_bloom.factors);
    if (gfx_glow_source_exists()) gfx_prepare_glow_source(chain[0]);
    gfx_blur_chain(chain, kBloomLevels);
    gfx_apply_targets_if_dirty();
    gfx_bloom_combine(scene, chain, kBloomLevels, g_gfx_bloom.factors);
  }
  // Runs after a failed acquire as well, so the targets got before the failure are given back; the
  // scene is then left as it was.
  for (RenderTargetHandle*& t : chain) gfx_release_target_slot(&t);
}
