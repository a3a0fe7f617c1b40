// Components of the renderer's material modules (the building and ProShade
// modules, and the lit-mesh module). Each creator stores its module's begin
// hook.
#include "data/database/components.h"
#include "generated/content_ids.h"
#include "render/mesh/building.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/shaders/proshade_effect.h"

namespace {
void gfx_lit_mesh_begin_light_a(ComponentSlot*, uint32_t argument) { gfx_lit_mesh_begin(kRecordLitMeshLightA, argument); }
void gfx_lit_mesh_begin_light_b(ComponentSlot*, uint32_t argument) { gfx_lit_mesh_begin(kRecordLitMeshLightB, argument); }
void gfx_lit_mesh_begin_faded(ComponentSlot*, uint32_t argument) { gfx_lit_mesh_begin(kRecordLitMeshFaded, argument); }
}  // namespace

void gfx_component_building(ComponentSlot* slot) { slot->begin = gfx_building_begin; }
void gfx_component_proshade(ComponentSlot* slot) { slot->begin = gfx_proshade_begin; }
void gfx_component_lit_mesh_light_a(ComponentSlot* slot) { slot->begin = gfx_lit_mesh_begin_light_a; }
void gfx_component_lit_mesh_light_b(ComponentSlot* slot) { slot->begin = gfx_lit_mesh_begin_light_b; }
void gfx_component_lit_mesh_faded(ComponentSlot* slot) { slot->begin = gfx_lit_mesh_begin_faded; }
