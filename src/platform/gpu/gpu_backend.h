// The table of operations that every backend of the graphics device layer
// fills. Included by gpu.cpp and the backends only.
#pragma once
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_calls.h"

// The handles of a device's own surfaces: the back buffer, and its depth
// surface when the parameters ask for one (0 otherwise).
struct GpuSwapChainIds {
  uint32_t back_buffer;
  uint32_t auto_depth;
};

// Handles: a generation above an index of the device's table (index + 1).
constexpr uint32_t kGpuHandleIndexBits = 20;
constexpr uint32_t kGpuHandleIndexMask = (1u << kGpuHandleIndexBits) - 1;
inline uint32_t gpu_handle_slot(uint32_t id) { return (id & kGpuHandleIndexMask) - 1; }

constexpr uint32_t kGpuStreams = 16;
// Sampler stages as one run of slots: the pixel stages, then the vertex ones.
constexpr uint32_t kGpuSamplerSlots = kGpuPixelSamplers + kGpuVertexSamplers;
// The slot of a sampler stage, -1 for a stage the device does not have.
int gpu_sampler_slot(uint32_t stage);

// Per-handle records of a backend, found by the slot of the handle.
template <class T>
struct GpuSlots {
  std::vector<T*> items;
  GpuSlots() = default;
  GpuSlots(const GpuSlots&) = delete;
  GpuSlots& operator=(const GpuSlots&) = delete;
  T* add(uint32_t id) {
    uint32_t slot = gpu_handle_slot(id);
    if (slot >= items.size()) items.resize(slot + 1, nullptr);
    delete items[slot];
    return items[slot] = new T();
  }
  T* get(uint32_t id) const {
    uint32_t slot = gpu_handle_slot(id);
    return id && slot < items.size() ? items[slot] : nullptr;
  }
  void remove(uint32_t id) {
    uint32_t slot = gpu_handle_slot(id);
    if (id && slot < items.size()) {
      delete items[slot];
      items[slot] = nullptr;
    }
  }
  ~GpuSlots() {
    for (T* t : items) delete t;
  }
};

struct GpuRecordingConfig;

// What a backend's runtime answers; its adapters (identity, monitor, modes,
// caps) are a table that the front reads.
struct GpuRuntimeOps {
  GpuBackendKind kind;
  void (*release)(GpuRuntime* rt);
  GpuResult (*check_device_type)(GpuRuntime* rt, uint32_t adapter, GpuFormat display_format,
                                 GpuFormat back_buffer_format, bool windowed);
  GpuResult (*check_device_format)(GpuRuntime* rt, uint32_t adapter, GpuFormat adapter_format, uint32_t usage,
                                   GpuResourceType type, GpuFormat format);
  GpuResult (*check_depth_stencil_match)(GpuRuntime* rt, uint32_t adapter, GpuFormat adapter_format,
                                         GpuFormat target_format, GpuFormat depth_format);
  GpuResult (*check_multisample)(GpuRuntime* rt, uint32_t adapter, GpuFormat format, bool windowed, uint32_t samples,
                                 uint32_t* quality_levels);
  // The parameters are checked; the backend completes them (sizes of 0,
  // back buffer count and format) and makes the swap chain's surfaces under
  // the handles given.
  GpuResult (*create_device)(GpuRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                             const GpuDisplayMode* fullscreen_mode, const GpuSwapChainIds& ids, GpuDevice** out);
};

// What a backend's device carries out. The front has checked every call
// (handles name live objects of the right kind, locks, scenes, ranges ...)
// and chosen the handles of new objects; a backend fails only for reasons
// of its own (memory, a driver that cannot keep a format). Null entries are
// operations the backend has nothing to do for.
struct GpuDeviceOps {
  void (*release)(GpuDevice* dev);
  // The call and its result, after the front has answered it.
  void (*trace)(GpuDevice* dev, const GpuCall& call);
  // New swap chain surfaces after a reset (the old ones are gone).
  GpuResult (*reset)(GpuDevice* dev, GpuPresentParams* params, const GpuDisplayMode* fullscreen_mode,
                     const GpuSwapChainIds& ids);
  GpuResult (*present)(GpuDevice* dev);
  void (*begin_scene)(GpuDevice* dev);
  void (*end_scene)(GpuDevice* dev);

  void (*set_render_state)(GpuDevice* dev, GpuRenderState state, uint32_t value);
  // slot: gpu_sampler_slot of the stage.
  void (*set_sampler_state)(GpuDevice* dev, uint32_t slot, GpuSamplerState state, uint32_t value);
  void (*set_texture)(GpuDevice* dev, uint32_t slot, uint32_t tex);
  void (*set_viewport)(GpuDevice* dev, const GpuViewport& vp);
  void (*set_scissor_rect)(GpuDevice* dev, const GpuRect& rect);
  void (*set_clip_plane)(GpuDevice* dev, uint32_t index, const float plane[4]);
  void (*set_render_target)(GpuDevice* dev, uint32_t index, uint32_t surface);
  void (*set_depth_stencil)(GpuDevice* dev, uint32_t surface);
  GpuResult (*clear)(GpuDevice* dev, uint32_t rect_count, const GpuRect* rects, uint32_t flags, uint32_t argb, float z_value,
                     uint32_t stencil);

