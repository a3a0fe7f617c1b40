// The device layer's entry points: each one forwards to the backend of its
// runtime or device.
#include "platform/gpu/gpu.h"

#include "platform/gpu/gpu_backend.h"
#include "platform/gpu/gpu_gl.h"

GpuRuntime* gpu_runtime_create(GpuBackendKind kind) {
  switch (kind) {
    case GPU_BACKEND_RECORDING:
      return gpu_recording_runtime_create_default();
    case GPU_BACKEND_GL:
      return gpu_gl_runtime_create_default();
  }
  return nullptr;
}

void gpu_runtime_release(GpuRuntime* rt) {
  if (rt) rt->ops->release(rt);
}
GpuBackendKind gpu_runtime_kind(const GpuRuntime* rt) { return rt->ops->kind; }

uint32_t gpu_adapter_count(GpuRuntime* rt) { return rt->ops->adapter_count(rt); }
GpuResult gpu_adapter_identifier(GpuRuntime* rt, uint32_t adapter, GpuAdapterIdentifier* out) {
  return rt->ops->adapter_identifier(rt, adapter, out);
}
uint32_t gpu_adapter_monitor(GpuRuntime* rt, uint32_t adapter) { return rt->ops->adapter_monitor(rt, adapter); }
uint32_t gpu_adapter_mode_count(GpuRuntime* rt, uint32_t adapter, GpuFormat format) {
  return rt->ops->adapter_mode_count(rt, adapter, format);
}
GpuResult gpu_adapter_mode(GpuRuntime* rt, uint32_t adapter, GpuFormat format, uint32_t index, GpuDisplayMode* out) {
  return rt->ops->adapter_mode(rt, adapter, format, index, out);
}
GpuResult gpu_adapter_display_mode(GpuRuntime* rt, uint32_t adapter, GpuDisplayMode* out) {
  return rt->ops->adapter_display_mode(rt, adapter, out);
}
GpuResult gpu_adapter_caps(GpuRuntime* rt, uint32_t adapter, GpuCaps* out) {
  return rt->ops->adapter_caps(rt, adapter, out);
}
GpuResult gpu_check_device_type(GpuRuntime* rt, uint32_t adapter, GpuFormat display_format,
                                GpuFormat back_buffer_format, bool windowed) {
  return rt->ops->check_device_type(rt, adapter, display_format, back_buffer_format, windowed);
}
GpuResult gpu_check_device_format(GpuRuntime* rt, uint32_t adapter, GpuFormat adapter_format, uint32_t usage,
                                  GpuResourceType type, GpuFormat format) {
  return rt->ops->check_device_format(rt, adapter, adapter_format, usage, type, format);
}
GpuResult gpu_check_depth_stencil_match(GpuRuntime* rt, uint32_t adapter, GpuFormat adapter_format,
                                        GpuFormat target_format, GpuFormat depth_format) {
  return rt->ops->check_depth_stencil_match(rt, adapter, adapter_format, target_format, depth_format);
}
GpuResult gpu_check_multisample(GpuRuntime* rt, uint32_t adapter, GpuFormat format, bool windowed, uint32_t samples,
                                uint32_t* quality_levels) {
  return rt->ops->check_multisample(rt, adapter, format, windowed, samples, quality_levels);
}
GpuResult gpu_create_device(GpuRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                            const GpuDisplayMode* fullscreen_mode, GpuDevice** out) {
  *out = nullptr;
  return rt->ops->create_device(rt, adapter, window, params, fullscreen_mode, out);
}
void gpu_release_device(GpuDevice* dev) {
  if (dev) dev->ops->release(dev);
}

