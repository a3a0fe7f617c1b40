// Constructors of the level scene kinds' components (record types 131, 96,
// 163, 132, 115, 120, 91). Main thread only.
#pragma once

struct ComponentSlot;

void env_component_type131(ComponentSlot* slot);
void env_component_type96(ComponentSlot* slot);
void env_component_type163(ComponentSlot* slot);
void env_component_type132(ComponentSlot* slot);
void env_component_type115(ComponentSlot* slot);
void env_component_type120(ComponentSlot* slot);
void env_component_type91(ComponentSlot* slot);
