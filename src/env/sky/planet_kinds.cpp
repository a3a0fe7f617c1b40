/*
 * Turns each planet description into shader constants and a table of optical depths, and keeps
 * both for every kind in one static array. The first registration fills that array from the arena;
 * later registrations and releases just move a user count, which decides whether callers are
 * handed a record. Table building integrates rays through the atmosphere, scales the results to 16
 * bits and may add a float copy; lookups blend four neighbouring entries and undo the scaling. The
 * last functions set texture sampling and mark a kind's textures for loading, and work from the
 * descriptions without needing a registration.
 */
#include "env/sky/planet_kinds.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "data/database/record_types.h"
#include "env/field/cut_mesh.h"
#include "env/scene/draw.h"
#include "render/textures/builtin.h"
#include "render/device/sampler_presets.h"

namespace {

constexpr float kFourPi = 12.566370614f;
// About 65534.69, so a channel's largest value truncates to 65534 and stays inside 16 bits.
constexpr float kDepthStoreScale = 0.99998f * 65536.0f;

PlanetKind g_planet_kinds[kPlanetKinds];
uint32_t g_planet_kind_users = 0;
// The tables come from the arena once per run: a kind that registers again
// after the last user left finds them built.
bool g_planet_kinds_built = false;

// One entry while the table is integrated, before the 16-bit form.
struct alignas(16) PlanetDepthEntry {
  float v[kPlanetDepthChannels];
};

// Works in the plane of the ray and the planet's centre, with the start at (0, radius) and the
// surface at distance 1. The exit from the outer sphere is the far root of a quadratic: straight
// up from the surface it is -1 + outer, which is the thickness. Densities are summed at the middle
// of equal steps and multiplied by the step length.
void planet_integrate_ray(const PlanetDesc& desc, float radius, float cosine, PlanetDepthEntry* out) {
  float s = desc.thickness, outer = 1.0f + s;
  float height = radius - 1.0f;
  float hr = desc.rayleigh_depth * s, hm = desc.mie_depth * s;
  float disc = radius * radius * cosine * cosine - radius * radius + outer * outer;
  float far = -radius * cosine + std::sqrt(std::max(disc, 0.0f));
  far = std::max(far, 0.0f);
  uint32_t samples = std::max<uint32_t>(desc.depth_samples, 1);
  float step = far / float(samples);
  float sine = std::sqrt(std::max(1.0f - cosine * cosine, 0.0f));
  float rayleigh = 0.0f, mie = 0.0f;
  for (uint32_t k = 0; k < samples; k++) {
    float t = (float(k) + 0.5f) * step;
    float x = t * sine, y = radius + t * cosine;
    float h = std::sqrt(x * x + y * y) - 1.0f;
    rayleigh += std::exp(-h / hr);
    mie += std::exp(-h / hm);
  }
  out->v[0] = std::exp(-height / hr);
  out->v[1] = rayleigh * step;
  out->v[2] = std::exp(-height / hm);
  out->v[3] = mie * step;
}

// True for a downward ray whose line cuts the unit sphere. From radius 1 and cosine -0.1 the
// discriminant is 0.01, so it hits; an upward ray is rejected by the first test.
bool planet_ray_meets_body(float radius, float cosine) {
  return cosine < 0.0f && radius * radius * cosine * cosine - radius * radius + 1.0f >= 0.0f;
}

}  // namespace

uint32_t planet_feature_word(const PlanetDesc& desc) {
  const uint16_t* t = desc.textures;
  uint32_t w = 0;
  if (t[0] || t[1] || t[2] || t[3]) w += 64;
  if (desc.flags & 1) w += 0x80;
  if (t[0]) w += 0x100;
  // The third choice counts just when texture 0 is there without texture 1, so 0x200 and 0x400
  // exclude each other.
  if (t[1])
    w += 0x200;
  else if (t[0] && (desc.flags & 2))
    w += 0x400;
  if (t[2]) w += 0x800;
  if (t[3]) w += 0x1000;
  if (desc.flags & 4) w += 0x2000;
  if (desc.flags & 8) w += 0x4000;
  return w;
}

