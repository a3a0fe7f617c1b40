/*
 * Sets up the four mesh material kinds, each with a type record, a draw class, a draw table and a
 * permutation cache in g_material_classes. The component init functions only install begin
 * handlers; a begin handler registers its kind through mat_register_kind and then enters the type
 * record if the draw class has an index. What differs between kinds sits in kKindShapes.
 * mat_lit_begin also registers the shared shader pack and mesh layer, and since mat_register_kind
 * fails without the pack, the pack must be there before another kind begins.
 */
#include "materials/classes.h"

#include <cstring>

#include "data/database/components.h"
#include "data_tables/render/mesh_material_slots.h"
#include "generated/content_ids.h"
#include "materials/binding.h"
#include "materials/emit.h"
#include "materials/submit.h"
#include "materials/instances.h"
#include "materials/scroll_layers.h"
#include "platform/os/os_harness_notes.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/layer.h"
#include "render/mesh/lit_mesh.h"
#include "render/shaders/pack.h"

MaterialClass g_material_classes[MAT_KIND_COUNT];
uint8_t g_lit_class_index = kDrawClassUnregistered;

const RemapTriple kMeshKeyFallbacks[kMeshKeyFallbackCount] = {
    {8, 1, 0},  {12, 1, 0}, {17, 2, 1}, {18, 1, 0}, {18, 2, 1},
    {18, 3, 2}, {18, 4, 3}, {18, 5, 4}, {18, 6, 5}, {18, 7, 6},
};

namespace {

DrawRoutineFn g_lit_draw_table[kLitSlotCount];
DrawRoutineFn g_unlit_draw_table[kUnlitSlotCount];
DrawRoutineFn g_rim_draw_table[kRimSlotCount];
DrawRoutineFn g_fabric_draw_table[kFabricSlotCount];

// Every pair's 64-bit key, as the caches match them.
uint64_t g_mesh_pair_keys[kMeshPackIds];

struct KindShape {
  uint16_t asset_type;
  uint16_t capacity;
  uint8_t slot_count;
  const uint8_t* slot_pairs;
  DrawRoutineFn* draw_table;
  void (*fill)(DrawRoutineFn* table);
  MaterialOpFn key_builder;
  MaterialOpFn create_instance;
  MaterialOpFn emit_rigid;
  MaterialOpFn emit_skinned;
  MaterialOpFn emit_part_run;
  DrawSubmitFn submit;
  const char* note;
};
static_assert(kMatPackPairs == kMeshPackIds);

// Indexed by MaterialKindId, so the rows must keep the order of the enum. Unlit and fabric share
// the general emitters, while lit and rim bring their own.
const KindShape kKindShapes[MAT_KIND_COUNT] = {
    {kRecordLitMaterial, 400, kLitSlotCount, kLitSlotPairs, g_lit_draw_table, mat_fill_lit_draw_table,
     mat_lit_key_op, mat_lit_create_instance,
     mat_lit_emit_rigid, mat_lit_emit_skinned, mat_lit_emit_part_run, mat_lit_submit,
     "mesh material kind lit registers"},
    {kRecordUnlitFogMaterial, 48, kUnlitSlotCount, kUnlitSlotPairs, g_unlit_draw_table, mat_fill_unlit_draw_table,
     mat_unlit_key_op, mat_unlit_create_instance,
     mat_emit_rigid, mat_emit_skinned, mat_emit_part_run, mat_unlit_submit,
     "mesh material kind unlit-and-fog registers"},
    {kRecordRimLightMaterial, 68, kRimSlotCount, kRimSlotPairs, g_rim_draw_table, mat_fill_rim_draw_table,
     mat_rim_key_op, mat_rim_create_instance,
     mat_rim_emit_rigid, mat_rim_emit_skinned, mat_rim_emit_part_run, mat_rim_submit,
     "mesh material kind rim light registers"},
    {kRecordFabricMaterial, 32, kFabricSlotCount, kFabricSlotPairs, g_fabric_draw_table, mat_fill_fabric_draw_table,
     mat_fabric_key_op, mat_fabric_create_instance,
     mat_emit_rigid, mat_emit_skinned, mat_emit_part_run, mat_fabric_submit,
     "mesh material kind fabric registers"},
};

// The second word goes in the high half: {0x5, 0x1} becomes 0x100000005. The loop stops at the
// smaller of the two counts, and entries beyond it are left untouched.
void mat_fill_pair_keys(const ShaderFamilyData& family) {
  for (uint32_t i = 0; i < kMeshPackIds && i < family.pair_count; i++)
    g_mesh_pair_keys[i] = uint64_t(family.keys[i][1]) << 32 | family.keys[i][0];
}

// Steps 1-6 of a kind's registration; the operations arrive with the
// kind's key builders, creators, emitters and submit functions.
bool mat_register_kind(MaterialKindId id) {
  MaterialClass& c = g_material_classes[id];
  const KindShape& shape = kKindShapes[id];
  // A repeated call does no work and answers from the draw class index.
  if (c.registered) return c.draw.index != kDrawClassUnregistered;
  // Set before the steps that can fail, so a failed kind is not tried again until
  // mat_reset_classes.
  c.registered = true;
  std::memset(&c.type, 0, sizeof c.type);
  c.type.key_builder = shape.key_builder;
  c.type.warm_up = mat_warm_up_op;
  c.type.create_instance = shape.create_instance;
  c.type.emit_rigid_part = shape.emit_rigid;
  c.type.emit_skinned_part = shape.emit_skinned;
  c.type.submit_part_run = shape.emit_part_run;
  c.type.asset_type = shape.asset_type;
  c.instance_counter = 1;
  c.slot_pairs = shape.slot_pairs;
  // slot_of_pair is the inverse of slot_pairs: with pair 17 in slot 3, entry 17 holds 3. Pairs
  // without a slot keep kNoSlot.
  std::memset(c.slot_of_pair, kNoSlot, sizeof c.slot_of_pair);
  for (uint32_t s = 0; s < shape.slot_count; s++) c.slot_of_pair[shape.slot_pairs[s]] = uint8_t(s);
  c.draw_table = shape.draw_table;
  c.cache_capacity = shape.capacity;
  shape.fill(c.draw_table);
  gfx_fill_draw_class(&c.draw, shape.submit, shape.slot_count, c.draw_table);
  c.pack = gfx_shader_pack(kMeshPackSlot);
  // The pair count must equal kMeshPackIds, because the cache gets g_mesh_pair_keys, which has
  // just that many entries.
  if (!c.pack || c.pack->pair_count != kMeshPackIds) return false;
  mat_fill_pair_keys(kQuenUberShaderFamily);
  if (!gfx_init_permutation_cache(&c.cache, uint8_t(kMeshPackSlot), g_mesh_pair_keys, kMeshKeyFallbacks,
                                  kMeshKeyFallbackCount, shape.capacity, shape.slot_pairs, shape.slot_count))
    return false;
  if (!gfx_register_draw_class(&c.draw)) {
    // Marks the failure for mat_enter_kind, which then leaves the type record out.
    c.draw.index = kDrawClassUnregistered;
    return false;
  }
  os_harness_note(shape.note);
  return true;
}

// Enters the kind's type record once its class registered.
void mat_enter_kind(MaterialKindId id) {
  MaterialClass& c = g_material_classes[id];
  if (c.draw.index != kDrawClassUnregistered) gfx_register_material_type(&c.type);
}

}  // namespace

