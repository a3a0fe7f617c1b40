// The pool of occlusion queries.
#pragma once
#include <cstdint>

void gfx_create_query_pool(uint32_t count);
// Frame end: the frame's queries are issued and collected.
void gfx_end_frame_queries();
// Shutdown: every query object released and the pool emptied.
void gfx_release_query_pool();
