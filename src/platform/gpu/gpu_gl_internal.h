// The gl backend's records: its runtime, its device with the GL names of its
// objects and its states, and the operations its source files share. The
// object table and every rule are the checking front's (gpu_check.h): calls
// arrive here checked. Included by the gpu_gl*.cpp files only.
#pragma once
#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gpu/gpu_backend.h"
#include "platform/gpu/gpu_check.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/gpu/gpu_gl_funcs.h"
#include "platform/gpu/gpu_recording.h"

struct WndWindow;

struct SDL_Window;

// ---- Runtime ------------------------------------------------------------------

// What a probe context told of the driver.
struct GlDriverInfo {
  bool s3tc;
  bool srgb_decode;      // sRGB textures can be sampled with or without decoding
  bool srgb8_renderable;  // sRGB without alpha can be drawn into
  bool clip_control;
  bool anisotropic;
  bool mirror_clamp;
  float max_anisotropy;
  int32_t max_samples;
  int32_t max_texture_size;
  int32_t max_3d_texture_size;
  int32_t max_draw_buffers;
  float max_point_size;
};

struct GlRuntime {
  GpuRuntime base;
  GpuRecordingConfig adapters;  // one adapter per display, with its modes and caps
  GlDriverInfo driver;
};

// ---- Formats ------------------------------------------------------------------

// How a Direct3D format is kept in GL.
struct GlFormat {
  uint32_t internal;  // GL internal format
  uint32_t srgb;      // the internal format with sRGB decoding, 0 when there is none
  uint32_t format;    // client format of uploads (GL_BGRA ...)
  uint32_t type;      // client type of uploads
  int32_t swizzle[4];
  bool compressed;    // uploaded as blocks
  bool decoded_dxt;   // blocks decoded to RGBA8 at upload
  bool renderable;
  bool depth;
  bool stencil;
  uint8_t depth_bits;
};

// False for formats the backend cannot keep (or cannot keep in volumes).
bool gl_format_lookup(GpuFormat format, bool volume, bool software_dxt, GlFormat* out);

// Block formats of sRGB colour (EXT_texture_sRGB).
constexpr uint32_t kGlSrgbDxt1 = 0x8C4D, kGlSrgbDxt3 = 0x8C4E, kGlSrgbDxt5 = 0x8C4F;

// ---- Objects ------------------------------------------------------------------

// What the backend keeps of one object of the front's table, under the same
// handle; the kind and description are copied from the front's record.
struct GlObject {
  uint32_t id = 0;
  GpuObjKind kind = GPU_OBJ_TEXTURE;
  GpuResourceDesc desc = {};

  // Textures: the GL texture (none in system memory), its format, the CPU
  // copies of lockable levels (face * levels + level), the boxes locked and
  // the surfaces made of their levels.
  uint32_t texture = 0;
  uint32_t target = 0;
  GlFormat format = {};
  std::vector<std::vector<uint8_t>> levels;
  std::vector<GpuBox> lock_box;
  std::vector<uint32_t> surfaces;
  bool mips_stale = false;  // an automatic chain whose top level changed

  // Surfaces: a renderbuffer (back buffer, depth surfaces) or a level of the
  // parent texture.
  uint32_t renderbuffer = 0;
  uint32_t parent = 0;
  uint32_t parent_texture = 0, parent_target = 0;  // the parent's GL name and target
  uint32_t face = 0, level = 0;

  // Buffers: the GL buffer and its mapping while locked.
  uint32_t buffer = 0;
  bool locked = false;

  // Shaders: source, and the compiled shader of each variant once used
  // (variant 1: with the user clip planes, or with the alpha test).
  std::string source;
  uint32_t shaders[2] = {};
  bool compile_failed[2] = {};
  std::string failure[2];  // the compiler's words when it refused the shader

  // Queries.
  GpuQueryType query_type = GPU_QUERY_EVENT;
  uint32_t query = 0;
  void* sync = nullptr;
  uint8_t query_state = 0;  // 0 new, 1 begun, 2 ended
};

// A linked vertex and pixel shader pair and what the device must feed it.
struct GlProgram {
  uint32_t vs = 0, ps = 0;
  uint32_t variant = 0;  // GL_VARIANT_* bits
  uint32_t program = 0;
  bool failed = false;
  std::string failure;  // why it did not link
  struct Input {
    int32_t location;
    uint8_t usage, index;
    bool integer;
  };
  Input inputs[16];
  uint32_t input_count = 0;
  int32_t constants[2] = {-1, -1};      // vs_c, ps_c
  uint32_t constant_size[2] = {0, 0};   // registers the program uses
  bool constants_contiguous[2] = {true, true};
  uint64_t constants_seen[2] = {0, 0};  // generation of the registers last uploaded
  int32_t vs_fix = -1, ps_fix = -1;
  uint64_t fix_seen = 0;
};

