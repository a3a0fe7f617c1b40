// The recording backend of the graphics device layer: a device that draws
// nothing but keeps every resource and state, logs every call (with the
// result the checking front gave it, so that calls that broke a rule are in
// the log too) and can be told to lose its device. The misuse counts below
// are the front's, the same on every backend. Tests and tools use it; the
// game does not.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_calls.h"

// ---- Set-up -----------------------------------------------------------------

constexpr uint32_t kGpuRecMaxAdapters = 4;
constexpr uint32_t kGpuRecMaxModes = 64;

struct GpuRecAdapterConfig {
  GpuAdapterIdentifier identifier;
  uint32_t monitor;  // display index + 1; 0 none
  GpuDisplayMode current_mode;
  GpuDisplayMode modes[kGpuRecMaxModes];  // modes of GPU_FMT_X8R8G8B8
  uint32_t mode_count;
  GpuCaps caps;
  uint32_t multisample_quality_levels;  // of every sample count from 2 to 16; 0: none
  uint8_t supports_device;             // 0: every device check fails
};

struct GpuRecordingConfig {
  GpuRecAdapterConfig adapters[kGpuRecMaxAdapters];
  uint32_t adapter_count;
  uint32_t fail_create_device;  // the next n device creations fail
  uint8_t quiet;                // devices start with their call log off
};

// One adapter on monitor 1 with modes 640x480 to 1920x1080 at 60 Hz and the
// capabilities of a shader model 3.0 device.
void gpu_rec_default_config(GpuRecordingConfig* out);
// Fills a configuration with one adapter per display that SDL reports, with
// the displays' modes; false (and the default configuration) without any.
bool gpu_rec_config_from_displays(GpuRecordingConfig* out);
GpuRuntime* gpu_rec_create_runtime(const GpuRecordingConfig* config);
// The live configuration of a recording runtime; changes apply to the next
// calls. Null for other runtimes.
GpuRecordingConfig* gpu_rec_config(GpuRuntime* rt);
bool gpu_rec_is_recording(GpuDevice* dev);

// ---- The call log -----------------------------------------------------------

// "SetRenderState 27 1 -> 0" and the like, for failure messages.
void gpu_rec_format_call(const GpuCall& call, char* out, size_t size);

size_t gpu_rec_call_count(GpuDevice* dev);
const GpuCall* gpu_rec_calls(GpuDevice* dev);
void gpu_rec_clear_log(GpuDevice* dev);
// Calls of one kind since the log was last cleared.
size_t gpu_rec_count(GpuDevice* dev, GpuOp op);
// SetRenderState calls of one state since the log was last cleared.
size_t gpu_rec_count_render_state(GpuDevice* dev, GpuRenderState state);
size_t gpu_rec_count_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state);
// Logging off keeps the state but records no calls (long benchmarks).
void gpu_rec_set_logging(GpuDevice* dev, bool on);

// ---- What the device holds --------------------------------------------------

uint32_t gpu_rec_render_state(GpuDevice* dev, GpuRenderState state);
uint32_t gpu_rec_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state);
GpuTexture gpu_rec_texture(GpuDevice* dev, uint32_t stage);
GpuVertexShader gpu_rec_vertex_shader(GpuDevice* dev);
GpuPixelShader gpu_rec_pixel_shader(GpuDevice* dev);
GpuSurface gpu_rec_render_target(GpuDevice* dev, uint32_t index);
GpuSurface gpu_rec_depth_stencil(GpuDevice* dev);
void gpu_rec_stream_source(GpuDevice* dev, uint32_t stream, GpuVertexBuffer* vb, uint32_t* offset, uint32_t* stride);
const float* gpu_rec_vs_constant(GpuDevice* dev, uint32_t reg);
const float* gpu_rec_ps_constant(GpuDevice* dev, uint32_t reg);
const GpuPresentParams* gpu_rec_params(GpuDevice* dev);

enum GpuRecKind : uint8_t {
  GPU_REC_TEXTURE,
  GPU_REC_SURFACE,  // depth-stencil surfaces made by the device
  GPU_REC_VERTEX_BUFFER,
  GPU_REC_INDEX_BUFFER,
  GPU_REC_VERTEX_SHADER,
  GPU_REC_PIXEL_SHADER,
  GPU_REC_VERTEX_DECL,
  GPU_REC_QUERY,
  GPU_REC_KIND_COUNT,
};
// Live objects of a kind; default_pool_only counts only those a reset needs
// released.
uint32_t gpu_rec_live(GpuDevice* dev, GpuRecKind kind, bool default_pool_only = false);
bool gpu_rec_alive(GpuDevice* dev, uint32_t id);
// Contents: a buffer's bytes, a texture level's bytes (null until written),
// a shader's source.
const uint8_t* gpu_rec_buffer_bytes(GpuDevice* dev, GpuResourceType type, uint32_t id, uint32_t* size);
const uint8_t* gpu_rec_texture_bytes(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, uint32_t* size);
const char* gpu_rec_shader_source(GpuDevice* dev, uint32_t stage, uint32_t id);
// The element list of a declaration (closed by GPU_DECL_END), null if none.
const GpuVertexElement* gpu_rec_decl_elements(GpuDevice* dev, GpuVertexDecl decl);

// ---- Misuse and failures ----------------------------------------------------

// Rules broken since the device was made; each one also fails its call.
// The last message is also the last failure of the backend in words.
uint32_t gpu_rec_misuse_count(GpuDevice* dev);
const char* gpu_rec_last_misuse(GpuDevice* dev);
void gpu_rec_clear_misuse(GpuDevice* dev);

// Puts the device into a state: GPU_DEVICE_LOST (presents fail and a reset
// is refused), GPU_DEVICE_NOT_RESET (a reset now succeeds),
// GPU_DEVICE_REMOVED, GPU_DEVICE_HUNG, or GPU_OK.
void gpu_rec_set_device_state(GpuDevice* dev, GpuResult state);
// The next reset returns this result (and leaves the device lost).
void gpu_rec_fail_next_reset(GpuDevice* dev, GpuResult result);
// The next n resource creations fail with GPU_OUT_OF_MEMORY.
void gpu_rec_fail_next_creates(GpuDevice* dev, uint32_t next);
// The pixel count that occlusion queries report.
void gpu_rec_set_occlusion_result(GpuDevice* dev, uint32_t pixels);
