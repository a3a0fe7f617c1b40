// The recording backend's states, shaders, constants and queries, and what
// tests read back of them.
#include <cstring>

#include "platform/gpu/gpu_rec_internal.h"

// State, slot, plane and register indices go straight into fixed arrays in these setters, so they
// must already be within range when they arrive.
void rec_set_render_state(GpuDevice* dev, GpuRenderState state, uint32_t value) {
  rec(dev)->render_states[state] = value;
}

void rec_set_sampler_state(GpuDevice* dev, uint32_t slot, GpuSamplerState state, uint32_t value) {
  rec(dev)->sampler_states[slot][state] = value;
}

void rec_set_viewport(GpuDevice* dev, const GpuViewport& vp) { rec(dev)->viewport = vp; }
void rec_set_scissor_rect(GpuDevice* dev, const GpuRect& rect) { rec(dev)->scissor = rect; }

void rec_set_clip_plane(GpuDevice* dev, uint32_t index, const float plane[4]) {
  std::memcpy(rec(dev)->clip_planes[index], plane, sizeof(float) * 4);
}

// A stage other than GPU_STAGE_VERTEX selects the pixel registers. One register is four floats,
// hence 16 bytes each: a count of 3 copies 48 bytes starting at register first.
void rec_set_constants(GpuDevice* dev, uint32_t stage, uint32_t first, const float* values, uint32_t count) {
  RecDevice* d = rec(dev);
  float(*regs)[4] = stage == GPU_STAGE_VERTEX ? d->vs_constants : d->ps_constants;
  std::memcpy(regs[first], values, size_t(count) * 16);
}

// The length is passed explicitly, so the source needs no terminator; the string that keeps it
// supplies one for gpu_rec_shader_source.
GpuResult rec_create_shader(GpuDevice* dev, uint32_t id, uint32_t, const char* source, size_t source_size) {
  RecDevice* d = rec(dev);
  if (rec_creation_fails(d)) return GPU_OUT_OF_MEMORY;
  d->objects.add(id)->source.assign(source, source_size);
  return GPU_OK;
}

// Nothing is recorded here, since gpu_rec_decl_elements reads the elements from the front's
// object. The call exists to let a planned creation failure take effect.
GpuResult rec_create_vertex_decl(GpuDevice* dev, uint32_t, const GpuVertexElement*, uint32_t) {
  return rec_creation_fails(rec(dev)) ? GPU_OUT_OF_MEMORY : GPU_OK;
}

GpuResult rec_create_query(GpuDevice* dev, uint32_t, GpuQueryType) {
  return rec_creation_fails(rec(dev)) ? GPU_OUT_OF_MEMORY : GPU_OK;
}

// The occlusion count is read at this moment, so a result set after the query ended is still the
// one returned. Other query types report 1, meaning done.
GpuResult rec_query_data(GpuDevice* dev, uint32_t id, uint32_t* out, uint32_t) {
  *out = gpu_object(dev, id)->query_type == GPU_QUERY_OCCLUSION ? rec(dev)->occlusion_pixels : 1;
  return GPU_OK;
}

// ---- What the device holds ----------------------------------------------------

uint32_t gpu_rec_render_state(GpuDevice* dev, GpuRenderState state) {
  return state < kGpuRenderStateCount ? rec(dev)->render_states[state] : 0;
}

// The stage is first turned into a table slot; a negative slot or an unknown state reads as 0,
// which a stored value of 0 also does.
uint32_t gpu_rec_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state) {
  int s = gpu_sampler_slot(stage);
  return s >= 0 && state < kGpuSamplerStateCount ? rec(dev)->sampler_states[s][state] : 0;
}

// Bindings come from the front, which holds them, and not from the recording device.
GpuTexture gpu_rec_texture(GpuDevice* dev, uint32_t stage) {
  int s = gpu_sampler_slot(stage);
  return {s >= 0 ? dev->front->textures[s] : 0};
}

GpuVertexShader gpu_rec_vertex_shader(GpuDevice* dev) { return {dev->front->vertex_shader}; }
GpuPixelShader gpu_rec_pixel_shader(GpuDevice* dev) { return {dev->front->pixel_shader}; }
GpuSurface gpu_rec_render_target(GpuDevice* dev, uint32_t index) {
  return {index < 4 ? dev->front->render_targets[index] : 0};
}
GpuSurface gpu_rec_depth_stencil(GpuDevice* dev) { return {dev->front->depth_stencil}; }

// An out-of-range stream reads as stream 0, and a null output pointer is skipped.
void gpu_rec_stream_source(GpuDevice* dev, uint32_t stream, GpuVertexBuffer* vb, uint32_t* offset, uint32_t* stride) {
  const GpuFront::Stream& s = dev->front->streams[stream < kGpuStreams ? stream : 0];
  if (vb) vb->id = s.vb;
  if (offset) *offset = s.offset;
  if (stride) *stride = s.stride;
}

// The pointer leads into the live register table, so later constant uploads show through it.
const float* gpu_rec_vs_constant(GpuDevice* dev, uint32_t reg) {
  return reg < kGpuVsConstantRegisters ? rec(dev)->vs_constants[reg] : nullptr;
}
const float* gpu_rec_ps_constant(GpuDevice* dev, uint32_t reg) {
  return reg < kGpuPsConstantRegisters ? rec(dev)->ps_constants[reg] : nullptr;
}

// The handle must be of the kind that fits the stage; a pixel shader asked for as a vertex shader
// gives null.
const char* gpu_rec_shader_source(GpuDevice* dev, uint32_t stage, uint32_t id) {
  const GpuObject* o = gpu_object(dev, id);
  if (!o || o->kind != (stage == GPU_STAGE_VERTEX ? GPU_OBJ_VERTEX_SHADER : GPU_OBJ_PIXEL_SHADER)) return nullptr;
  return rec(dev)->objects.get(id)->source.c_str();
}

// The array belongs to the front's object and is usable while the declaration lives.
const GpuVertexElement* gpu_rec_decl_elements(GpuDevice* dev, GpuVertexDecl decl) {
  const GpuObject* o = gpu_object(dev, decl.id);
  if (!o || o->kind != GPU_OBJ_VERTEX_DECL) return nullptr;
  return o->elements.data();
}
