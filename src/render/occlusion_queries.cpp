#include "render/occlusion_queries.h"

// No query is made yet.
void gfx_create_query_pool(uint32_t) {}
void gfx_end_frame_queries() {}
void gfx_release_query_pool() {}
