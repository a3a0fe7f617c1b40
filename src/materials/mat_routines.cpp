// The permutation draw routines and the kinds' draw-table fills. A lit or
// unlit slot's routine is the frame instantiated for its pair's key (the
// skinned kinds of one key share a routine: they differ only in their
// shaders and declarations). Keys with fields whose steps belong to later
// kinds (rim light, fabric, light-colour map, vertex colour, sun ramp), and
// the rim-light and fabric tables, take the frame of what of the key the
// frame reads (colour map, uniform colour, fog, sun light, kept alpha).
// Special (depth) slots stay null: the dispatch skips null slots.
#include <algorithm>
#include <array>
#include <utility>

#include "data_tables/mesh_material_slots.h"
#include "materials/mat_classes.h"
#include "materials/mat_frame_impl.h"
#include "materials/mat_routines.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"

using namespace matkey;

namespace {

// The frame keys of the lit and unlit slots, ascending; the vertex kind is
// 1 for every skinned kind. A test checks that every slot finds its own.
constexpr uint64_t kRoutineKeys[] = {
    0x80ull, 0x81ull, 0x100ull, 0x180ull, 0x181ull, 0x8080ull, 0x8081ull, 0x8100ull, 0x8180ull, 0x8181ull,
    0x8400ull, 0x401081ull, 0x405081ull, 0x409080ull, 0x40d080ull, 0x449080ull, 0x44d080ull, 0x60d080ull,
    0x64d080ull, 0x809080ull, 0xc00000ull, 0xc08000ull, 0x1401080ull, 0x1405080ull, 0x1405081ull, 0x140d080ull,
    0x140d081ull, 0x1441080ull, 0x1445080ull, 0x144d080ull, 0x144d081ull, 0x160d080ull, 0x164d080ull,
    0x1c0d080ull, 0x1c4d080ull, 0x4409080ull, 0x4449080ull, 0x5405080ull, 0x540d080ull, 0x544d080ull,
    0x1140d080ull, 0x1144d080ull, 0x11c0d080ull, 0x11c4d080ull, 0x1540d080ull, 0x1544d080ull, 0x20000100ull,
    0x2040d080ull, 0x2140d080ull, 0x2140d081ull, 0x2144d080ull, 0x21c0d080ull, 0x21c4d080ull, 0x2540d080ull,
    0x2544d080ull, 0x40409080ull, 0x4040d080ull, 0x40449080ull, 0x4044d080ull, 0x41401080ull, 0x41405080ull,
    0x41405081ull, 0x4140d080ull, 0x4140d081ull, 0x41441080ull, 0x41445080ull, 0x4144d080ull, 0x4144d081ull,
    0x4160d080ull, 0x4164d080ull, 0x41c0d080ull, 0x41c4d080ull, 0x44409080ull, 0x44449080ull, 0x4540d080ull,
    0x4544d080ull, 0x5140d080ull, 0x5144d080ull, 0x51c0d080ull, 0x51c4d080ull, 0x5540d080ull, 0x5544d080ull,
    0x6040d080ull, 0x6140d080ull, 0x6144d080ull, 0x61c0d080ull, 0x61c4d080ull, 0x6540d080ull, 0x6544d080ull,
    0x80409080ull, 0x8040d080ull, 0x8044d080ull, 0x81401080ull, 0x81405080ull, 0x81405081ull, 0x8140d080ull,
    0x8140d081ull, 0x81441080ull, 0x81445080ull, 0x81445081ull, 0x8144d080ull, 0x8144d081ull, 0x8160d080ull,
    0x8164d080ull, 0x81c0d080ull, 0x81c4d080ull, 0x84409080ull, 0x84449080ull, 0x8540d080ull, 0x8544d080ull,
    0x9140d080ull, 0x9144d080ull, 0x9540d080ull, 0x9544d080ull, 0xa140d080ull, 0xa144d080ull, 0xa540d080ull,
    0xa544d080ull, 0xc040d080ull, 0xc044d080ull, 0xc1401080ull, 0xc1405080ull, 0xc1405081ull, 0xc140d080ull,
    0xc140d081ull, 0xc1441080ull, 0xc1445080ull, 0xc1445081ull, 0xc144d080ull, 0xc144d081ull, 0xc160d080ull,
    0xc164d080ull, 0xc1c0d080ull, 0xc1c4d080ull, 0xc540d080ull, 0xc544d080ull, 0xd140d080ull, 0xd144d080ull,
    0xd540d080ull, 0xd544d080ull, 0xe140d080ull, 0xe144d080ull, 0xe544d080ull, 0x10040d080ull, 0x10044d080ull,
    0x101405080ull, 0x101405081ull, 0x10140d080ull, 0x101445080ull, 0x101445081ull, 0x10144d080ull,
    0x10540d080ull, 0x10544d080ull, 0x12140d080ull, 0x12144d080ull, 0x14040d080ull, 0x14044d080ull,
    0x141405080ull, 0x14140d080ull, 0x141445080ull, 0x14144d080ull, 0x16140d080ull, 0x16144d080ull,
    0x181405080ull, 0x18140d080ull, 0x181445080ull, 0x18144d080ull, 0x1a140d080ull, 0x1a144d080ull,
    0x1c1405080ull, 0x1c1445080ull, 0x1c144d080ull, 0x1e140d080ull, 0x1e144d080ull,
};
constexpr size_t kRoutineKeyCount = sizeof kRoutineKeys / sizeof kRoutineKeys[0];

// A uniform-colour routine takes the ambient colour only with a colour map
// and the fog colour only without fog; the rest take the brightness.
constexpr uint8_t frame_modes_of_key(uint64_t k) {
  return (k & kColourSourceMask) == kUniformColour ? mat_uniform_modes(k & kColourMap, !(k & kFog)) : 0;
}

template <size_t... S>
constexpr std::array<DrawRoutineFn, sizeof...(S)> key_routines(std::index_sequence<S...>) {
  return {&mat_draw_permutation<kRoutineKeys[S], frame_modes_of_key(kRoutineKeys[S])>...};
}
constexpr std::array<DrawRoutineFn, kRoutineKeyCount> kKeyRoutines =
    key_routines(std::make_index_sequence<kRoutineKeyCount>{});

// The frame-relevant fields of a key for the shape routines, one bit each.
constexpr uint32_t kShapeColourMap = 1, kShapeUniform = 2, kShapeFog = 4, kShapeSun = 8, kShapeKeepAlpha = 16;
constexpr uint32_t kShapeCount = 32;

constexpr uint64_t frame_key_of_shape(uint32_t s) {
  return (s & kShapeColourMap ? kColourMap : 0) | (s & kShapeUniform ? kUniformColour : 0) |
         (s & kShapeFog ? kFog : 0) | (s & kShapeSun ? kSunLight : 0) | (s & kShapeKeepAlpha ? kKeepAlpha : 0);
}

template <size_t... S>
constexpr std::array<DrawRoutineFn, sizeof...(S)> frame_routines(std::index_sequence<S...>) {
  return {&mat_draw_permutation<frame_key_of_shape(S), frame_modes_of_key(frame_key_of_shape(S))>...};
}
constexpr std::array<DrawRoutineFn, kShapeCount> kFrameRoutines = frame_routines(std::make_index_sequence<kShapeCount>{});

uint32_t frame_shape_of_key(uint64_t k) {
  return (k & kColourMap ? kShapeColourMap : 0) |
         ((k & kColourSourceMask) == kUniformColour ? kShapeUniform : 0) | (k & kFog ? kShapeFog : 0) |
         (k & kSunLight ? kShapeSun : 0) | (k & kKeepAlpha ? kShapeKeepAlpha : 0);
}

// Fields whose steps the frame does not hold yet.
constexpr uint64_t kLaterFields = kFabric | kLightColourMap | (3u << 16) | kRimLight | kSunRamp;

void frame_fill_table(DrawRoutineFn* table, const uint8_t* pairs, uint32_t count, bool by_key) {
  for (uint32_t s = 0; s < count; s++) {
    table[s] = nullptr;
    const uint32_t pair = pairs[s];
    if (pair >= kQuenUberShaderFamily.pair_count) continue;
    const uint64_t key = uint64_t(kQuenUberShaderFamily.keys[pair][1]) << 32 | kQuenUberShaderFamily.keys[pair][0];
    if (key & kSpecialMask) continue;
    if (by_key && !(key & kLaterFields)) {
      table[s] = mat_routine_of_key(key);
      continue;
    }
    if (key & kVertexKindMask) continue;
    table[s] = kFrameRoutines[frame_shape_of_key(key)];
  }
}

}  // namespace

DrawRoutineFn mat_routine_of_key(uint64_t key) {
  const uint64_t k = (key & ~uint64_t(kVertexKindMask)) | (key & kVertexKindMask ? 1 : 0);
  const uint64_t* at = std::lower_bound(kRoutineKeys, kRoutineKeys + kRoutineKeyCount, k);
  return at != kRoutineKeys + kRoutineKeyCount && *at == k ? kKeyRoutines[size_t(at - kRoutineKeys)] : nullptr;
}

void mat_fill_lit_draw_table(DrawRoutineFn* table) { frame_fill_table(table, kLitSlotPairs, kLitSlotCount, true); }
void mat_fill_unlit_draw_table(DrawRoutineFn* table) {
  frame_fill_table(table, kUnlitSlotPairs, kUnlitSlotCount, true);
}
void mat_fill_rim_draw_table(DrawRoutineFn* table) { frame_fill_table(table, kRimSlotPairs, kRimSlotCount, false); }
void mat_fill_fabric_draw_table(DrawRoutineFn* table) {
  frame_fill_table(table, kFabricSlotPairs, kFabricSlotCount, false);
}
