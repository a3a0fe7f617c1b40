// The glow source of the animated title panels, drawn with the bloom.
#pragma once

struct RenderTargetHandle;

// Frame begin: no glow source yet.
void gfx_clear_glow_source();
bool gfx_glow_source_exists();
// The glow source drawn into the bloom chain's first target.
void gfx_prepare_glow_source(RenderTargetHandle* target);
