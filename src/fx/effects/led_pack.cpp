/*
 * Registers the LED shader family in its pack slot and tags its pairs by flag word. The flag table
 * serves both the permutation filter and the tagging, so its order must match that of the pairs.
 */
#include "fx/effects/led_pack.h"

#include "render/shaders/families.h"
#include "render/shaders/pack.h"

// The flag word of each pair, in pair order.
const uint32_t kLedShadeFlagWords[kLedPairCount] = {0x240, 0x640, 0x1240, 0x1640, 0x4c0, 0x4540};

namespace {
constexpr uint16_t kLedNoTag = 0xffff;
constexpr uint8_t kLedParamCount = 8;
}  // namespace

int fx_filter_led_permutations(uint8_t* ids, int count, const uint32_t* args) {
  return gfx_filter_ids_by_flags(ids, count, kLedShadeFlagWords, kLedPairCount, args);
}

bool fx_register_led_family(const ShaderFamilyData& family) {
  // A pack already in the slot is kept, though its tags are still gone over below.
  if (!gfx_shader_pack(kLedPackSlot)) {
    ShaderPackDesc desc = gfx_family_pack_desc(family, kLedNoTag, fx_filter_led_permutations);
    desc.name_hash = kLedShadeFamilyHash;
    // Both counts are capped at what the LED code handles.
    desc.key_field_count = family.field_count < kLedParamCount ? family.field_count : kLedParamCount;
    desc.request_count = uint8_t(family.pair_count < kLedPairCount ? family.pair_count : kLedPairCount);
    gfx_register_shader_pack(kLedPackSlot, desc);
  }
  // A refused registration leaves the slot empty: nothing to set up.
  ShaderPackRecord* pack = gfx_shader_pack(kLedPackSlot);
  if (!pack || !pack->pairs) return false;
  // Bounded by the table as well, since the pack may hold more pairs than there are flag words.
  for (uint32_t i = 0; i < pack->pair_count && i < kLedPairCount; ++i)
    if (!(kLedShadeFlagWords[i] & kLedBoardFlag))
      pack->pairs[i].tag = uint16_t((pack->pairs[i].tag & 0xff00u) | kLedPairUnused);
  return true;
}

bool fx_register_fsfg_shader_pack() { return fx_register_led_family(kLedShadeShaderFamily); }