  // Textures, surfaces and buffers are made under the handle the front
  // chose, with the description it completed (levels of a full chain ...).
  GpuResult (*create_texture)(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc);
  GpuResult (*lock_texture)(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level, const GpuBox* region,
                            uint32_t flags, GpuMappedBox* out);
  GpuResult (*unlock_texture)(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level);
  GpuResult (*update_texture)(GpuDevice* dev, uint32_t source, uint32_t dest);
  // A level of a texture seen as a surface, made on first use.
  GpuResult (*texture_surface)(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level, uint32_t id);
  GpuResult (*create_depth_surface)(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc);
  GpuResult (*stretch_rect)(GpuDevice* dev, uint32_t source, const GpuRect& source_rect, uint32_t dest,
                            const GpuRect& dest_rect, uint32_t filter);
  GpuResult (*create_buffer)(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc);
  GpuResult (*lock_buffer)(GpuDevice* dev, uint32_t id, uint32_t offset, uint32_t size, uint32_t flags, void** out);
  void (*unlock_buffer)(GpuDevice* dev, uint32_t id);
  void (*set_stream_source)(GpuDevice* dev, uint32_t stream, uint32_t vb, uint32_t offset, uint32_t stride);
  void (*set_indices)(GpuDevice* dev, uint32_t ib);

  // source: the GLSL of a payload the front has parsed.
  GpuResult (*create_shader)(GpuDevice* dev, uint32_t id, uint32_t stage, const char* source, size_t source_size);
  void (*set_shader)(GpuDevice* dev, uint32_t stage, uint32_t id);
  GpuResult (*create_vertex_decl)(GpuDevice* dev, uint32_t id, const GpuVertexElement* elements, uint32_t count);
  void (*set_vertex_decl)(GpuDevice* dev, uint32_t id);
  void (*set_constants)(GpuDevice* dev, uint32_t stage, uint32_t first_register, const float* values, uint32_t count);

  // Releases any object (a texture's surfaces go with it).
  void (*release_object)(GpuDevice* dev, uint32_t id);

  GpuResult (*draw)(GpuDevice* dev, GpuPrimitive type, uint32_t start_vertex, uint32_t primitive_count);
  GpuResult (*draw_indexed)(GpuDevice* dev, GpuPrimitive type, int32_t base_vertex, uint32_t min_index,
                            uint32_t vertex_count, uint32_t start_index, uint32_t primitive_count);
  GpuResult (*create_query)(GpuDevice* dev, uint32_t id, GpuQueryType type);
  void (*issue_query)(GpuDevice* dev, uint32_t id, uint32_t flags);
  // 4 bytes of answer into out (may be null); GPU_NOT_READY while pending.
  GpuResult (*query_data)(GpuDevice* dev, uint32_t id, uint32_t* out, uint32_t flags);
};

// Every backend's runtime and device begin with these.
struct GpuRuntime {
  const GpuRuntimeOps* ops;
  const GpuRecordingConfig* adapters;  // one adapter per display, with its modes and caps
};
struct GpuFront;
struct GpuDevice {
  const GpuDeviceOps* ops;
  GpuRuntime* runtime;
  GpuFront* front;  // the checking front's table of the device (gpu_check.h)
};

// Shader stages of the shared operations.
enum : uint32_t { GPU_STAGE_VERTEX = 0, GPU_STAGE_PIXEL = 1 };

// The backends.
GpuRuntime* gpu_recording_runtime_create_default();

// Vertices that a number of primitives of a type take.
uint32_t gpu_primitive_vertices(GpuPrimitive type, uint32_t primitives);

// ---- Texture level arithmetic shared by the backends --------------------------

// Size of a level: halved per level, never below 1.
uint32_t gpu_mip_size(uint32_t size, uint32_t level);
// Levels of a full chain down to 1x1x1.
uint32_t gpu_full_mip_chain(uint32_t width, uint32_t height, uint32_t depth);

struct GpuLevelLayout {
  uint32_t width, height, depth, row_pitch, rows, slice_pitch, bytes;
};
// The tightly packed layout of one level of a texture.
GpuLevelLayout gpu_level_layout(const GpuResourceDesc& desc, uint32_t level);

// A device's states after creation and after a reset: Direct3D 9's
// documented defaults (depth testing on only with an automatic depth buffer).
void gpu_default_render_states(uint32_t* states, bool auto_depth);
void gpu_default_sampler_states(uint32_t* states);

// ---- Descriptions of new resources, shared by the backends -----------------------

GpuResourceDesc gpu_texture_desc_of(GpuResourceType type, GpuFormat format, uint32_t usage, GpuPool pool,
                                    uint32_t width, uint32_t height, uint32_t depth, uint32_t levels);
GpuResourceDesc gpu_buffer_desc_of(GpuResourceType type, GpuFormat format, uint32_t usage, GpuPool pool,
                                   uint32_t bytes);
// A default-pool surface (back buffer, render target or depth-stencil).
GpuResourceDesc gpu_surface_desc_of(GpuFormat format, uint32_t usage, uint32_t width, uint32_t height,
                                    uint32_t multisample_type, uint32_t multisample_quality);
