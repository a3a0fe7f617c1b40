// The four mesh material kinds (lit, unlit-and-fog, rim light, fabric).
// A kind is a material type record, entered in the renderer's table of
// material types under its asset type, and a draw class, entered in the
// draw-class registry, with its draw table and permutation cache; the kind
// links the two. Each kind registers once per run from its component's
// begin hook. Main thread only.
#pragma once
#include <cstdint>

#include "render/draw/items.h"
#include "render/shaders/permutation_cache.h"

struct ComponentSlot;
struct ShaderPackRecord;

enum MaterialKindId : uint8_t { MAT_KIND_LIT, MAT_KIND_UNLIT, MAT_KIND_RIM, MAT_KIND_FABRIC, MAT_KIND_COUNT };

constexpr uint8_t kDrawClassUnregistered = 255;
constexpr uint32_t kMatPackPairs = 252;  // pairs of the mesh pack
constexpr uint8_t kNoSlot = 255;

struct MaterialClass {
  MaterialTypeRecord type;
  DrawClassRecord draw;
  const ShaderPackRecord* pack;  // the mesh pack, shared by the four kinds
  PermutationCache cache;
  const uint8_t* slot_pairs;  // pair of the mesh pack per slot
  uint8_t slot_of_pair[kMatPackPairs];  // kNoSlot for pairs the kind does not draw with
  DrawRoutineFn* draw_table;  // one routine per slot; null slots draw nothing
  uint16_t instance_counter;  // 1 after registration; each new instance takes the next value
  uint16_t cache_capacity;
  bool registered;
};

extern MaterialClass g_material_classes[MAT_KIND_COUNT];
// The lit kind's registry index, for the depth passes' key fill; 255 while
// the kind is absent.
extern uint8_t g_lit_class_index;

// The kind a type record or draw class belongs to; null for another's.
MaterialClass* mat_class_of_type(const MaterialTypeRecord* type);
MaterialClass* mat_class_of_draw(const DrawClassRecord* cls);

// The fallbacks of the mesh pack's key fields: fog, reflection, ground and
// the point-light count may be served by a slot that has more.
constexpr int kMeshKeyFallbackCount = 10;

// Component constructors: each stores its kind's begin hook in the slot.
void mat_lit_component_init(ComponentSlot* slot);
void mat_unlit_component_init(ComponentSlot* slot);
void mat_rim_component_init(ComponentSlot* slot);
void mat_fabric_component_init(ComponentSlot* slot);

// Begin hooks. The lit and unlit-and-fog kinds always register; the rim-light
// and fabric kinds only when the argument's low byte (the enable byte) is
// not 0. A kind registers once per run: later calls do nothing.
void mat_lit_begin(ComponentSlot* slot, uint32_t argument);
void mat_unlit_begin(ComponentSlot* slot, uint32_t argument);
void mat_rim_begin(ComponentSlot* slot, uint32_t argument);
void mat_fabric_begin(ComponentSlot* slot, uint32_t argument);

// Register functions: fill the type record and draw class, set the cache up
// and enter the class in the registry. False, and the kind absent (registry
// index 255, no type entered by its begin hook), when the mesh pack is not
// registered, its cache cannot be made or the registry is full.
bool mat_lit_register_class();
bool mat_unlit_register_class();
bool mat_rim_register_class();
bool mat_fabric_register_class();

// Draw-table fills: one routine per slot, the frame made for what of the
// slot's pair key it reads; skinned and depth slots stay null, and the
// dispatch skips their items.
void mat_fill_lit_draw_table(DrawRoutineFn* table);
void mat_fill_unlit_draw_table(DrawRoutineFn* table);
void mat_fill_rim_draw_table(DrawRoutineFn* table);
void mat_fill_fabric_draw_table(DrawRoutineFn* table);

// Every kind unregistered and its records cleared (renderer start-up, tests).
void mat_reset_classes();
