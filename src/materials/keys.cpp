/*
 * Builds the material's part of a permutation key and finds the slot that draws a finished key.
 * Each builder first sets bits for what the part and material offer, then takes away those that
 * cannot be used together, so the order of its steps decides the result. The builders also rewrite
 * the caller's state word, which has to be kept with the key. mat_find_slot works later on the
 * 64-bit key and gives up lights and ground until a slot fits.
 */
#include "materials/keys.h"

#include <algorithm>

#include "materials/classes.h"
#include "materials/instances.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"

using namespace matkey;

namespace {

constexpr uint32_t kLightingAndNormal = kLightingMask | kNormalMap;
constexpr uint32_t kSpecularBits = kReflectionMask | kSpecularMap;
// Blend fields of the unlit materials that take the view's fog.
constexpr uint32_t kFogBlendAdd = 1, kFogBlendAlpha = 152;
// The blend a fogged colour-only unlit material draws with: source 9,
// destination 8, operation 0, alpha apart from colour.
constexpr uint32_t kFogColourBlendClear = 0x3760, kFogColourBlendSet = 0x890;

// Skinned vertex kinds by bone influences: 1 one bone (bit 4, lit and unlit
// only), 2 two bones (bit 3), else 3 four bones.
uint32_t key_vertex_kind(const MatKeyPart& part, bool one_bone_allowed) {
  if (!part.skinned) return 0;
  // Bit 4 wins over bit 3: flags 0x18 give kind 1 for lit and unlit parts, but kind 2 for
  // rim-light and fabric parts, which skip this test.
  if (one_bone_allowed && (part.part_flags & 0x10)) return 1;
  return (part.part_flags & 0x08) ? 2 : 3;
}

// The old field is cleared first, since or-ing REFLECT_SPECULAR (1) onto REFLECT_CUBE (2) would
// read as REFLECT_LAYERED (3).
uint32_t key_with_reflection(uint32_t key, uint32_t field) {
  return (key & ~kReflectionMask) | field << kReflectionShift;
}

float key_largest(const float coefficients[3]) { return std::max(coefficients[0], std::max(coefficients[1], coefficients[2])); }

}  // namespace

bool mat_unlit_blend_fogs(uint32_t state_word0) {
  // A state word of 0x980 gives blend 152, which fogs; bits outside the field do not matter.
  const uint32_t blend = (state_word0 & kStateBlendMask) >> kStateBlendShift;
  return blend == kFogBlendAdd || blend == kFogBlendAlpha;
}

uint32_t mat_lit_build_key(const MatKeyPart& part, const MatLitInstance& matrix, uint32_t* state) {
  const MatSurface& s = matrix.surface;
  uint32_t k = kFog | key_vertex_kind(part, true);
  if (part.has_normal) k |= kSunLight;
  // A normal map brings in sun light even when the vertex format has no normal.
  if (s.normal_map) k |= kSunLight | kNormalMap;
  switch (s.reflection_mode) {
    case MAT_REFLECT_OWN_TEXTURE:
      k = key_with_reflection(k, matrix.reflection_texture && matrix.reflection_texture->type() == TEX_REF_CUBE ? REFLECT_CUBE
                                                                                                     : REFLECT_LAYERED);
      break;
    case MAT_REFLECT_SCROLL_LAYER:
      k = key_with_reflection(k, REFLECT_LAYERED);
      // Only the sun bit goes here; a normal map bit set above stays in the key.
      if (!s.colour_map) k &= ~kSunLight;
      break;
    case MAT_REFLECT_SPECULAR:
      k = key_with_reflection(k, REFLECT_SPECULAR);
      break;
    default:  // none, and modes no material should have
      // Colours are bytes over 255 and the test is strict, so a largest byte of 1 gives no
      // highlight while 2 does. The specular map is tested apart because its presence sets the
      // constant colour to 0.
      if (s.colour_map && (s.normal_map || s.specular_map || key_largest(s.specular_colour) > 1.0f / 255.0f))
        k = key_with_reflection(k, REFLECT_SPECULAR);
      break;
  }
  if (s.specular_map) k |= kSpecularMap;
  if (s.ambient_map) k |= kAmbientMap;
  if (part.has_colour) k |= kVertexColour;
  if (s.colour_map) k |= kColourMap;
  else if (k & kReflectionMask) k &= ~kShadowMask;
  else k &= ~(kLightingAndNormal | kShadowMask);
  if (part.layer == 4) k &= ~(kLightingAndNormal | kShadowMask);
  uint32_t w = *state & ~kStateStencilMark;
  // Only sun-lit parts with a colour map can get the stencil mark; the others leave with it
  // cleared, whatever the caller passed in.
  if ((k & kColourMap) && (k & kSunLight) && !(k & kLightColourMap)) {
    if (!(w & kStateAlphaLikeColour)) {
      w |= kStateStencilMark;
    } else if (s.colour_map && tex_format_alpha_bits(s.colour_map->format) > 1) {
      k |= kKeepAlpha;
      w |= kStateStencilMark;
    } else {
      // Zero or one alpha bit: the part falls back to its colour map without sun, normal map,
      // reflection or highlight, and gets no mark.
      k &= ~(kLightingAndNormal | kShadowMask | kSpecularBits);
    }
  }
  *state = w;
  return k;
}

