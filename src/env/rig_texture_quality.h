// The texture quality of the environments' rig kinds.
#pragma once
#include <cstdint>

// Sets the kind's anisotropy and mip bias on each of its four texture ids
// (kinds 0-11); run at the end of the play-state texture table.
// App installs it as the renderer's rig quality step.
void env_apply_rig_texture_quality(uint32_t kind);
