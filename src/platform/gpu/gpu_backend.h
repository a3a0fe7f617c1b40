// The table of operations that every backend of the graphics device layer
// fills. Included by gpu.cpp and the backends only.
#pragma once
#include "platform/gpu/gpu.h"

struct GpuRuntimeOps {
  GpuBackendKind kind;
  void (*release)(GpuRuntime* rt);
  uint32_t (*adapter_count)(GpuRuntime* rt);
  GpuResult (*adapter_identifier)(GpuRuntime* rt, uint32_t adapter, GpuAdapterIdentifier* out);
  uint32_t (*adapter_monitor)(GpuRuntime* rt, uint32_t adapter);
  uint32_t (*adapter_mode_count)(GpuRuntime* rt, uint32_t adapter, GpuFormat format);
  GpuResult (*adapter_mode)(GpuRuntime* rt, uint32_t adapter, GpuFormat format, uint32_t index, GpuDisplayMode* out);
  GpuResult (*adapter_display_mode)(GpuRuntime* rt, uint32_t adapter, GpuDisplayMode* out);
  GpuResult (*adapter_caps)(GpuRuntime* rt, uint32_t adapter, GpuCaps* out);
  GpuResult (*check_device_type)(GpuRuntime* rt, uint32_t adapter, GpuFormat display_format,
                                 GpuFormat back_buffer_format, bool windowed);
  GpuResult (*check_device_format)(GpuRuntime* rt, uint32_t adapter, GpuFormat adapter_format, uint32_t usage,
                                   GpuResourceType type, GpuFormat format);
  GpuResult (*check_depth_stencil_match)(GpuRuntime* rt, uint32_t adapter, GpuFormat adapter_format,
                                         GpuFormat target_format, GpuFormat depth_format);
  GpuResult (*check_multisample)(GpuRuntime* rt, uint32_t adapter, GpuFormat format, bool windowed, uint32_t samples,
                                 uint32_t* quality_levels);
  GpuResult (*create_device)(GpuRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                             const GpuDisplayMode* fullscreen_mode, GpuDevice** out);
};

struct GpuDeviceOps {
  void (*release)(GpuDevice* dev);
  GpuResult (*caps)(GpuDevice* dev, GpuCaps* out);
  GpuResult (*state)(GpuDevice* dev);
  GpuResult (*reset)(GpuDevice* dev, GpuPresentParams* params, const GpuDisplayMode* fullscreen_mode);
  GpuResult (*present)(GpuDevice* dev);
  GpuResult (*back_buffer)(GpuDevice* dev, GpuSurface* out);
  GpuResult (*begin_scene)(GpuDevice* dev);
  GpuResult (*end_scene)(GpuDevice* dev);

  GpuResult (*set_render_state)(GpuDevice* dev, GpuRenderState state, uint32_t value);
  GpuResult (*set_sampler_state)(GpuDevice* dev, uint32_t stage, GpuSamplerState state, uint32_t value);
  GpuResult (*set_texture)(GpuDevice* dev, uint32_t stage, GpuTexture tex);
  GpuResult (*set_viewport)(GpuDevice* dev, const GpuViewport* vp);
  GpuResult (*set_scissor_rect)(GpuDevice* dev, const GpuRect* rect);
  GpuResult (*set_clip_plane)(GpuDevice* dev, uint32_t index, const float plane[4]);
  GpuResult (*set_render_target)(GpuDevice* dev, uint32_t index, GpuSurface surface);
  GpuResult (*set_depth_stencil)(GpuDevice* dev, GpuSurface surface);
  GpuResult (*clear)(GpuDevice* dev, uint32_t rect_count, const GpuRect* rects, uint32_t flags, uint32_t argb, float z,
                     uint32_t stencil);

