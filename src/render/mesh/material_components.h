// Constructors of the renderer's material modules' components: the building
// (type 158) and ProShade (type 161) modules, and the lit-mesh module (types
// 165, 166, 167). Main thread only.
#pragma once

struct ComponentSlot;

void gfx_component_type158(ComponentSlot* slot);
void gfx_component_type161(ComponentSlot* slot);
void gfx_component_type165(ComponentSlot* slot);
void gfx_component_type166(ComponentSlot* slot);
void gfx_component_type167(ComponentSlot* slot);
