/*
 * Edits the packed sampler settings of built-in textures by id, carrying each change to all
 * members of the texture's group. The public setters shift a value into its field and pass it to
 * one of two helpers, which write the texture and then its group. The table function runs the
 * defaults first and the per-id changes after them, so later calls win. Only the stored records
 * change here; the device sees them when a texture is next bound.
 */
#include "render/device/sampler_presets.h"

#include <cmath>

#include "render/textures/groups.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"

namespace {

constexpr uint32_t kRigKinds = 12;
RigQualityStep g_rig_quality_step = nullptr;

constexpr uint32_t kAddressMask = 0x3Fu;
constexpr uint32_t kFilterShift = 9, kFilterMask = 0x3Fu << kFilterShift;
constexpr uint32_t kAnisotropyShift = 19, kAnisotropyMask = 0x1Fu << kAnisotropyShift;
constexpr uint32_t kSrgbBit = 1u << 24;
constexpr uint32_t kLastBuiltinId = 206 + 353;

// Writes the field into the texture and every member of its group.
void set_field(uint32_t id, uint32_t mask, uint32_t bits) {
  TextureRef* ref = tex_get(id);
  if (!ref) return;
  // Only the bits under the mask change, so the word's other fields survive. Group members that
  // hold no texture are skipped below.
  ref->sampler.word = (ref->sampler.word & ~mask) | (bits & mask);
  const TextureGroup g = tex_texture_group(id);
  for (uint32_t i = 0; i < g.count; i++)
    if (TextureRef* m = tex_get(g.members[i].texture_id)) m->sampler.word = (m->sampler.word & ~mask) | (bits & mask);
}

void set_bias(uint32_t id, int16_t bias) {
  TextureRef* ref = tex_get(id);
  if (!ref) return;
  ref->sampler.lod_bias = bias;
  const TextureGroup g = tex_texture_group(id);
  for (uint32_t i = 0; i < g.count; i++)
    if (TextureRef* m = tex_get(g.members[i].texture_id)) m->sampler.lod_bias = bias;
}

template <size_t N>
void each(const uint16_t (&ids)[N], void (*fn)(uint32_t)) {
  for (uint16_t id : ids) fn(id);
}

}  // namespace

void tex_set_group_address(uint32_t id, uint32_t address_v, uint32_t address_u) {
  // V goes in bits 3-5 and U in bits 0-2: V 3 with U 1 gives 25.
  set_field(id, kAddressMask, (address_v & 7) << 3 | (address_u & 7));
}

void tex_set_group_filter(uint32_t id, uint32_t filter) { set_field(id, kFilterMask, (filter & 0x3F) << kFilterShift); }

void tex_set_group_srgb(uint32_t id) { set_field(id, kSrgbBit, kSrgbBit); }

void tex_set_group_anisotropy(uint32_t id, uint32_t anisotropy) {
  set_field(id, kAnisotropyMask, (anisotropy & 0x1F) << kAnisotropyShift);
}

uint32_t tex_lowered_filter(uint32_t filter) {
  // Read as mip, mag, min: 43 is 2, 2, 3 and becomes 26, which is 1, 2, 2. The results are not
  // cases themselves, so lowering twice changes nothing more.
  switch (filter) {
    case 37: return 21;
    case 39: return 22;
    case 43: return 26;
    case 45: return 25;
    default: return filter;
  }
}

void tex_lower_group_filter(uint32_t id) {
  const TextureRef* ref = tex_get(id);
  if (!ref) return;
  // The filter of the texture itself decides, and its lowered form replaces whatever the group
  // members had.
  tex_set_group_filter(id, tex_lowered_filter(ref->sampler.word >> kFilterShift & 0x3F));
}

void tex_set_group_lod_bias(uint32_t id, float bias) {
  // A bias of -0.5 is stored as -1024. The limits are applied before the cast because converting
  // an out-of-range float to int16_t is undefined; 16.0 ends as 32767.
  float units = std::round(bias * 2048.0f);
  if (!(units >= -32768.0f)) units = -32768.0f;  // also for NaN
  if (units > 32767.0f) units = 32767.0f;
  set_bias(id, int16_t(units));
}

void tex_apply_builtin_sampler_defaults() {
  for (uint32_t id = 2; id <= kLastBuiltinId; id++) {
    tex_set_group_address(id, GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP);
    tex_set_group_anisotropy(id, 1);
    tex_lower_group_filter(id);
  }
  // These follow the loop, which has just clamped both ids.
  tex_set_group_address(4, GPU_TADDRESS_WRAP, GPU_TADDRESS_WRAP);
  tex_set_group_address(3, GPU_TADDRESS_WRAP, GPU_TADDRESS_WRAP);
  for (uint32_t id = 5; id <= 206; id++)
    if (tex_get(id)) tex_set_group_lod_bias(id, -1.0f);
}

void tex_apply_group_quality_table() {
  // The defaults rewrite ids 2 to 559, so they have to come before the exceptions below.
  tex_apply_builtin_sampler_defaults();
  static const uint16_t kWrap[] = {228, 253, 278, 263, 242, 220, 210, 236, 211, 269, 277};
  // The helper takes a plain function pointer, so these lambdas can't capture anything.
  each(kWrap, [](uint32_t id) { tex_set_group_address(id, GPU_TADDRESS_WRAP, GPU_TADDRESS_WRAP); });
  static const uint16_t kClampVWrapU[] = {259, 224};
  each(kClampVWrapU, [](uint32_t id) { tex_set_group_address(id, GPU_TADDRESS_CLAMP, GPU_TADDRESS_WRAP); });
  tex_set_group_address(251, GPU_TADDRESS_BORDER, GPU_TADDRESS_BORDER);
  static const uint16_t kPoint[] = {559, 282, 283, 284, 285};
  each(kPoint, [](uint32_t id) { tex_set_group_filter(id, 5); });
  for (uint32_t id = 290; id <= 294; id++) tex_set_group_srgb(id);
  static const uint16_t kHalfSharper[] = {214, 286, 287, 288, 289, 216, 217, 218, 219, 251, 258, 281};
  each(kHalfSharper, [](uint32_t id) { tex_set_group_lod_bias(id, -0.5f); });
  static const uint16_t kSharper[] = {231, 237, 238, 247, 252, 259, 275, 276};
  each(kSharper, [](uint32_t id) { tex_set_group_lod_bias(id, -1.0f); });
  tex_set_group_lod_bias(256, 1.0f);
  static const uint16_t kAnisotropy2[] = {215, 209, 230, 233, 244, 267, 272};
  each(kAnisotropy2, [](uint32_t id) { tex_set_group_anisotropy(id, 2); });
  const struct {
    uint16_t id;
    float bias;
  } kAnisotropic[] = {{221, -0.5f}, {224, -1.0f}, {280, -1.0f}};
  for (const auto& a : kAnisotropic) {
    tex_set_group_lod_bias(a.id, a.bias);
    // This puts back anisotropic minification and linear mips, which the defaults had lowered to
    // 26.
    tex_set_group_filter(a.id, 43);
    tex_set_group_anisotropy(a.id, 4);
  }
  // The step runs last and only if it was set beforehand; otherwise the rig kinds are skipped.
  if (g_rig_quality_step)
    for (uint32_t kind = 0; kind < kRigKinds; kind++) g_rig_quality_step(kind);
}

void tex_set_rig_quality_step(RigQualityStep step) { g_rig_quality_step = step; }
