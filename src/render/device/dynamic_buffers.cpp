/*
 * Hands out space in one vertex and one index buffer that are refilled continuously. A cursor
 * moves forward through each buffer; when a request no longer fits, the buffer is discarded and
 * the cursor starts again at 0. Callers reserve a range first, then lock it, write and unlock.
 * Both buffers live in the default pool, so they are released when the device is lost and made
 * again on reset. The file also sets up the frame's fixed memory regions.
 */
#include "render/device/dynamic_buffers.h"

#include <cstring>

#include "core/memory/arena.h"

DynamicBuffers g_gfx_dynamic;
FrameRegions g_gfx_frame_regions;
const FrameLimits kGfxFrameLimits = {0x400000, 16384, 0x200000, 16384, 0x1400000, 2048, 65536, 0x30200};

namespace {


bool create_buffers() {
  GpuDevice* d = gfx_dev();
  if (!d) return false;
  GpuResult v = gpu_create_vertex_buffer(d, kDynamicVertexBytes, GPU_USAGE_DYNAMIC | GPU_USAGE_WRITEONLY,
                                         GPU_POOL_DEFAULT, &g_gfx_dynamic.vertices);
  GpuResult i = gpu_create_index_buffer(d, kDynamicIndexBytes, GPU_USAGE_DYNAMIC | GPU_USAGE_WRITEONLY,
                                        GPU_FMT_INDEX16, GPU_POOL_DEFAULT, &g_gfx_dynamic.indices);
  g_gfx_dynamic.vertex_cursor = 0;
  g_gfx_dynamic.index_cursor = 0;
  // Both creations are attempted, and one failure makes the result false. The lock functions give
  // null for a buffer that has no handle.
  return !gpu_failed(v) && !gpu_failed(i);
}

void release_buffers() {
  if (GpuDevice* d = gfx_dev()) {
    gpu_release_vertex_buffer(d, g_gfx_dynamic.vertices);
    gpu_release_index_buffer(d, g_gfx_dynamic.indices);
  }
  // Cleared even without a device, so a second release or a later lock does not meet old handles.
  g_gfx_dynamic.vertices = {};
  g_gfx_dynamic.indices = {};
}

void dyn_on_lost(DeviceResource*) { release_buffers(); }
void dyn_on_reset(DeviceResource*) { create_buffers(); }
void dyn_nothing(DeviceResource*) {}

const DeviceResourceOps kDynamicOps = {dyn_nothing, dyn_nothing, dyn_on_lost, dyn_on_reset};

// Locks the whole buffer with the discard flag and unlocks it without writing. The driver can then
// supply fresh storage while earlier draws still read the old, which lets later writes use
// no-overwrite locks from offset 0.
void discard_vertices() {
  void* p;
  if (g_gfx_dynamic.vertices &&
      !gpu_failed(gpu_lock_vertex_buffer(gfx_dev(), g_gfx_dynamic.vertices, 0, kDynamicVertexBytes, GPU_LOCK_DISCARD, &p)))
    gpu_unlock_vertex_buffer(gfx_dev(), g_gfx_dynamic.vertices);
}

void discard_indices() {
  void* p;
  if (g_gfx_dynamic.indices &&
      !gpu_failed(gpu_lock_index_buffer(gfx_dev(), g_gfx_dynamic.indices, 0, kDynamicIndexBytes, GPU_LOCK_DISCARD, &p)))
    gpu_unlock_index_buffer(gfx_dev(), g_gfx_dynamic.indices);
}

uint8_t* align_top(size_t alignment) {
  return static_cast<uint8_t*>(arena_alloc(0, alignment));
}

}  // namespace

bool gfx_create_dynamic_buffers() {
  g_gfx_dynamic.resource.ops = &kDynamicOps;
  bool ok = create_buffers();
  // Linked even when creation failed, so a later device reset tries again. The check keeps a
  // repeated call from linking the resource twice.
  if (!gfx_resource_linked(&g_gfx_dynamic.resource)) gfx_resource_link(&g_gfx_dynamic.resource);
  return ok;
}

void gfx_release_dynamic_buffers() {
  if (gfx_resource_linked(&g_gfx_dynamic.resource)) gfx_resource_unlink(&g_gfx_dynamic.resource);
  release_buffers();
}

DynamicRange gfx_alloc_vertices(uint32_t bytes) {
  // Rounds up to a multiple of 4: a cursor at 10 gives offset 12.
  uint32_t offset = (g_gfx_dynamic.vertex_cursor + 3) & ~3u;
  if (uint64_t(offset) + bytes > kDynamicVertexBytes) {
    discard_vertices();
    offset = 0;
  }
  g_gfx_dynamic.vertex_cursor = offset + bytes;
  return {offset, bytes};
}

