// The permutation draw routines built so far, one instantiation of the
// frame per distinct body, and the kinds' draw-table fills. Slots whose
// routines are not built stay null.
#include "data_tables/mesh_material_slots.h"
#include "materials/mat_classes.h"
#include "materials/mat_frame_impl.h"

namespace {

// Colour map, without and with fog; the same with a uniform colour.
constexpr uint64_t kKeyColourMap = 0x80, kKeyColourMapFog = 0x8080;
constexpr uint64_t kKeyColourMapUniform = 0x180, kKeyColourMapUniformFog = 0x8180;
constexpr uint64_t kKeyUniform = 0x100;

const DrawRoutineFn mat_draw_uniform = mat_draw_permutation<kKeyUniform, mat_uniform_modes(false, true)>;
const DrawRoutineFn mat_draw_colour_map = mat_draw_permutation<kKeyColourMap, 0>;
const DrawRoutineFn mat_draw_colour_map_fog = mat_draw_permutation<kKeyColourMapFog, 0>;
const DrawRoutineFn mat_draw_colour_map_uniform =
    mat_draw_permutation<kKeyColourMapUniform, mat_uniform_modes(true, true)>;
const DrawRoutineFn mat_draw_colour_map_uniform_fog =
    mat_draw_permutation<kKeyColourMapUniformFog, mat_uniform_modes(true, false)>;

template <uint32_t N>
void mat_clear_table(DrawRoutineFn* table) {
  for (uint32_t s = 0; s < N; s++) table[s] = nullptr;
}

}  // namespace

void mat_fill_lit_draw_table(DrawRoutineFn* table) {
  mat_clear_table<kLitSlotCount>(table);
  table[0] = mat_draw_uniform;
  table[3] = mat_draw_colour_map;
  table[5] = mat_draw_colour_map_uniform;
}

void mat_fill_unlit_draw_table(DrawRoutineFn* table) {
  mat_clear_table<kUnlitSlotCount>(table);
  table[1] = mat_draw_colour_map;
  table[2] = mat_draw_colour_map_fog;
  table[3] = mat_draw_colour_map_uniform;
  table[4] = mat_draw_colour_map_uniform_fog;
}

void mat_fill_rim_draw_table(DrawRoutineFn* table) { mat_clear_table<kRimSlotCount>(table); }
void mat_fill_fabric_draw_table(DrawRoutineFn* table) { mat_clear_table<kFabricSlotCount>(table); }
