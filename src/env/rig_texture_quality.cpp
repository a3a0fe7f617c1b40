#include "env/rig_texture_quality.h"

#include "render/device/sampler_presets.h"

// The rig kinds and their texture ids come with the environments.
void env_apply_rig_texture_quality(uint32_t) {}

void env_register_rig_texture_quality() { tex_set_rig_quality_step(env_apply_rig_texture_quality); }
