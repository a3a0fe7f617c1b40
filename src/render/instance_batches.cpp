#include "render/instance_batches.h"

#include "render/frame_render.h"

// No batches are gathered yet.
void gfx_create_instance_heap(uint32_t) {}
void gfx_reset_instance_batches() {}
void gfx_queue_instance_batches() {}
