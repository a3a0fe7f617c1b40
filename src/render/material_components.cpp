// Components of the renderer's material modules (the building and ProShade
// modules, and the lit-mesh module). Their hooks arrive with the modules;
// until then the slots stay without hooks.
#include "data/components.h"
#include "render/material_components.h"

void gfx_component_type158(ComponentSlot*) {}
void gfx_component_type161(ComponentSlot*) {}
void gfx_component_type165(ComponentSlot*) {}
void gfx_component_type166(ComponentSlot*) {}
void gfx_component_type167(ComponentSlot*) {}
