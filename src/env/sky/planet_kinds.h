// The planet kinds of the open skies: each planet description's atmosphere
// constants and optical-depth table, worked out once when the first kind that
// draws planets registers, and the sampling quality of the kinds' textures.
// Main thread only.
#pragma once
#include <cstdint>
#include <emmintrin.h>

#include "data_tables/env/planet_descs.h"

constexpr uint32_t kPlanetDepthChannels = 4;
constexpr uint32_t kPlanetShellPair = 8;    // ProShade pair of the shells
constexpr int kPlanetShellFormat = 11;      // position and colour  // Rayleigh density and depth, Mie density and depth

// The optical-depth table of one kind: heights x directions entries of four
// 16-bit channels, each relative to the channel's largest value.
struct PlanetDepthTable {
  const uint16_t* entries;  // [direction][height][channel]
  uint32_t heights, directions;
  float height_scale;     // heights - 1 per thickness: (r - 1) x this is the height coordinate
  float direction_scale;  // (1 - cos) x this is the direction coordinate
  float channel_scale[kPlanetDepthChannels];  // stored value x scale = the depth
  const float* values;  // the stored words as floats, same layout, for the view rays (null: converted per read)
};

struct PlanetAtmosphere {
  uint8_t variant;   // shader variant 1-3
  uint8_t key_byte;  // 24 for the lit variant, else 10
  float inv_thickness;
  float inv_view_samples;
  float outer_radius, outer_radius2;
  float rayleigh_factor, mie_factor;  // Kr x 4 pi, Km x 4 pi
  float two_g, g2_plus_1;
  float wavelength4[3];
  float rayleigh_extinction[3];  // -(Kr x 4 pi) / lambda^4
  float rayleigh_sun[3];
  float mie_sun[3];
};

struct PlanetKind {
  PlanetAtmosphere atmosphere;
  PlanetDepthTable depth;
};

// The feature word of a description's textures and flags, and the shader
// variant it selects (3 for 9024, 2 for 18752, else 1).
uint32_t planet_feature_word(const PlanetDesc& desc);
uint8_t planet_shader_variant(const PlanetDesc& desc);
// The feature word of each variant (index 1-3).
uint32_t planet_variant_features(uint8_t variant);
// True when the variant draws the lit body (per-vertex scattering).
bool planet_variant_is_lit(uint8_t variant);

void planet_atmosphere_constants(const PlanetDesc& desc, PlanetAtmosphere* out);
// Bytes of a depth table of the description (4-aligned).
uint32_t planet_depth_table_bytes(const PlanetDesc& desc);
// Integrates the table into `memory` (planet_depth_table_bytes of it);
// takes 16 bytes per entry of arena scratch while it works.
void planet_build_depth_table(const PlanetDesc& desc, PlanetDepthTable* out, uint16_t* memory);
// Gives a built table its words as floats in `memory` (4 bytes a word), which
// the blends then read without converting.
void planet_keep_depth_values(PlanetDepthTable* table, float* memory);
// The four depths at a height above the centre (1 = the surface) and the
// cosine of the ray to the vertical, read from the nearest entry.
void planet_depth_lookup(const PlanetDepthTable& table, const PlanetDesc& desc, float radius, float cosine,
                         float out[kPlanetDepthChannels]);
// The blend the lookup ends with: the entries (i0, j0) to (i0 + 1, j0 + 1),
// inside the table, weighted by fi across heights and fj across directions.
void planet_depth_blend(const PlanetDepthTable& table, uint32_t i0, uint32_t j0, float fi, float fj,
                        float out[kPlanetDepthChannels]);
// The same blend with its four channels in the lanes, inline for the view
// rays' inner loop.
inline __m128 planet_depth_blend4(const PlanetDepthTable& table, uint32_t i0, uint32_t j0, float fi, float fj) {
  // An entry and its next height are one run of eight words, and so is the
  // same pair one direction on.
  const size_t at = (size_t(j0) * table.heights + i0) * kPlanetDepthChannels;
  const size_t next_direction = size_t(table.heights) * kPlanetDepthChannels;
  __m128 n0, n1, f0, f1;
  if (table.values) {
    const float* near = table.values + at;
    n0 = _mm_loadu_ps(near);
    n1 = _mm_loadu_ps(near + kPlanetDepthChannels);
    f0 = _mm_loadu_ps(near + next_direction);
    f1 = _mm_loadu_ps(near + next_direction + kPlanetDepthChannels);
  } else {
    const __m128i zero = _mm_setzero_si128();
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.entries + at));
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.entries + at + next_direction));
    n0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(n, zero));
    n1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(n, zero));
    f0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(f, zero));
    f1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(f, zero));
  }
  const __m128 wi = _mm_set1_ps(fi), wj = _mm_set1_ps(fj);
  const __m128 a = _mm_add_ps(n0, _mm_mul_ps(_mm_sub_ps(n1, n0), wi));
  const __m128 b = _mm_add_ps(f0, _mm_mul_ps(_mm_sub_ps(f1, f0), wi));
  return _mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), wj)), _mm_loadu_ps(table.channel_scale));
}

// Registers the twelve kinds the first time (their tables from the arena,
// kept for the program's life); later calls only count. Returns the count.
uint32_t env_register_planet_kinds();
// The kind's record once registered, else null.
const PlanetKind* env_planet_kind(uint32_t kind);
// Removes one user (a kind's leave; never below 0). The tables stay for the
// run: a later registration counts again without building them. Returns
// the users left.
uint32_t env_release_planet_kinds();
uint32_t env_planet_kind_users();
// Forgets the kinds and their tables (tests that restore the arena).
void env_forget_planet_kinds();

struct LoadMaskArrays;
// Marks the kind's textures (their link and texture rows and what those
// need) for loading with level's bit 1 << (level + 1). Returns the rows
// marked before gathering.
uint32_t env_mark_planet_textures(LoadMaskArrays* masks, uint32_t kind, uint32_t level);

// Anisotropy and mip bias on each non-zero texture of the kind (0-11); run
// at the end of the play-state texture table.
void env_apply_planet_texture_quality(uint32_t kind);
