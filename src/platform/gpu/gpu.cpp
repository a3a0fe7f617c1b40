// The device layer's entry points for runtimes, devices and states. Runtime
// queries go to the backend as they are; device calls are checked against
// the device's rules first (gpu_check.h), and only calls that pass reach the
// backend. Resources are in gpu_check_resources.cpp, shaders, draws and
// queries in gpu_check_draws.cpp.
#include "platform/gpu/gpu.h"

#include <cstdio>
#include <cstring>

#include "platform/gpu/gpu_check.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/gpu/gpu_recording.h"

// Puts a checked, handle-based graphics interface in front of interchangeable backends. Adapter
// queries are answered from the table that the runtime points to, while format and multisample
// checks are forwarded through its ops. A device pairs a backend object with a front record, which
// holds the capabilities, handles, current bindings, scene flag and loss state. Device calls
// validate against that record, update it where it tracks the state, call the backend and return
// their result through gpu_traced. Creation and reset share the same parameter rules and
// swap-chain bookkeeping, and a successful reset puts the bindings back to defaults.
GpuRuntime* gpu_runtime_create(GpuBackendKind kind) {
  switch (kind) {
    case GPU_BACKEND_RECORDING:
      return gpu_recording_runtime_create_default();
    case GPU_BACKEND_GL:
      return gpu_gl_runtime_create_default();
  }
  return nullptr;
}

// Accepts null, so a caller can pass on the result of a failed creation unchecked.
void gpu_runtime_release(GpuRuntime* rt) {
  if (rt) rt->ops->release(rt);
}
GpuBackendKind gpu_runtime_kind(const GpuRuntime* rt) { return rt->ops->kind; }

// ---- Adapters -----------------------------------------------------------------

namespace {

// Gives null both for a missing table and for an index past its end; the adapter queries below
// turn that into GPU_INVALID_CALL or 0.
const GpuRecAdapterConfig* table_adapter(const GpuRecordingConfig* table, uint32_t adapter) {
  return table && adapter < table->adapter_count ? &table->adapters[adapter] : nullptr;
}

}  // namespace

uint32_t gpu_adapter_count(GpuRuntime* rt) { return rt->adapters->adapter_count; }

GpuResult gpu_adapter_identifier(GpuRuntime* rt, uint32_t adapter, GpuAdapterIdentifier* out) {
  const GpuRecAdapterConfig* a = table_adapter(rt->adapters, adapter);
  if (!a) return GPU_INVALID_CALL;
  *out = a->identifier;
  return GPU_OK;
}

// 0 covers both an unknown adapter and one that drives no monitor, so callers cannot tell the two
// apart.
uint32_t gpu_adapter_monitor(GpuRuntime* rt, uint32_t adapter) {
  const GpuRecAdapterConfig* a = table_adapter(rt->adapters, adapter);
  return a ? a->monitor : 0;
}

// Modes are listed for X8R8G8B8 only; every other format reports none, which in turn makes
// gpu_adapter_mode refuse every index for it.
uint32_t gpu_adapter_mode_count(GpuRuntime* rt, uint32_t adapter, GpuFormat format) {
  const GpuRecAdapterConfig* a = table_adapter(rt->adapters, adapter);
  if (!a || format != GPU_FMT_X8R8G8B8) return 0;
  // The count is capped at kGpuRecMaxModes, so an index below the returned value stays within what
  // the table is taken to hold even if mode_count is larger.
  return a->mode_count < kGpuRecMaxModes ? a->mode_count : kGpuRecMaxModes;
}

GpuResult gpu_adapter_mode(GpuRuntime* rt, uint32_t adapter, GpuFormat format, uint32_t index, GpuDisplayMode* out) {
  // This one test also covers a bad adapter or format: the count is then 0 and every index fails.
  // Passing it proves that the adapter exists, which is why the lookup below is used without a
  // null check.
  if (index >= gpu_adapter_mode_count(rt, adapter, format)) return GPU_INVALID_CALL;
  *out = table_adapter(rt->adapters, adapter)->modes[index];
  return GPU_OK;
}

GpuResult gpu_adapter_display_mode(GpuRuntime* rt, uint32_t adapter, GpuDisplayMode* out) {
  const GpuRecAdapterConfig* a = table_adapter(rt->adapters, adapter);
  if (!a) return GPU_INVALID_CALL;
  *out = a->current_mode;
  return GPU_OK;
}

