// Shadows of the device's render states, sampler states, texture bindings
// and shader bindings: every change goes through them and is skipped when
// the device already has the value. Draw routines describe their fixed
// state in one RenderStateWord and revert it after their run. Main thread
// only.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"

struct ShaderPair;

// ---- Packed words -----------------------------------------------------------

// The render state of a draw, built by draw classes and materials.
struct RenderStateWord {
  uint32_t bits;
  uint32_t src_blend_index() const { return bits >> 4 & 0xf; }
  uint32_t dst_blend_index() const { return bits >> 8 & 0xf; }
  uint32_t blend_op_index() const { return bits >> 12 & 0x3; }
  bool alpha_keep_exempt() const { return bits >> 14 & 1; }  // blends alpha like colour in an alpha-keeping pass
  bool alpha_test() const { return bits >> 15 & 1; }
  bool depth_write() const { return bits >> 16 & 1; }
  bool depth_test() const { return bits >> 17 & 1; }  // LESSEQUAL, else ALWAYS
  bool stencil_tag() const { return bits >> 18 & 1; }
  bool cull_ccw() const { return bits >> 19 & 1; }
  bool cull_on() const { return bits >> 20 & 1; }
};

// Field masks of a RenderStateWord, for gfx_apply_state_mask.
enum : uint32_t {
  GFX_RSW_BLEND_FIELDS = 0x3ff0,  // source, destination and operation
  GFX_RSW_ALPHA_EXEMPT = 0x4000,
  GFX_RSW_ALPHA_TEST = 0x8000,
  GFX_RSW_DEPTH = 0x30000,
  GFX_RSW_STENCIL_TAG = 0x40000,
  GFX_RSW_CULL = 0x180000,
};

// The sampler state of a texture: the packed word, a mip LOD bias in 1/2048
// units and two words that travel with it.
struct SamplerRecord {
  uint32_t word;
  int16_t lod_bias;
  uint32_t extra[2];
};

// Fields of a sampler word; the values are the device's numbers.
struct SamplerWord {
  uint32_t bits;
  uint32_t address_u() const { return bits & 7; }
  uint32_t address_v() const { return bits >> 3 & 7; }
  uint32_t address_w() const { return bits >> 6 & 7; }  // 0: leave W alone
  uint32_t min_filter() const { return bits >> 9 & 3; }
  uint32_t mag_filter() const { return bits >> 11 & 3; }
  uint32_t mip_filter() const { return bits >> 13 & 3; }
  uint32_t max_mip_level() const { return bits >> 15 & 0xf; }
  uint32_t max_anisotropy() const { return bits >> 19 & 0x1f; }
  bool srgb() const { return bits >> 24 & 1; }

  static constexpr uint32_t make(uint32_t u_coord, uint32_t value, uint32_t width, uint32_t min, uint32_t mag, uint32_t mip,
                                 uint32_t max_level, uint32_t anisotropy, bool srgb) {
    return u_coord | value << 3 | width << 6 | min << 9 | mag << 11 | mip << 13 | max_level << 15 | anisotropy << 19 |
           uint32_t(srgb) << 24;
  }
};

// Wrap on U, V and W, point filters, no mip filter, anisotropy 1.
constexpr uint32_t kDefaultSamplerWord =
    SamplerWord::make(GPU_TADDRESS_WRAP, GPU_TADDRESS_WRAP, GPU_TADDRESS_WRAP, GPU_TEXF_POINT, GPU_TEXF_POINT,
                      GPU_TEXF_NONE, 0, 1, false);

// Anything that can be bound to a sampler stage: a texture of the texture
// pool or a pooled render target.
struct TextureObject {
  DeviceResource resource;
  GpuTexture texture;
  uint8_t bound_stage;  // 255 = none
  SamplerRecord sampler;
};
constexpr uint8_t kNoStage = 255;
constexpr uint32_t kSamplerStages = 16;

// ---- State contexts ---------------------------------------------------------

// The shadow of the device's render state. Context 0 holds the defaults;
// the frame passes push and pop the others.
struct StateContext {
  uint8_t flags;        // GFX_CTX_*
  uint32_t modes;       // fill, cull, shade, alpha and stencil functions (accessors below)
  uint32_t depth_func;  // bits 0-2: depth function - 1
  uint32_t blend;       // blend word: colour source, op, destination, then the same for alpha
  uint16_t color_write;  // four bits per render target
  uint16_t stencil_fail, stencil_zfail, stencil_pass;
  uint16_t ccw_stencil_fail, ccw_stencil_zfail, ccw_stencil_pass;
  uint16_t fog_table_mode;
  uint8_t alpha_ref;
  uint8_t stencil_write_mask;
  uint8_t reserved_byte;
  uint8_t stencil_ref;
  uint8_t stencil_mask;
  uint32_t blend_factor;
  float fog_start, fog_end, fog_density;
  float reserved[2];
  float slope_scale_depth_bias;
  float depth_bias;