// Programs come in variants, so that draws pay for the clip planes and the
// alpha test only while those are on.
enum : uint32_t {
  GL_VARIANT_CLIP = 1,
  GL_VARIANT_ALPHA_TEST = 2,
  GL_VARIANT_COUNT = 4,
};

constexpr uint32_t kGlTextureUnits = kGpuPixelSamplers + kGpuVertexSamplers;

// Groups of render states applied together before a draw.
enum : uint32_t {
  GL_DIRTY_DEPTH = 1u << 0,
  GL_DIRTY_BLEND = 1u << 1,
  GL_DIRTY_STENCIL = 1u << 2,
  GL_DIRTY_RASTER = 1u << 3,
  GL_DIRTY_COLOR_MASK = 1u << 4,
  GL_DIRTY_SCISSOR = 1u << 5,
  GL_DIRTY_VIEWPORT = 1u << 6,
  GL_DIRTY_MULTISAMPLE = 1u << 7,
  GL_DIRTY_CLIP = 1u << 8,
  GL_DIRTY_FRAMEBUFFER = 1u << 9,
  GL_DIRTY_ATTRIBS = 1u << 10,
  GL_DIRTY_TEXTURES = 1u << 11,
  GL_DIRTY_PROGRAM = 1u << 12,
  GL_DIRTY_SRGB = 1u << 13,
  GL_DIRTY_ALL = 0xffffffffu,
};

// What a vertex array object of the cache was set up for: the program (its
// inputs), the declaration and the streams that declaration reads. All
// words, so that keys compare and hash as bytes.
constexpr uint32_t kGlVaoStreams = 4;
struct GlVaoKey {
  uint32_t program_lo = 0, program_hi = 0;
  uint32_t decl = 0;
  uint32_t stream_mask = 0;
  uint32_t streams[kGlVaoStreams][3] = {};  // vb, offset, stride of each stream read, in order
  bool operator==(const GlVaoKey& key) const;
};
struct GlVaoKeyHash {
  size_t operator()(const GlVaoKey& key) const;
};
// Vertex array objects kept before the cache starts over: room for every
// pair and mesh of a full material frame (192 slots of 20 meshes).
constexpr size_t kGlVaoCacheLimit = 8192;

struct GlDevice {
  GpuDevice base;
  GlRuntime* rt = nullptr;
  uint32_t adapter = 0;
  GpuPresentParams params = {};

  SDL_Window* window = nullptr;  // the window presented into, or the device's own hidden one
  bool own_window = false;
  // The main window the device presents into; null for its own window. The
  // window may be destroyed before the device (a close request), and the
  // context then moves to a hidden window of its own.
  WndWindow* wnd = nullptr;
  void* context = nullptr;
  bool software_dxt = false;
  bool clip_control = false;  // clip-space depth from 0 to w by the driver, not by the shaders

  GpuSlots<GlObject> objects;
  std::unordered_map<uint64_t, GlProgram*> programs[GL_VARIANT_COUNT];  // by vertex << 32 | pixel shader

  // The back buffer, its multisample resolve, the copy of the last presented
  // frame (kept when the harness asks for a screenshot) and the depth
  // surface made with the device.
  uint32_t back_buffer = 0;
  uint32_t auto_depth = 0;
  uint32_t resolve_rb = 0;
  uint32_t last_frame_rb = 0;
  bool have_last_frame = false;
  std::string screenshot_path;  // empty: no screenshot
  // The present watcher: the frames read back at each present, a ring of
  // delay + 1, and how many were presented since it was set.
  GpuPresentWatcher watcher = nullptr;
  void* watcher_context = nullptr;
  uint32_t watcher_delay = 0;
  std::vector<std::vector<uint8_t>> watched;
  uint64_t watched_presents = 0;

  // GL objects of the device.
  uint32_t vao = 0;
  uint32_t target_fbo = 0;  // what draws and clears write to
  uint32_t read_fbo = 0;    // sources of blits and read-backs
  uint32_t blit_fbo = 0;    // destinations of blits
  uint32_t samplers[kGlTextureUnits] = {};