// Gives the capabilities from the adapter table. gpu_create_device copies them into the front
// once, and the device's later limit checks use that copy.
GpuResult gpu_adapter_caps(GpuRuntime* rt, uint32_t adapter, GpuCaps* out) {
  const GpuRecAdapterConfig* a = table_adapter(rt->adapters, adapter);
  if (!a) return GPU_INVALID_CALL;
  *out = a->caps;
  return GPU_OK;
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
// ---- Devices ------------------------------------------------------------------

namespace {

// Lists the depth formats that carry stencil bits. gpu_clear relies on it to refuse a stencil
// clear, so a new depth-stencil format has to be added here as well.
bool has_stencil(GpuFormat format) {
  return format == GPU_FMT_D24S8 || format == GPU_FMT_D15S1 || format == GPU_FMT_D24X4S4 || format == GPU_FMT_D24FS8;
}

// The rules of presentation parameters; null when they hold.
const char* params_fault(const GpuFront* front, const GpuPresentParams* params, const GpuDisplayMode* mode) {
  // Only the full-screen case needs a mode; a windowed request may come with one or without.
  if (!params->windowed && !mode) return "full screen without a display mode";
  // Counts of 0 to 3 pass and 4 is refused.
  if (params->back_buffer_count > 3) return "more than 3 back buffers";
  // The limit itself is allowed: with a maximum width of 4096, a back buffer 4096 wide passes and
  // one 4097 wide fails.
  if (params->back_buffer_width > front->caps.max_texture_width || params->back_buffer_height > front->caps.max_texture_height)
    return "a back buffer larger than the largest texture";
  return nullptr;
}

// Handles of the surfaces of a new swap chain.
GpuSwapChainIds new_swap_chain(GpuFront* front, const GpuPresentParams* params) {
  GpuSwapChainIds ids = {};
  ids.back_buffer = gpu_front_new_object(front, GPU_OBJ_BACK_BUFFER);
  // Both conditions must hold. Otherwise auto_depth stays 0, the device starts without a depth
  // surface, and gpu_clear refuses depth and stencil clears until one is set.
  if (params->enable_auto_depth_stencil && gpu_format_info(params->auto_depth_stencil_format).is_depth)
    ids.auto_depth = gpu_front_new_object(front, GPU_OBJ_AUTO_DEPTH);
  return ids;
}

// The swap chain the backend made with the completed parameters becomes the
// device's, and every binding goes back to its default.
void use_swap_chain(GpuFront* front, const GpuSwapChainIds& ids, const GpuPresentParams& params) {
  // Used for the depth surface only: a type of 0 or 1 is recorded as 0 samples, while 4 stays 4.
  uint32_t samples = params.multisample_type >= 2 ? params.multisample_type : 0;
  gpu_object(front, ids.back_buffer)->desc =
      gpu_surface_desc_of(params.back_buffer_format, GPU_USAGE_RENDERTARGET, params.back_buffer_width, params.back_buffer_height,
                          params.multisample_type, params.multisample_quality);
  if (ids.auto_depth)
    gpu_object(front, ids.auto_depth)->desc = gpu_surface_desc_of(params.auto_depth_stencil_format, GPU_USAGE_DEPTHSTENCIL,
                                                              params.back_buffer_width, params.back_buffer_height, samples, 0);
  front->back_buffer = ids.back_buffer;
  front->auto_depth = ids.auto_depth;
  std::memset(front->textures, 0, sizeof front->textures);
  std::memset(front->streams, 0, sizeof front->streams);
  front->indices = front->vertex_shader = front->pixel_shader = front->decl = 0;
  std::memset(front->render_targets, 0, sizeof front->render_targets);
  // Target 0 is never left empty: the memset above clears all targets, then the back buffer takes
  // the first place. gpu_set_render_target keeps the same rule by refusing a null target 0.
  front->render_targets[0] = ids.back_buffer;
  front->depth_stencil = ids.auto_depth;
  // A scene left open across a reset is dropped, so the next gpu_begin_scene is accepted.
  front->in_scene = false;
}

}  // namespace

// Failures return before anything is traced, since there is no device to trace against, and *out
// is null in each of those cases. On success the front belongs to the device and is deleted by
// gpu_release_device.
GpuResult gpu_create_device(GpuRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                            const GpuDisplayMode* fullscreen_mode, GpuDevice** out) {
  *out = nullptr;
  if (!params || adapter >= gpu_adapter_count(rt)) return GPU_INVALID_CALL;
  auto* f = new GpuFront();
  f->adapter = adapter;
  // The result can be ignored because the adapter index was checked above. The capabilities have
  // to be in place before params_fault, which compares the size with them.
  gpu_adapter_caps(rt, adapter, &f->caps);
  if (const char* fault = params_fault(f, params, fullscreen_mode)) {
    std::fprintf(stderr, "gpu: no device: %s\n", fault);
    delete f;
    return GPU_INVALID_CALL;
  }
  GpuSwapChainIds ids = new_swap_chain(f, params);
  GpuResult r = rt->ops->create_device(rt, adapter, window, params, fullscreen_mode, ids, out);
  // A backend that reports success but hands back no device counts as a failure too, and becomes
  // GPU_NOT_AVAILABLE.
  if (gpu_failed(r) || !*out) {
    *out = nullptr;
    delete f;
    return gpu_failed(r) ? r : GPU_NOT_AVAILABLE;
  }
  GpuDevice* dev = *out;
  dev->front = f;
  // Reads params after the backend call, so the recorded surfaces have the adjusted size rather
  // than the requested one.
  use_swap_chain(f, ids, *params);
  gpu_traced(dev, GPU_OP_CREATE_DEVICE, GPU_OK,
             {adapter, params->back_buffer_width, params->back_buffer_height, params->windowed,
              params->presentation_interval});
  return GPU_OK;
}

void gpu_release_device(GpuDevice* dev) {
  if (!dev) return;
  GpuFront* f = dev->front;
  uint32_t live = 0;
  // Back buffers, automatic depth surfaces and texture surfaces go with their owners and are not
  // counted. A live texture with two surfaces taken from it therefore counts as 1.
  for (const GpuObject& o : f->objects)
    live += o.alive && o.kind != GPU_OBJ_BACK_BUFFER && o.kind != GPU_OBJ_TEXTURE_SURFACE && o.kind != GPU_OBJ_AUTO_DEPTH;
  // A device released with objects still alive leaks them on a real driver.
  if (live) gpu_misuse(f, "ReleaseDevice: %u objects still alive", live);
  // The backend goes first and the front after it, so the front still exists while the backend
  // tears down. Leftover objects are reported but do not stop the release.
  dev->ops->release(dev);
  delete f;
}

// Answers from the copy taken at creation, without asking the backend.
GpuResult gpu_device_caps(GpuDevice* dev, GpuCaps* out) {
  *out = dev->front->caps;
  return gpu_traced(dev, GPU_OP_DEVICE_CAPS, GPU_OK);
}

GpuResult gpu_device_state(GpuDevice* dev) { return gpu_traced(dev, GPU_OP_DEVICE_STATE, dev->front->state); }

// Checks run from the cheapest refusal to the backend call, and the order matters: a removed, hung
// or lost device returns its state before live objects are counted. A device that is still usable
// may also be reset.
GpuResult gpu_reset(GpuDevice* dev, GpuPresentParams* params, const GpuDisplayMode* fullscreen_mode) {
  GpuFront* f = dev->front;
  if (!params) return gpu_traced(dev, GPU_OP_RESET, gpu_misuse(f, "Reset: no parameters"));
  if (f->state == GPU_DEVICE_REMOVED || f->state == GPU_DEVICE_HUNG || f->state == GPU_DEVICE_LOST)
    return gpu_traced(dev, GPU_OP_RESET, f->state);
  // One surviving default-pool object is enough to refuse the reset. This changes the state even
  // if the device was usable before, so gpu_present fails until a later reset succeeds.
  if (uint32_t live = gpu_front_live_default_pool(f)) {
    // The device stays lost until its default-pool objects go.
    f->state = GPU_DEVICE_NOT_RESET;
    return gpu_traced(dev, GPU_OP_RESET, gpu_misuse(f, "Reset: %u default-pool objects still alive", live), {live});
  }
  if (const char* fault = params_fault(f, params, fullscreen_mode))
    return gpu_traced(dev, GPU_OP_RESET, gpu_misuse(f, "Reset: %s", fault));
  // The old handles are kept until the backend has answered. New ones are allocated beside them,
  // so a failed reset can drop the new pair and leave the front's bindings as they were.
  GpuSwapChainIds old = {f->back_buffer, f->auto_depth};
  GpuSwapChainIds ids = new_swap_chain(f, params);
  GpuResult r = dev->ops->reset(dev, params, fullscreen_mode, ids);
  if (gpu_failed(r)) {
    gpu_front_free_object(f, ids.back_buffer);
    // auto_depth is 0 when no automatic depth surface was asked for, so gpu_front_free_object is
    // called with 0 here and for the old pair below.
    gpu_front_free_object(f, ids.auto_depth);
    // Removed and hung are kept as they are; any other failure becomes GPU_DEVICE_NOT_RESET, which
    // lets the caller try gpu_reset again.
    f->state = r == GPU_DEVICE_REMOVED || r == GPU_DEVICE_HUNG ? r : GPU_DEVICE_NOT_RESET;
    return gpu_traced(dev, GPU_OP_RESET, r);
  }
  // From here on, handles that callers got from gpu_back_buffer before the reset are stale and
  // must be fetched again.
  gpu_front_free_object(f, old.back_buffer);
  gpu_front_free_object(f, old.auto_depth);
  use_swap_chain(f, ids, *params);
  f->state = GPU_OK;
  return gpu_traced(dev, GPU_OP_RESET, GPU_OK, {params->back_buffer_width, params->back_buffer_height, params->windowed});
}

GpuResult gpu_present(GpuDevice* dev) {
  GpuFront* f = dev->front;
  if (f->in_scene) return gpu_traced(dev, GPU_OP_PRESENT, gpu_misuse(f, "Present inside a scene"));
  // A device waiting for a reset is reported as GPU_DEVICE_LOST here, while gpu_device_state still
  // gives GPU_DEVICE_NOT_RESET. Callers have to ask there to learn whether a reset can be tried.
  if (f->state != GPU_OK)
    return gpu_traced(dev, GPU_OP_PRESENT, f->state == GPU_DEVICE_NOT_RESET ? GPU_DEVICE_LOST : f->state);
  return gpu_traced(dev, GPU_OP_PRESENT, dev->ops->present(dev));
}

GpuResult gpu_back_buffer(GpuDevice* dev, GpuSurface* out) {
  out->id = dev->front->back_buffer;
  return gpu_traced(dev, GPU_OP_BACK_BUFFER, GPU_OK, {out->id});
}

GpuResult gpu_begin_scene(GpuDevice* dev) {
  GpuFront* f = dev->front;
  if (f->in_scene) return gpu_traced(dev, GPU_OP_BEGIN_SCENE, gpu_misuse(f, "BeginScene inside a scene"));
  f->in_scene = true;
  // The scene hooks are optional in a backend; the front's flag alone enforces the pairing of
  // begin and end.
  if (dev->ops->begin_scene) dev->ops->begin_scene(dev);
  return gpu_traced(dev, GPU_OP_BEGIN_SCENE, GPU_OK);
}

GpuResult gpu_end_scene(GpuDevice* dev) {
  GpuFront* f = dev->front;
  if (!f->in_scene) return gpu_traced(dev, GPU_OP_END_SCENE, gpu_misuse(f, "EndScene outside a scene"));
  f->in_scene = false;
  if (dev->ops->end_scene) dev->ops->end_scene(dev);
  return gpu_traced(dev, GPU_OP_END_SCENE, GPU_OK);
}

// ---- States -------------------------------------------------------------------

GpuResult gpu_set_render_state(GpuDevice* dev, GpuRenderState state, uint32_t value) {
  if (state == 0 || state >= kGpuRenderStateCount)
    return gpu_traced(dev, GPU_OP_SET_RENDER_STATE, gpu_misuse(dev->front, "SetRenderState: unknown state %u", state),
                      {state, value});
  dev->ops->set_render_state(dev, state, value);
  return gpu_traced(dev, GPU_OP_SET_RENDER_STATE, GPU_OK, {state, value});
}

GpuResult gpu_set_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state, uint32_t value) {
  // Stages are translated to a compact slot, and a negative slot marks a stage that does not
  // exist. The backend gets the slot, while the trace keeps the caller's stage number.
  int slot = gpu_sampler_slot(stage);
  if (slot < 0 || state == 0 || state >= kGpuSamplerStateCount)
    return gpu_traced(dev, GPU_OP_SET_SAMPLER_STATE,
                      gpu_misuse(dev->front, "SetSamplerState: stage %u state %u", stage, state), {stage, state, value});
  dev->ops->set_sampler_state(dev, uint32_t(slot), state, value);
  return gpu_traced(dev, GPU_OP_SET_SAMPLER_STATE, GPU_OK, {stage, state, value});
}

