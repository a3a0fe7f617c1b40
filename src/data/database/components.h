// The component registry: record types that come with code. A fixed table of
// {type hash, constructor} rows, handed over at start-up, names them;
// at load every component whose record type is registered gets the slot of
// its type id, its constructor fills in the hooks, and the game module calls
// the components' hooks at fixed points of loading, every frame and at
// shutdown. A hook that is not set is skipped. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/record_types.h"

struct AdbBlock;
struct AdbTableRef;
struct ComponentSlot;
struct Mat34;

// A component's object, made by its activate hook. It begins with these two
// hooks; the rest is the component's own.
struct ComponentObject {
  void (*draw)(ComponentObject* self);
  void (*start)(ComponentObject* self);
};

// What activate receives besides its table: the block, and per name record
// the world matrices of its node hierarchy (null when it has none).
struct ComponentContext {
  const AdbBlock* block;
  const Mat34* const* node_worlds;
  uint32_t name_count;
};

struct ComponentSlot {
  uint32_t type_hash;  // 0: an empty slot
  uint16_t type_id;
  uint8_t activation_key;  // 1 unless the constructor changes it
  uint8_t spare;
  // The argument carries in its low byte the has-rows flag of the slot's type.
  void (*begin)(ComponentSlot* slot, uint32_t argument);
  void (*leave)(ComponentSlot* slot);
  ComponentObject* (*activate)(ComponentSlot* slot, const AdbTableRef& table, const ComponentContext& context);
  void (*on_planned)(ComponentSlot* slot, uint32_t argument);
  void (*on_load_complete)(ComponentSlot* slot, uint32_t argument);
  ComponentObject* object;  // from activate
  // Once a frame for phases 0, 1 and 2 in turn; optional.
  void (*update)(ComponentSlot* slot, uint32_t phase);
};

using ComponentConstructorFn = void (*)(ComponentSlot* slot);

struct ComponentTableRow {
  uint32_t type_hash;
  ComponentConstructorFn constructor;
};

// The table of components the registry serves, owned by the caller, which
// knows every subsystem that defines a constructor. Set before the global
// load; without a table there are no components. Filled by app from its
// kComponentTable.
void adb_components_set_table(const ComponentTableRow* rows, uint32_t count);

// Slots by record type id, and the non-empty ones in id order.
extern ComponentSlot g_component_slots[kRecordTypeCount];
extern ComponentSlot* g_active_components[kRecordTypeCount];
extern uint32_t g_active_component_count;

// Hook 0: empties every slot; for each table row the slot of its type id (0
// when the type is not registered) gets the hash, the id, key 1 and its
// constructor's hooks; then the non-empty slots are listed.
void adb_components_reset();
// Hook 1: begin of every active slot.
void adb_components_begin(uint32_t key);
// Hook 2 with key 0, and adb_components_start with key 1: activate of every
// active slot of the key whose type has rows, with its first table.
void adb_components_activate(uint32_t key);
// True when a slot of the key would be activated.
bool adb_components_any_to_activate(uint32_t key);
// on_planned (index 0, from on_chunks_planned) or on_load_complete (index 1) of every slot.
void adb_components_call(uint32_t argument, uint32_t index);
// Hook 8.
void adb_components_load_complete();
// Hook 7: activation with key 1, then start of every component object.
void adb_components_start();
// Hook 9: for phase 0, 1 and 2 in turn, update of every active slot that has one.
void adb_components_update();
// Hook 10: draw of every component object, then the pooled model instances.
void adb_components_draw();
// Hook 11: leave of every active slot.
void adb_components_leave();

// Constructors of this registry's own components: placed model groups
// (type 33) and node-placed model instances (type 36).
void adb_component_placed_model_group(ComponentSlot* slot);
void adb_component_node_instances(ComponentSlot* slot);

