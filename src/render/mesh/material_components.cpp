// Components of the renderer's material modules (the building and ProShade
// modules, and the lit-mesh module). Each creator stores its module's begin
// hook.
#include "data/components.h"
#include "render/mesh/building.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/shaders/proshade_effect.h"

namespace {
void gfx_lit_mesh_begin_165(ComponentSlot*, uint32_t argument) { gfx_lit_mesh_begin(165, argument); }
void gfx_lit_mesh_begin_166(ComponentSlot*, uint32_t argument) { gfx_lit_mesh_begin(166, argument); }
void gfx_lit_mesh_begin_167(ComponentSlot*, uint32_t argument) { gfx_lit_mesh_begin(167, argument); }
}  // namespace

void gfx_component_type158(ComponentSlot* slot) { slot->begin = gfx_building_begin; }
void gfx_component_type161(ComponentSlot* slot) { slot->begin = gfx_proshade_begin; }
void gfx_component_type165(ComponentSlot* slot) { slot->begin = gfx_lit_mesh_begin_165; }
void gfx_component_type166(ComponentSlot* slot) { slot->begin = gfx_lit_mesh_begin_166; }
void gfx_component_type167(ComponentSlot* slot) { slot->begin = gfx_lit_mesh_begin_167; }
