/*
 * Folds the active colour layers into one colour table and draws the scene through it. Layers sit
 * in the slots of g_gfx_colour_lut; the build sorts them by id, cuts them into groups that one
 * matrix and two curves can express, and runs the groups over the 4096 texels. A lone matrix group
 * goes straight to bytes, other mixes through a float table. A finished upload sets the enabled
 * flag the draw needs, and layers equal to the last uploaded ones skip the work. The volumes must
 * exist before a build can succeed, and the build must precede the frame's draw.
 */
#include "render/post/colour_lut.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "render/device/lifecycle.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"

ColourLutState g_gfx_colour_lut;

namespace {

constexpr float kLayerWeightFloor = 1.0f / 65536.0f;
constexpr float kCurveTolerance = 1.0f / 128.0f;
constexpr uint32_t kLutFileHeader = 128;
constexpr uint32_t kLutPassFlags = 0x12;

struct LutMatrix {
  float m[3][4];
};

constexpr LutMatrix kIdentityLut = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// The float table of frames with several groups: lanes r, g, b per texel.
float g_lut_accum[kColourLutTexels][3];

float level_value(uint32_t index) { return float(index) / 15.0f; }
// The first argument is a texel index, four bits per channel with red lowest: 0x321 gives r =
// 1/15, g = 2/15, b = 3/15.
void level_colour(uint32_t time, float colour[3]) {
  colour[0] = level_value(time & 15);
  colour[1] = level_value(time >> 4 & 15);
  colour[2] = level_value(time >> 8 & 15);
}

uint8_t to_byte(float value) {
  // Written as a negated test so that NaN also becomes 0.
  if (!(value > 0.0f)) value = 0.0f;
  if (value > 1.0f) value = 1.0f;
  const long b = std::lrint(std::floor(value * 255.0f + 0.5f));
  return uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
}

void store_texel(uint32_t texel, const float coefficients[3]) {
  uint8_t* b = &g_gfx_colour_lut.bytes[texel * 4];
  b[0] = to_byte(coefficients[2]);
  b[1] = to_byte(coefficients[1]);
  b[2] = to_byte(coefficients[0]);
  b[3] = 0;
}

const ColourMatrixPayload& matrix_of(const ColourLayer& layer) {
  return *reinterpret_cast<const ColourMatrixPayload*>(layer.payload);
}

// m = b after m.
void compose(LutMatrix* matrix, const LutMatrix& lut_matrix) {
  // Built aside because each result row reads all three old rows. The missing fourth row counts as
  // (0, 0, 0, 1), so the new offset is added to the last column alone.
  LutMatrix out;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      float v = lut_matrix.m[i][0] * matrix->m[0][j] + lut_matrix.m[i][1] * matrix->m[1][j] + lut_matrix.m[i][2] * matrix->m[2][j];
      if (j == 3) v += lut_matrix.m[i][3];
      out.m[i][j] = v;
    }
  }
  *matrix = out;
}

void apply_matrix_group(const ColourLayer* layers, uint32_t count, bool first, bool direct) {
  LutMatrix m = kIdentityLut;
  for (uint32_t i = 0; i < count; i++) {
    const float w = layers[i].params.weight;
    const ColourMatrixPayload& p = matrix_of(layers[i]);
    LutMatrix b;
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) b.m[r][c] = (1.0f - w) * kIdentityLut.m[r][c] + w * p.rows[r][c];
    compose(&m, b);
  }
  // Only the outer curves are applied: starts_group joins layers just where the curves between
  // them cancel.
  const float a = matrix_of(layers[0]).input_exponent, e = matrix_of(layers[count - 1]).output_exponent;
  const bool in_curve = std::fabs(a - 1.0f) > kCurveTolerance, out_curve = std::fabs(e - 1.0f) > kCurveTolerance;
  for (uint32_t t = 0; t < kColourLutTexels; t++) {
    float c[3];
    if (first) level_colour(t, c);
    else std::memcpy(c, g_lut_accum[t], sizeof c);
    // Negative values are raised to 0 first, since pow of a negative base with a fractional
    // exponent is NaN.
    if (in_curve)
      for (float& v : c) v = std::pow(v > 0.0f ? v : 0.0f, a);
    float o[3];
    for (int r = 0; r < 3; r++) o[r] = m.m[r][0] * c[0] + m.m[r][1] * c[1] + m.m[r][2] * c[2] + m.m[r][3];
    if (out_curve)
      for (float& v : o) v = std::pow(v > 0.0f ? v : 0.0f, e);
    // The float table is not clamped, so a later group can bring values outside 0..1 back into
    // range; store_texel clamps at the end.
    if (direct) store_texel(t, o);
    else std::memcpy(g_lut_accum[t], o, sizeof o);
  }
}

