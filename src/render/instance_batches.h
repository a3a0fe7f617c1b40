// Instance batches: repeated meshes gathered during the frame and handed to
// their draw layers before rendering.
#pragma once
#include <cstdint>

// The batches' heap (start-up).
void gfx_create_instance_heap(uint32_t bytes);
// After a load: every batch emptied.
void gfx_reset_instance_batches();
