#include "render/filter_chain.h"

// The filter passes are not drawn yet: the bloom chain takes its targets and
// leaves the picture as it is.
void gfx_bloom_bright_pass(RenderTargetHandle*, RenderTargetHandle*, const float*) {}
void gfx_blur_chain(RenderTargetHandle* const*, uint32_t) {}
void gfx_bloom_combine(RenderTargetHandle*, RenderTargetHandle* const*, uint32_t, const float*) {}