uint8_t planet_shader_variant(const PlanetDesc& desc) {
  uint32_t w = planet_feature_word(desc);
  // The match is on the whole word: 9024 is 0x2340, textures 0 and 1 with flag 4. One more texture
  // or flag changes the word and drops the description to variant 1.
  if (w == 9024) return 3;
  if (w == 18752) return 2;
  return 1;
}

uint32_t planet_variant_features(uint8_t variant) {
  switch (variant) {
    case 2: return 0x4940;
    case 3: return 0x2340;
    default: return 0x3c0;
  }
}

// Of the three feature words just 0x3c0 holds bit 0x80, so variant 1 is the lit one.
bool planet_variant_is_lit(uint8_t variant) { return (planet_variant_features(variant) & 0x80) != 0; }

void planet_atmosphere_constants(const PlanetDesc& desc, PlanetAtmosphere* out) {
  PlanetAtmosphere a{};
  a.variant = planet_shader_variant(desc);
  a.key_byte = planet_variant_is_lit(a.variant) ? 24 : 10;
  a.inv_thickness = 1.0f / desc.thickness;
  a.inv_view_samples = 1.0f / float(std::max<uint8_t>(desc.view_samples, 1));
  a.outer_radius = desc.thickness + 1.0f;
  a.outer_radius2 = a.outer_radius * a.outer_radius;
  a.rayleigh_factor = desc.kr * kFourPi;
  a.mie_factor = desc.km * kFourPi;
  a.two_g = 2.0f * desc.g;
  a.g2_plus_1 = desc.g * desc.g + 1.0f;
  float g2 = desc.g * desc.g;
  for (int c = 0; c < 3; c++) {
    float l2 = desc.wavelength[c] * desc.wavelength[c];
    a.wavelength4[c] = l2 * l2;
    // Stored negative so that a depth times this value is directly the exponent of the
    // attenuation.
    a.rayleigh_extinction[c] = -a.rayleigh_factor / a.wavelength4[c];
    a.rayleigh_sun[c] = 0.75f * desc.kr * desc.sun_brightness * desc.channel_factors[c] / a.wavelength4[c];
    // The factor 1.5 (1 - g2) / (2 + g2) is the part of the Mie phase function that does not
    // depend on the angle; at g = 0 it is 0.75, the same as the Rayleigh constant above.
    a.mie_sun[c] = desc.channel_factors[c] * desc.km * desc.sun_brightness * (1.0f - g2) * 1.5f / (g2 + 2.0f);
  }
  *out = a;
}

uint32_t planet_depth_table_bytes(const PlanetDesc& desc) {
  return (uint32_t(desc.depth_heights) * desc.depth_directions * 8u + 3u) & ~3u;
}

