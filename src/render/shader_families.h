// The renderer's own shader families: Resample (slot 0), ProShade, Planet.
#pragma once

void gfx_register_resample_pack();
void gfx_register_proshade_pack();
void gfx_register_planet_pack();
