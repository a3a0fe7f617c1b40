// The component table: the record types that come with code, each with the
// constructor that fills in its component slot's hooks (data/components.h).
// The constructors are defined by the subsystems that own them.
#pragma once
#include <cstdint>

struct ComponentSlot;
using ComponentConstructorFn = void (*)(ComponentSlot* slot);

struct ComponentTableRow {
  uint32_t type_hash;
  ComponentConstructorFn constructor;
};

constexpr uint32_t kComponentTableRows = 21;
extern const ComponentTableRow kComponentTable[kComponentTableRows];

// Placed model group (type 33) and node-placed model instances (type 36): data.
void adb_component_placed_model_group(ComponentSlot* slot);
void adb_component_node_instances(ComponentSlot* slot);
// Mesh material classes (types 47, 50, 164, 160): materials.
void mat_component_type47(ComponentSlot* slot);
void mat_component_type50(ComponentSlot* slot);
void mat_component_type164(ComponentSlot* slot);
void mat_component_type160(ComponentSlot* slot);
// Font slots (type 26): the text engine.
void text_component_font_slots(ComponentSlot* slot);
// Sound table (type 46): audio.
void snd_component_sfx_table(ComponentSlot* slot);
// Game flag of the front end (type 38).
void fe_component_game_flag(ComponentSlot* slot);
// Level scene kinds (types 131, 96, 163, 132, 115, 120, 91): environments.
void env_component_type131(ComponentSlot* slot);
void env_component_type96(ComponentSlot* slot);
void env_component_type163(ComponentSlot* slot);
void env_component_type132(ComponentSlot* slot);
void env_component_type115(ComponentSlot* slot);
void env_component_type120(ComponentSlot* slot);
void env_component_type91(ComponentSlot* slot);
// Render material modules (types 158, 161) and the lit-mesh material module
// (types 165, 166, 167): the renderer.
void gfx_component_type158(ComponentSlot* slot);
void gfx_component_type161(ComponentSlot* slot);
void gfx_component_type165(ComponentSlot* slot);
void gfx_component_type166(ComponentSlot* slot);
void gfx_component_type167(ComponentSlot* slot);
