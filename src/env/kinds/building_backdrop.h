// What the level scenes give the renderer's building material: its shader
// pack (slot 6) and the blend of the backdrop layers its near pairs show.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

struct BuildingParams;
struct TextureRef;

// Registers the BuildingShade pack into slot 6 unless the slot holds a pack;
// 255 when nothing was done, else what the registration returned.
uint32_t env_register_fsfg_shader_pack();
// Writes the backdrop fields of the building parameters: layer A alone for
// t <= 1/510, layer B alone for t >= 0.998, both blended by t between; the
// floats (c, d - c, e, f - e) in every case.
void env_blend_backdrop_layers(BuildingParams* params, const Vec4& colour_a, const TextureRef* texture_b,
                               const Vec4& colour_b, const Vec4& tint_a, const TextureRef* texture_a,
                               const Vec4& tint_b, float amount, float coefficient, float distance, float env, float factor);