  uint32_t fill_mode() const { return (modes >> 16 & 3) + 1; }
  uint32_t cull_mode() const { return modes >> 20 & 3; }
  uint32_t shade_mode() const { return modes >> 22 & 1 ? GPU_SHADE_GOURAUD : GPU_SHADE_FLAT; }
  uint32_t alpha_func() const { return (modes >> 23 & 7) + 1; }
  uint32_t stencil_func() const { return (modes >> 26 & 7) + 1; }
  uint32_t ccw_stencil_func() const { return (modes >> 29 & 7) + 1; }
  uint32_t depth_function() const { return (depth_func & 7) + 1; }
  bool depth_write() const { return flags & 0x20; }

  void set_fill_mode(uint32_t value) { modes = (modes & ~(3u << 16)) | ((value - 1) & 3) << 16; }
  void set_cull_mode(uint32_t value) { modes = (modes & ~(3u << 20)) | (value & 3) << 20; }
  void set_shade_mode(uint32_t value) { modes = (modes & ~(1u << 22)) | uint32_t(value == GPU_SHADE_GOURAUD) << 22; }
  void set_alpha_func(uint32_t value) { modes = (modes & ~(7u << 23)) | ((value - 1) & 7) << 23; }
  void set_stencil_func(uint32_t value) { modes = (modes & ~(7u << 26)) | ((value - 1) & 7) << 26; }
  void set_ccw_stencil_func(uint32_t value) { modes = (modes & ~(7u << 29)) | ((value - 1) & 7) << 29; }
  void set_depth(uint32_t function, bool write) {
    depth_func = (function - 1) & 7;
    flags = uint8_t((flags & ~0x20) | (write ? 0x20 : 0));
  }
};

enum : uint8_t {
  GFX_CTX_ALPHA_TEST = 0x01,
  GFX_CTX_DITHER = 0x02,
  GFX_CTX_AA_LINES = 0x04,
  GFX_CTX_STENCIL = 0x08,
  GFX_CTX_TWO_SIDED_STENCIL = 0x10,
  GFX_CTX_DEPTH_WRITE = 0x20,
};

constexpr uint32_t kStateContextCount = 8;

// A blend word from its six device numbers.
constexpr uint32_t gfx_blend_word(uint32_t src, uint32_t op, uint32_t dst, uint32_t asrc, uint32_t aop, uint32_t adst) {
  return src | op << 6 | dst << 10 | asrc << 16 | aop << 22 | adst << 26;
}
constexpr uint32_t kOpaqueBlendWord = gfx_blend_word(GPU_BLEND_ONE, GPU_BLENDOP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ONE,
                                                     GPU_BLENDOP_ADD, GPU_BLEND_ZERO);

// The bytes the passes set and the material draw routines read.
struct PassState {
  uint8_t render_mode;   // 0 colour pass, 1-3 depth and shadow passes
  uint8_t alpha_mode;    // 1: the pass keeps destination alpha
  uint8_t stencil_tag;   // tag written by words with the stencil bit; 0 none
  uint8_t lighting_mode;  // 1 while the frame's shadow map is ready (the collector copies casters), 2 light-colour-map lighting
  uint8_t other[25];
  uint8_t force_separate_alpha;  // byte 29
  // Set while the depth passes draw plain depth: material items the mesh
  // layer takes then use its depth slots, else its mask slots (8 on).
  uint8_t depth_variant;
  uint8_t pad;
  // Beyond the 32 addressable bytes: what the lit permutations read once
  // per run. The light buffer of lighting mode 2 (colour: diffuse light,
  // alpha: highlight intensity) and its colour scale; 1 / the far distance
  // of the view a depth pass draws.
  struct TextureRef* light_colour_map;
  float light_colour_scale = 1.0f;
  float inv_far_distance;
};
// The bytes a material's layer byte may name (32 onward are not bytes).
constexpr uint32_t kPassStateBytes = 32;

