// The graphics device layer: one interface over the backends that draw (the
// recording backend for tests, OpenGL for the game). It offers what the
// renderer needs of a device: adapters and their display modes, capability
// and format checks, device creation, reset and loss, presentation, render
// and sampler states, textures, buffers, render targets, shaders, vertex
// declarations, shader constants, draws and queries.
//
// Resources are opaque handles (0 = none). A handle names one object of one
// device; once released, or once its device is released, it names nothing.
// A call that breaks one of the device's rules (a stale handle, a lock of a
// locked buffer, a draw outside a scene ...) fails with GPU_INVALID_CALL and
// a message, the same on every backend. Every function is for the main
// thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gpu/gpu_types.h"

// ---- Handles ----------------------------------------------------------------

struct GpuTexture {
  uint32_t id;
  explicit operator bool() const { return id != 0; }
  bool operator==(const GpuTexture&) const = default;
};
struct GpuSurface {
  uint32_t id;
  explicit operator bool() const { return id != 0; }
  bool operator==(const GpuSurface&) const = default;
};
struct GpuVertexBuffer {
  uint32_t id;
  explicit operator bool() const { return id != 0; }
  bool operator==(const GpuVertexBuffer&) const = default;
};
struct GpuIndexBuffer {
  uint32_t id;
  explicit operator bool() const { return id != 0; }
  bool operator==(const GpuIndexBuffer&) const = default;
};
struct GpuVertexShader {
  uint32_t id;
  explicit operator bool() const { return id != 0; }
  bool operator==(const GpuVertexShader&) const = default;
};
struct GpuPixelShader {
  uint32_t id;
  explicit operator bool() const { return id != 0; }
  bool operator==(const GpuPixelShader&) const = default;
};
struct GpuVertexDecl {
  uint32_t id;
  explicit operator bool() const { return id != 0; }
  bool operator==(const GpuVertexDecl&) const = default;
};
struct GpuQuery {
  uint32_t id;
  explicit operator bool() const { return id != 0; }
  bool operator==(const GpuQuery&) const = default;
};

struct GpuRuntime;  // the adapters of one backend
struct GpuDevice;   // one device created on an adapter

// ---- Plain records ----------------------------------------------------------

struct GpuRect {
  int32_t left, top, right, bottom;
};

struct GpuBox {
  uint32_t left, top, right, bottom, front, back;
};

struct GpuViewport {
  uint32_t x, y, width, height;
  float min_z, max_z;
};

struct GpuDisplayMode {
  uint32_t width;
  uint32_t height;
  uint32_t refresh_rate;  // Hz; 0 when the display does not say
  GpuFormat format;
  uint32_t scanline_ordering;
};

struct GpuAdapterIdentifier {
  char driver[512];
  char description[512];
  char device_name[32];
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t subsys_id;
  uint32_t revision;
  uint8_t device_identifier[16];  // stable identity of the adapter
};

struct GpuCaps {
  uint32_t texture_caps;            // GPU_TEXCAPS_*
  uint32_t vertex_shader_version;   // gpu_vs_version
  uint32_t pixel_shader_version;    // gpu_ps_version
  uint32_t presentation_intervals;  // GPU_PRESENT_INTERVAL_* the device honours
  float max_point_size;
  uint32_t max_texture_width;
  uint32_t max_texture_height;
  uint32_t max_volume_extent;
  uint32_t max_anisotropy;
  uint32_t max_streams;
  uint32_t simultaneous_render_targets;
  uint32_t vs_constant_registers;
};

struct GpuPresentParams {
  uint32_t back_buffer_width;
  uint32_t back_buffer_height;
  GpuFormat back_buffer_format;
  uint32_t back_buffer_count;
  uint32_t multisample_type;  // sample count, 0 for none
  uint32_t multisample_quality;
  uint32_t swap_effect;
  void* window;  // opaque window of the window layer; may be null
  uint32_t windowed;
  uint32_t enable_auto_depth_stencil;
  GpuFormat auto_depth_stencil_format;
  uint32_t flags;
  uint32_t fullscreen_refresh_rate;
  uint32_t presentation_interval;
};

