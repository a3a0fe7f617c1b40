/*
 * Sets the building shader blob before registering the shaders that go with it, and fills a
 * BuildingParams for a cross-fade between two backdrop layers, with colours already weighted by t.
 */
#include "env/building_backdrop.h"

#include "env/env_draw.h"
#include "render/mesh/building.h"

namespace {

Vec4 bb_mul(const Vec4& a, const Vec4& b) { return Vec4{a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
Vec4 bb_scale(const Vec4& a, float s) { return Vec4{a.x * s, a.y * s, a.z * s, a.w * s}; }

}  // namespace

uint32_t env_register_fsfg_shader_pack() {
  // The pack the program carries (content/shaders/buildingshade).
  env_set_building_pack_blob(kBuildingShadeShaderFamily.blob, kBuildingShadeShaderFamily.blob_size);
  return env_register_building_shaders();
}

// The a and b arguments are interleaved, texture_b ahead of texture_a, so swapped pointers still
// compile.
void env_blend_backdrop_layers(BuildingParams* p, const Vec4& colour_a, const TextureRef* texture_b,
                               const Vec4& colour_b, const Vec4& tint_a, const TextureRef* texture_a,
                               const Vec4& tint_b, float t, float c, float d, float e, float f) {
  if (!p) return;
  // 1/510 is half an 8-bit step; this near either end a single layer is kept at full weight and
  // backdrop_b is null.
  if (t <= 1.0f / 510.0f) {
    p->backdrop_a = texture_a;
    p->backdrop_b = nullptr;
    p->colour1 = colour_a;
    p->colour2 = Vec4{};
    p->combined = bb_mul(colour_a, tint_a);
  } else if (t >= 0.998f) {
    p->backdrop_a = texture_b;
    p->backdrop_b = nullptr;
    p->colour1 = colour_b;
    p->colour2 = Vec4{};
    p->combined = bb_mul(colour_b, tint_b);
  } else {
    p->backdrop_a = texture_a;
    p->backdrop_b = texture_b;
    p->colour1 = bb_scale(colour_a, 1.0f - t);
    p->colour2 = bb_scale(colour_b, t);
    const Vec4 a = bb_mul(p->colour1, tint_a), b = bb_mul(p->colour2, tint_b);
    p->combined = Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
  }
  // Start and difference pairs: c = 2, d = 5 stores 2 and 3.
  p->backdrop_floats = Vec4{c, d - c, e, f - e};
}
