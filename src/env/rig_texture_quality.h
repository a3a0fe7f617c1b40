// The texture quality of the environments' rig kinds.
#pragma once
#include <cstdint>

// Sets the kind's anisotropy and mip bias on each of its four texture ids
// (kinds 0-11); run at the end of the play-state texture table.
void env_apply_rig_texture_quality(uint32_t kind);
// Registers the step above with the renderer's texture quality table.
void env_register_rig_texture_quality();