// The texel bytes of a layer's look-up texture: a 16x16x16 volume of
// 4-byte texels whose file holds them all; null otherwise.
const uint8_t* lut_texels(const ColourLayer& layer) {
  uint16_t id;
  std::memcpy(&id, layer.payload, sizeof id);
  const TextureRef* ref = tex_get(id);
  if (!ref || !ref->object || !gfx_dev()) return nullptr;
  const TextureResource* res = reinterpret_cast<const TextureResource*>(ref->object);
  GpuResourceDesc desc;
  if (!res->object.texture || gpu_failed(gpu_texture_desc(gfx_dev(), res->object.texture, 0, &desc))) return nullptr;
  if (desc.type != GPU_RTYPE_VOLUMETEXTURE || desc.width != kColourLutEdge || desc.height != kColourLutEdge ||
      desc.depth != kColourLutEdge)
    return nullptr;
  if (desc.format != GPU_FMT_A8R8G8B8 && desc.format != GPU_FMT_X8R8G8B8) return nullptr;
  // The source must hold at least 128 + 4096 * 4 = 16512 bytes, or the pointer returned would let
  // the caller read past its end.
  if (!res->source || res->source_size < kLutFileHeader + kColourLutTexels * 4) return nullptr;
  return static_cast<const uint8_t*>(res->source) + kLutFileHeader;
}

void apply_texture_group(const ColourLayer& layer) {
  const uint8_t* px = lut_texels(layer);
  const float w = layer.params.weight;
  for (uint32_t t = 0; t < kColourLutTexels; t++) {
    float id[3];
    level_colour(t, id);
    // Without usable texels the layer writes the neutral table, so that following matrix groups
    // still have colours to start from.
    if (!px || std::fabs(w) <= 1.0f / 1024.0f) {
      std::memcpy(g_lut_accum[t], id, sizeof id);
      continue;
    }
    const uint8_t* b = px + t * 4;
    const float tex[3] = {b[2] / 255.0f, b[1] / 255.0f, b[0] / 255.0f};
    // A plain blend from neutral: level 3 (0.2) against a texel of 0.6 at weight 0.5 gives 0.4.
    // Near weight 1 the texel is taken unblended.
    for (int k = 0; k < 3; k++)
      g_lut_accum[t][k] = std::fabs(w - 1.0f) <= 1.0f / 1024.0f ? tex[k] : id[k] + (tex[k] - id[k]) * w;
  }
}

bool starts_group(const ColourLayer& prev, const ColourLayer& cur) {
  const bool pm = prev.kind != GFX_COLOUR_LAYER_TEXTURE, cm = cur.kind != GFX_COLOUR_LAYER_TEXTURE;
  if (pm != cm) return true;
  if (!cm) return true;  // each texture layer stands alone
  // An output exponent of 0.5 followed by an input exponent of 2 multiplies to 1: the curves undo
  // each other and both layers fit one matrix.
  return std::fabs(matrix_of(prev).output_exponent * matrix_of(cur).input_exponent - 1.0f) > kCurveTolerance;
}