// A handle of 0 skips the object checks and unbinds the stage. The front is updated only after
// every check has passed, so a refused call leaves the old texture bound.
GpuResult gpu_set_texture(GpuDevice* dev, uint32_t stage, GpuTexture tex) {
  GpuFront* f = dev->front;
  int slot = gpu_sampler_slot(stage);
  if (slot < 0) return gpu_traced(dev, GPU_OP_SET_TEXTURE, gpu_misuse(f, "SetTexture: stage %u", stage), {stage, tex.id});
  if (tex) {
    GpuObject* o = gpu_check_object(f, tex.id, GPU_OBJ_TEXTURE, "SetTexture");
    if (!o) return gpu_traced(dev, GPU_OP_SET_TEXTURE, GPU_INVALID_CALL, {stage, tex.id});
    // System-memory textures serve as sources for gpu_update_texture and cannot be sampled
    // directly.
    if (o->desc.pool == GPU_POOL_SYSTEMMEM)
      return gpu_traced(dev, GPU_OP_SET_TEXTURE, gpu_misuse(f, "SetTexture: texture %#x lives in system memory", tex.id),
                        {stage, tex.id});
  }
  f->textures[slot] = tex.id;
  dev->ops->set_texture(dev, uint32_t(slot), tex.id);
  return gpu_traced(dev, GPU_OP_SET_TEXTURE, GPU_OK, {stage, tex.id});
}

