// The blur, downsample and glow filters with which the bloom chain is drawn.
#pragma once
#include <cstdint>

struct RenderTargetHandle;

// The scene's bright parts into the chain's first target.
void gfx_bloom_bright_pass(RenderTargetHandle* scene, RenderTargetHandle* first, const float factors[2]);
// Blurs the chain down through its levels and back up.
void gfx_blur_chain(RenderTargetHandle* const* chain, uint32_t levels);
// The blurred chain combined with the picture.
void gfx_bloom_combine(RenderTargetHandle* scene, RenderTargetHandle* const* chain, uint32_t levels,
                       const float factors[2]);
