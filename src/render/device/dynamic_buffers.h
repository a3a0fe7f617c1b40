// The two dynamic buffers that all immediate geometry streams through, and
// the per-frame regions of the arena in which draw records and vertices are
// built. Main thread only.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"

constexpr uint32_t kDynamicVertexBytes = 0x2000000;  // 32 MiB
constexpr uint32_t kDynamicIndexBytes = 0x100000;    // 1 MiB of 16-bit indices
constexpr uint32_t kVertexChunkLimit = 0x400000;     // the most one chunk reservation gives

// A reservation in a dynamic buffer.
struct DynamicRange {
  uint32_t offset;
  uint32_t size;
};

struct DynamicBuffers {
  DeviceResource resource;  // on_lost releases both, on_reset makes both again
  GpuVertexBuffer vertices;
  GpuIndexBuffer indices;
  uint32_t vertex_cursor;  // bytes
  uint32_t index_cursor;   // bytes
};
extern DynamicBuffers g_gfx_dynamic;

// Creates both buffers and links them as a device resource.
bool gfx_create_dynamic_buffers();
// Unlinks and releases both.
void gfx_release_dynamic_buffers();

// n bytes at a 4-byte aligned offset; a range that does not fit before the
// end restarts the buffer at 0 after a discard. The caller locks exactly its
// range with GPU_LOCK_NOOVERWRITE.
DynamicRange gfx_alloc_vertices(uint32_t bytes);
// Up to `wanted` bytes (at most 4 MiB) at an
// offset aligned to `alignment` (a power of two). The cursor stays at the
// offset: the caller advances it by what it writes.
DynamicRange gfx_reserve_vertex_chunk(uint32_t alignment, uint32_t wanted);
void gfx_advance_vertex_cursor(uint32_t bytes);
// Byte offset of `count` 16-bit indices in the dynamic index buffer.
uint32_t gfx_alloc_indices16(uint32_t count);
// Locks a range of the dynamic vertex or index buffer without overwriting
// what the frame already drew from; null without a buffer.
void* gfx_lock_dynamic_vertices(DynamicRange range);
void gfx_unlock_dynamic_vertices();
void* gfx_lock_dynamic_indices(uint32_t offset, uint32_t bytes);
void gfx_unlock_dynamic_indices();

// Vertices built in the arena, to be copied to a reserved range.
struct ArenaVertexVector {
  uint8_t* begin;
  uint8_t* end;
  uint32_t offset;  // in the dynamic vertex buffer
};
// Copies the vertices into the dynamic buffer and gives the arena space back.
void gfx_upload_arena_vertices(const ArenaVertexVector* vector);

// Frame begin: both cursors to 0 and both buffers discarded once.
void gfx_discard_dynamic_buffers();

// ---- Per-frame arena regions --------------------------------------------------

struct FrameRegionCursor {
  uint8_t* current;
  uint8_t* end;
};

struct FrameRegions {
  uint8_t* small[2];  // 1 MiB each, alternating by frame parity
  uint8_t* large[2];  // 10 MiB each, alternating by frame parity
  FrameRegionCursor draw_records;  // 4 MiB that every submitter bumps
  uint8_t* draw_records_base;
};
extern FrameRegions g_gfx_frame_regions;

// Sizes the draw routines and submitters plan with.
struct FrameLimits {
  uint32_t draw_record_bytes;     // 4 MiB
  uint32_t value1;                // 16,384
  uint32_t value2;                // 2 MiB
  uint32_t value3;                // 16,384
  uint32_t vertex_chunk_request;  // 20 MiB: what draw routines ask a chunk for
  uint32_t value5;                // 2,048
  uint32_t value6;                // 65,536
  uint32_t value7;                // 0x30200
};
extern const FrameLimits kGfxFrameLimits;

// Lays the regions out at the arena top (renderer start-up).
void gfx_init_frame_regions();
