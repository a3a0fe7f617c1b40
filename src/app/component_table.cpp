#include "app/component_table.h"

#include "audio/sfx_component.h"
#include "env/env_components.h"
#include "frontend/game_flag_component.h"
#include "materials/mat_components.h"
#include "render/mesh/material_components.h"
#include "ui/font_component.h"

// clang-format off
const ComponentTableRow kComponentTable[kComponentTableRows] = {
    {0x525A2DB9u, adb_component_placed_model_group},  //  0: type 33
    {0x043D5381u, adb_component_node_instances},      //  1: type 36
    {0xDCDBBB96u, mat_component_lit},                 //  2: type 47
    {0x52B04ABDu, mat_component_unlit_fog},           //  3: type 50
    {0x3948FB8Eu, text_component_font_slots},         //  4: type 26
    {0x3B2658ADu, snd_component_sfx_table},           //  5: type 46
    {0x77DC9801u, fe_component_game_flag},            //  6: type 38
    {0x6978177Fu, env_component_spinning_sky},        //  7: type 131
    {0x08C50ACCu, env_component_open_sky},            //  8: type 96
    {0x7A27CD5Bu, env_component_turning_world},       //  9: type 163
    {0x75D74C8Eu, gfx_component_building},            // 10: type 158
    {0x148C5612u, gfx_component_proshade},            // 11: type 161
    {0x99CE3994u, mat_component_rim_light},           // 12: type 164
    {0xF679ADA7u, mat_component_fabric},              // 13: type 160
    {0x1A3A1BF0u, gfx_component_lit_mesh_light_a},    // 14: type 165
    {0xD589AD8Fu, gfx_component_lit_mesh_light_b},    // 15: type 166
    {0x12ACFBB1u, gfx_component_lit_mesh_faded},      // 16: type 167
    {0xC0CA9157u, env_component_flyby},               // 17: type 132
    {0xEF34F66Bu, env_component_model_stream},        // 18: type 115
    {0x15883A09u, env_component_sky_flight},          // 19: type 120
    {0xC45244D8u, env_component_mesh_background},     // 20: type 91
};
// clang-format on
