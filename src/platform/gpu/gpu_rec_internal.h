// The recording backend's records: its runtime, its device with the states
// and contents it keeps, and the operations its source files share. The
// object table and every rule are the checking front's (gpu_check.h); this
// backend keeps what tests read back. Included by the gpu_rec_*.cpp files
// only.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/gpu_check.h"
#include "platform/gpu/gpu_recording.h"

struct RecRuntime {
  GpuRuntime base;
  GpuRecordingConfig config;
};

struct RecFreeDeleter {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// What the backend keeps of one object: a buffer's bytes (zeroed pages,
// taken lazily from the system), a texture's levels (face * levels + level;
// empty until locked), a shader's source.
struct RecObject {
  std::unique_ptr<uint8_t, RecFreeDeleter> bytes;
  std::vector<std::vector<uint8_t>> levels;
  std::string source;
};

struct RecDevice {
  GpuDevice base;
  RecRuntime* rt;
  uint32_t adapter;
  GpuPresentParams params;
  GpuResult next_reset_failure = GPU_OK;
  uint32_t fail_creates = 0;
  uint32_t occlusion_pixels = 0;
  bool logging = true;

  GpuSlots<RecObject> objects;
  std::vector<GpuCall> log;

  uint32_t render_states[kGpuRenderStateCount];
  uint32_t sampler_states[kGpuSamplerSlots][kGpuSamplerStateCount];
  GpuViewport viewport;
  GpuRect scissor;
  float clip_planes[6][4];
  float vs_constants[kGpuVsConstantRegisters][4];
  float ps_constants[kGpuPsConstantRegisters][4];
};

const GpuDeviceOps* rec_device_ops();
RecDevice* rec(GpuDevice* dev);

// True (and one failure fewer to come) when a creation is to fail.
bool rec_creation_fails(RecDevice* device);

// Device operations by source file.
void rec_set_render_state(GpuDevice* dev, GpuRenderState state, uint32_t value);
void rec_set_sampler_state(GpuDevice* dev, uint32_t slot, GpuSamplerState state, uint32_t value);
void rec_set_viewport(GpuDevice* dev, const GpuViewport& vp);
void rec_set_scissor_rect(GpuDevice* dev, const GpuRect& rect);
void rec_set_clip_plane(GpuDevice* dev, uint32_t index, const float plane[4]);
void rec_set_constants(GpuDevice* dev, uint32_t stage, uint32_t first, const float* values, uint32_t count);
GpuResult rec_create_shader(GpuDevice* dev, uint32_t id, uint32_t stage, const char* source, size_t source_size);
GpuResult rec_create_vertex_decl(GpuDevice* dev, uint32_t id, const GpuVertexElement* elements, uint32_t count);
GpuResult rec_create_query(GpuDevice* dev, uint32_t id, GpuQueryType type);
GpuResult rec_query_data(GpuDevice* dev, uint32_t id, uint32_t* out, uint32_t flags);

GpuResult rec_create_texture(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc);
GpuResult rec_lock_texture(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level, const GpuBox* region,
                           uint32_t flags, GpuMappedBox* out);
GpuResult rec_update_texture(GpuDevice* dev, uint32_t source, uint32_t dest);
GpuResult rec_create_depth_surface(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc);
GpuResult rec_create_buffer(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc);
GpuResult rec_lock_buffer(GpuDevice* dev, uint32_t id, uint32_t offset, uint32_t size, uint32_t flags, void** out);
void rec_release_object(GpuDevice* dev, uint32_t id);