// Compared field by field because the struct has padding after its two leading bytes, which need
// not match between equal layers.
bool same_layer(const ColourLayer& a, const ColourLayer& b) {
  return a.kind == b.kind && a.layer_id == b.layer_id && std::memcmp(&a.params, &b.params, sizeof a.params) == 0 &&
         std::memcmp(a.payload, b.payload, sizeof a.payload) == 0;
}

void upload() {
  ColourLutState& s = g_gfx_colour_lut;
  TextureResource* staging = s.staging[s.staging_index];
  if (!gfx_dev() || !staging || !s.volume || !staging->object.texture || !s.volume->object.texture) return;
  GpuMappedBox box;
  if (gpu_failed(gpu_lock_texture(gfx_dev(), staging->object.texture, 0, 0, nullptr, 0, &box))) return;
  // Copied row by row, as the pitches of the mapped volume may be larger than the 64 bytes of a
  // row.
  for (uint32_t z = 0; z < kColourLutEdge; z++)
    for (uint32_t y = 0; y < kColourLutEdge; y++)
      std::memcpy(static_cast<uint8_t*>(box.data) + z * box.slice_pitch + y * box.row_pitch,
                  &s.bytes[(z * 256 + y * 16) * 4], kColourLutEdge * 4);
  gpu_unlock_texture(gfx_dev(), staging->object.texture, 0, 0);
  if (gpu_failed(gpu_update_texture(gfx_dev(), staging->object.texture, s.volume->object.texture))) return;
  // Reached only after both device calls succeeded. The next upload then locks the other staging
  // volume, not the one just copied from.
  s.staging_index ^= 1;
  s.enabled = 1;
}

// Whether the volume already holds the table of these layers (sorted).
bool table_kept(const uint8_t* const texels[kColourLayerSlots]) {
  const ColourLutState& s = g_gfx_colour_lut;
  if (s.built_count != s.count || !s.volume) return false;
  // Texels are compared by address: a texture that had none at the last build and has them now
  // forces a new table.
  for (uint32_t i = 0; i < s.count; i++)
    if (!same_layer(s.built[i], s.slots[i]) || s.built_texels[i] != texels[i]) return false;
  return true;
}

}  // namespace

uint32_t gfx_release_colour_layer(uint32_t id) {
  ColourLutState& s = g_gfx_colour_lut;
  if (id >= kColourLayerIds || s.directory[id] >= s.count) return 0;
  const uint8_t slot = s.directory[id];
  const uint8_t last = uint8_t(s.count - 1);
  // The last slot fills the gap to keep the slots dense. Releasing id 3 from ids 3, 7, 9 leaves 9,
  // 7, so slot order is not id order until the next build sorts it.
  if (slot != last) {
    s.slots[slot] = s.slots[last];
    s.directory[s.slots[slot].layer_id] = slot;
  }
  s.directory[id] = 255;
  s.count = last;
  return s.count;
}

uint32_t gfx_set_colour_layer(const ColourLayerParams& params, uint32_t id, uint8_t kind, const void* payload,
                              uint32_t payload_size) {
  ColourLutState& s = g_gfx_colour_lut;
  if (id >= kColourLayerIds || payload_size > kColourLayerPayload || (payload_size && !payload))
    return kColourLayerSlots;
  // The negated test sends a NaN weight to release too. The count is returned from the state
  // because the release call gives 0 for an id that has no layer.
  if (!(params.weight >= kLayerWeightFloor)) {
    gfx_release_colour_layer(id);
    return s.count;
  }
  uint8_t slot = s.directory[id];
  // An id that already has a slot is overwritten in place, which works even when all slots are
  // taken.
  if (slot >= s.count) {
    if (s.count >= kColourLayerSlots) return kColourLayerSlots;
    slot = s.count++;
    s.directory[id] = slot;
  }
  ColourLayer& l = s.slots[slot];
  l.kind = kind;
  l.layer_id = uint8_t(id);
  l.params = params;
  // Clearing the tail keeps old bytes out of same_layer's comparison. A matrix payload that stops
  // before its exponents gets 0 for them, not 1.
  std::memset(l.payload, 0, sizeof l.payload);
  if (payload_size) std::memcpy(l.payload, payload, payload_size);
  return s.count;
}