GpuResult gpu_set_viewport(GpuDevice* dev, const GpuViewport* vp) {
  if (!vp) return gpu_traced(dev, GPU_OP_SET_VIEWPORT, gpu_misuse(dev->front, "SetViewport: no viewport"));
  std::initializer_list<uint32_t> args = {vp->x, vp->y, vp->width, vp->height, gpu_float_bits(vp->min_z),
                                          gpu_float_bits(vp->max_z)};
  // The negated comparison also catches NaN: a NaN depth passes the two range tests before it, but
  // min_z <= max_z is then false. Equal depths are allowed, so 0 to 0 passes.
  if (vp->width == 0 || vp->height == 0 || vp->min_z < 0.0f || vp->max_z > 1.0f || !(vp->min_z <= vp->max_z))
    return gpu_traced(dev, GPU_OP_SET_VIEWPORT,
                      gpu_misuse(dev->front, "SetViewport: %ux%u depth %g to %g", vp->width, vp->height,
                                 double(vp->min_z), double(vp->max_z)),
                      args);
  dev->ops->set_viewport(dev, *vp);
  return gpu_traced(dev, GPU_OP_SET_VIEWPORT, GPU_OK, args);
}

// Only a null pointer is refused; the rectangle's order and bounds go to the backend unchecked.
// Negative edges are traced as their unsigned bits, so -1 shows as 4294967295.
GpuResult gpu_set_scissor_rect(GpuDevice* dev, const GpuRect* rect) {
  if (!rect) return gpu_traced(dev, GPU_OP_SET_SCISSOR_RECT, gpu_misuse(dev->front, "SetScissorRect: no rectangle"));
  dev->ops->set_scissor_rect(dev, *rect);
  return gpu_traced(dev, GPU_OP_SET_SCISSOR_RECT, GPU_OK,
                    {uint32_t(rect->left), uint32_t(rect->top), uint32_t(rect->right), uint32_t(rect->bottom)});
}