  // Direct3D state.
  uint32_t rs[kGpuRenderStateCount] = {};
  uint32_t ss[kGlTextureUnits][kGpuSamplerStateCount] = {};
  uint32_t textures[kGlTextureUnits] = {};
  struct Stream {
    uint32_t vb, offset, stride;
  } streams[16] = {};
  uint32_t indices = 0;
  uint32_t vertex_shader = 0, pixel_shader = 0, decl = 0;
  uint32_t render_targets[4] = {};
  uint32_t depth_stencil = 0;
  GpuViewport viewport = {};
  GpuRect scissor = {};
  float clip_planes[6][4] = {};
  float constants_vs[kGpuVsConstantRegisters][4] = {};
  float constants_ps[kGpuPsConstantRegisters][4] = {};
  uint64_t constant_gen[2] = {1, 1};
  uint64_t register_gen_vs[kGpuVsConstantRegisters] = {};
  uint64_t register_gen_ps[kGpuPsConstantRegisters] = {};
  uint64_t fix_gen = 1;

  // What GL holds now.
  uint32_t dirty = GL_DIRTY_ALL;
  GlProgram* program = nullptr;
  uint32_t bound_texture[kGlTextureUnits] = {};
  uint32_t bound_target[kGlTextureUnits] = {};
  uint32_t enabled_attribs = 0;  // of the device's own vertex array object
  // One vertex array object per program, declaration and static streams, so
  // that a change of mesh is one bind and the driver revalidates no layout;
  // streams of dynamic buffers (offsets move each frame) use `vao`.
  std::unordered_map<GlVaoKey, uint32_t, GlVaoKeyHash> vaos;
  uint32_t bound_vao = 0;
  bool framebuffer_complete = false;
  uint32_t attached[5] = {};  // surfaces on the target framebuffer: four colours, then depth
  uint32_t active_query = 0;  // the occlusion query between begin and end
};

extern GlDevice* g_gl_current;

// The context every device asks SDL for (version, profile, window buffers).
void gl_set_context_attributes();

GlDevice* gl_dev(GpuDevice* dev);
// Makes the device's context current if another one is.
void gl_use(GlDevice* device);

// Records a failure of the driver's (a shader that does not compile, a
// framebuffer it finds incomplete) in words and returns GPU_INVALID_CALL.
#define gl_fail(d, ...) gpu_note_failure(&(d)->base, GPU_INVALID_CALL, __VA_ARGS__)

// ---- Objects ------------------------------------------------------------------

// A new record under a handle of the front, with the front's kind and
// description.
GlObject* gl_add_object(GlDevice* device, uint32_t id);
// A render-state or constant word that carries a float's bits.
inline float bits_float(uint32_t u_coord) { return std::bit_cast<float>(u_coord); }

inline GlObject* gl_find(GlDevice* device, uint32_t id) { return device->objects.get(id); }
// Deletes the object's GL names and its record; bindings to it go.
void gl_free_object(GlDevice* device, uint32_t id);

// ---- Shared operations --------------------------------------------------------

// Attaches a surface to the attachment point of the bound framebuffer
// target (GL_DRAW_FRAMEBUFFER or GL_READ_FRAMEBUFFER).
void gl_attach_surface(uint32_t fbo_target, uint32_t attachment, const GlObject* surface);
// Binds the read framebuffer with the colour surface as its read buffer; a
// multisampled back buffer is resolved first.
void gl_bind_read_surface(GlDevice* device, const GlObject* surface);
// Leaves the scissor test, write masks and sRGB writes open for a blit; the
// device's own values are applied again before its next draw.
void gl_open_for_blit(GlDevice* device);
// The renderbuffer of a depth surface.
GpuResult gl_make_depth_surface(GlDevice* device, uint32_t id, GpuObjKind kind, const GpuResourceDesc& desc);
// The render targets and depth surface of the device are attached and bound;
// false with a message when GL finds the combination incomplete.
bool gl_apply_framebuffer(GlDevice* device);
// Everything a draw needs is sent to GL; false with a message when the draw
// cannot happen.
bool gl_prepare_draw(GlDevice* device);
// The program of the bound shader pair, compiled and linked on first use;
// null with a message when it does not build.
GlProgram* gl_program_for(GlDevice* device);
// Sends the program the constants and the device's own values it has not
// seen yet.
void gl_upload_program_uniforms(GlDevice* device, GlProgram* program);
// Points the program's inputs at the declaration's elements in the streams.
void gl_apply_attribs(GlDevice* device, GlProgram* program);
// Deletes the cached vertex array objects (a buffer, declaration or program
// they name goes, or foreign code may have touched GL) and binds `vao`.
void gl_clear_vaos(GlDevice* device);
void gl_release_programs_of(GlDevice* device, uint32_t shader_id);
void gl_release_all_programs(GlDevice* device);
void gl_update_sampler(GlDevice* device, uint32_t unit);
void gl_generate_stale_mips(GlDevice* device, GlObject* tex);

