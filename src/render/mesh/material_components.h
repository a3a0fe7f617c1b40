// Constructors of the renderer's material modules' components: the building
// and ProShade modules, and the lit-mesh module's three types (two lighting
// kinds and the faded textured kind). Main thread only.
#pragma once

struct ComponentSlot;

void gfx_component_building(ComponentSlot* slot);
void gfx_component_proshade(ComponentSlot* slot);
void gfx_component_lit_mesh_light_a(ComponentSlot* slot);
void gfx_component_lit_mesh_light_b(ComponentSlot* slot);
void gfx_component_lit_mesh_faded(ComponentSlot* slot);
