// The pool of posed model instances that the component registry draws each
// frame. Main thread only.
#pragma once
#include <cstdint>

struct Mat34;
struct ModelInstance;
struct ModelInstancePools;

// The game module's pools; null until its start-up sets them up.
extern ModelInstancePools* g_model_instance_pools;

// Takes the first free instance for the model at the placement (both its
// current and previous transform) and links it into the active list. False,
// with *out null, when there is no pool or no free instance.
bool core_instance_acquire(ModelInstancePools* pools, ModelInstance** out, const uint8_t* model,
                           const Mat34& placement);
// Submits every active instance to the renderer.
void core_instances_submit(ModelInstancePools* pools, void* draw_context);
