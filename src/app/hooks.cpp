#include "app/hooks.h"

#include "app/component_table.h"
#include "app/section_colour_hooks.h"
#include "audio/event_slots.h"
#include "audio/sound_records.h"
#include "audio/string_records.h"
#include "core/model_instances.h"
#include "data/components.h"
#include "data/game_module.h"
#include "data/global_load.h"
#include "data/save.h"
#include "env/building_backdrop.h"
#include "env/rig_texture_quality.h"
#include "frontend/fe_saved_settings.h"
#include "frontend/game_module.h"
#include "frontend/strings.h"
#include "input/markup_texts.h"
#include "input/saved_controls.h"
#include "input/window_input.h"
#include "materials/scroll_layers.h"
#include "play/difficulty_records.h"
#include "play/ship_streaming.h"
#include "play/stage_interface.h"
#include "render/mesh/building.h"
#include "render/draw/command_push.h"
#include "render/draw/records.h"
#include "render/draw/geometry_builders.h"
#include "render/lighting/level_lights.h"
#include "render/draw/model_submit.h"
#include "play/section_schedule.h"
#include "render/shaders/pack.h"
#include "render/textures/builtin.h"
#include "render/textures/records.h"
#include "render/view/ui_viewport.h"
#include "render/device/window_sink.h"
#include "stage/stage_object.h"
#include "ui/font_component.h"
#include "ui/icon_table.h"
#include "ui/text_engine.h"
#include "ui/text_variables.h"

namespace {

void take_saved_volumes(const uint8_t volumes[2]) { fe_take_saved_volumes(volumes); }

// A loaded saved game reaches the ship packages, the front end, the input
// layer and, unless the front end keeps them itself, the interface margins.
void take_saved_game(const SaveRecord& live) {
  play_init_ship_streaming();
  fe_take_saved_game(live);
  inp_take_saved_controls(live.controls);
  if (!fe_defer_viewport_margins) gfx_apply_saved_margins(live);
}

const SaveHooks kSaveHooks = {take_saved_volumes, take_saved_game};

// The engine's tagged level parameters: the game module.
const LevelParamEntry kLevelParams[] = {{kLevelParamsName, kLevelParamsKind, &g_game_module}};
// A level's lighting reset reaches the materials' scroll layers.
const GfxLightingHooks kLightingHooks = {mat_reset_scroll_layers};

// Input's markup variables are providers in the text engine's "call" table;
// their texts use the engine's icons and the front end's string table.
bool set_call_provider(uint32_t name_hash, const VarProvider& provider) {
  VarTable* table = &g_text_var_tables[kTextVarCall];
  return table->buckets && vartable_set_provider(table, name_hash, provider);
}
bool icon_exists(uint32_t icon) { return text_entry_by_index(icon) != nullptr; }
const char* string_by_name(uint32_t name_hash, uint32_t* out_length) { return fe_string_lookup_key(out_length, name_hash); }
const InpMarkupHooks kMarkupHooks = {set_call_provider, icon_exists, string_by_name};

}  // namespace

void app_install_hooks() {
  adb_components_set_table(kComponentTable, kComponentTableRows);
  snd_install_loader_step();
  snd_register_string_records();
  play_register_difficulty_records();
  play_set_stage_factory(stage_construct);
  tex_register_record_types();
  text_register_font_records();
  snd_register_sound_records();
  adb_set_level_params(kLevelParams, 1);
  save_set_hooks(&kSaveHooks);
  gfx_set_input_hooks(&g_inp_window_hooks);
  inp_set_markup_hooks(&kMarkupHooks);
  gfx_set_text_hooks(&g_text_render_hooks);
  tex_set_builtin_icon_hook(text_set_builtin_icon);
  gfx_set_lighting_hooks(&kLightingHooks);
  env_register_rig_texture_quality();
  core_set_model_submit(gfx_submit_model_instances);
  g_adb_frame_draw_context = [] { return static_cast<void*>(g_gfx_layers); };
  g_adb_sort_shader_packs = gfx_sort_registered_packs;
  // The building material's pack and backdrop blend come from the level
  // scenes.
  gfx_set_building_pack_registration(env_register_fsfg_shader_pack);
  gfx_set_backdrop_blend(env_blend_backdrop_layers);
  play_set_section_hooks(&kAppSectionHooks);
}