void planet_build_depth_table(const PlanetDesc& desc, PlanetDepthTable* out, uint16_t* memory) {
  uint32_t heights = std::max<uint32_t>(desc.depth_heights, 2), directions = std::max<uint32_t>(desc.depth_directions, 2);
  // A blend needs two entries along both axes, so a smaller table is returned empty, with null
  // entries that the readers test for.
  if (desc.depth_heights < 2 || desc.depth_directions < 2) {
    *out = PlanetDepthTable{};
    return;
  }
  uint32_t n = heights * directions;
  uint8_t* scratch_mark = arena_scratch_mark();
  auto* work = static_cast<PlanetDepthEntry*>(arena_scratch_alloc(sizeof(PlanetDepthEntry) * n, 16));
  float largest[kPlanetDepthChannels] = {};
  float s = desc.thickness;
  // Directions must run in ascending order, because a ray blocked by the body takes its depths
  // from the direction before it.
  for (uint32_t j = 0; j < directions; j++) {
    // Cosines go from 1 (straight up) to -1 (straight down): five directions give 1, 0.5, 0, -0.5
    // and -1.
    float cosine = std::max(1.0f - float(j) * 2.0f / float(directions - 1), -1.0f);
    for (uint32_t i = 0; i < heights; i++) {
      float radius = 1.0f + float(i) * s / float(heights - 1);
      PlanetDepthEntry& e = work[j * heights + i];
      planet_integrate_ray(desc, radius, cosine, &e);
      // Below the surface the height is negative and the exponential density would grow hugely. A
      // blocked ray takes the previous direction's depths times the ground factor instead, so the
      // factor compounds from one blocked direction to the next. The two densities depend on
      // height alone and stay.
      if (j > 0 && planet_ray_meets_body(radius, cosine)) {
        const PlanetDepthEntry& before = work[(j - 1) * heights + i];
        e.v[1] = before.v[1] * desc.ground_factor;
        e.v[3] = before.v[3] * desc.ground_factor;
      }
      // Taken after the replacement, so the ground-scaled depths count towards the channel's
      // range.
      for (uint32_t c = 0; c < kPlanetDepthChannels; c++) largest[c] = std::max(largest[c], e.v[c]);
    }
  }
  PlanetDepthTable t{};
  t.entries = memory;
  t.heights = heights;
  t.directions = directions;
  t.height_scale = float(heights - 1) / s;
  // The cosine spans 2, hence the half: at cosine -1, (1 - cos) x scale gives directions - 1, the
  // last entry.
  t.direction_scale = float(directions - 1) * 0.5f;
  float to_store[kPlanetDepthChannels];
  for (uint32_t c = 0; c < kPlanetDepthChannels; c++) {
    // A channel that is zero throughout gets zero for both scales, which avoids a division by zero
    // and reads back as zero.
    to_store[c] = largest[c] > 0.0f ? kDepthStoreScale / largest[c] : 0.0f;
    t.channel_scale[c] = largest[c] > 0.0f ? largest[c] / kDepthStoreScale : 0.0f;
  }
  for (uint32_t k = 0; k < n; k++)
    for (uint32_t c = 0; c < kPlanetDepthChannels; c++)
      memory[k * 4 + c] = uint16_t(std::min(work[k].v[c] * to_store[c], 65535.0f));
  arena_scratch_restore(scratch_mark);
  *out = t;
}

void planet_keep_depth_values(PlanetDepthTable* table, float* memory) {
  if (!table->entries || !memory) return;
  const size_t words = size_t(table->heights) * table->directions * kPlanetDepthChannels;
  // The words are copied unscaled, so the blend applies the same channel scale whichever form it
  // reads.
  for (size_t i = 0; i < words; i++) memory[i] = float(table->entries[i]);
  table->values = memory;
}

void planet_depth_lookup(const PlanetDepthTable& table, const PlanetDesc&, float radius, float cosine,
                         float out[kPlanetDepthChannels]) {
  if (!table.entries) {
    for (uint32_t c = 0; c < kPlanetDepthChannels; c++) out[c] = 0.0f;
    return;
  }
  float hy = std::clamp((radius - 1.0f) * table.height_scale, 0.0f, float(table.heights - 1));
  float dx = std::clamp((1.0f - cosine) * table.direction_scale, 0.0f, float(table.directions - 1));
  // A NaN passes through the clamp, and converting it to an integer would be undefined.
  if (!(hy == hy)) hy = 0.0f;
  if (!(dx == dx)) dx = 0.0f;
  // The lower entry stops one short of the last so that its neighbour exists. With 16 heights the
  // top coordinate 15 becomes entry 14 with weight 1.
  uint32_t i0 = std::min(uint32_t(hy), table.heights - 2), j0 = std::min(uint32_t(dx), table.directions - 2);
  planet_depth_blend(table, i0, j0, hy - float(i0), dx - float(j0), out);
}

void planet_depth_blend(const PlanetDepthTable& table, uint32_t i0, uint32_t j0, float fi, float fj,
                        float out[kPlanetDepthChannels]) {
  _mm_storeu_ps(out, planet_depth_blend4(table, i0, j0, fi, fj));
}