bool gfx_colour_params_neutral(const float* params) {
  if (std::fabs(params[0] - 1.0f) > kCurveTolerance || std::fabs(params[1] - 1.0f) > kCurveTolerance) return false;
  // The matrix must match identity exactly, with no tolerance; floats 2 and 3 are not looked at.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++)
      if (params[4 + r * 4 + c] != kIdentityLut.m[r][c]) return false;
  return true;
}

// The record of the built layers is left alone, so setting the same layers again can still reuse
// the volume.
void gfx_reset_colour_layers() {
  g_gfx_colour_lut.count = 0;
  std::memset(g_gfx_colour_lut.directory, 255, sizeof g_gfx_colour_lut.directory);
  g_gfx_colour_lut.enabled = 0;
}

void gfx_create_colour_lut() {
  ColourLutState& s = g_gfx_colour_lut;
  gfx_reset_colour_layers();
  if (s.volume || !gfx_dev()) return;
  const TextureRawDesc desc = {kColourLutEdge, kColourLutEdge, kColourLutEdge, kColourLutEdge * 4, GPU_FMT_X8R8G8B8};
  s.staging[0] = tex_create_volume(desc, TEX_VOLUME_SYSTEM);
  s.staging[1] = tex_create_volume(desc, TEX_VOLUME_SYSTEM);
  s.volume = tex_create_volume(desc, TEX_VOLUME_DEFAULT);
  s.built_count = 0;
  // Linear filtering blends between the 16 levels of each axis, and clamping keeps colours near 0
  // or 1 from mixing with the opposite edge.
  if (s.volume)
    s.volume->object.sampler.word = SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP,
                                                      GPU_TEXF_LINEAR, GPU_TEXF_LINEAR, GPU_TEXF_NONE, 0, 1, false);
  s.staging_index = 0;
}

void gfx_release_colour_lut() {
  ColourLutState& s = g_gfx_colour_lut;
  for (TextureResource** t : {&s.staging[0], &s.staging[1], &s.volume}) {
    if (*t) tex_destroy(*t);
    *t = nullptr;
  }
  s.enabled = 0;
  // The table went with the volume; a nonzero count would let a newly created volume pass for one
  // that holds it.
  s.built_count = 0;
}