GpuResult gpu_device_caps(GpuDevice* dev, GpuCaps* out) { return dev->ops->caps(dev, out); }
GpuResult gpu_device_state(GpuDevice* dev) { return dev->ops->state(dev); }
GpuResult gpu_reset(GpuDevice* dev, GpuPresentParams* params, const GpuDisplayMode* fullscreen_mode) {
  return dev->ops->reset(dev, params, fullscreen_mode);
}
GpuResult gpu_present(GpuDevice* dev) { return dev->ops->present(dev); }
GpuResult gpu_back_buffer(GpuDevice* dev, GpuSurface* out) { return dev->ops->back_buffer(dev, out); }
GpuResult gpu_begin_scene(GpuDevice* dev) { return dev->ops->begin_scene(dev); }
GpuResult gpu_end_scene(GpuDevice* dev) { return dev->ops->end_scene(dev); }

GpuResult gpu_set_render_state(GpuDevice* dev, GpuRenderState state, uint32_t value) {
  return dev->ops->set_render_state(dev, state, value);
}
GpuResult gpu_set_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state, uint32_t value) {
  return dev->ops->set_sampler_state(dev, stage, state, value);
}
GpuResult gpu_set_texture(GpuDevice* dev, uint32_t stage, GpuTexture tex) {
  return dev->ops->set_texture(dev, stage, tex);
}
GpuResult gpu_set_viewport(GpuDevice* dev, const GpuViewport* vp) { return dev->ops->set_viewport(dev, vp); }
GpuResult gpu_set_scissor_rect(GpuDevice* dev, const GpuRect* rect) { return dev->ops->set_scissor_rect(dev, rect); }
GpuResult gpu_set_clip_plane(GpuDevice* dev, uint32_t index, const float plane[4]) {
  return dev->ops->set_clip_plane(dev, index, plane);
}
GpuResult gpu_set_render_target(GpuDevice* dev, uint32_t index, GpuSurface surface) {
  return dev->ops->set_render_target(dev, index, surface);
}
GpuResult gpu_set_depth_stencil(GpuDevice* dev, GpuSurface surface) {
  return dev->ops->set_depth_stencil(dev, surface);
}
GpuResult gpu_clear(GpuDevice* dev, uint32_t rect_count, const GpuRect* rects, uint32_t flags, uint32_t argb, float z,
                    uint32_t stencil) {
  return dev->ops->clear(dev, rect_count, rects, flags, argb, z, stencil);
}

GpuResult gpu_create_texture(GpuDevice* dev, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                             GpuFormat format, GpuPool pool, GpuTexture* out) {
  *out = {};
  return dev->ops->create_texture(dev, GPU_RTYPE_TEXTURE, width, height, 1, levels, usage, format, pool, out);
}
GpuResult gpu_create_cube_texture(GpuDevice* dev, uint32_t edge, uint32_t levels, uint32_t usage, GpuFormat format,
                                  GpuPool pool, GpuTexture* out) {
  *out = {};
  return dev->ops->create_texture(dev, GPU_RTYPE_CUBETEXTURE, edge, edge, 1, levels, usage, format, pool, out);
}
GpuResult gpu_create_volume_texture(GpuDevice* dev, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                    uint32_t usage, GpuFormat format, GpuPool pool, GpuTexture* out) {
  *out = {};
  return dev->ops->create_texture(dev, GPU_RTYPE_VOLUMETEXTURE, width, height, depth, levels, usage, format, pool,
                                  out);
}
void gpu_release_texture(GpuDevice* dev, GpuTexture tex) {
  if (tex) dev->ops->release_texture(dev, tex);
}
GpuResult gpu_texture_desc(GpuDevice* dev, GpuTexture tex, uint32_t level, GpuResourceDesc* out) {
  return dev->ops->texture_desc(dev, tex, level, out);
}
GpuResult gpu_lock_texture(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, const GpuBox* region,
                           uint32_t flags, GpuMappedBox* out) {
  *out = {};
  return dev->ops->lock_texture(dev, tex, face, level, region, flags, out);
}
GpuResult gpu_unlock_texture(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level) {
  return dev->ops->unlock_texture(dev, tex, face, level);
}
GpuResult gpu_update_texture(GpuDevice* dev, GpuTexture source, GpuTexture dest) {
  return dev->ops->update_texture(dev, source, dest);
}
GpuResult gpu_texture_surface(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, GpuSurface* out) {
  *out = {};
  return dev->ops->texture_surface(dev, tex, face, level, out);
}
GpuResult gpu_create_depth_stencil_surface(GpuDevice* dev, uint32_t width, uint32_t height, GpuFormat format,
                                           uint32_t multisample_type, uint32_t multisample_quality, bool discard,
                                           GpuSurface* out) {
  *out = {};
  return dev->ops->create_depth_stencil_surface(dev, width, height, format, multisample_type, multisample_quality,
                                                discard, out);
}
void gpu_release_surface(GpuDevice* dev, GpuSurface surface) {
  if (surface) dev->ops->release_surface(dev, surface);
}
GpuResult gpu_surface_desc(GpuDevice* dev, GpuSurface surface, GpuResourceDesc* out) {
  return dev->ops->surface_desc(dev, surface, out);
}
GpuResult gpu_stretch_rect(GpuDevice* dev, GpuSurface source, const GpuRect* source_rect, GpuSurface dest,
                           const GpuRect* dest_rect, uint32_t filter) {
  return dev->ops->stretch_rect(dev, source, source_rect, dest, dest_rect, filter);
}