// Description of a texture level, a surface or a buffer.
struct GpuResourceDesc {
  GpuResourceType type;
  GpuFormat format;
  uint32_t usage;
  GpuPool pool;
  uint32_t width;
  uint32_t height;
  uint32_t depth;   // volumes; 1 otherwise
  uint32_t levels;  // textures
  uint32_t size;    // buffers: bytes
  uint32_t multisample_type;
  uint32_t multisample_quality;
};

// A locked region of a texture level: rows and slices of texels (rows of
// 4x4 blocks for DXT formats).
struct GpuMappedBox {
  void* data;
  uint32_t row_pitch;
  uint32_t slice_pitch;
};

// ---- Backends and adapters --------------------------------------------------

enum GpuBackendKind : uint32_t {
  GPU_BACKEND_RECORDING = 0,  // keeps and logs everything, draws nothing
  GPU_BACKEND_GL = 1,
};

// Creates the runtime of a backend with its default set-up; null when the
// backend is not available on this machine. The recording backend's own
// set-up (adapters, modes, failures to simulate) is in gpu_recording.h.
GpuRuntime* gpu_runtime_create(GpuBackendKind kind);
void gpu_runtime_release(GpuRuntime* runtime);
GpuBackendKind gpu_runtime_kind(const GpuRuntime* runtime);

uint32_t gpu_adapter_count(GpuRuntime* rt);
GpuResult gpu_adapter_identifier(GpuRuntime* rt, uint32_t adapter, GpuAdapterIdentifier* out);
// Monitor of an adapter as the window layer numbers monitors (display index
// + 1); 0 when the adapter drives none.
uint32_t gpu_adapter_monitor(GpuRuntime* rt, uint32_t adapter);
uint32_t gpu_adapter_mode_count(GpuRuntime* rt, uint32_t adapter, GpuFormat format);
GpuResult gpu_adapter_mode(GpuRuntime* rt, uint32_t adapter, GpuFormat format, uint32_t index, GpuDisplayMode* out);
// The mode the adapter's display shows now.
GpuResult gpu_adapter_display_mode(GpuRuntime* rt, uint32_t adapter, GpuDisplayMode* out);
GpuResult gpu_adapter_caps(GpuRuntime* rt, uint32_t adapter, GpuCaps* out);
GpuResult gpu_check_device_type(GpuRuntime* rt, uint32_t adapter, GpuFormat display_format, GpuFormat back_buffer_format,
                                bool windowed);
GpuResult gpu_check_device_format(GpuRuntime* rt, uint32_t adapter, GpuFormat adapter_format, uint32_t usage,
                                  GpuResourceType type, GpuFormat format);
GpuResult gpu_check_depth_stencil_match(GpuRuntime* rt, uint32_t adapter, GpuFormat adapter_format,
                                        GpuFormat target_format, GpuFormat depth_format);
// The number of quality levels of a sample count for a format.
GpuResult gpu_check_multisample(GpuRuntime* rt, uint32_t adapter, GpuFormat format, bool windowed,
                                uint32_t samples, uint32_t* quality_levels);

// Creates a device that presents into the window (null is allowed where the
// backend draws nowhere). A full-screen mode is given when the parameters
// are not windowed. The parameters may be adjusted (a size of 0 takes the
// window's); the device keeps its own copy.
GpuResult gpu_create_device(GpuRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                            const GpuDisplayMode* fullscreen_mode, GpuDevice** out);
// Releases the device and every handle it created.
void gpu_release_device(GpuDevice* dev);

// ---- Device state -----------------------------------------------------------

GpuResult gpu_device_caps(GpuDevice* dev, GpuCaps* out);
// GPU_OK while usable; GPU_DEVICE_LOST, GPU_DEVICE_NOT_RESET,
// GPU_DEVICE_REMOVED or GPU_DEVICE_HUNG otherwise.
GpuResult gpu_device_state(GpuDevice* dev);
// Resets a lost device with new parameters. Every resource of the default
// pool must have been released first.
GpuResult gpu_reset(GpuDevice* dev, GpuPresentParams* params, const GpuDisplayMode* fullscreen_mode);
GpuResult gpu_present(GpuDevice* dev);
// The back buffer of the device's swap chain; owned by the device, valid
// until the next reset.
GpuResult gpu_back_buffer(GpuDevice* dev, GpuSurface* out);
GpuResult gpu_begin_scene(GpuDevice* dev);
GpuResult gpu_end_scene(GpuDevice* dev);

