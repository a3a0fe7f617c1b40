#include "render/device/gpu_buffer.h"

#include <cstring>

#include "core/arena.h"

int32_t g_gfx_base_vertex;

namespace {

struct BufferPools {
  GpuBuffer* free_vertex;
  GpuBuffer* free_index;
};
BufferPools g_pools;


GpuBuffer* make_pool(uint32_t count, bool index) {
  auto* objects = static_cast<GpuBuffer*>(arena_alloc(sizeof(GpuBuffer) * count, 16));
  std::memset(objects, 0, sizeof(GpuBuffer) * count);
  for (uint32_t i = 0; i < count; i++) {
    objects[i].is_index = index;
    objects[i].next_free = i + 1 < count ? &objects[i + 1] : nullptr;
  }
  return objects;
}

void create_device_buffer(GpuBuffer* b) {
  GpuDevice* d = gfx_dev();
  if (!d) return;
  uint32_t usage = GPU_USAGE_WRITEONLY | (b->dynamic ? uint32_t(GPU_USAGE_DYNAMIC) : 0u);
  if (b->is_index)
    gpu_create_index_buffer(d, 2 * b->size, usage, GPU_FMT_INDEX16, GPU_POOL_DEFAULT, &b->indices);
  else
    gpu_create_vertex_buffer(d, b->size, usage, GPU_POOL_DEFAULT, &b->vertices);
}

void release_device_buffer(GpuBuffer* b) {
  if (GpuDevice* d = gfx_dev()) {
    gpu_release_vertex_buffer(d, b->vertices);
    gpu_release_index_buffer(d, b->indices);
  }
  b->vertices = {};
  b->indices = {};
}

void buffer_on_lost(DeviceResource* r) { release_device_buffer(reinterpret_cast<GpuBuffer*>(r)); }

void buffer_on_reset(DeviceResource* r) {
  auto* b = reinterpret_cast<GpuBuffer*>(r);
  create_device_buffer(b);
  if (b->refill && (b->vertices || b->indices)) b->refill(b, b->refill_argument);
}

void buffer_nothing(DeviceResource*) {}

const DeviceResourceOps kBufferOps = {buffer_nothing, buffer_nothing, buffer_on_lost, buffer_on_reset};

GpuBuffer* create(GpuBuffer** free_list, uint32_t size, GpuBufferRefill refill, void* argument) {
  GpuBuffer* b = *free_list;
  if (!b || size == 0) return nullptr;
  *free_list = b->next_free;
  b->next_free = nullptr;
  b->resource.ops = &kBufferOps;
  b->size = size;
  b->refill = refill;
  b->refill_argument = argument;
  b->dynamic = 0;
  create_device_buffer(b);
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

void gfx_release_buffer(GpuBuffer* b) {
  if (!b) return;
  if (gfx_resource_linked(&b->resource)) gfx_resource_unlink(&b->resource);
  release_device_buffer(b);
  GpuBuffer** free_list = b->is_index ? &g_pools.free_index : &g_pools.free_vertex;
  b->refill = nullptr;
  b->refill_argument = nullptr;
  b->next_free = *free_list;
  *free_list = b;
}

void* gfx_lock_buffer(GpuBuffer* b, uint32_t offset, uint32_t bytes) {
  void* p = nullptr;
  if (!b || !gfx_dev()) return nullptr;
  GpuResult r = b->is_index ? gpu_lock_index_buffer(gfx_dev(), b->indices, offset, bytes, 0, &p)
                            : gpu_lock_vertex_buffer(gfx_dev(), b->vertices, offset, bytes, 0, &p);
  return gpu_failed(r) ? nullptr : p;
}

void gfx_unlock_buffer(GpuBuffer* b) {
  if (!b || !gfx_dev()) return;
  if (b->is_index) gpu_unlock_index_buffer(gfx_dev(), b->indices);
  else gpu_unlock_vertex_buffer(gfx_dev(), b->vertices);
}

void gfx_stream_read(GpuBuffer* b, void* argument) {
  const auto* block = static_cast<const StreamBlock*>(argument);
  if (!b || !block || !block->data) return;
  uint32_t capacity = b->is_index ? 2 * b->size : b->size;
  uint32_t bytes = block->size < capacity ? block->size : capacity;
  if (bytes == 0) return;
  if (void* p = gfx_lock_buffer(b, 0, bytes)) {
    std::memcpy(p, block->data, bytes);
    gfx_unlock_buffer(b);
  }
}

void gfx_bind_vertex_streams(const VertexBufferSet* set) {
  uint32_t count = set->count < kMaxVertexStreams ? set->count : kMaxVertexStreams;
  for (uint32_t i = 0; i < count; i++) {
    const VertexStream& s = set->streams[i];
    gpu_set_stream_source(gfx_dev(), i, s.buffer ? s.buffer->vertices : GpuVertexBuffer{}, 0, s.stride);
  }
  const VertexStream& first = set->streams[0];
  g_gfx_base_vertex = count && first.stride ? int32_t(first.offset / first.stride) : 0;
}

void gfx_bind_vertex_buffer(GpuVertexBuffer vertices, uint32_t stride) {
  gpu_set_stream_source(gfx_dev(), 0, vertices, 0, stride);
  g_gfx_base_vertex = 0;
}

void gfx_set_base_vertex(int32_t base) { g_gfx_base_vertex = base; }
