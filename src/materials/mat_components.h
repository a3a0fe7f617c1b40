// Constructors of the mesh material classes' components: the lit,
// unlit-and-fog, rim-light and fabric kinds. Main thread only.
#pragma once

struct ComponentSlot;

void mat_component_lit(ComponentSlot* slot);
void mat_component_unlit_fog(ComponentSlot* slot);
void mat_component_rim_light(ComponentSlot* slot);
void mat_component_fabric(ComponentSlot* slot);
