/*
 * Puts three built-in shader families into their slots and works out, from each pair's feature
 * word or key, which vertex declarations to ask for. Pair i of a pack belongs to entry i of its
 * family's table, because registration requests the ids in table order; filters, lookups and
 * set-up loops all rely on that shared index. The register functions look the slot up again after
 * registering, since a refused pack leaves it empty. The shader pools must exist by then, or a
 * pack containing shaders is refused.
 */
#include "render/shaders/families.h"

#include "render/mesh/building.h"
#include "render/mesh/layer.h"

#include <string>

#include "data_tables/render/shader_features.h"
#include "platform/os/os_harness_notes.h"
#include "render/mesh/building.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"
#include "render/device/vertex_format.h"

namespace {

// A plain scan, so the table needs no order; the position it returns is also the pair index. A
// repeated word gives its first position.
int32_t word_position(const uint32_t* table, uint32_t count, uint32_t word) {
  for (uint32_t i = 0; i < count; ++i)
    if (table[i] == word) return static_cast<int32_t>(i);
  return -1;
}

// Registers a built-in family into an empty slot, asking for every pair in
// pair order.
void register_family(uint32_t slot, const ShaderFamilyData& family, uint16_t tag, ShaderPairFilter filter) {
  // A filled slot is left alone, as registering again would take more pool objects and another
  // place in the registered list.
  if (gfx_shader_pack(slot)) return;
  gfx_register_shader_pack(slot, gfx_family_pack_desc(family, tag, filter));
}

// Replaces the low byte of the tag with first and the high byte with second; a negative argument
// keeps that byte. From 0xff00, (255, -1) gives 0xffff, and (-1, 1) after that gives 0x01ff.
void set_sampler_bytes(ShaderPair* pair, int first, int second) {
  uint16_t tag = pair->tag;
  if (first >= 0) tag = static_cast<uint16_t>((tag & 0xff00u) | uint32_t(first));
  if (second >= 0) tag = static_cast<uint16_t>((tag & 0x00ffu) | uint32_t(second) << 8);
  pair->tag = tag;
}

// Vertex declarations and sampler bytes of one ProShade pair from its key's
// low word.
void setup_proshade_pair(ShaderPair* pair, uint32_t length) {
  // G stays in place as bits 8 to 12, so it is compared with multiples of 0x100, while shape and
  // coords are shifted down. For 0x08000140, G is 0x100, shape 0, coords 1 and P6 true.
  const uint32_t G = length & 0x1f00u, shape = (length >> 2) & 0xfu, coords = (length >> 27) & 3u;
  const bool P6 = (length >> 6) & 1u, Z = shape == 0, E12 = shape == 3, E24 = shape == 6;
  const bool B = Z || E24, Y = Z || E12 || E24, H80 = Y && ((length >> 7) & 1u);
  const bool K2 = coords == 2, K1P = P6 && coords == 1;
  const bool M1 = B && G == 0x100, M2 = B && G == 0x200, M3 = B && G == 0x300;
  const bool Mx = B && G >= 0x400 && G <= 0x900;
  const bool R = K2 || M3, Q = M3 || Mx;
  const bool T1 = Y && H80 && !R && !M2 && (P6 || !((length >> 21) & 1u));
  const bool U = Y && (length & 0x6000u) != 0;
  const bool W = Z && (G == 0xb00 || G == 0xc00 || G == 0xd00);
  const bool V = G == 0x1700 || G == 0x1800;
  // The sampler bytes must be settled before the return below, because they also apply to pairs
  // whose G is not zero.
  if ((!H80 && !M1) || W || M3) set_sampler_bytes(pair, 255, -1);
  if (Q || V) set_sampler_bytes(pair, -1, 1);
  if (G != 0) return;
  int formats[2] = {0, 0};
  // A format of 0 means no declaration and is skipped by the loop. For 0x20c0, P6, H80, T1 and U
  // hold and coords is 0, giving formats 15 and 16; with coords 1, as in 0x080020c0, K1P turns
  // them into 19 and 20.
  if (P6 && T1) formats[0] = U ? (K1P ? 19 : 15) : 14, formats[1] = U ? (K1P ? 20 : 16) : 12;
  else if (P6) formats[0] = U ? 9 : 8, formats[1] = U ? 11 : 10;
  else if (T1) formats[0] = U ? 5 : 4, formats[1] = U ? 6 : 0;
  else formats[0] = U ? 3 : 1, formats[1] = U ? 0 : 21;
  for (int format : formats)
    if (format) gfx_decl_slot_for_pair(pair, format);
}

}  // namespace

// ---- Filters ----------------------------------------------------------------

int gfx_filter_ids_by_keys(uint8_t* ids, int count, const uint32_t (*table)[2], uint32_t table_count,
                           const uint32_t args[8]) {
  // kept never passes i, so writing into the list being read cannot overwrite an id that is still
  // to be tested.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t id = ids[i];
    if (id >= table_count) continue;
    const uint32_t lo = table[id][0], hi = table[id][1];
    const bool included = (lo & args[0]) == args[2] && (hi & args[1]) == args[3];
    // An exclude mask and value that are all zero match every key and so empty the list. A caller
    // that wants no exclusion passes mask 0 with a nonzero value.
    const bool excluded = (lo & args[4]) == args[6] && (hi & args[5]) == args[7];
    if (included && !excluded) ids[kept++] = id;
  }
  return kept;
}