uint32_t mat_unlit_build_key(const MatKeyPart& part, const MatUnlitInstance& matrix, uint32_t* state) {
  // Read before the state is rewritten. The rewrite below changes the blend field from 1 or 152 to
  // 137, so building again from the returned state would lose the fog bit.
  const bool fogs = mat_unlit_blend_fogs(*state);
  uint32_t k = 0;
  if (fogs) k |= kFog;
  if (matrix.fog_colour_only) k |= kFogColourOnly;
  uint32_t w = *state & ~kStateStencilMark;
  if (fogs && matrix.fog_colour_only) w = (w & ~kFogColourBlendClear) | kFogColourBlendSet;
  *state = w;
  k |= key_vertex_kind(part, true);
  if (part.has_colour) k |= kVertexColour;
  // A colour map is of no use to a part without texture coordinates, so both are needed.
  if (matrix.colour_map && part.has_texcoords) k |= kColourMap;
  return k;
}

// The stencil mark follows the final lighting bits, so it has to be settled after a missing colour
// map has removed them.
uint32_t mat_rim_build_key(const MatKeyPart& part, const MatSurface& matrix, uint32_t* state) {
  uint32_t k = kRimLight | key_vertex_kind(part, false);
  if (part.has_normal) k |= kSunLight;
  if (matrix.normal_map) {
    k = key_with_reflection(k | kSunLight | kNormalMap, REFLECT_SPECULAR);
    // Sits inside the normal map branch: a specular map without a normal map adds nothing to the
    // key.
    if (matrix.specular_map) k |= kSpecularMap;
  }
  if (matrix.ambient_map) k |= kAmbientMap;
  if (part.has_colour) k |= kVertexColour;
  if (matrix.colour_map) k |= kColourMap;
  else k &= ~(kLightingAndNormal | kShadowMask);
  *state = (k & kLightingMask) ? *state | kStateStencilMark : *state & ~kStateStencilMark;
  return k;
}

// The material itself changes nothing here; only the skinned vertex kind varies between fabric
// keys.
uint32_t mat_fabric_build_key(const MatKeyPart& part, uint32_t* state) {
  *state |= kStateStencilMark;
  return kColourMap | kFabric | kSunLight | key_vertex_kind(part, false);
}

int mat_find_slot(MaterialClass* kind, uint64_t key) {
  if (!kind || kind->draw.index == kDrawClassUnregistered) return -1;
  for (;;) {
    const int pair = gfx_find_permutation(&kind->cache, key);
    // A permutation the cache finds but that has no slot counts as a miss, and the search goes on
    // with a simpler key.
    if (pair >= 0 && uint32_t(pair) < kMatPackPairs && kind->slot_of_pair[pair] != kNoSlot)
      return kind->slot_of_pair[pair];
    const uint64_t lights = (key & kPointLightMask) >> kPointLightShift;
    if (lights == 0 && !(key & kGroundMask)) return -1;
    const uint64_t fewer = lights ? lights - 1 : 0;
    // Two lights with ground are tried next as one light without ground, then as none, then the
    // search ends with -1. With lights at 0 only the ground field is dropped, so the loop always
    // ends.
    key = (key & ~(kPointLightMask | kGroundMask)) | fewer << kPointLightShift;
  }
}
