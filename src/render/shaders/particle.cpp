/*
 * Registers the particle shader pack and converts between 64-bit keys and pair indices in both
 * directions. Both conversions use a replacement key list while one is set and the family's own
 * table otherwise, so an index from one can be given to the other as long as the list has not
 * changed between the calls.
 */
#include "render/shaders/particle.h"

#include "render/shaders/families.h"
#include "render/shaders/pack.h"

namespace {
// Keys put in place of the pack's; null: the pack's own.
const uint64_t* g_particle_keys_override = nullptr;
uint32_t g_particle_key_override_count = 0;
}  // namespace

void gfx_register_particle_shader_pack() {
  if (gfx_shader_pack(kParticlePackSlot)) return;
  gfx_register_shader_pack(kParticlePackSlot, gfx_family_pack_desc(kVSParShaderFamily, 0xff00, gfx_particle_pack_filter));
}

// Tests against the family's own keys even while replacement keys are set.
int gfx_particle_pack_filter(uint8_t* ids, int count, const uint32_t* args) {
  return gfx_filter_ids_by_keys(ids, count, kVSParShaderFamily.keys, kVSParShaderFamily.pair_count, args);
}

// Keeps the pointer without copying, so the keys must stay alive until replaced. Null goes back to
// the family's table; a list with count 0 makes each lookup fail.
void gfx_set_particle_shader_keys(const uint64_t* keys, uint32_t count) {
  g_particle_keys_override = keys;
  g_particle_key_override_count = keys ? count : 0;
}

int32_t gfx_particle_shader_index(uint32_t key_low, uint32_t key_high) {
  // The table is short and not wholly sorted; a scan keeps index and pair in step.
  if (g_particle_keys_override) {
    // Joined in the list's layout, high word on top: high 1 and low 2 make 0x100000002.
    const uint64_t key = static_cast<uint64_t>(key_high) << 32 | key_low;
    for (uint32_t i = 0; i < g_particle_key_override_count; ++i)
      if (g_particle_keys_override[i] == key) return static_cast<int32_t>(i);
    return -1;
  }
  const ShaderFamilyData& f = kVSParShaderFamily;
  for (uint32_t i = 0; i < f.pair_count; ++i)
    if (f.keys[i][0] == key_low && f.keys[i][1] == key_high) return static_cast<int32_t>(i);
  return -1;
}

// On false, neither output is written.
bool gfx_particle_shader_key(uint32_t index, uint32_t* key_low, uint32_t* key_high) {
  if (g_particle_keys_override) {
    if (index >= g_particle_key_override_count) return false;
    *key_low = static_cast<uint32_t>(g_particle_keys_override[index]);
    *key_high = static_cast<uint32_t>(g_particle_keys_override[index] >> 32);
    return true;
  }
  const ShaderFamilyData& f = kVSParShaderFamily;
  if (index >= f.pair_count) return false;
  *key_low = f.keys[index][0];
  *key_high = f.keys[index][1];
  return true;
}