// Writes the device's default states (as after creation or a reset).
void gl_set_default_states(GlDevice* device);

// Device operations by source file.
void gl_dev_set_render_state(GpuDevice* dev, GpuRenderState state, uint32_t value);
void gl_dev_set_sampler_state(GpuDevice* dev, uint32_t slot, GpuSamplerState state, uint32_t value);
void gl_dev_set_texture(GpuDevice* dev, uint32_t slot, uint32_t tex);
void gl_dev_set_viewport(GpuDevice* dev, const GpuViewport& vp);
void gl_dev_set_scissor_rect(GpuDevice* dev, const GpuRect& rect);
void gl_dev_set_clip_plane(GpuDevice* dev, uint32_t index, const float plane[4]);
void gl_dev_set_render_target(GpuDevice* dev, uint32_t index, uint32_t surface);
void gl_dev_set_depth_stencil(GpuDevice* dev, uint32_t surface);
GpuResult gl_dev_clear(GpuDevice* dev, uint32_t rect_count, const GpuRect* rects, uint32_t flags, uint32_t argb,
                       float z_value, uint32_t stencil);
void gl_dev_set_stream_source(GpuDevice* dev, uint32_t stream, uint32_t vb, uint32_t offset, uint32_t stride);
void gl_dev_set_indices(GpuDevice* dev, uint32_t ib);
GpuResult gl_dev_draw(GpuDevice* dev, GpuPrimitive type, uint32_t start_vertex, uint32_t primitive_count);
GpuResult gl_dev_draw_indexed(GpuDevice* dev, GpuPrimitive type, int32_t base_vertex, uint32_t min_index,
                              uint32_t vertex_count, uint32_t start_index, uint32_t primitive_count);

GpuResult gl_dev_create_texture(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc);
GpuResult gl_dev_lock_texture(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level, const GpuBox* region,
                              uint32_t flags, GpuMappedBox* out);
GpuResult gl_dev_unlock_texture(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level);
GpuResult gl_dev_update_texture(GpuDevice* dev, uint32_t source, uint32_t dest);
GpuResult gl_dev_texture_surface(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level, uint32_t id);
GpuResult gl_dev_create_depth_surface(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc);
GpuResult gl_dev_stretch_rect(GpuDevice* dev, uint32_t source, const GpuRect& source_rect, uint32_t dest,
                              const GpuRect& dest_rect, uint32_t filter);
GpuResult gl_dev_create_buffer(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc);
GpuResult gl_dev_lock_buffer(GpuDevice* dev, uint32_t id, uint32_t offset, uint32_t size, uint32_t flags, void** out);
void gl_dev_unlock_buffer(GpuDevice* dev, uint32_t id);
GpuResult gl_dev_create_query(GpuDevice* dev, uint32_t id, GpuQueryType type);
void gl_dev_issue_query(GpuDevice* dev, uint32_t id, uint32_t flags);
GpuResult gl_dev_query_data(GpuDevice* dev, uint32_t id, uint32_t* out, uint32_t flags);

GpuResult gl_dev_create_shader(GpuDevice* dev, uint32_t id, uint32_t stage, const char* source, size_t source_size);
void gl_dev_set_shader(GpuDevice* dev, uint32_t stage, uint32_t id);
GpuResult gl_dev_create_vertex_decl(GpuDevice* dev, uint32_t id, const GpuVertexElement* elements, uint32_t count);
void gl_dev_set_vertex_decl(GpuDevice* dev, uint32_t id);
void gl_dev_set_constants(GpuDevice* dev, uint32_t stage, uint32_t first_register, const float* values,
                          uint32_t count);
void gl_dev_release_object(GpuDevice* dev, uint32_t id);

const GpuDeviceOps* gl_device_ops();
GpuResult gl_create_device(GlRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                           const GpuDisplayMode* fullscreen_mode, const GpuSwapChainIds& ids, GpuDevice** out);