// ---- States -----------------------------------------------------------------

GpuResult gpu_set_render_state(GpuDevice* dev, GpuRenderState state, uint32_t value);
GpuResult gpu_set_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state, uint32_t value);
GpuResult gpu_set_texture(GpuDevice* dev, uint32_t stage, GpuTexture tex);
GpuResult gpu_set_viewport(GpuDevice* dev, const GpuViewport* vp);
GpuResult gpu_set_scissor_rect(GpuDevice* dev, const GpuRect* rect);
GpuResult gpu_set_clip_plane(GpuDevice* dev, uint32_t index, const float plane[4]);
GpuResult gpu_set_render_target(GpuDevice* dev, uint32_t index, GpuSurface surface);
GpuResult gpu_set_depth_stencil(GpuDevice* dev, GpuSurface surface);
GpuResult gpu_clear(GpuDevice* dev, uint32_t rect_count, const GpuRect* rects, uint32_t flags, uint32_t argb, float z_value,
                    uint32_t stencil);

// ---- Textures and surfaces --------------------------------------------------

GpuResult gpu_create_texture(GpuDevice* dev, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                             GpuFormat format, GpuPool pool, GpuTexture* out);
GpuResult gpu_create_cube_texture(GpuDevice* dev, uint32_t edge, uint32_t levels, uint32_t usage, GpuFormat format,
                                  GpuPool pool, GpuTexture* out);
GpuResult gpu_create_volume_texture(GpuDevice* dev, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                    uint32_t usage, GpuFormat format, GpuPool pool, GpuTexture* out);
void gpu_release_texture(GpuDevice* dev, GpuTexture tex);
GpuResult gpu_texture_desc(GpuDevice* dev, GpuTexture tex, uint32_t level, GpuResourceDesc* out);
// Locks one level (of one cube face); region null locks it whole. Only
// system-memory textures and dynamic ones can be locked.
GpuResult gpu_lock_texture(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, const GpuBox* region,
                           uint32_t flags, GpuMappedBox* out);
GpuResult gpu_unlock_texture(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level);
// Copies every level of a system-memory texture into a default-pool texture
// of the same kind, format and size.
GpuResult gpu_update_texture(GpuDevice* dev, GpuTexture source, GpuTexture dest);
// A level of a 2D or cube texture seen as a surface; owned by the texture.
GpuResult gpu_texture_surface(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, GpuSurface* out);
GpuResult gpu_create_depth_stencil_surface(GpuDevice* dev, uint32_t width, uint32_t height, GpuFormat format,
                                           uint32_t multisample_type, uint32_t multisample_quality, bool discard,
                                           GpuSurface* out);
// Releases a surface made by gpu_create_depth_stencil_surface; the surfaces
// of textures and the back buffer go with their owners.
void gpu_release_surface(GpuDevice* dev, GpuSurface surface);
GpuResult gpu_surface_desc(GpuDevice* dev, GpuSurface surface, GpuResourceDesc* out);
GpuResult gpu_stretch_rect(GpuDevice* dev, GpuSurface source, const GpuRect* source_rect, GpuSurface dest,
                           const GpuRect* dest_rect, uint32_t filter);

// ---- Buffers ----------------------------------------------------------------

GpuResult gpu_create_vertex_buffer(GpuDevice* dev, uint32_t bytes, uint32_t usage, GpuPool pool, GpuVertexBuffer* out);
GpuResult gpu_create_index_buffer(GpuDevice* dev, uint32_t bytes, uint32_t usage, GpuFormat format, GpuPool pool,
                                  GpuIndexBuffer* out);
