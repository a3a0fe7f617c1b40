/*
 * Builds the material key for a bound mesh part and makes the vertex declarations that key will
 * need at draw time. The key ops look up the material's instance, describe the part through
 * bind_part and let the kind's own builder form the key. mat_warm_up_op then takes that key, picks
 * the pairs that mat_pair_can_draw accepts and asks for their declarations, followed by the depth
 * variants. A key of 0 ends the warm-up at once.
 */
#include "materials/binding.h"

#include "materials/classes.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "render/device/vertex_format.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/pack.h"

using namespace matkey;

namespace {

// The part as a key builder sees it; false when its mesh is unknown.
bool bind_part(const MaterialKeyArguments& arguments, MatKeyPart* part) {
  if (!arguments.mesh || !arguments.material_word0) return false;
  const int format = arguments.mesh->vertex_format;
  *part = MatKeyPart{arguments.mesh->flags, arguments.skinned, gfx_vertex_format_has_element(format, VTX_NORMAL),
                  gfx_vertex_format_has_element(format, VTX_COLOR), gfx_vertex_format_has_element(format, VTX_TEXCOORD),
                  arguments.layer};
  return true;
}

// The cast is unchecked, so each op must name the instance type of its own kind.
template <typename Instance>
const Instance* bind_instance(const MaterialKeyArguments& arguments) {
  return arguments.instance ? static_cast<const Instance*>(mat_instance_of_word(arguments.instance->word)) : nullptr;
}

// Depth variants whose declarations the part's depth format needs: the
// depth pass, the shadow-parameter pass and the mask pass.
constexpr uint32_t kDepthVariantSelect = 63;
// Each row is a mask and the bits to add, within the low six: a key ending in 0x01 gives 0x05,
// 0x09 and 0x15.
constexpr uint32_t kDepthVariants[3][2] = {{0x3b, 0x04}, {0x37, 0x08}, {0x2b, 0x14}};

}  // namespace

// The order of tests counts. A pair with neither colour map nor lighting is accepted before the
// normal, ambient and reflection tests, so it serves keys that differ there. Past that point a
// pair with a normal map needs a key with one, but a key's extra normal map is no obstacle.
bool mat_pair_can_draw(uint32_t pair_key, uint32_t third_index) {
  if ((pair_key & kVertexKindMask) != (third_index & kVertexKindMask)) return false;
  const bool q_lit = pair_key & kLightingMask, k_lit = third_index & kLightingMask;
  if (pair_key & kSpecialMask) {
    return (pair_key & kSpecialMask) == kSpecialDepth && (third_index & kColourMap) && k_lit && (!(pair_key & kNormalMap) || (third_index & kNormalMap));
  }
  if ((pair_key ^ third_index) & (3u << 16)) return false;
  if (!(pair_key & kColourMap) && !q_lit) return true;
  if ((pair_key & kNormalMap) && !(third_index & kNormalMap)) return false;
  if ((pair_key ^ third_index) & (kAmbientMap | kRimLight)) return false;
  const uint32_t qr = (pair_key & kReflectionMask) >> kReflectionShift, kr = (third_index & kReflectionMask) >> kReflectionShift;
  // Different reflection modes are tolerated only when both lie below REFLECT_CUBE.
  if (qr != kr && (qr >= REFLECT_CUBE || kr >= REFLECT_CUBE)) return false;
  if (third_index & kColourMap) {
    // An unlit pair with a colour source may draw a lit, colour-mapped key without matching source
    // or alpha bits.
    if (k_lit && !q_lit && (pair_key & kColourSourceMask)) return true;
  } else if (pair_key & kColourMap) {
    return false;
  }
  if (!k_lit && q_lit) return false;
  if (k_lit && ((pair_key ^ third_index) & kColourSourceMask)) return false;
  return !((pair_key ^ third_index) & kKeepAlpha);
}

int mat_lit_key_op(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const MaterialKeyArguments*>(arguments);
  MatKeyPart p;
  const MatLitInstance* m = a ? bind_instance<MatLitInstance>(*a) : nullptr;
  // bind_part fills p, so it has to come before the builder reads it; a missing instance stops the
  // chain earlier.
  return m && bind_part(*a, &p) ? int(mat_lit_build_key(p, *m, a->material_word0)) : 0;
}

int mat_unlit_key_op(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const MaterialKeyArguments*>(arguments);
  MatKeyPart p;
  const MatUnlitInstance* m = a ? bind_instance<MatUnlitInstance>(*a) : nullptr;
  return m && bind_part(*a, &p) ? int(mat_unlit_build_key(p, *m, a->material_word0)) : 0;
}

int mat_rim_key_op(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const MaterialKeyArguments*>(arguments);
  MatKeyPart p;
  const MatSurface* m = a ? bind_instance<MatSurface>(*a) : nullptr;
  return m && bind_part(*a, &p) ? int(mat_rim_build_key(p, *m, a->material_word0)) : 0;
}

int mat_fabric_key_op(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const MaterialKeyArguments*>(arguments);
  MatKeyPart p;
  const MatFabricInstance* m = a ? bind_instance<MatFabricInstance>(*a) : nullptr;
  // The instance must exist, though the fabric key is built from the part and word alone.
  return m && bind_part(*a, &p) ? int(mat_fabric_build_key(p, a->material_word0)) : 0;
}

int mat_warm_up_op(const MaterialTypeRecord* type, void*, void* arguments) {
  const auto* a = static_cast<const MaterialWarmUpArguments*>(arguments);
  const MaterialClass* kind = mat_class_of_type(type);
  if (!a || !kind || !kind->pack || !a->key) return 0;
  const ShaderPackRecord* pack = kind->pack;
  for (uint32_t s = 0; s < kind->draw.slot_count; s++) {
    const uint8_t pair = kind->slot_pairs[s];
    if (pair >= pack->pair_count) continue;
    if (mat_pair_can_draw(kQuenUberShaderFamily.keys[pair][0], a->key))
      gfx_decl_slot_for_pair(&pack->pairs[pair], a->format);
  }
  for (const auto& v : kDepthVariants) {
    const uint32_t filter[8] = {kDepthVariantSelect, 0, (a->key & v[0]) | v[1], 0, 0, 0, 1, 0};
    gfx_precreate_decls(pack, a->depth_format, filter);
  }
  return 0;
}
