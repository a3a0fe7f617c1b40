// The pool of occlusion queries: level effects draw a small test shape
// inside a query and read the visible share a frame or two later. At most
// ten live queries, reached through generation-checked handles; queries
// nobody polls are recycled at the end of the frame. Main thread only.
#pragma once
#include <cstdint>

constexpr uint32_t kQueryCapacity = 10;

// Kept by the caller: the last share, and up to three queries in flight.
struct QueryVisibility {
  float share;
  uint8_t pending;  // 0, 1, or 255 after a reset
  uint32_t handles[3];
};

enum : int32_t {
  GFX_QUERY_NOT_READY = -1,
  GFX_QUERY_STALE = -2,
  GFX_QUERY_NONE = -3,
};

// Frame start-up: the slots and handles, the pool's device resource linked.
void gfx_create_query_pool(uint32_t count);
// Begins a query; 0 when ten are live or the device refuses one.
uint32_t gfx_issue_query();
// Ends the query begun by gfx_issue_query after the test shape is drawn.
void gfx_end_query(uint32_t handle);
// The pixel count, GFX_QUERY_NOT_READY, or GFX_QUERY_STALE for a stale or
// free handle. Marks the query polled.
int32_t gfx_query_result(uint32_t handle);
void gfx_release_query(uint32_t handle);
// The first count among the three handles; ready and stale handles are
// released and zeroed, pending ones kept. GFX_QUERY_NONE when all are 0.
int32_t gfx_poll_query_set(uint32_t handles[3]);
// The visible share: count x scale clamped to [0, 1]; while a result is
// pending for one frame the last share, after that 0.
float gfx_query_visibility(QueryVisibility* record, float scale);
// Frame end: unpolled queries are recycled, the others' flags cleared.
void gfx_end_frame_queries();
// Shutdown: every query object released and the pool emptied.
void gfx_release_query_pool();