GpuResult gpu_set_clip_plane(GpuDevice* dev, uint32_t index, const float plane[4]) {
  // Planes 0 to 5 are accepted. The same message is used for a null plane, so it can name a valid
  // index.
  if (index >= 6 || !plane)
    return gpu_traced(dev, GPU_OP_SET_CLIP_PLANE, gpu_misuse(dev->front, "SetClipPlane: plane %u", index));
  dev->ops->set_clip_plane(dev, index, plane);
  return gpu_traced(dev, GPU_OP_SET_CLIP_PLANE, GPU_OK,
                    {index, gpu_float_bits(plane[0]), gpu_float_bits(plane[1]), gpu_float_bits(plane[2]),
                     gpu_float_bits(plane[3])});
}

GpuResult gpu_set_render_target(GpuDevice* dev, uint32_t index, GpuSurface surface) {
  GpuFront* f = dev->front;
  // The smaller of the device's limit and 4 applies: a device with 8 targets still accepts only
  // indices 0 to 3, and one with a single target only index 0.
  uint32_t limit = f->caps.simultaneous_render_targets < 4 ? f->caps.simultaneous_render_targets : 4;
  if (index >= limit)
    return gpu_traced(dev, GPU_OP_SET_RENDER_TARGET, gpu_misuse(f, "SetRenderTarget: index %u", index),
                      {index, surface.id});
  // Stays null only when a target other than 0 is being cleared. Index 0 with a null surface
  // returns below, so the viewport step can read the description.
  const GpuObject* o = nullptr;
  if (!surface) {
    if (index == 0)
      return gpu_traced(dev, GPU_OP_SET_RENDER_TARGET, gpu_misuse(f, "SetRenderTarget: target 0 cannot be null"),
                        {index, 0});
  } else {
    o = gpu_check_surface(f, surface.id, "SetRenderTarget");
    if (!o) return gpu_traced(dev, GPU_OP_SET_RENDER_TARGET, GPU_INVALID_CALL, {index, surface.id});
    if (!(o->desc.usage & GPU_USAGE_RENDERTARGET))
      return gpu_traced(dev, GPU_OP_SET_RENDER_TARGET,
                        gpu_misuse(f, "SetRenderTarget: surface %#x is not a render target", surface.id),
                        {index, surface.id});
  }
  f->render_targets[index] = surface.id;
  dev->ops->set_render_target(dev, index, surface.id);
  // A new first target brings a viewport of its whole size.
  if (index == 0) dev->ops->set_viewport(dev, {0, 0, o->desc.width, o->desc.height, 0.0f, 1.0f});
  return gpu_traced(dev, GPU_OP_SET_RENDER_TARGET, GPU_OK, {index, surface.id});
}

