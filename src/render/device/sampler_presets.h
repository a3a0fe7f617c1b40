// Sampler presets of the built-in textures: setters that change one field
// of a texture's sampler word and the same field of every member of its
// group, the defaults of the built-in ids, and the table applied at the
// start of play. Main thread only.
#pragma once
#include <cstdint>

// Nothing happens when the id holds no texture.
void tex_set_group_address(uint32_t id, uint32_t address_v, uint32_t address_u);
// The 6-bit filter field: min in bits 0-1, mag in 2-3, mip in 4-5.
void tex_set_group_filter(uint32_t id, uint32_t filter);
void tex_set_group_srgb(uint32_t id);
void tex_set_group_anisotropy(uint32_t id, uint32_t anisotropy);
// Linear mip filtering becomes point, anisotropic minification linear.
void tex_lower_group_filter(uint32_t id);
// Bias in mip levels, kept in 1/2048 units within the 16-bit range.
void tex_set_group_lod_bias(uint32_t id, float bias);
// The lowered form of a filter field.
uint32_t tex_lowered_filter(uint32_t filter);

// Ids 2-559: clamped, anisotropy 1, lowered filters; ids 3 and 4 wrapped;
// ids 5-206 biased by -1.
void tex_apply_builtin_sampler_defaults();
// At the start of play: the defaults, then the per-id adjustments, then the
// texture quality step of each environment rig kind.
void tex_apply_group_quality_table();
// The environments' texture quality step for one rig kind (0-11); null for
// none. Filled by app from env's env_apply_planet_texture_quality.
using RigQualityStep = void (*)(uint32_t kind);
void tex_set_rig_quality_step(RigQualityStep step);
