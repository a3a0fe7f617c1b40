#include "core/model_instances.h"

// The instance pools arrive with the game module's start-up; until then no
// pool exists, nothing is taken and nothing is drawn.
ModelInstancePools* g_model_instance_pools = nullptr;

bool core_instance_acquire(ModelInstancePools*, ModelInstance** out, const uint8_t*, const Mat34&) {
  *out = nullptr;
  return false;
}

void core_instances_submit(ModelInstancePools*, void*) {}