struct StateShadow {
  StateContext contexts[kStateContextCount];
  uint32_t current;           // index of the current context
  uint8_t separate_alpha;     // SEPARATEALPHABLENDENABLE is on
  uint8_t blend_enabled;      // ALPHABLENDENABLE as last written
  uint8_t depth_enable;       // the depth shadow
  uint8_t depth_write;
  uint32_t depth_func;
  SamplerRecord samplers[kSamplerStages];
  TextureObject* owners[kSamplerStages];
  GpuTexture textures[kSamplerStages];  // bound on the device
  GpuVertexShader vertex_shader;
  GpuPixelShader pixel_shader;
  GpuVertexDecl decl;
  TextureObject* default_stage_texture;  // bound to every stage after a reset, when set
  uint32_t default_border_colour;
};

extern StateShadow g_gfx_state;
extern PassState g_gfx_pass_state;
// The layers a material's redirected layers go to: pass bytes 4 and 5.
void gfx_set_pass_layer_routes(uint8_t first, uint8_t second);
// Set while the current view's projection is mirrored: swaps the cull side.
extern uint8_t g_gfx_mirrored_view;

// ---- Render states ----------------------------------------------------------

// The defaults of context 0; makes context 0 current.
void gfx_init_state_context();
StateContext* gfx_current_state_context();
// Pushes a copy of the current context and makes it current; change its
// fields, then gfx_apply_pushed_context sets what differs from the one below.
StateContext* gfx_push_state_context();
void gfx_apply_pushed_context();
// Sets the context below over the current one and drops the current one.
void gfx_pop_state_context();
// Back to context 0 (after a new device).
void gfx_reset_state_contexts();

void gfx_apply_state_word(RenderStateWord word);
void gfx_revert_state_word(RenderStateWord word);
// Applies only the fields the mask selects (GFX_RSW_*).
void gfx_apply_state_mask(RenderStateWord word, uint32_t mask);
// The blend part of gfx_apply_state_mask: fields are the word's bits 4-13.
void gfx_apply_blend_fields(bool exempt, uint32_t fields, uint32_t mask, bool exempt_mask);
void gfx_set_blend(uint32_t src, uint32_t op, uint32_t dst, uint32_t asrc, uint32_t aop, uint32_t adst);
void gfx_set_blend_plain(uint32_t src, uint32_t op, uint32_t dst);
void gfx_set_depth(uint32_t function, bool write);
// Depth off, no write, ALWAYS: written whatever the shadow says.
void gfx_set_depth_defaults();
void gfx_set_stencil_test(uint32_t function, uint32_t reference, uint32_t mask);
void gfx_set_color_write(uint16_t masks);
void gfx_apply_context(const StateContext* target, const StateContext* current);
void gfx_apply_default_context();
// Everything a reset or a new device leaves undefined: separate alpha off,
// default samplers, point sizes, depth defaults, context 0, stage textures.
void gfx_apply_default_states();

// ---- Samplers and textures --------------------------------------------------

void gfx_apply_sampler_word(uint32_t stage, const SamplerRecord& record);
void gfx_set_sampler_all(uint32_t stage, const SamplerRecord& record);
void gfx_bind_texture(TextureObject* object, uint32_t stage);
void gfx_unbind_texture(uint32_t stage);
void gfx_unbind_texture_object(TextureObject* object);
// Unbinds every stage that has an owner (frame end).
void gfx_unbind_all_textures();
void gfx_set_default_stage_texture(TextureObject* object, uint32_t border_colour);

// ---- Shaders, declarations and constants ------------------------------------

void gfx_bind_shader_pair(const ShaderPair* pair);
void gfx_set_vertex_decl(GpuVertexDecl decl);
void gfx_set_vs_constant(uint32_t reg, const float value[4]);
// Vertex register 224 = (x, 0, 0, 0).
void gfx_set_inv_far_dist(float x_value);
// Pixel register 8 with x in lane 0.
void gfx_set_ps_scalar8(float x_value);
void gfx_clear_ps_constants(uint32_t reg, uint32_t count);
// Coefficients (x^3, x^2, x, 1) of d((1 - a) smoothstep(c + bx) + a(c + bx)).
void gfx_smoothstep_coeffs(float out[4], float first, float second, float coeffs, float distance);

// Clears with depth 1 and stencil 0; the colour has red in its low byte.
void gfx_clear(uint32_t colour, uint32_t flags);
// The draw layers that material layers 24 and 25 are redirected to (pass-state
// bytes 4 and 5). Models of the lane stage submit with them at 2 and 6 and
// put the previous routes back afterwards.
struct GfxLayerRoutes {
  uint8_t layer24, layer25;
};
GfxLayerRoutes gfx_set_layer_routes(GfxLayerRoutes routes);