int gfx_filter_ids_by_flags(uint8_t* ids, int count, const uint32_t* table, uint32_t table_count,
                            const uint32_t args[8]) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t id = ids[i];
    if (id >= table_count) continue;
    const uint32_t w = table[id];
    // The missing high word counts as 0, and 0 under any mask is 0. The high masks args[1] and
    // args[5] therefore play no part, and a nonzero high include value keeps nothing.
    const bool included = (w & args[0]) == args[2] && args[3] == 0;
    const bool excluded = (w & args[4]) == args[6] && args[7] == 0;
    if (included && !excluded) ids[kept++] = id;
  }
  return kept;
}

int gfx_resample_pack_filter(uint8_t* ids, int count, const uint32_t* args) {
  return gfx_filter_ids_by_flags(ids, count, kResampleFeatures, kResampleFeatureCount, args);
}
int gfx_planet_pack_filter(uint8_t* ids, int count, const uint32_t* args) {
  return gfx_filter_ids_by_flags(ids, count, kPlanetFeatures, kPlanetFeatureCount, args);
}
// ProShade keys use both words, so this goes through the 64-bit filter, unlike the two above.
int gfx_proshade_pack_filter(uint8_t* ids, int count, const uint32_t* args) {
  return gfx_filter_ids_by_keys(ids, count, kProShadeShaderFamily.keys, kProShadeShaderFamily.pair_count, args);
}

// ---- Lookups ----------------------------------------------------------------

int32_t gfx_resample_shader_index(uint32_t flags) {
  return word_position(kResampleFeatures, kResampleFeatureCount, flags);
}
int32_t gfx_planet_shader_index(uint32_t flags) { return word_position(kPlanetFeatures, kPlanetFeatureCount, flags); }

// Both words must match exactly. The result can be passed to gfx_proshade_key to get the same key
// back.
int32_t gfx_permutation_from_features(uint32_t key_low, uint32_t key_high) {
  const ShaderFamilyData& f = kProShadeShaderFamily;
  for (uint32_t i = 0; i < f.pair_count; ++i)
    if (f.keys[i][0] == key_low && f.keys[i][1] == key_high) return static_cast<int32_t>(i);
  return -1;
}

const uint32_t* gfx_proshade_key(uint32_t pair) {
  return pair < kProShadeShaderFamily.pair_count ? kProShadeShaderFamily.keys[pair] : nullptr;
}

// ---- Registration and set-up ------------------------------------------------

void gfx_register_resample_pack() {
  register_family(kResamplePackSlot, kResampleShaderFamily, 0xffff, gfx_resample_pack_filter);
  ShaderPackRecord* pack = gfx_shader_pack(kResamplePackSlot);
  if (!pack || !pack->pairs) return;
  // Bounded by both counts, since i indexes the pack's pairs and the feature table together.
  for (uint32_t i = 0; i < pack->pair_count && i < kResampleFeatureCount; ++i) {
    const uint32_t w = kResampleFeatures[i], c = w & 0x1fu;
    const bool T = (w >> 28) != 0, S = ((w >> 26) & 3u) != 0, A = (w & 0x600u) == 0x200u;
    const bool needs21 = S || T || c == 10 || c == 11 || c == 13 || c == 14 || c == 15 || c == 16;
    const bool other = needs21 || c == 1 || c == 2 || c == 4 || c == 12 || c == 17;
    // Word 0 gets format 4 alone. Word 0x200 sets A and gets format 1 alone. Word 0x0400000a has S
    // set and c equal to 10, so it gets format 1 here and format 21 below.
    gfx_decl_slot_for_pair(&pack->pairs[i], !A && !other ? 4 : 1);
    if (needs21) gfx_decl_slot_for_pair(&pack->pairs[i], 21);
  }
}

void gfx_register_proshade_pack() {
  register_family(kProShadePackSlot, kProShadeShaderFamily, 0xff00, gfx_proshade_pack_filter);
  ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  if (!pack || !pack->pairs) return;
  for (uint32_t i = 0; i < pack->pair_count && i < kProShadeShaderFamily.pair_count; ++i)
    setup_proshade_pair(&pack->pairs[i], kProShadeShaderFamily.keys[i][0]);
}

void gfx_register_planet_pack() {
  register_family(kPlanetPackSlot, kPlanetShaderFamily, 0xffff, gfx_planet_pack_filter);
  const ShaderPackRecord* pack = gfx_shader_pack(kPlanetPackSlot);
  if (!pack || !pack->pairs) return;
  // Shells (flag bit 7) take two colours; bodies and glows plain positions.
  const uint32_t shells[8] = {0x80, 0, 0x80, 0, 0, 0, 1, 0};
  // Bit 7 splits the table in two: 0x85 & 0x80 is 0x80 and matches shells, 0x05 & 0x80 is 0 and
  // matches bodies. Both lists exclude with mask 0 against value 1, which can never be equal, so
  // nothing is excluded.
  const uint32_t bodies[8] = {0x80, 0, 0, 0, 0, 0, 1, 0};
  gfx_precreate_decls(pack, 24, shells);
  gfx_precreate_decls(pack, 10, bodies);
}

void gfx_note_shader_packs() {
  const ShaderFamilyData* families[] = {&kResampleShaderFamily, &kProShadeShaderFamily,
                                        &kPlanetShaderFamily,   &kVSParShaderFamily,
                                        &kQuenUberShaderFamily, &kBuildingShadeShaderFamily};
  std::string text = "shader packs registered:";
  for (uint32_t i = 0; i < gfx_registered_pack_count(); ++i) {
    const RegisteredPack* r = gfx_registered_pack(i);
    // Names are found by comparing hashes with the list above; a pack from elsewhere keeps null
    // and is written as "(other)".
    const char* name = nullptr;
    for (const ShaderFamilyData* f : families)
      if (f->name_hash == r->name_hash) name = f->name;
    text += " ";
    text += name ? name : "(other)";
  }
  os_harness_note(text.c_str());
}