GpuResult gpu_create_vertex_buffer(GpuDevice* dev, uint32_t bytes, uint32_t usage, GpuPool pool,
                                   GpuVertexBuffer* out) {
  *out = {};
  return dev->ops->create_buffer(dev, GPU_RTYPE_VERTEXBUFFER, bytes, usage, GPU_FMT_VERTEXDATA, pool, &out->id);
}
GpuResult gpu_create_index_buffer(GpuDevice* dev, uint32_t bytes, uint32_t usage, GpuFormat format, GpuPool pool,
                                  GpuIndexBuffer* out) {
  *out = {};
  return dev->ops->create_buffer(dev, GPU_RTYPE_INDEXBUFFER, bytes, usage, format, pool, &out->id);
}
void gpu_release_vertex_buffer(GpuDevice* dev, GpuVertexBuffer vb) {
  if (vb) dev->ops->release_buffer(dev, GPU_RTYPE_VERTEXBUFFER, vb.id);
}
void gpu_release_index_buffer(GpuDevice* dev, GpuIndexBuffer ib) {
  if (ib) dev->ops->release_buffer(dev, GPU_RTYPE_INDEXBUFFER, ib.id);
}
GpuResult gpu_lock_vertex_buffer(GpuDevice* dev, GpuVertexBuffer vb, uint32_t offset, uint32_t size, uint32_t flags,
                                 void** out) {
  *out = nullptr;
  return dev->ops->lock_buffer(dev, GPU_RTYPE_VERTEXBUFFER, vb.id, offset, size, flags, out);
}
GpuResult gpu_unlock_vertex_buffer(GpuDevice* dev, GpuVertexBuffer vb) {
  return dev->ops->unlock_buffer(dev, GPU_RTYPE_VERTEXBUFFER, vb.id);
}
GpuResult gpu_lock_index_buffer(GpuDevice* dev, GpuIndexBuffer ib, uint32_t offset, uint32_t size, uint32_t flags,
                                void** out) {
  *out = nullptr;
  return dev->ops->lock_buffer(dev, GPU_RTYPE_INDEXBUFFER, ib.id, offset, size, flags, out);
}
GpuResult gpu_unlock_index_buffer(GpuDevice* dev, GpuIndexBuffer ib) {
  return dev->ops->unlock_buffer(dev, GPU_RTYPE_INDEXBUFFER, ib.id);
}
GpuResult gpu_buffer_desc(GpuDevice* dev, GpuVertexBuffer vb, GpuResourceDesc* out) {
  return dev->ops->buffer_desc(dev, GPU_RTYPE_VERTEXBUFFER, vb.id, out);
}
GpuResult gpu_set_stream_source(GpuDevice* dev, uint32_t stream, GpuVertexBuffer vb, uint32_t offset,
                                uint32_t stride) {
  return dev->ops->set_stream_source(dev, stream, vb, offset, stride);
}
GpuResult gpu_set_indices(GpuDevice* dev, GpuIndexBuffer ib) { return dev->ops->set_indices(dev, ib); }

