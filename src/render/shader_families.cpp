#include "render/shader_families.h"

// The families' packs are not built yet; their slots stay empty and the
// screen primitives that need them draw nothing.
void gfx_register_resample_pack() {}
void gfx_register_proshade_pack() {}
void gfx_register_planet_pack() {}
