/*
 * Pairs record types with the constructors that set up their component slots. Each row names a
 * type by its record constant, which type_hash turns into the name hash held in kRecordTypeRows,
 * so no hash is written out here and a row follows any change to that table. The rows are constant
 * data, and the functions they point to belong to the audio, environment, front end, material,
 * render and text code.
 */
#include "app/component_table.h"

#include "audio/sounds/sfx_component.h"
#include "data_tables/play/record_type_table.h"
#include "env/scene/components.h"
#include "frontend/module/flag_component.h"
#include "generated/content_ids.h"
#include "materials/classes.h"
#include "render/mesh/material_components.h"
#include "ui/text/font_component.h"

namespace {
// A record type's name hash, as the record-type table gives it.
constexpr uint32_t type_hash(uint16_t type) { return kRecordTypeRows[type].hash; }
}  // namespace

// The header fixes the size at 21. A row beyond that fails to compile, but a missing one compiles
// and leaves a zeroed row at the end, so change kComponentTableRows with the list.
const ComponentTableRow kComponentTable[kComponentTableRows] = {
    {type_hash(kRecordPlacedModelGroup), adb_component_placed_model_group},
    {type_hash(kRecordNodeInstances), adb_component_node_instances},
    {type_hash(kRecordLitMaterial), mat_lit_component_init},
    {type_hash(kRecordUnlitFogMaterial), mat_unlit_component_init},
    {type_hash(kRecordFont), text_component_font_slots},
    {type_hash(kRecordSoundSlotRows), snd_component_sfx_table},
    {type_hash(kRecordPlayRecords), fe_component_game_flag},
    {type_hash(kRecordSpinningSky), env_component_spinning_sky},
    {type_hash(kRecordOpenSky), env_component_open_sky},
    {type_hash(kRecordTurningWorld), env_component_turning_world},
    {type_hash(kRecordBuilding), gfx_component_building},
    {type_hash(kRecordProshade), gfx_component_proshade},
    {type_hash(kRecordRimLightMaterial), mat_rim_component_init},
    {type_hash(kRecordFabricMaterial), mat_fabric_component_init},
    {type_hash(kRecordLitMeshLightA), gfx_component_lit_mesh_light_a},
    {type_hash(kRecordLitMeshLightB), gfx_component_lit_mesh_light_b},
    {type_hash(kRecordLitMeshFaded), gfx_component_lit_mesh_faded},
    {type_hash(kRecordFlyby), env_component_flyby},
    {type_hash(kRecordModelStream), env_component_model_stream},
    {type_hash(kRecordSkyFlight), env_component_sky_flight},
    {type_hash(kRecordMeshBackground), env_component_mesh_background},
};

