// The calls of the device layer as records: what the checking front reports
// to a backend for every call (the recording backend keeps them in its log).
#pragma once
#include <cstdint>

#include "platform/gpu/gpu_types.h"

enum GpuOp : uint16_t {
  GPU_OP_CREATE_DEVICE,
  GPU_OP_RELEASE_DEVICE,
  GPU_OP_DEVICE_CAPS,
  GPU_OP_DEVICE_STATE,
  GPU_OP_RESET,
  GPU_OP_PRESENT,
  GPU_OP_BACK_BUFFER,
  GPU_OP_BEGIN_SCENE,
  GPU_OP_END_SCENE,
  GPU_OP_SET_RENDER_STATE,   // state, value
  GPU_OP_SET_SAMPLER_STATE,  // stage, state, value
  GPU_OP_SET_TEXTURE,        // stage, texture
  GPU_OP_SET_VIEWPORT,
  GPU_OP_SET_SCISSOR_RECT,
  GPU_OP_SET_CLIP_PLANE,
  GPU_OP_SET_RENDER_TARGET,  // index, surface
  GPU_OP_SET_DEPTH_STENCIL,  // surface
  GPU_OP_CLEAR,              // rect count, flags, colour, z bits, stencil
  GPU_OP_CREATE_TEXTURE,     // texture, type, width, height, depth, levels, usage, format, pool
  GPU_OP_RELEASE_TEXTURE,    // texture
  GPU_OP_TEXTURE_DESC,
  GPU_OP_LOCK_TEXTURE,  // texture, face, level, flags
  GPU_OP_UNLOCK_TEXTURE,
  GPU_OP_UPDATE_TEXTURE,  // source, dest
  GPU_OP_TEXTURE_SURFACE,
  GPU_OP_CREATE_DEPTH_STENCIL,  // surface, width, height, format, samples, quality
  GPU_OP_RELEASE_SURFACE,
  GPU_OP_SURFACE_DESC,
  GPU_OP_STRETCH_RECT,           // source, dest, filter
  GPU_OP_CREATE_VERTEX_BUFFER,   // buffer, bytes, usage, format, pool
  GPU_OP_CREATE_INDEX_BUFFER,    // buffer, bytes, usage, format, pool
  GPU_OP_RELEASE_VERTEX_BUFFER,  // buffer
  GPU_OP_RELEASE_INDEX_BUFFER,
  GPU_OP_LOCK_VERTEX_BUFFER,  // buffer, offset, size, flags
  GPU_OP_UNLOCK_VERTEX_BUFFER,
  GPU_OP_LOCK_INDEX_BUFFER,
  GPU_OP_UNLOCK_INDEX_BUFFER,
  GPU_OP_BUFFER_DESC,
  GPU_OP_SET_STREAM_SOURCE,  // stream, buffer, offset, stride
  GPU_OP_SET_INDICES,
  GPU_OP_CREATE_VERTEX_SHADER,  // shader
  GPU_OP_CREATE_PIXEL_SHADER,
  GPU_OP_RELEASE_VERTEX_SHADER,
  GPU_OP_RELEASE_PIXEL_SHADER,
  GPU_OP_SET_VERTEX_SHADER,
  GPU_OP_SET_PIXEL_SHADER,
  GPU_OP_CREATE_VERTEX_DECL,  // declaration, element count
  GPU_OP_RELEASE_VERTEX_DECL,
  GPU_OP_SET_VERTEX_DECL,
  GPU_OP_SET_VS_CONSTANTS,  // first register, count, then the first vector's bits
  GPU_OP_SET_PS_CONSTANTS,
  GPU_OP_DRAW,          // type, start vertex, primitives
  GPU_OP_DRAW_INDEXED,  // type, base vertex, min index, vertices, start index, primitives
  GPU_OP_CREATE_QUERY,
  GPU_OP_RELEASE_QUERY,
  GPU_OP_ISSUE_QUERY,
  GPU_OP_QUERY_DATA,
  GPU_OP_COUNT
};

struct GpuCall {
  GpuOp op;
  GpuResult result;
  uint32_t a[9];  // arguments as words: handles by id, floats by their bits
};

const char* gpu_op_name(GpuOp op);