GpuResult gpu_create_vertex_shader(GpuDevice* dev, const void* payload, size_t size, GpuVertexShader* out) {
  *out = {};
  return dev->ops->create_shader(dev, GPU_STAGE_VERTEX, payload, size, &out->id);
}
GpuResult gpu_create_pixel_shader(GpuDevice* dev, const void* payload, size_t size, GpuPixelShader* out) {
  *out = {};
  return dev->ops->create_shader(dev, GPU_STAGE_PIXEL, payload, size, &out->id);
}
void gpu_release_vertex_shader(GpuDevice* dev, GpuVertexShader vs) {
  if (vs) dev->ops->release_shader(dev, GPU_STAGE_VERTEX, vs.id);
}
void gpu_release_pixel_shader(GpuDevice* dev, GpuPixelShader ps) {
  if (ps) dev->ops->release_shader(dev, GPU_STAGE_PIXEL, ps.id);
}
GpuResult gpu_set_vertex_shader(GpuDevice* dev, GpuVertexShader vs) {
  return dev->ops->set_shader(dev, GPU_STAGE_VERTEX, vs.id);
}
GpuResult gpu_set_pixel_shader(GpuDevice* dev, GpuPixelShader ps) {
  return dev->ops->set_shader(dev, GPU_STAGE_PIXEL, ps.id);
}
GpuResult gpu_create_vertex_decl(GpuDevice* dev, const GpuVertexElement* elements, GpuVertexDecl* out) {
  *out = {};
  return dev->ops->create_vertex_decl(dev, elements, out);
}
void gpu_release_vertex_decl(GpuDevice* dev, GpuVertexDecl decl) {
  if (decl) dev->ops->release_vertex_decl(dev, decl);
}
GpuResult gpu_set_vertex_decl(GpuDevice* dev, GpuVertexDecl decl) { return dev->ops->set_vertex_decl(dev, decl); }
GpuResult gpu_set_vs_constants(GpuDevice* dev, uint32_t first_register, const float* values, uint32_t count) {
  return dev->ops->set_constants(dev, GPU_STAGE_VERTEX, first_register, values, count);
}
GpuResult gpu_set_ps_constants(GpuDevice* dev, uint32_t first_register, const float* values, uint32_t count) {
  return dev->ops->set_constants(dev, GPU_STAGE_PIXEL, first_register, values, count);
}

GpuResult gpu_draw(GpuDevice* dev, GpuPrimitive type, uint32_t start_vertex, uint32_t primitive_count) {
  return dev->ops->draw(dev, type, start_vertex, primitive_count);
}
GpuResult gpu_draw_indexed(GpuDevice* dev, GpuPrimitive type, int32_t base_vertex, uint32_t min_index,
                           uint32_t vertex_count, uint32_t start_index, uint32_t primitive_count) {
  return dev->ops->draw_indexed(dev, type, base_vertex, min_index, vertex_count, start_index, primitive_count);
}
GpuResult gpu_create_query(GpuDevice* dev, GpuQueryType type, GpuQuery* out) {
  *out = {};
  return dev->ops->create_query(dev, type, out);
}
void gpu_release_query(GpuDevice* dev, GpuQuery q) {
  if (q) dev->ops->release_query(dev, q);
}
GpuResult gpu_issue_query(GpuDevice* dev, GpuQuery q, uint32_t flags) { return dev->ops->issue_query(dev, q, flags); }
GpuResult gpu_query_data(GpuDevice* dev, GpuQuery q, void* out, uint32_t size, uint32_t flags) {
  return dev->ops->query_data(dev, q, out, size, flags);
}