bool gfx_build_colour_lut() {
  ColourLutState& s = g_gfx_colour_lut;
  // Cleared first, so that every early return and a failed upload leave the look-up pass off for
  // the frame.
  s.enabled = 0;
  // Taken before the decrement: a countdown of 1 still builds this time. Each call uses up one,
  // even with no layers set.
  const bool counting = s.countdown != 0;
  if (counting) s.countdown--;
  if (!((g_gfx_video_flags & GFX_VIDEO_BLOOM) || counting) || s.count == 0) return false;

  // Stable insertion sort by id, then the directory again.
  for (uint32_t i = 1; i < s.count; i++) {
    const ColourLayer held = s.slots[i];
    uint32_t j = i;
    for (; j > 0 && s.slots[j - 1].layer_id > held.layer_id; j--) s.slots[j] = s.slots[j - 1];
    s.slots[j] = held;
  }
  // The sort moved layers between slots, and set and release find them through this directory.
  std::memset(s.directory, 255, sizeof s.directory);
  for (uint32_t i = 0; i < s.count; i++) s.directory[s.slots[i].layer_id] = uint8_t(i);

  // The same layers as the table in the volume: it stays.
  const uint8_t* texels[kColourLayerSlots] = {};
  for (uint32_t i = 0; i < s.count; i++)
    if (s.slots[i].kind == GFX_COLOUR_LAYER_TEXTURE) texels[i] = lut_texels(s.slots[i]);
  if (table_kept(texels)) {
    s.enabled = 1;
    return true;
  }

  uint32_t starts[kColourLayerSlots + 1], groups = 0;
  for (uint32_t i = 0; i < s.count; i++)
    if (i == 0 || starts_group(s.slots[i - 1], s.slots[i])) starts[groups++] = i;
  // The end mark gives the last group its length. A texture followed by two joined matrices yields
  // starts 0, 1, 3 and two groups.
  starts[groups] = s.count;

  const bool direct = groups == 1 && s.slots[0].kind != GFX_COLOUR_LAYER_TEXTURE;
  bool first = true;
  for (uint32_t g = 0; g < groups; g++) {
    const ColourLayer* l = &s.slots[starts[g]];
    const uint32_t n = starts[g + 1] - starts[g];
    if (l->kind == GFX_COLOUR_LAYER_TEXTURE) {
      // Group 0 begins at slot 0 and is never skipped, so the float table is filled before a later
      // group reads it.
      if (starts[g] != 0) continue;  // only a texture in the lowest id is used
      apply_texture_group(*l);
    } else {
      apply_matrix_group(l, n, first, direct);
    }
    first = false;
  }
  if (!direct)
    for (uint32_t t = 0; t < kColourLutTexels; t++) store_texel(t, g_lut_accum[t]);
  upload();
  // Stays 0 when the upload failed, which makes the next build start afresh instead of trusting
  // the volume.
  s.built_count = 0;
  if (s.enabled) {
    for (uint32_t i = 0; i < s.count; i++) {
      s.built[i] = s.slots[i];
      s.built_texels[i] = texels[i];
    }
    s.built_count = s.count;
  }
  return s.enabled != 0;
}

void gfx_update_colour_lut() { gfx_build_colour_lut(); }

bool gfx_colour_lut_enabled() { return g_gfx_colour_lut.enabled != 0; }

bool gfx_draw_colour_lut(RenderTargetHandle* source) {
  ColourLutState& s = g_gfx_colour_lut;
  if (!s.enabled || !source || !source->entry || !s.volume || !gfx_dev()) return false;
  const int32_t index = gfx_resample_shader_index(kLutPassFlags);
  const ShaderPackRecord* pack = gfx_shader_pack(kResamplePackSlot);
  if (index < 0 || !pack || !pack->pairs || uint32_t(index) >= pack->pair_count) return false;
  const ShaderPair* pair = &pack->pairs[index];
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, 4);
  if (!decl || !*decl) return false;
  // Every return of false lies above this point, before the pass sets any state of its own.
  gfx_apply_targets_if_dirty();
  gfx_set_depth_defaults();
  gfx_device_state(GPU_RS_CULLMODE, GPU_CULL_NONE);
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(pair);
  TextureObject* src = &source->entry->object;
  // The sampler settings are written into the source's own texture object and are not put back
  // afterwards.
  src->sampler.word = SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP, 0, GPU_TEXF_POINT, GPU_TEXF_POINT,
                                        GPU_TEXF_NONE, 0, 1, false);
  src->sampler.lod_bias = 0;
  gfx_bind_texture(src, 0);
  gfx_bind_texture(&s.volume->object, 1);
  gfx_draw_fullscreen_uv(0.0f, 0.0f, 1.0f, 1.0f);
  // Unbound so that the source is not still set for sampling when it is next rendered to.
  gfx_unbind_texture(0);
  gfx_unbind_texture(1);
  // Depth and culling were changed behind the state context, which still holds the values to
  // restore.
  const StateContext* ctx = gfx_current_state_context();
  gfx_set_depth(ctx->depth_function(), ctx->depth_write());
  gfx_device_state(GPU_RS_CULLMODE, ctx->cull_mode());
  return true;
}
