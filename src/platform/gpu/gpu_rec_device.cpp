// The recording backend's runtime and device: adapters from its
// configuration, devices that keep their states and log every call, reset,
// presentation and the failures tests ask for.
#include <cstdio>
#include <cstring>

#include "platform/gpu/gpu_rec_internal.h"

namespace {

// Declared ahead of its body because the body compares against kRuntimeOps, and that table lists
// functions which themselves call rec_rt.
RecRuntime* rec_rt(GpuRuntime* rt);

// A format counts as known when its info reports a non-zero texel size. The checks below refuse
// the rest.
bool known_format(GpuFormat format) { return gpu_format_info(format).bits_per_texel != 0; }

// Gives null both for a runtime of another backend and for an index past the configured count:
// with one adapter, index 0 is found and index 1 is not. The check functions below turn that null
// into GPU_NOT_AVAILABLE.
const GpuRecAdapterConfig* adapter_config(GpuRuntime* rt, uint32_t adapter) {
  RecRuntime* r = rec_rt(rt);
  if (!r || adapter >= r->config.adapter_count) return nullptr;
  return &r->config.adapters[adapter];
}

// ---- Runtime ------------------------------------------------------------------

void rt_release(GpuRuntime* rt) { delete rec_rt(rt); }

// The display format must be X8R8G8B8, while the back buffer may also carry alpha. The trailing
// flag plays no part in the answer.
GpuResult rt_check_device_type(GpuRuntime* rt, uint32_t adapter, GpuFormat display_format,
                               GpuFormat back_buffer_format, bool) {
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  if (!a || !a->supports_device) return GPU_NOT_AVAILABLE;
  if (display_format != GPU_FMT_X8R8G8B8) return GPU_NOT_AVAILABLE;
  if (back_buffer_format != GPU_FMT_A8R8G8B8 && back_buffer_format != GPU_FMT_X8R8G8B8) return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

GpuResult rt_check_device_format(GpuRuntime* rt, uint32_t adapter, GpuFormat, uint32_t usage, GpuResourceType,
                                 GpuFormat format) {
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  if (!a || !a->supports_device || !known_format(format)) return GPU_NOT_AVAILABLE;
  bool depth = gpu_format_info(format).is_depth;
  // Each usage bit is tested on its own, so asking for both bits at once is refused for every
  // format: a colour format stops here and a depth format at the next test. With neither bit set,
  // any known format passes, depth formats included.
  if ((usage & GPU_USAGE_DEPTHSTENCIL) && !depth) return GPU_NOT_AVAILABLE;
  if ((usage & GPU_USAGE_RENDERTARGET) && (depth || gpu_format_info(format).block_bytes)) return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

// Any known target format pairs with any depth format; only the adapter and the two formats
// themselves can cause a refusal.
GpuResult rt_check_depth_stencil_match(GpuRuntime* rt, uint32_t adapter, GpuFormat, GpuFormat target_format,
                                       GpuFormat depth_format) {
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  if (!a || !a->supports_device) return GPU_NOT_AVAILABLE;
  if (!known_format(target_format) || !gpu_format_info(depth_format).is_depth) return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

GpuResult rt_check_multisample(GpuRuntime* rt, uint32_t adapter, GpuFormat format, bool, uint32_t samples,
                               uint32_t* quality_levels) {
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  // Written before any check, so a refused query leaves 0 levels instead of a stale value. The
  // pointer may be null.
  if (quality_levels) *quality_levels = 0;
  if (!a || !known_format(format)) return GPU_NOT_AVAILABLE;
  // Zero samples is accepted with one level for any known format, even on an adapter configured
  // with no multisample levels.
  if (samples == 0) {
    if (quality_levels) *quality_levels = 1;
    return GPU_OK;
  }
  // A count of 1 is refused. From 2 to 16 every count is accepted, odd ones such as 3 too,
  // provided the adapter has at least one quality level.
  if (samples < 2 || samples > 16 || a->multisample_quality_levels == 0) return GPU_NOT_AVAILABLE;
  if (quality_levels) *quality_levels = a->multisample_quality_levels;
  return GPU_OK;
}

// States after creation and after a reset.
void set_default_states(RecDevice* device, bool auto_depth) {
  gpu_default_render_states(device->render_states, auto_depth);
  for (auto& s : device->sampler_states) gpu_default_sampler_states(s);
  // Viewport and scissor are taken from device->params, so callers must store the completed sizes
  // first. A 1280 by 720 back buffer gives a viewport from 0, 0 covering 1280 by 720 with depth 0
  // to 1, and a scissor of the same extent.
  device->viewport = {0, 0, device->params.back_buffer_width, device->params.back_buffer_height, 0.0f, 1.0f};
  device->scissor = {0, 0, int32_t(device->params.back_buffer_width), int32_t(device->params.back_buffer_height)};
  std::memset(device->clip_planes, 0, sizeof device->clip_planes);
  std::memset(device->vs_constants, 0, sizeof device->vs_constants);
  std::memset(device->ps_constants, 0, sizeof device->ps_constants);
}

// Sizes of 0 take the adapter's mode.
void complete_params(const GpuRecAdapterConfig& adapter, GpuPresentParams* params) {
  // One zero replaces both sizes: 800 by 0 on an adapter in 1920 by 1080 becomes 1920 by 1080, not
  // 800 by 1080. The result goes into the caller's struct, so the caller sees the sizes in use.
  if (params->back_buffer_width == 0 || params->back_buffer_height == 0) {
    params->back_buffer_width = adapter.current_mode.width;
    params->back_buffer_height = adapter.current_mode.height;
  }
}

GpuResult rt_create_device(GpuRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                           const GpuDisplayMode*, const GpuSwapChainIds& ids, GpuDevice** out) {
  RecRuntime* r = rec_rt(rt);
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  if (!a->supports_device) return GPU_INVALID_CALL;
  // Counts down once per refused creation: a value of 2 fails the next two attempts and lets the
  // third through. It is tested before anything is allocated or written, so a refusal leaves
  // params and *out untouched.
  if (r->config.fail_create_device) {
    r->config.fail_create_device--;
    return GPU_NOT_AVAILABLE;
  }
  auto* d = new RecDevice();
  // Besides dispatching calls, this pointer marks the device as a recording one: rec() returns
  // null for a device without it.
  d->base.ops = rec_device_ops();
  d->base.runtime = rt;
  d->rt = r;
  d->adapter = adapter;
  // Read only here, so changing quiet later affects new devices alone; gpu_rec_set_logging
  // switches an existing one.
  d->logging = !r->config.quiet;
  complete_params(*a, params);
  if (params->back_buffer_count == 0) params->back_buffer_count = 1;
  d->params = *params;
  // The window argument wins over the one in params, but only in the device's copy; the caller's
  // struct keeps its own value.
  d->params.window = window;
  // Has to follow the copy into d->params, which supplies the viewport and scissor sizes.
  set_default_states(d, ids.auto_depth != 0);
  *out = &d->base;
  return GPU_OK;
}

// Entries are positional and must follow the member order of GpuRuntimeOps. The table's address
// also serves as the type tag that rec_rt checks.
const GpuRuntimeOps kRuntimeOps = {
    GPU_BACKEND_RECORDING,   rt_release,           rt_check_device_type, rt_check_device_format,
    rt_check_depth_stencil_match, rt_check_multisample, rt_create_device,
};

// The cast relies on base sitting at the start of RecRuntime. Comparing the ops pointer first
// keeps a runtime of another backend from being read as this type.
RecRuntime* rec_rt(GpuRuntime* rt) {
  return rt && rt->ops == &kRuntimeOps ? reinterpret_cast<RecRuntime*>(rt) : nullptr;
}

// ---- Device -------------------------------------------------------------------

void dev_release(GpuDevice* dev) { delete rec(dev); }

// Calls that arrive while logging is off are dropped, not held back for later.
void dev_trace(GpuDevice* dev, const GpuCall& call) {
  RecDevice* d = rec(dev);
  if (d->logging) d->log.push_back(call);
}

GpuResult dev_reset(GpuDevice* dev, GpuPresentParams* params, const GpuDisplayMode*, const GpuSwapChainIds& ids) {
  RecDevice* d = rec(dev);
  // A requested failure is used up by one reset. Returning before params or states are touched
  // leaves the device as it was, so the next reset can succeed.
  if (d->next_reset_failure != GPU_OK) {
    GpuResult r = d->next_reset_failure;
    d->next_reset_failure = GPU_OK;
    return r;
  }
  complete_params(d->rt->config.adapters[d->adapter], params);
  // Saved before the copy overwrites it: a reset that passes no window keeps the current one.
  void* window = d->params.window;
  d->params = *params;
  if (!d->params.window) d->params.window = window;
  set_default_states(d, ids.auto_depth != 0);
  return GPU_OK;
}

// The entries from here to dev_issue_query ignore their arguments and change no device state;
// those with a result report GPU_OK. Log entries come from dev_trace, not from them.
GpuResult dev_present(GpuDevice*) { return GPU_OK; }
void dev_set_texture(GpuDevice*, uint32_t, uint32_t) {}
void dev_set_surface(GpuDevice*, uint32_t, uint32_t) {}
void dev_set_depth_stencil(GpuDevice*, uint32_t) {}
GpuResult dev_clear(GpuDevice*, uint32_t, const GpuRect*, uint32_t, uint32_t, float, uint32_t) { return GPU_OK; }
GpuResult dev_unlock_texture(GpuDevice*, uint32_t, uint32_t, uint32_t) { return GPU_OK; }
GpuResult dev_texture_surface(GpuDevice*, uint32_t, uint32_t, uint32_t, uint32_t) { return GPU_OK; }
GpuResult dev_stretch_rect(GpuDevice*, uint32_t, const GpuRect&, uint32_t, const GpuRect&, uint32_t) { return GPU_OK; }
void dev_unlock_buffer(GpuDevice*, uint32_t) {}
void dev_set_stream_source(GpuDevice*, uint32_t, uint32_t, uint32_t, uint32_t) {}
// Fills two slots of kDeviceOps, since both take a single 32-bit argument and need no work.
void dev_set_binding(GpuDevice*, uint32_t) {}
void dev_set_shader(GpuDevice*, uint32_t, uint32_t) {}
GpuResult dev_draw(GpuDevice*, GpuPrimitive, uint32_t, uint32_t) { return GPU_OK; }
GpuResult dev_draw_indexed(GpuDevice*, GpuPrimitive, int32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return GPU_OK; }
void dev_issue_query(GpuDevice*, uint32_t, uint32_t) {}

// The bindings are the front's: the recording device keeps what tests read
// back and what the front does not hold.
const GpuDeviceOps kDeviceOps = {
    dev_release,
    dev_trace,
    dev_reset,
    dev_present,
    nullptr,
    nullptr,
    rec_set_render_state,
    rec_set_sampler_state,
    dev_set_texture,
    rec_set_viewport,
    rec_set_scissor_rect,
    rec_set_clip_plane,
    dev_set_surface,
    dev_set_depth_stencil,
    dev_clear,
    rec_create_texture,
    rec_lock_texture,
    dev_unlock_texture,
    rec_update_texture,
    dev_texture_surface,
    rec_create_depth_surface,
    dev_stretch_rect,
    rec_create_buffer,
    rec_lock_buffer,
    dev_unlock_buffer,
    dev_set_stream_source,
    dev_set_binding,
    rec_create_shader,
    dev_set_shader,
    rec_create_vertex_decl,
    dev_set_binding,
    rec_set_constants,
    rec_release_object,
    dev_draw,
    dev_draw_indexed,
    rec_create_query,
    dev_issue_query,
    rec_query_data,
};

}  // namespace

const GpuDeviceOps* rec_device_ops() { return &kDeviceOps; }

// Null for a null device or one of another backend, which is what gpu_rec_is_recording tests. The
// cast needs base at the start of RecDevice.
RecDevice* rec(GpuDevice* dev) {
  return dev && dev->ops == &kDeviceOps ? reinterpret_cast<RecDevice*>(dev) : nullptr;
}

// Each true answer uses up one pending failure, so ask once per creation attempt: with
// fail_creates at 2 the answers run true, true, false.
bool rec_creation_fails(RecDevice* device) {
  if (device->fail_creates == 0) return false;
  device->fail_creates--;
  return true;
}

// ---- Set-up -----------------------------------------------------------------

void gpu_rec_default_config(GpuRecordingConfig* out) {
  // The mode loop below appends from mode_count, so it needs this zero start. Clearing also leaves
  // fail_create_device and quiet at 0: creation succeeds and new devices log.
  std::memset(out, 0, sizeof *out);
  out->adapter_count = 1;
  GpuRecAdapterConfig& a = out->adapters[0];
  std::snprintf(a.identifier.driver, sizeof a.identifier.driver, "recording");
  std::snprintf(a.identifier.description, sizeof a.identifier.description, "Recording Adapter");
  std::snprintf(a.identifier.device_name, sizeof a.identifier.device_name, "rec0");
  a.identifier.vendor_id = 0x1234;
  a.identifier.device_id = 0x0001;
  for (int i = 0; i < 16; i++) a.identifier.device_identifier[i] = uint8_t(0xa0 + i);
  a.monitor = 1;
  static const uint32_t sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1600, 900}, {1920, 1080}};
  for (const auto& s : sizes) a.modes[a.mode_count++] = {s[0], s[1], 60, GPU_FMT_X8R8G8B8, GPU_SCANLINE_PROGRESSIVE};
  // Back buffers created with a size of 0 take this mode, which is also the last in the list
  // above.
  a.current_mode = {1920, 1080, 60, GPU_FMT_X8R8G8B8, GPU_SCANLINE_PROGRESSIVE};
  a.caps.texture_caps = GPU_TEXCAPS_CUBEMAP | GPU_TEXCAPS_VOLUMEMAP | GPU_TEXCAPS_MIPMAP;
  a.caps.vertex_shader_version = gpu_vs_version(3, 0);
  a.caps.pixel_shader_version = gpu_ps_version(3, 0);
  a.caps.presentation_intervals = GPU_PRESENT_INTERVAL_ONE | GPU_PRESENT_INTERVAL_IMMEDIATE;
  a.caps.max_point_size = 256.0f;
  a.caps.max_texture_width = a.caps.max_texture_height = 8192;
  a.caps.max_volume_extent = 2048;
  a.caps.max_anisotropy = 16;
  a.caps.max_streams = 16;
  a.caps.simultaneous_render_targets = 4;
  a.caps.vs_constant_registers = kGpuVsConstantRegisters;
  // With one level, rt_check_multisample accepts 2 to 16 samples; 0 here would refuse them all.
  a.multisample_quality_levels = 1;
  a.supports_device = 1;
}

// The caller owns the result, which the release entry of its ops table deletes. The configuration
// is copied, and null selects the default one.
GpuRuntime* gpu_rec_create_runtime(const GpuRecordingConfig* config) {
  auto* r = new RecRuntime();
  r->base.ops = &kRuntimeOps;
  // Points into the runtime's own config, which is filled in place afterwards, so the address
  // holds for the runtime's lifetime.
  r->base.adapters = &r->config;
  if (config) r->config = *config;
  else gpu_rec_default_config(&r->config);
  // adapter_config uses this count as its only bound on the adapters array, so later edits through
  // gpu_rec_config must keep within the same limit.
  if (r->config.adapter_count > kGpuRecMaxAdapters) r->config.adapter_count = kGpuRecMaxAdapters;
  return &r->base;
}

GpuRuntime* gpu_recording_runtime_create_default() { return gpu_rec_create_runtime(nullptr); }

// Hands out the live configuration, not a copy: setting fail_create_device to 1 here makes the
// next device creation fail. Null for a runtime of another backend.
GpuRecordingConfig* gpu_rec_config(GpuRuntime* rt) {
  RecRuntime* r = rec_rt(rt);
  return r ? &r->config : nullptr;
}

bool gpu_rec_is_recording(GpuDevice* dev) { return rec(dev) != nullptr; }

// ---- Log ----------------------------------------------------------------------

const char* gpu_op_name(GpuOp op) {
  // Indexed by GpuOp, so the order must match the enum. An operation added without a name here
  // would shift later names or leave a null at the end.
  static const char* names[GPU_OP_COUNT] = {
      "CreateDevice",        "ReleaseDevice",        "GetDeviceCaps",       "DeviceState",
      "Reset",               "Present",              "GetBackBuffer",       "BeginScene",
      "EndScene",            "SetRenderState",       "SetSamplerState",     "SetTexture",
      "SetViewport",         "SetScissorRect",       "SetClipPlane",        "SetRenderTarget",
      "SetDepthStencil",     "Clear",                "CreateTexture",       "ReleaseTexture",
      "GetLevelDesc",        "LockTexture",          "UnlockTexture",       "UpdateTexture",
      "GetSurfaceLevel",     "CreateDepthStencil",   "ReleaseSurface",      "GetSurfaceDesc",
      "StretchRect",         "CreateVertexBuffer",   "CreateIndexBuffer",   "ReleaseVertexBuffer",
      "ReleaseIndexBuffer",  "LockVertexBuffer",     "UnlockVertexBuffer",  "LockIndexBuffer",
      "UnlockIndexBuffer",   "GetBufferDesc",        "SetStreamSource",     "SetIndices",
      "CreateVertexShader",  "CreatePixelShader",    "ReleaseVertexShader", "ReleasePixelShader",
      "SetVertexShader",     "SetPixelShader",       "CreateVertexDecl",    "ReleaseVertexDecl",
      "SetVertexDecl",       "SetVsConstants",       "SetPsConstants",      "Draw",
      "DrawIndexed",         "CreateQuery",          "ReleaseQuery",        "IssueQuery",
      "GetQueryData",
  };
  return op < GPU_OP_COUNT ? names[op] : "?";
}

void gpu_rec_format_call(const GpuCall& call, char* out, size_t size) {
  int n = std::snprintf(out, size, "%s", gpu_op_name(call.op));
  // Arguments are printed up to the last non-zero one. Values 5, 0, 7 followed by zeros with a
  // result of 0 print as "Draw 5 0 7 -> 0", while all zeros give just the name and result.
  // Trailing zero arguments therefore don't show in the text.
  int last = 8;
  while (last >= 0 && call.a[last] == 0) last--;
  // snprintf returns the length it wanted, so n can reach or pass size once the text is cut.
  // Testing it before each write keeps size - n from wrapping around.
  for (int i = 0; i <= last && n >= 0 && size_t(n) < size; i++) n += std::snprintf(out + n, size - n, " %u", call.a[i]);
  if (n >= 0 && size_t(n) < size) std::snprintf(out + n, size - n, " -> %d", int(call.result));
}

size_t gpu_rec_call_count(GpuDevice* dev) { return rec(dev)->log.size(); }
// The pointer leads into the live log, so fetch it again after further logged calls or a clear.
const GpuCall* gpu_rec_calls(GpuDevice* dev) { return rec(dev)->log.data(); }
void gpu_rec_clear_log(GpuDevice* dev) { rec(dev)->log.clear(); }
// Entries already recorded stay in the log.
void gpu_rec_set_logging(GpuDevice* dev, bool on) { rec(dev)->logging = on; }

size_t gpu_rec_count(GpuDevice* dev, GpuOp op) {
  size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise. Calls count whatever their result was.
  for (const GpuCall& c : rec(dev)->log) n += c.op == op;
  return n;
}

size_t gpu_rec_count_render_state(GpuDevice* dev, GpuRenderState state) {
  size_t n = 0;
  // For this operation the first logged argument is the state; the value set is not compared.
  for (const GpuCall& c : rec(dev)->log) n += c.op == GPU_OP_SET_RENDER_STATE && c.a[0] == state;
  return n;
}

size_t gpu_rec_count_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state) {
  size_t n = 0;
  // Here the stage comes first and the state second, and both must match.
  for (const GpuCall& c : rec(dev)->log) n += c.op == GPU_OP_SET_SAMPLER_STATE && c.a[0] == stage && c.a[1] == state;
  return n;
}

