// The permutation draw routines and the kinds' draw-table fills. A slot's
// routine is the frame instantiated for its pair's key. Slots whose keys
// differ only in what the routine never sends share one routine: the
// skinned vertex kinds (they differ in their shaders and declarations
// alone) and the kept-alpha bit without fog. The depth-normal and fabric
// slots have frames of their own. Every slot of the four kinds has a
// routine; a test checks that the key list is exactly the slots' keys.
#include <algorithm>
#include <array>
#include <utility>

#include "data_tables/render/mesh_material_slots.h"
#include "materials/classes.h"
#include "materials/depth_fabric_impl.h"
#include "materials/frame_impl.h"
#include "materials/routines.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"

using namespace matkey;

namespace {

// The frame keys of the lit, unlit and rim-light slots, ascending, as
// mat_routine_key makes them.
constexpr uint64_t kRoutineKeys[] = {
    0x80ull, 0x81ull, 0x100ull, 0x180ull, 0x181ull, 0x8080ull, 0x8081ull, 0x8100ull, 0x8180ull, 0x8181ull, 0x8400ull,
    0x401081ull, 0x405081ull, 0x409080ull, 0x40a080ull, 0x40d080ull, 0x449080ull, 0x44d080ull, 0x60a080ull,
    0x60d080ull, 0x64d080ull, 0x809080ull, 0xc00000ull, 0xc08000ull, 0x1401080ull, 0x1402080ull, 0x1405080ull,
    0x1405081ull, 0x140a080ull, 0x140d080ull, 0x140d081ull, 0x1441080ull, 0x1445080ull, 0x144d080ull, 0x144d081ull,
    0x160a080ull, 0x160d080ull, 0x164d080ull, 0x1c0d080ull, 0x1c0e080ull, 0x1c4d080ull, 0x3406080ull, 0x4409080ull,
    0x440a080ull, 0x4449080ull, 0x540a080ull, 0x540d080ull, 0x544d080ull, 0xa405080ull, 0xa445080ull, 0xb405080ull,
    0xb445080ull, 0x1040a080ull, 0x1140a080ull, 0x1140d080ull, 0x1144d080ull, 0x11c0d080ull, 0x11c0e080ull,
    0x11c4d080ull, 0x1540a080ull, 0x1540d080ull, 0x1544d080ull, 0x20000100ull, 0x2040a080ull, 0x2040d080ull,
    0x2140a080ull, 0x2140d080ull, 0x2140d081ull, 0x2144d080ull, 0x21c0d080ull, 0x21c4d080ull, 0x2540d080ull,
    0x2544d080ull, 0x40409080ull, 0x4040d080ull, 0x40449080ull, 0x4044d080ull, 0x41401080ull, 0x41405080ull,
    0x41405081ull, 0x4140d080ull, 0x4140d081ull, 0x41441080ull, 0x41445080ull, 0x4144d080ull, 0x4144d081ull,
    0x4160d080ull, 0x4164d080ull, 0x41c0d080ull, 0x41c4d080ull, 0x44409080ull, 0x44449080ull, 0x4540d080ull,
    0x4544d080ull, 0x4a405080ull, 0x4a445080ull, 0x4b405080ull, 0x4b445080ull, 0x5140d080ull, 0x5144d080ull,
    0x51c0d080ull, 0x51c4d080ull, 0x5540d080ull, 0x5544d080ull, 0x6040d080ull, 0x6140d080ull, 0x6144d080ull,
    0x61c0d080ull, 0x61c4d080ull, 0x6540d080ull, 0x6544d080ull, 0x80409080ull, 0x8040d080ull, 0x8044d080ull,
    0x81401080ull, 0x81405080ull, 0x81405081ull, 0x8140d080ull, 0x8140d081ull, 0x81441080ull, 0x81445080ull,
    0x81445081ull, 0x8144d080ull, 0x8144d081ull, 0x8160d080ull, 0x8164d080ull, 0x81c0d080ull, 0x81c4d080ull,
    0x84409080ull, 0x84449080ull, 0x8540d080ull, 0x8544d080ull, 0x8a405080ull, 0x8a445080ull, 0x8b405080ull,
    0x8b445080ull, 0x9140d080ull, 0x9144d080ull, 0x9540d080ull, 0x9544d080ull, 0xa140d080ull, 0xa144d080ull,
    0xa540d080ull, 0xa544d080ull, 0xc040d080ull, 0xc044d080ull, 0xc1401080ull, 0xc1405080ull, 0xc1405081ull,
    0xc140d080ull, 0xc140d081ull, 0xc1441080ull, 0xc1445080ull, 0xc1445081ull, 0xc144d080ull, 0xc144d081ull,
    0xc160d080ull, 0xc164d080ull, 0xc1c0d080ull, 0xc1c4d080ull, 0xc540d080ull, 0xc544d080ull, 0xca405080ull,
    0xca445080ull, 0xcb405080ull, 0xcb445080ull, 0xd140d080ull, 0xd144d080ull, 0xd540d080ull, 0xd544d080ull,
    0xe140d080ull, 0xe144d080ull, 0xe544d080ull, 0x10040d080ull, 0x10044d080ull, 0x101405080ull, 0x101405081ull,
    0x10140d080ull, 0x101445080ull, 0x101445081ull, 0x10144d080ull, 0x10540d080ull, 0x10544d080ull, 0x10a405080ull,
    0x10a445080ull, 0x10b405080ull, 0x10b445080ull, 0x12140d080ull, 0x12144d080ull, 0x14040d080ull, 0x14044d080ull,
    0x141405080ull, 0x14140d080ull, 0x141445080ull, 0x14144d080ull, 0x14a445080ull, 0x14b405080ull, 0x16140d080ull,
    0x16144d080ull, 0x181405080ull, 0x18140d080ull, 0x181445080ull, 0x18144d080ull, 0x1a140d080ull, 0x1a144d080ull,
    0x1c1405080ull, 0x1c1445080ull, 0x1c144d080ull, 0x1cb405080ull, 0x1e140d080ull, 0x1e144d080ull,
};
constexpr size_t kRoutineKeyCount = sizeof kRoutineKeys / sizeof kRoutineKeys[0];

// A uniform-colour routine takes the ambient colour only with a colour map
// and the fog colour only without fog; the rest take the brightness.
constexpr uint8_t frame_modes_of_key(uint64_t key) {
  return (key & kColourSourceMask) == kUniformColour ? mat_uniform_modes(key & kColourMap, !(key & kFog)) : 0;
}

template <size_t... S>
constexpr std::array<DrawRoutineFn, sizeof...(S)> key_routines(std::index_sequence<S...>) {
  return {&mat_draw_permutation<kRoutineKeys[S], frame_modes_of_key(kRoutineKeys[S])>...};
}
constexpr std::array<DrawRoutineFn, kRoutineKeyCount> kKeyRoutines =
    key_routines(std::make_index_sequence<kRoutineKeyCount>{});

void frame_fill_table(DrawRoutineFn* table, const uint8_t* pairs, uint32_t count) {
  for (uint32_t s = 0; s < count; s++) {
    const uint32_t pair = pairs[s];
    table[s] = pair < kQuenUberShaderFamily.pair_count
                   ? mat_routine_of_key(uint64_t(kQuenUberShaderFamily.keys[pair][1]) << 32 |
                                        kQuenUberShaderFamily.keys[pair][0])
                   : nullptr;
  }
}

}  // namespace