// Reserves space whose final use is not known yet. The alignment must be a power of two; with 256,
// a cursor at 1000 gives offset 1024. The size returned can be below the wanted one, so callers
// must go by the returned range.
DynamicRange gfx_reserve_vertex_chunk(uint32_t alignment, uint32_t wanted) {
  uint32_t limit = wanted < kVertexChunkLimit ? wanted : kVertexChunkLimit;
  uint64_t offset = (uint64_t(g_gfx_dynamic.vertex_cursor) + alignment - 1) & ~uint64_t(alignment - 1);
  uint64_t available = offset < kDynamicVertexBytes ? kDynamicVertexBytes - offset : 0;
  if (available < limit) {
    discard_vertices();
    offset = 0;
    available = wanted < kDynamicVertexBytes ? wanted : kDynamicVertexBytes;
  }
  // The cursor stays at the start of the chunk. The caller adds the bytes really used with
  // gfx_advance_vertex_cursor; another reservation before that would overlap this chunk.
  g_gfx_dynamic.vertex_cursor = uint32_t(offset);
  // A chunk is never more than the limit, also right after a restart.
  return {uint32_t(offset), uint32_t(available < limit ? available : limit)};
}

void gfx_advance_vertex_cursor(uint32_t bytes) { g_gfx_dynamic.vertex_cursor += bytes; }

// Takes a count of 16-bit indices but returns a byte offset: 6 indices move the cursor by 12
// bytes.
uint32_t gfx_alloc_indices16(uint32_t count) {
  uint32_t bytes = 2 * count;
  if (uint64_t(g_gfx_dynamic.index_cursor) + bytes > kDynamicIndexBytes) {
    discard_indices();
    g_gfx_dynamic.index_cursor = 0;
  }
  uint32_t offset = g_gfx_dynamic.index_cursor;
  g_gfx_dynamic.index_cursor += bytes;
  return offset;
}

void* gfx_lock_dynamic_vertices(DynamicRange range) {
  void* p = nullptr;
  if (!g_gfx_dynamic.vertices || range.size == 0) return nullptr;
  // The no-overwrite flag promises that data already used by pending draws is left alone, so only
  // a freshly reserved range may be locked here.
  if (gpu_failed(gpu_lock_vertex_buffer(gfx_dev(), g_gfx_dynamic.vertices, range.offset, range.size, GPU_LOCK_NOOVERWRITE, &p)))
    return nullptr;
  return p;
}

void gfx_unlock_dynamic_vertices() { gpu_unlock_vertex_buffer(gfx_dev(), g_gfx_dynamic.vertices); }

void* gfx_lock_dynamic_indices(uint32_t offset, uint32_t bytes) {
  void* p = nullptr;
  if (!g_gfx_dynamic.indices || bytes == 0) return nullptr;
  if (gpu_failed(gpu_lock_index_buffer(gfx_dev(), g_gfx_dynamic.indices, offset, bytes, GPU_LOCK_NOOVERWRITE, &p)))
    return nullptr;
  return p;
}

void gfx_unlock_dynamic_indices() { gpu_unlock_index_buffer(gfx_dev(), g_gfx_dynamic.indices); }

void gfx_upload_arena_vertices(const ArenaVertexVector* vector) {
  uint32_t bytes = uint32_t(vector->end - vector->begin);
  if (bytes) {
    if (void* p = gfx_lock_dynamic_vertices({vector->offset, bytes})) {
      std::memcpy(p, vector->begin, bytes);
      gfx_unlock_dynamic_vertices();
    }
  }
  // Runs also for an empty vector or a failed lock, and gives back the arena from the vector's
  // start. Anything allocated after that start is lost with it.
  arena_restore(vector->begin);
}

void gfx_discard_dynamic_buffers() {
  g_gfx_dynamic.vertex_cursor = 0;
  g_gfx_dynamic.index_cursor = 0;
  discard_vertices();
  discard_indices();
}

void gfx_init_frame_regions() {
  FrameRegions& r = g_gfx_frame_regions;
  // A zero-byte allocation that only moves the arena's top to a 1024-byte boundary before the
  // regions are taken.
  align_top(1024);
  r.small[0] = static_cast<uint8_t*>(arena_alloc(0x100000, 1));
  r.small[1] = static_cast<uint8_t*>(arena_alloc(0x100000, 1));
  r.large[0] = static_cast<uint8_t*>(arena_alloc(0xa00000, 1024));
  r.large[1] = static_cast<uint8_t*>(arena_alloc(0xa00000, 1));
  r.draw_records_base = static_cast<uint8_t*>(arena_alloc(kGfxFrameLimits.draw_record_bytes, 16));
  r.draw_records = {r.draw_records_base, r.draw_records_base + kGfxFrameLimits.draw_record_bytes};
}
