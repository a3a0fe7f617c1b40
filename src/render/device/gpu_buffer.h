// Pooled static vertex and index buffers. Each one is a device resource: it
// is released when the device is lost and made again after the reset, and
// its owner's refill function writes its contents again. Main thread only.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"

constexpr uint32_t kVertexBufferPoolSize = 5120;
constexpr uint32_t kIndexBufferPoolSize = 3072;

struct GpuBuffer;
// Writes a buffer's contents (after creation by its owner, and after every
// re-creation by the device layer).
using GpuBufferRefill = void (*)(GpuBuffer* buffer, void* argument);

struct GpuBuffer {
  DeviceResource resource;
  GpuBuffer* next_free;
  GpuVertexBuffer vertices;  // the buffer of a vertex-buffer object
  GpuIndexBuffer indices;    // the buffer of an index-buffer object
  uint32_t size;             // bytes of a vertex buffer, 16-bit indices of an index buffer
  GpuBufferRefill refill;
  void* refill_argument;
  uint8_t dynamic;
  uint8_t is_index;
};

// A block the buffer is refilled from by gfx_stream_read.
struct StreamBlock {
  const void* data;
  uint32_t size;
};

// Both pools from the arena (device start-up).
void gfx_create_buffer_pools();
// Forgets both pools (device shutdown): their objects lie in arena memory
// that may be given back, so no later creation may take one.
void gfx_drop_buffer_pools();
// A buffer of the pool; null when the pool is empty. A failed device
// creation leaves the object without a device buffer (nothing is drawn
// from it).
GpuBuffer* gfx_create_vertex_buffer(uint32_t bytes, GpuBufferRefill refill, void* argument);
GpuBuffer* gfx_create_index_buffer(uint32_t index_count, GpuBufferRefill refill, void* argument);
// Releases the device buffer and returns the object to its pool.
void gfx_release_buffer(GpuBuffer* buffer);
// Locks bytes of the buffer for writing; null on failure.
void* gfx_lock_buffer(GpuBuffer* buffer, uint32_t offset, uint32_t bytes);
void gfx_unlock_buffer(GpuBuffer* buffer);
// The refill function that copies a StreamBlock (the argument) into the
// whole buffer.
void gfx_stream_read(GpuBuffer* buffer, void* argument);

constexpr uint32_t kMaxVertexStreams = 8;

struct VertexStream {
  GpuBuffer* buffer;
  uint32_t offset;
  uint8_t stride;
};

struct VertexBufferSet {
  uint8_t count;
  VertexStream streams[kMaxVertexStreams];
};

// Sets every stream of the set and records the base vertex of stream 0 for
// the indexed draws that follow.
void gfx_bind_vertex_streams(const VertexBufferSet* set);
// Sets stream 0 to a vertex buffer from its first byte, with the stride, and
// the base vertex to 0.
void gfx_bind_vertex_buffer(GpuVertexBuffer vertices, uint32_t stride);
extern int32_t g_gfx_base_vertex;
// The base vertex of the indexed draws that follow, for a caller that set
// stream 0 itself (a range of a shared buffer).
void gfx_set_base_vertex(int32_t base);