uint64_t mat_routine_key(uint64_t key) {
  uint64_t k = (key & ~uint64_t(kVertexKindMask)) | (key & kVertexKindMask ? 1 : 0);
  if (!(k & kFog)) k &= ~uint64_t(kKeepAlpha);
  return k;
}

DrawRoutineFn mat_routine_of_key(uint64_t key) {
  const uint64_t k = mat_routine_key(key);
  if ((k & kSpecialMask) == kSpecialDepth)
    return k & kNormalMap ? &mat_draw_depth_normal<true> : &mat_draw_depth_normal<false>;
  if (k & kSpecialMask) return nullptr;
  if (k & kFabric) {
    const bool skinned = k & kVertexKindMask, fog = k & kFog;
    return skinned ? (fog ? &mat_draw_fabric<true, true> : &mat_draw_fabric<true, false>)
                   : (fog ? &mat_draw_fabric<false, true> : &mat_draw_fabric<false, false>);
  }
  const uint64_t* at = std::lower_bound(kRoutineKeys, kRoutineKeys + kRoutineKeyCount, k);
  return at != kRoutineKeys + kRoutineKeyCount && *at == k ? kKeyRoutines[size_t(at - kRoutineKeys)] : nullptr;
}

const uint64_t* mat_routine_keys(uint32_t* count) {
  *count = uint32_t(kRoutineKeyCount);
  return kRoutineKeys;
}

void mat_fill_lit_draw_table(DrawRoutineFn* table) { frame_fill_table(table, kLitSlotPairs, kLitSlotCount); }
void mat_fill_unlit_draw_table(DrawRoutineFn* table) { frame_fill_table(table, kUnlitSlotPairs, kUnlitSlotCount); }
void mat_fill_rim_draw_table(DrawRoutineFn* table) { frame_fill_table(table, kRimSlotPairs, kRimSlotCount); }
void mat_fill_fabric_draw_table(DrawRoutineFn* table) {
  frame_fill_table(table, kFabricSlotPairs, kFabricSlotCount);
}