// Found by address, so only the record inside g_material_classes matches; a copy gives null.
MaterialClass* mat_class_of_type(const MaterialTypeRecord* type) {
  for (MaterialClass& c : g_material_classes)
    if (&c.type == type) return &c;
  return nullptr;
}

// Also compares addresses, for callers that hold a draw class instead of a type.
MaterialClass* mat_class_of_draw(const DrawClassRecord* cls) {
  for (MaterialClass& c : g_material_classes)
    if (&c.draw == cls) return &c;
  return nullptr;
}

bool mat_lit_register_class() { return mat_register_kind(MAT_KIND_LIT); }
bool mat_unlit_register_class() { return mat_register_kind(MAT_KIND_UNLIT); }
bool mat_rim_register_class() { return mat_register_kind(MAT_KIND_RIM); }
bool mat_fabric_register_class() { return mat_register_kind(MAT_KIND_FABRIC); }

void mat_lit_begin(ComponentSlot*, uint32_t) {
  if (g_material_classes[MAT_KIND_LIT].registered) return;
  // The pack, the mesh layer and the light class, each once per run.
  gfx_register_mesh_shader_pack();
  gfx_register_lit_mesh_class();
  gfx_register_mesh_layer();
  // Needs the pack registered above, which it looks up by kMeshPackSlot.
  mat_lit_register_class();
  // Copied after registration, when the index is settled.
  g_lit_class_index = g_material_classes[MAT_KIND_LIT].draw.index;
  mat_enter_kind(MAT_KIND_LIT);
  mat_reset_scroll_layers();
}

void mat_unlit_begin(ComponentSlot*, uint32_t) {
  if (g_material_classes[MAT_KIND_UNLIT].registered) return;
  mat_unlit_register_class();
  mat_enter_kind(MAT_KIND_UNLIT);
}

// Only the low byte of the argument switches the kind on: 0x100 does nothing, and since registered
// stays false, a later begin with a nonzero low byte can still register it.
void mat_rim_begin(ComponentSlot*, uint32_t argument) {
  if (!(argument & 0xff) || g_material_classes[MAT_KIND_RIM].registered) return;
  gfx_set_rim_light_params(RimLightParams{{0.7f, 0.5f, 1.0f}, 8.0f, 1.0f, 0.6f, nullptr});
  mat_rim_register_class();
  mat_enter_kind(MAT_KIND_RIM);
}

// Same low-byte switch as the rim kind, without shared parameters to set.
void mat_fabric_begin(ComponentSlot*, uint32_t argument) {
  if (!(argument & 0xff) || g_material_classes[MAT_KIND_FABRIC].registered) return;
  mat_fabric_register_class();
  mat_enter_kind(MAT_KIND_FABRIC);
}

void mat_lit_component_init(ComponentSlot* slot) { slot->begin = mat_lit_begin; }
void mat_unlit_component_init(ComponentSlot* slot) { slot->begin = mat_unlit_begin; }
void mat_rim_component_init(ComponentSlot* slot) { slot->begin = mat_rim_begin; }
void mat_fabric_component_init(ComponentSlot* slot) { slot->begin = mat_fabric_begin; }

// Clearing registered lets each begin handler run in full again. Nothing is withdrawn from the
// renderer here.
void mat_reset_classes() {
  for (MaterialClass& c : g_material_classes) {
    c = MaterialClass{};
    // Set after the clear, since other functions read this index as the sign of a registered
    // class.
    c.draw.index = kDrawClassUnregistered;
  }
  g_lit_class_index = kDrawClassUnregistered;
}
