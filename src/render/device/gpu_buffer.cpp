/*
 * Hands out vertex and index buffer objects from two fixed pools and carries them across a device
 * loss. Creation moves an object from its free list to the device's resource list, and release
 * moves it back. In between, the lost callback releases its device buffer, and the reset callback
 * makes it again and calls the refill. Creation itself does not call the refill, so the owner
 * writes the first contents. The bind functions also record the base vertex for later indexed
 * draws.
 */
#include "render/device/gpu_buffer.h"

#include <cstring>

#include "core/memory/arena.h"

int32_t g_gfx_base_vertex;

namespace {

struct BufferPools {
  GpuBuffer* free_vertex;
  GpuBuffer* free_index;
};
BufferPools g_pools;


// Zeroing leaves every device handle empty; the objects are then chained in address order, so a
// count of 3 links 0 to 1 to 2 to null.
GpuBuffer* make_pool(uint32_t count, bool index) {
  auto* objects = static_cast<GpuBuffer*>(arena_alloc(sizeof(GpuBuffer) * count, 16));
  std::memset(objects, 0, sizeof(GpuBuffer) * count);
  for (uint32_t i = 0; i < count; i++) {
    objects[i].is_index = index;
    objects[i].next_free = i + 1 < count ? &objects[i + 1] : nullptr;
  }
  return objects;
}

void create_device_buffer(GpuBuffer* buffer) {
  GpuDevice* d = gfx_dev();
  if (!d) return;
  uint32_t usage = GPU_USAGE_WRITEONLY | (buffer->dynamic ? uint32_t(GPU_USAGE_DYNAMIC) : 0u);
  // The size of an index buffer counts 16-bit indices: 300 indices ask the device for 600 bytes.
  if (buffer->is_index)
    gpu_create_index_buffer(d, 2 * buffer->size, usage, GPU_FMT_INDEX16, GPU_POOL_DEFAULT, &buffer->indices);
  else
    gpu_create_vertex_buffer(d, buffer->size, usage, GPU_POOL_DEFAULT, &buffer->vertices);
}

// Serves both kinds, since the handle an object does not use stays empty. Without a device only
// the handles are cleared.
void release_device_buffer(GpuBuffer* buffer) {
  if (GpuDevice* d = gfx_dev()) {
    gpu_release_vertex_buffer(d, buffer->vertices);
    gpu_release_index_buffer(d, buffer->indices);
  }
  buffer->vertices = {};
  buffer->indices = {};
}

// The cast relies on resource being the first member of GpuBuffer.
void buffer_on_lost(DeviceResource* resource) { release_device_buffer(reinterpret_cast<GpuBuffer*>(resource)); }

void buffer_on_reset(DeviceResource* resource) {
  auto* b = reinterpret_cast<GpuBuffer*>(resource);
  create_device_buffer(b);
  if (b->refill && (b->vertices || b->indices)) b->refill(b, b->refill_argument);
}

void buffer_nothing(DeviceResource*) {}

const DeviceResourceOps kBufferOps = {buffer_nothing, buffer_nothing, buffer_on_lost, buffer_on_reset};

GpuBuffer* create(GpuBuffer** free_list, uint32_t size, GpuBufferRefill refill, void* argument) {
  GpuBuffer* b = *free_list;
  // A zero size is refused before the list is touched, so no object is taken for it.
  if (!b || size == 0) return nullptr;
  *free_list = b->next_free;
  b->next_free = nullptr;
  b->resource.ops = &kBufferOps;
  b->size = size;
  b->refill = refill;
  b->refill_argument = argument;
  b->dynamic = 0;
  create_device_buffer(b);
  // Linked even when the device buffer could not be made, so that a later reset tries again.
  gfx_resource_link(&b->resource);
  return b;
}

}  // namespace

void gfx_create_buffer_pools() {
  g_pools.free_vertex = make_pool(kVertexBufferPoolSize, false);
  g_pools.free_index = make_pool(kIndexBufferPoolSize, true);
}

void gfx_drop_buffer_pools() { g_pools = BufferPools{}; }

GpuBuffer* gfx_create_vertex_buffer(uint32_t bytes, GpuBufferRefill refill, void* argument) {
  return create(&g_pools.free_vertex, bytes, refill, argument);
}

GpuBuffer* gfx_create_index_buffer(uint32_t index_count, GpuBufferRefill refill, void* argument) {
  return create(&g_pools.free_index, index_count, refill, argument);
}

void gfx_release_buffer(GpuBuffer* buffer) {
  if (!buffer) return;
  if (gfx_resource_linked(&buffer->resource)) gfx_resource_unlink(&buffer->resource);
  release_device_buffer(buffer);
  // The object goes to the head of its list and the next creation of its kind takes it, so the
  // owner must drop its pointer.
  GpuBuffer** free_list = buffer->is_index ? &g_pools.free_index : &g_pools.free_vertex;
  buffer->refill = nullptr;
  buffer->refill_argument = nullptr;
  buffer->next_free = *free_list;
  *free_list = buffer;
}

void* gfx_lock_buffer(GpuBuffer* buffer, uint32_t offset, uint32_t bytes) {
  void* p = nullptr;
  if (!buffer || !gfx_dev()) return nullptr;
  GpuResult r = buffer->is_index ? gpu_lock_index_buffer(gfx_dev(), buffer->indices, offset, bytes, 0, &p)
                            : gpu_lock_vertex_buffer(gfx_dev(), buffer->vertices, offset, bytes, 0, &p);
  return gpu_failed(r) ? nullptr : p;
}

void gfx_unlock_buffer(GpuBuffer* buffer) {
  if (!buffer || !gfx_dev()) return;
  if (buffer->is_index) gpu_unlock_index_buffer(gfx_dev(), buffer->indices);
  else gpu_unlock_vertex_buffer(gfx_dev(), buffer->vertices);
}

void gfx_stream_read(GpuBuffer* buffer, void* argument) {
  const auto* block = static_cast<const StreamBlock*>(argument);
  if (!buffer || !block || !block->data) return;
  // 100 indices hold 200 bytes, so a 300-byte block is cut to 200. A shorter block leaves the rest
  // of the buffer unwritten.
  uint32_t capacity = buffer->is_index ? 2 * buffer->size : buffer->size;
  uint32_t bytes = block->size < capacity ? block->size : capacity;
  if (bytes == 0) return;
  if (void* p = gfx_lock_buffer(buffer, 0, bytes)) {
    std::memcpy(p, block->data, bytes);
    gfx_unlock_buffer(buffer);
  }
}

void gfx_bind_vertex_streams(const VertexBufferSet* set) {
  uint32_t count = set->count < kMaxVertexStreams ? set->count : kMaxVertexStreams;
  for (uint32_t i = 0; i < count; i++) {
    const VertexStream& s = set->streams[i];
    gpu_set_stream_source(gfx_dev(), i, s.buffer ? s.buffer->vertices : GpuVertexBuffer{}, 0, s.stride);
  }
  const VertexStream& first = set->streams[0];
  // The streams are bound at byte 0, so stream 0's offset turns into whole vertices here: offset
  // 96 with stride 32 gives base vertex 3.
  g_gfx_base_vertex = count && first.stride ? int32_t(first.offset / first.stride) : 0;
}

void gfx_bind_vertex_buffer(GpuVertexBuffer vertices, uint32_t stride) {
  gpu_set_stream_source(gfx_dev(), 0, vertices, 0, stride);
  g_gfx_base_vertex = 0;
}

void gfx_set_base_vertex(int32_t base) { g_gfx_base_vertex = base; }
