#include "env/rig_texture_quality.h"

// The rig kinds and their texture ids come with the environments.
void env_apply_rig_texture_quality(uint32_t) {}
