// The bloom chain on the scene target: a bright pass into a target at most
// 270 pixels high, four halvings, blurred down and up and combined with the
// picture. Main thread only.
#pragma once
#include <cstdint>

struct RenderTargetHandle;

enum : uint32_t {
  GFX_BLOOM_OFF = 0,
  GFX_BLOOM_KEEP_ALPHA = 1,  // the colour passes keep the target's alpha for the bloom pass
  GFX_BLOOM_THRESHOLD = 2,
};

struct BloomSettings {
  float threshold;
  float strength;
  float reserved;
  float block[20];
  uint32_t mode;
  float factors[2];  // (c, 1 - c) of the bright pass
};
extern BloomSettings g_gfx_bloom;

constexpr uint32_t kBloomLevels = 5;
constexpr uint32_t kBloomMaxHeight = 270;

void gfx_set_bloom_defaults();
// The bloom mode (one of the three above; others are ignored); returns the
// previous one. A scene whose colours are not drawn for the kept alpha, such
// as a bright sky behind the menus, asks for the threshold while it runs.
uint32_t gfx_set_bloom_mode(uint32_t mode);
// The bright pass's two factors, and one entry of the parameter block
// (indices past the block are ignored).
void gfx_set_bloom_factors(float first, float second);
void gfx_set_bloom_block_entry(uint32_t index, float value);
// The sizes of the chain's five targets for a scene of this size.
void gfx_bloom_target_sizes(uint32_t width, uint32_t height, uint16_t out[kBloomLevels][2]);
// Runs the chain on the scene target while the bloom mode is 1 or 2.
void gfx_bloom(RenderTargetHandle* scene);
