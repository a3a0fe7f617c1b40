// The permutation draw routines and the kinds' draw-table fills. A slot's
// routine is the frame instantiated for what of the slot's key the frame
// reads (colour map, uniform colour, fog, sun light, kept alpha), so slots
// that differ only in their shaders or in feature steps share one routine.
// Skinned and special (depth) slots stay null: their palette and depth
// steps come with those permutations, and the dispatch skips null slots.
#include <array>
#include <utility>

#include "data_tables/mesh_material_slots.h"
#include "materials/mat_classes.h"
#include "materials/mat_frame_impl.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"

using namespace matkey;

namespace {

// The frame-relevant fields of a key, one bit each.
constexpr uint32_t kShapeColourMap = 1, kShapeUniform = 2, kShapeFog = 4, kShapeSun = 8, kShapeKeepAlpha = 16;
constexpr uint32_t kShapeCount = 32;

constexpr uint64_t frame_key_of_shape(uint32_t s) {
  return (s & kShapeColourMap ? kColourMap : 0) | (s & kShapeUniform ? kUniformColour : 0) |
         (s & kShapeFog ? kFog : 0) | (s & kShapeSun ? kSunLight : 0) | (s & kShapeKeepAlpha ? kKeepAlpha : 0);
}

// A uniform-colour routine takes the ambient colour only with a colour map
// and the fog colour only without fog; the rest take the brightness.
constexpr uint8_t frame_modes_of_shape(uint32_t s) {
  return s & kShapeUniform ? mat_uniform_modes(s & kShapeColourMap, !(s & kShapeFog)) : 0;
}

template <size_t... S>
constexpr std::array<DrawRoutineFn, sizeof...(S)> frame_routines(std::index_sequence<S...>) {
  return {&mat_draw_permutation<frame_key_of_shape(S), frame_modes_of_shape(S)>...};
}
constexpr std::array<DrawRoutineFn, kShapeCount> kFrameRoutines = frame_routines(std::make_index_sequence<kShapeCount>{});

uint32_t frame_shape_of_key(uint64_t k) {
  return (k & kColourMap ? kShapeColourMap : 0) |
         ((k & kColourSourceMask) == kUniformColour ? kShapeUniform : 0) | (k & kFog ? kShapeFog : 0) |
         (k & kSunLight ? kShapeSun : 0) | (k & kKeepAlpha ? kShapeKeepAlpha : 0);
}

void frame_fill_table(DrawRoutineFn* table, const uint8_t* pairs, uint32_t count) {
  for (uint32_t s = 0; s < count; s++) {
    table[s] = nullptr;
    const uint32_t pair = pairs[s];
    if (pair >= kQuenUberShaderFamily.pair_count) continue;
    const uint64_t key = uint64_t(kQuenUberShaderFamily.keys[pair][1]) << 32 | kQuenUberShaderFamily.keys[pair][0];
    if (key & (kVertexKindMask | kSpecialMask)) continue;
    table[s] = kFrameRoutines[frame_shape_of_key(key)];
  }
}

}  // namespace

void mat_fill_lit_draw_table(DrawRoutineFn* table) { frame_fill_table(table, kLitSlotPairs, kLitSlotCount); }
void mat_fill_unlit_draw_table(DrawRoutineFn* table) { frame_fill_table(table, kUnlitSlotPairs, kUnlitSlotCount); }
void mat_fill_rim_draw_table(DrawRoutineFn* table) { frame_fill_table(table, kRimSlotPairs, kRimSlotCount); }
void mat_fill_fabric_draw_table(DrawRoutineFn* table) {
  frame_fill_table(table, kFabricSlotPairs, kFabricSlotCount);
}
