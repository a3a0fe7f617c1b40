/*
 * Registers the building shaders from a pack linked into the program, and turns two backdrop
 * layers and a blend amount into the texture, colour and float fields of one parameter block.
 */
#include "env/kinds/building_backdrop.h"

#include "env/scene/draw.h"
#include "render/mesh/building.h"

namespace {

Vec4 bb_mul(const Vec4& first, const Vec4& second) { return Vec4{first.x * second.x, first.y * second.y, first.z * second.z, first.w * second.w}; }
Vec4 bb_scale(const Vec4& vec, float scale) { return Vec4{vec.x * scale, vec.y * scale, vec.z * scale, vec.w * scale}; }

}  // namespace

uint32_t env_register_fsfg_shader_pack() {
  // The pack the program carries (content/shaders/buildingshade).
  env_set_building_pack_blob(kBuildingShadeShaderFamily.blob, kBuildingShadeShaderFamily.blob_size);
  return env_register_building_shaders();
}

void env_blend_backdrop_layers(BuildingParams* params, const Vec4& colour_a, const TextureRef* texture_b,
                               const Vec4& colour_b, const Vec4& tint_a, const TextureRef* texture_a,
                               const Vec4& tint_b, float amount, float coefficient, float distance, float env, float factor) {
  if (!params) return;
  // The threshold is half of one 255th, so a share of layer B too small to matter drops its
  // texture and leaves the colours of A unweighted.
  if (amount <= 1.0f / 510.0f) {
    params->backdrop_a = texture_a;
    params->backdrop_b = nullptr;
    params->colour1 = colour_a;
    params->colour2 = Vec4{};
    params->combined = bb_mul(colour_a, tint_a);
  } else if (amount >= 0.998f) {
    params->backdrop_a = texture_b;
    params->backdrop_b = nullptr;
    params->colour1 = colour_b;
    params->colour2 = Vec4{};
    params->combined = bb_mul(colour_b, tint_b);
  } else {
    params->backdrop_a = texture_a;
    params->backdrop_b = texture_b;
    params->colour1 = bb_scale(colour_a, 1.0f - amount);
    params->colour2 = bb_scale(colour_b, amount);
    // The tints multiply colours that are already weighted: at amount 0.25, combined is 0.75 x
    // colour_a x tint_a + 0.25 x colour_b x tint_b.
    const Vec4 a = bb_mul(params->colour1, tint_a), b = bb_mul(params->colour2, tint_b);
    params->combined = Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
  }
  // Two values are kept as a start and a difference: coefficient 2 and distance 5 are stored as 2
  // and 3.
  params->backdrop_floats = Vec4{coefficient, distance - coefficient, env, factor - env};
}
