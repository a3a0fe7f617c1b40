// Constructors of the mesh material classes' components (record types 47,
// 50, 164, 160). Main thread only.
#pragma once

struct ComponentSlot;

void mat_component_type47(ComponentSlot* slot);
void mat_component_type50(ComponentSlot* slot);
void mat_component_type164(ComponentSlot* slot);
void mat_component_type160(ComponentSlot* slot);