  GpuResult (*create_texture)(GpuDevice* dev, GpuResourceType type, uint32_t width, uint32_t height, uint32_t depth,
                              uint32_t levels, uint32_t usage, GpuFormat format, GpuPool pool, GpuTexture* out);
  void (*release_texture)(GpuDevice* dev, GpuTexture tex);
  GpuResult (*texture_desc)(GpuDevice* dev, GpuTexture tex, uint32_t level, GpuResourceDesc* out);
  GpuResult (*lock_texture)(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, const GpuBox* region,
                            uint32_t flags, GpuMappedBox* out);
  GpuResult (*unlock_texture)(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level);
  GpuResult (*update_texture)(GpuDevice* dev, GpuTexture source, GpuTexture dest);
  GpuResult (*texture_surface)(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, GpuSurface* out);
  GpuResult (*create_depth_stencil_surface)(GpuDevice* dev, uint32_t width, uint32_t height, GpuFormat format,
                                            uint32_t multisample_type, uint32_t multisample_quality, bool discard,
                                            GpuSurface* out);
  void (*release_surface)(GpuDevice* dev, GpuSurface surface);
  GpuResult (*surface_desc)(GpuDevice* dev, GpuSurface surface, GpuResourceDesc* out);
  GpuResult (*stretch_rect)(GpuDevice* dev, GpuSurface source, const GpuRect* source_rect, GpuSurface dest,
                            const GpuRect* dest_rect, uint32_t filter);

  GpuResult (*create_buffer)(GpuDevice* dev, GpuResourceType type, uint32_t bytes, uint32_t usage, GpuFormat format,
                             GpuPool pool, uint32_t* out_id);
  void (*release_buffer)(GpuDevice* dev, GpuResourceType type, uint32_t id);
  GpuResult (*lock_buffer)(GpuDevice* dev, GpuResourceType type, uint32_t id, uint32_t offset, uint32_t size,
                           uint32_t flags, void** out);
  GpuResult (*unlock_buffer)(GpuDevice* dev, GpuResourceType type, uint32_t id);
  GpuResult (*buffer_desc)(GpuDevice* dev, GpuResourceType type, uint32_t id, GpuResourceDesc* out);
  GpuResult (*set_stream_source)(GpuDevice* dev, uint32_t stream, GpuVertexBuffer vb, uint32_t offset,
                                 uint32_t stride);
  GpuResult (*set_indices)(GpuDevice* dev, GpuIndexBuffer ib);

  GpuResult (*create_shader)(GpuDevice* dev, uint32_t stage, const void* payload, size_t size, uint32_t* out_id);
  void (*release_shader)(GpuDevice* dev, uint32_t stage, uint32_t id);
  GpuResult (*set_shader)(GpuDevice* dev, uint32_t stage, uint32_t id);
  GpuResult (*create_vertex_decl)(GpuDevice* dev, const GpuVertexElement* elements, GpuVertexDecl* out);
  void (*release_vertex_decl)(GpuDevice* dev, GpuVertexDecl decl);
  GpuResult (*set_vertex_decl)(GpuDevice* dev, GpuVertexDecl decl);
  GpuResult (*set_constants)(GpuDevice* dev, uint32_t stage, uint32_t first_register, const float* values,
                             uint32_t count);

  GpuResult (*draw)(GpuDevice* dev, GpuPrimitive type, uint32_t start_vertex, uint32_t primitive_count);
  GpuResult (*draw_indexed)(GpuDevice* dev, GpuPrimitive type, int32_t base_vertex, uint32_t min_index,
                            uint32_t vertex_count, uint32_t start_index, uint32_t primitive_count);
  GpuResult (*create_query)(GpuDevice* dev, GpuQueryType type, GpuQuery* out);
  void (*release_query)(GpuDevice* dev, GpuQuery q);
  GpuResult (*issue_query)(GpuDevice* dev, GpuQuery q, uint32_t flags);
  GpuResult (*query_data)(GpuDevice* dev, GpuQuery q, void* out, uint32_t size, uint32_t flags);
};

// Every backend's runtime and device begin with these.
struct GpuRuntime {
  const GpuRuntimeOps* ops;
};
struct GpuDevice {
  const GpuDeviceOps* ops;
  GpuRuntime* runtime;
};

// Shader stages of the shared operations.
enum : uint32_t { GPU_STAGE_VERTEX = 0, GPU_STAGE_PIXEL = 1 };

// The backends.
GpuRuntime* gpu_recording_runtime_create_default();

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