// ---- Misuse and failures ----------------------------------------------------

uint32_t gpu_rec_misuse_count(GpuDevice* dev) { return dev->front->misuse_count; }
// The text belongs to the front and is valid only until its message changes or is cleared.
const char* gpu_rec_last_misuse(GpuDevice* dev) { return dev->front->message.c_str(); }
void gpu_rec_clear_misuse(GpuDevice* dev) {
  dev->front->misuse_count = 0;
  dev->front->message.clear();
}
void gpu_rec_set_device_state(GpuDevice* dev, GpuResult state) { dev->front->state = state; }
// Holds one result, so a second request replaces the first, and GPU_OK cancels a pending failure.
void gpu_rec_fail_next_reset(GpuDevice* dev, GpuResult result) { rec(dev)->next_reset_failure = result; }
// Sets the number of failures outright instead of adding to it; 0 cancels those still pending.
void gpu_rec_fail_next_creates(GpuDevice* dev, uint32_t next) { rec(dev)->fail_creates = next; }
void gpu_rec_set_occlusion_result(GpuDevice* dev, uint32_t pixels) { rec(dev)->occlusion_pixels = pixels; }
// Shows the device's stored copy, with sizes filled in; a successful reset changes it in place.
const GpuPresentParams* gpu_rec_params(GpuDevice* dev) { return &rec(dev)->params; }