uint32_t env_register_planet_kinds() {
  // The count goes up before the built flag is looked at, so a registration after the last release
  // is counted too.
  if (g_planet_kind_users++ > 0 || g_planet_kinds_built) return g_planet_kind_users;
  g_planet_kinds_built = true;
  // The atmosphere shells draw with the point pack's shell pair.
  env_prepare_proshade_decl(kPlanetShellPair, kPlanetShellFormat);
  for (uint32_t k = 0; k < kPlanetKinds; k++) {
    const PlanetDesc& d = kPlanetDescs[k];
    planet_atmosphere_constants(d, &g_planet_kinds[k].atmosphere);
    auto* memory = static_cast<uint16_t*>(arena_alloc(planet_depth_table_bytes(d), 4));
    PlanetDepthTable& table = g_planet_kinds[k].depth;
    planet_build_depth_table(d, &table, memory);
    const size_t words = size_t(table.heights) * table.directions * kPlanetDepthChannels;
    // The float copy takes twice the table's bytes and is optional: it is made when the arena has
    // room for it with more than 64 bytes over, otherwise the blends convert the 16-bit words.
    if (table.entries && arena_free_bytes() > words * sizeof(float) + 64)
      planet_keep_depth_values(&table, static_cast<float*>(arena_alloc(words * sizeof(float), alignof(float))));
  }
  return g_planet_kind_users;
}

const PlanetKind* env_planet_kind(uint32_t kind) {
  // The records are static, so a pointer's address holds for the run, but none is handed out while
  // no user is registered.
  return g_planet_kind_users > 0 && kind < kPlanetKinds ? &g_planet_kinds[kind] : nullptr;
}

uint32_t env_release_planet_kinds() {
  if (g_planet_kind_users > 0) g_planet_kind_users--;
  return g_planet_kind_users;
}

uint32_t env_planet_kind_users() { return g_planet_kind_users; }

// The records keep their old table pointers; the zero count hides them until the next registration
// builds new tables.
void env_forget_planet_kinds() {
  g_planet_kind_users = 0;
  g_planet_kinds_built = false;
}

void env_apply_planet_texture_quality(uint32_t kind) {
  if (kind >= kPlanetKinds) return;
  const PlanetTextureQuality& q = kPlanetTextureQuality[kind];
  for (uint16_t id : kPlanetDescs[kind].textures) {
    if (!id) continue;
    tex_set_group_anisotropy(id, q.anisotropy);
    tex_set_group_lod_bias(id, q.lod_bias);
  }
}

uint32_t env_mark_planet_textures(LoadMaskArrays* masks, uint32_t kind, uint32_t level) {
  if (!masks || !masks->table_masks || kind >= kPlanetKinds) return 0;
  // Room for two rows a texture, its link and the texture itself.
  AssetRowHandle rows[2 * kPlanetTextures];
  uint32_t n = 0;
  for (uint16_t id : kPlanetDescs[kind].textures) {
    const uint64_t key = id ? env_builtin_texture_key(id) : 0;
    if (!key) continue;
    if (AssetRowHandle link = adb_find_typed(&g_global_db, tex_asset_key(key), kRecordTextureLink)) rows[n++] = link;
    if (AssetRowHandle tex = tex_find_by_key(&g_global_db, key)) rows[n++] = tex;
  }
  if (!n) return 0;
  const ArenaMark mark = arena_mark();
  uint32_t gathered = 0;
  const AssetRowHandle* all = adb_gather_dependencies(n, rows, &gathered);
  // Level 0 sets bit 1 and level 30 sets bit 31; the mask wraps level 31 to bit 0. The arena is
  // rolled back after this call, so whatever the gathering took from it lasts while the list is
  // read.
  if (all) adb_mark_refs(gathered, all, 1u << ((level + 1) & 31), masks->table_masks);
  arena_restore(mark);
  return n;
}
