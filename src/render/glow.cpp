#include "render/glow.h"

namespace {
bool g_glow_source = false;  // no panel sets one yet
}

void gfx_clear_glow_source() { g_glow_source = false; }
bool gfx_glow_source_exists() { return g_glow_source; }
void gfx_prepare_glow_source(RenderTargetHandle*) {}