void gpu_release_vertex_buffer(GpuDevice* dev, GpuVertexBuffer vb);
void gpu_release_index_buffer(GpuDevice* dev, GpuIndexBuffer ib);
// Locks bytes [offset, offset + size) (size 0: to the end) for writing.
GpuResult gpu_lock_vertex_buffer(GpuDevice* dev, GpuVertexBuffer vb, uint32_t offset, uint32_t size, uint32_t flags,
                                 void** out);
GpuResult gpu_unlock_vertex_buffer(GpuDevice* dev, GpuVertexBuffer vb);
GpuResult gpu_lock_index_buffer(GpuDevice* dev, GpuIndexBuffer ib, uint32_t offset, uint32_t size, uint32_t flags,
                                void** out);
GpuResult gpu_unlock_index_buffer(GpuDevice* dev, GpuIndexBuffer ib);
GpuResult gpu_set_stream_source(GpuDevice* dev, uint32_t stream, GpuVertexBuffer vb, uint32_t offset, uint32_t stride);
GpuResult gpu_set_indices(GpuDevice* dev, GpuIndexBuffer ib);

// ---- Shaders and declarations -----------------------------------------------

// Shaders are made from the payloads of the shader packs (gpu_shader_payload.h).
GpuResult gpu_create_vertex_shader(GpuDevice* dev, const void* payload, size_t size, GpuVertexShader* out);
GpuResult gpu_create_pixel_shader(GpuDevice* dev, const void* payload, size_t size, GpuPixelShader* out);
void gpu_release_vertex_shader(GpuDevice* dev, GpuVertexShader vs);
void gpu_release_pixel_shader(GpuDevice* dev, GpuPixelShader ps);
GpuResult gpu_set_vertex_shader(GpuDevice* dev, GpuVertexShader vs);
GpuResult gpu_set_pixel_shader(GpuDevice* dev, GpuPixelShader ps);
// Elements up to and including GPU_DECL_END.
GpuResult gpu_create_vertex_decl(GpuDevice* dev, const GpuVertexElement* elements, GpuVertexDecl* out);
void gpu_release_vertex_decl(GpuDevice* dev, GpuVertexDecl decl);
GpuResult gpu_set_vertex_decl(GpuDevice* dev, GpuVertexDecl decl);
// count float4 registers from first_register.
GpuResult gpu_set_vs_constants(GpuDevice* dev, uint32_t first_register, const float* values, uint32_t count);
GpuResult gpu_set_ps_constants(GpuDevice* dev, uint32_t first_register, const float* values, uint32_t count);

// ---- Draws and queries ------------------------------------------------------

GpuResult gpu_draw(GpuDevice* dev, GpuPrimitive type, uint32_t start_vertex, uint32_t primitive_count);
GpuResult gpu_draw_indexed(GpuDevice* dev, GpuPrimitive type, int32_t base_vertex, uint32_t min_index,
                           uint32_t vertex_count, uint32_t start_index, uint32_t primitive_count);
GpuResult gpu_create_query(GpuDevice* dev, GpuQueryType type, GpuQuery* out);
void gpu_release_query(GpuDevice* dev, GpuQuery query);
GpuResult gpu_issue_query(GpuDevice* dev, GpuQuery query, uint32_t flags);
// GPU_OK with the answer, GPU_NOT_READY while it is pending.
GpuResult gpu_query_data(GpuDevice* dev, GpuQuery query, void* out, uint32_t size, uint32_t flags);

// ---- Textures from image files ----------------------------------------------

enum GpuFileTextureKind : uint32_t {
  GPU_FILE_TEXTURE_2D = 0,
  GPU_FILE_TEXTURE_CUBE = 1,
  GPU_FILE_TEXTURE_VOLUME = 2,
};
// Creates a texture from a DDS or BMP image in memory, with the size, levels
// and format of the file, filled through a system-memory copy. A file that
// is damaged, of another kind, or of a format the layer cannot store gives
// GPU_INVALID_CALL and no texture.
GpuResult gpu_create_texture_from_file(GpuDevice* dev, const void* data, size_t size, GpuFileTextureKind kind,
                                       GpuPool pool, GpuTexture* out);