// A surface of 0 is valid and removes the depth surface. Unlike a new first target, a new depth
// surface leaves the viewport alone.
GpuResult gpu_set_depth_stencil(GpuDevice* dev, GpuSurface surface) {
  GpuFront* f = dev->front;
  if (surface) {
    const GpuObject* o = gpu_check_surface(f, surface.id, "SetDepthStencilSurface");
    if (!o) return gpu_traced(dev, GPU_OP_SET_DEPTH_STENCIL, GPU_INVALID_CALL, {surface.id});
    if (!(o->desc.usage & GPU_USAGE_DEPTHSTENCIL))
      return gpu_traced(dev, GPU_OP_SET_DEPTH_STENCIL,
                        gpu_misuse(f, "SetDepthStencilSurface: surface %#x is not a depth surface", surface.id),
                        {surface.id});
  }
  f->depth_stencil = surface.id;
  dev->ops->set_depth_stencil(dev, surface.id);
  return gpu_traced(dev, GPU_OP_SET_DEPTH_STENCIL, GPU_OK, {surface.id});
}

GpuResult gpu_clear(GpuDevice* dev, uint32_t rect_count, const GpuRect* rects, uint32_t flags, uint32_t argb, float z_value,
                    uint32_t stencil) {
  GpuFront* f = dev->front;
  std::initializer_list<uint32_t> args = {rect_count, flags, argb, gpu_float_bits(z_value), stencil};
  // Looked up before the tests because two of them need it. It may be null, which matters only
  // when the flags ask for depth or stencil.
  const GpuObject* depth = gpu_object(f, f->depth_stencil);
  GpuResult r = GPU_OK;
  // The order of the chain matters: the stencil test reads depth->desc, which is reached only
  // after the test before it has ruled out a missing surface. The backend clears only if every
  // test passes, and all outcomes share the one trace call at the end.
  if (rect_count && !rects) r = gpu_misuse(f, "Clear: %u rectangles without a list", rect_count);
  else if (flags & ~(GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL))
    r = gpu_misuse(f, "Clear: unknown flags %#x", flags);
  else if ((flags & (GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL)) && !depth)
    r = gpu_misuse(f, "Clear: depth or stencil without a depth surface");
  else if ((flags & GPU_CLEAR_STENCIL) && !has_stencil(depth->desc.format))
    r = gpu_misuse(f, "Clear: stencil of a depth surface without stencil");
  else r = dev->ops->clear(dev, rect_count, rects, flags, argb, z_value, stencil);
  return gpu_traced(dev, GPU_OP_CLEAR, r, args);
}
