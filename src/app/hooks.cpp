#include "app/hooks.h"

#include <algorithm>
#include <iterator>

#include "app/component_table.h"
#include "app/section_colour_hooks.h"
#include "audio/event_slots.h"
#include "audio/music_gain.h"
#include "audio/sound_records.h"
#include "audio/string_records.h"
#include "core/model_instances.h"
#include "data/components.h"
#include "data/draw_hooks.h"
#include "data/game_module.h"
#include "data/global_load.h"
#include "data/loader.h"
#include "data/record_types.h"
#include "data/save.h"
#include "env/building_backdrop.h"
#include "env/planet_kinds.h"
#include "frontend/fe_saved_settings.h"
#include "frontend/game_module.h"
#include "frontend/hud_state.h"
#include "frontend/strings.h"
#include "input/markup_texts.h"
#include "input/saved_controls.h"
#include "input/window_input.h"
#include "materials/mat_placed_models.h"
#include "materials/scroll_layers.h"
#include "play/difficulty_records.h"
#include "play/hud_hooks.h"
#include "play/layout.h"
#include "play/power_windows.h"
#include "play/song_play.h"
#include "play/ship_records.h"
#include "play/ship_streaming.h"
#include "play/stage_interface.h"
#include "fx/batch_records.h"
#include "render/mesh/building.h"
#include "render/mesh/material_emit.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "render/draw/command_push.h"
#include "render/draw/records.h"
#include "render/draw/geometry_builders.h"
#include "render/lighting/level_lights.h"
#include "render/draw/model_submit.h"
#include "play/section_schedule.h"
#include "play/song_play.h"
#include "play/song_stems.h"
#include "play/timed_tone.h"
#include "render/shaders/pack.h"
#include "render/textures/builtin.h"
#include "render/textures/loader.h"
#include "render/device/sampler_presets.h"
#include "ui/font_component.h"
#include "render/textures/records.h"
#include "render/view/ui_viewport.h"
#include "render/device/window_sink.h"
#include "stage/row_casts.h"
#include "stage/stage_object.h"
#include "stage/hit_marker_sprites.h"
#include "play/judgement.h"
#include "ui/icon_table.h"
#include "ui/text_engine.h"
#include "ui/text_variables.h"

namespace {

void take_saved_volumes(const uint8_t volumes[2]) { fe_take_saved_volumes(volumes); }

// A loaded saved game reaches the ship packages, the front end, the input
// layer and, unless the front end keeps them itself, the interface margins.
void take_saved_game(const SaveRecord& live) {
  play_enable_ship_streaming();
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

// The string records' table goes to the front end's string table.
const SndStringRecordHooks kStringRecordHooks = {fe_strings_take_records};

// The music gains follow an active sequence driver and drop in the reverse
// replay: the song play answers both.
const MusicGainHooks kMusicGainHooks = {play_music_driver_active, play_music_driver_current, play_music_driver_base,
                                        play_music_reverse_replay};

// The data layer's draws: placed models through their material types, the
// frame's layers and the shader packs' sort.
void* frame_draw_layers() { return static_cast<void*>(g_gfx_layers); }
const AdbDrawHooks kDrawHooks = {mat_draw_placed_model, frame_draw_layers, gfx_sort_registered_packs};

// The level's HUD is the front end's cockpit, placed in front of the UI
// camera of the frame.
void hud_update_for_level(const PlayHudFrame* frame) {
  hud_take_ui_camera();
  hud_play_update(frame);
}
const PlayHudHooks kPlayHudHooks = {hud_play_reset, hud_play_start, hud_update_for_level, hud_play_stop,
                                    hud_play_draw};

// The hit markers' sprites are the stage's marker lists.
void* stage_start_marker_hook(PlayerLevel* level) { return stage_start_hit_marker_sprites(level); }
const PlayMarkerHooks kPlayMarkerHooks = {stage_start_marker_hook, stage_add_hit_marker_sprites,
                                          stage_clear_hit_marker_sprites};

// Single-pointer hooks, named so that the installation and the check below
// read the same value.
const auto kEventSlotStep = snd_alloc_event_slots;
const auto kStageFactory = stage_construct;
const SongStemOps* const kSongStems = &kMusicStems;
const auto kBuiltinIconHook = text_set_builtin_icon;
const auto kStringLookup = fe_string_lookup_var;
const auto kTextVariantSwitch = fe_select_text_variant;
const auto kRigQualityStep = env_apply_planet_texture_quality;
const auto kModelSubmit = gfx_submit_model_instances;
const auto kBuildingPackRegistration = env_register_fsfg_shader_pack;
const auto kBackdropBlend = env_blend_backdrop_layers;
const auto kMeshGeometryResolver = gfx_find_mesh_geometry;

bool owners_filled(const RecordTypeOwner* owners, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!owners[i].hooks) return false;
  return count != 0;
}

}  // namespace

void app_install_hooks() {
  adb_components_set_table(kComponentTable, kComponentTableRows);
  adb_loader_set_event_slot_step(kEventSlotStep);
  adb_set_record_type_owners(kStringRecordOwners);
  snd_set_string_record_hooks(&kStringRecordHooks);
  adb_set_record_type_owners(kPlayRecordOwners);
  adb_set_record_type_owners(kShipRecordOwners);
  play_set_stage_factory(kStageFactory);
  play_set_song_stems(kSongStems);
  snd_set_music_gain_hooks(&kMusicGainHooks);
  adb_set_record_type_owners(kTextureRecordOwners);
  adb_set_record_type_owners(kFontRecordOwners);
  adb_set_record_type_owners(kSoundRecordOwners);
  adb_set_record_type_owners(kMeshRecordOwners);
  adb_set_record_type_owners(kModelRecordOwners);
  adb_set_record_type_owners(kBatchRecordOwners);
  adb_set_record_type_owners(kShapeRecordOwners);
  adb_set_level_params(kLevelParams, 1);
  save_set_hooks(&kSaveHooks);
  gfx_set_input_hooks(&g_inp_window_hooks);
  inp_set_markup_hooks(&kMarkupHooks);
  gfx_set_text_hooks(&g_text_render_hooks);
  tex_set_builtin_icon_hook(kBuiltinIconHook);
  text_set_string_lookup(kStringLookup, nullptr);
  text_set_variant_switch(kTextVariantSwitch);
  gfx_set_lighting_hooks(&kLightingHooks);
  tex_set_rig_quality_step(kRigQualityStep);
  core_set_model_submit(kModelSubmit);
  adb_set_draw_hooks(&kDrawHooks);
  // The building material's pack and backdrop blend come from the level
  // scenes.
  gfx_set_building_pack_registration(kBuildingPackRegistration);
  gfx_set_backdrop_blend(kBackdropBlend);
  // Model parts find their meshes through the mesh rows' owner.
  gfx_set_mesh_geometry_resolver(kMeshGeometryResolver);
  play_set_section_hooks(&kAppSectionHooks);
  play_set_hud_hooks(&kPlayHudHooks);
  play_set_marker_hooks(&kPlayMarkerHooks);
  // The loader's texture decoder, in place before the loader starts.
  adb_loader_set_texture_ops(gfx_loader_texture_ops());
}

const AppHookEntry* app_hook_entries(uint32_t* count) {
#define KELVO_HOOK(name, value) AppHookEntry{name, (value) != nullptr}
#define KELVO_TABLE_ENTRY(type, table, field) AppHookEntry{#type "." #field, (table).field != nullptr}
  const LoaderTextureOps& tex = *gfx_loader_texture_ops();
  static AppHookEntry entries[128];
  const AppHookEntry list[] = {
      KELVO_HOOK("adb_components_set_table", kComponentTableRows ? kComponentTable : nullptr),
      KELVO_HOOK("adb_loader_set_event_slot_step", kEventSlotStep),
      AppHookEntry{"kStringRecordOwners", owners_filled(kStringRecordOwners, 1)},
      KELVO_TABLE_ENTRY(SndStringRecordHooks, kStringRecordHooks, take_records),
      AppHookEntry{"kPlayRecordOwners", owners_filled(kPlayRecordOwners, 1)},
      AppHookEntry{"kShipRecordOwners", owners_filled(kShipRecordOwners, 2)},
      KELVO_HOOK("play_set_stage_factory", kStageFactory),
      KELVO_HOOK("play_set_song_stems", kSongStems),
      KELVO_TABLE_ENTRY(MusicGainHooks, kMusicGainHooks, driver_active),
      KELVO_TABLE_ENTRY(MusicGainHooks, kMusicGainHooks, driver_current),
      KELVO_TABLE_ENTRY(MusicGainHooks, kMusicGainHooks, driver_base),
      KELVO_TABLE_ENTRY(MusicGainHooks, kMusicGainHooks, reverse_replay),
      AppHookEntry{"kTextureRecordOwners", owners_filled(kTextureRecordOwners, 2)},
      AppHookEntry{"kFontRecordOwners", owners_filled(kFontRecordOwners, 1)},
      AppHookEntry{"kSoundRecordOwners", owners_filled(kSoundRecordOwners, 3)},
      AppHookEntry{"kMeshRecordOwners", owners_filled(kMeshRecordOwners, 2)},
      AppHookEntry{"kModelRecordOwners", owners_filled(kModelRecordOwners, 2)},
      AppHookEntry{"kBatchRecordOwners", owners_filled(kBatchRecordOwners, 1)},
      AppHookEntry{"kShapeRecordOwners", owners_filled(kShapeRecordOwners, 1)},
      KELVO_HOOK("adb_set_level_params", kLevelParams[0].object),
      KELVO_TABLE_ENTRY(SaveHooks, kSaveHooks, volumes_changed),
      KELVO_TABLE_ENTRY(SaveHooks, kSaveHooks, loaded),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, key_to_char),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, key_down),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, key_up),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, enter_key),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, pointer_move),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, pointer_buttons),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, pointer_wheel),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, raw_input),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, focus),
      KELVO_TABLE_ENTRY(GfxInputHooks, g_inp_window_hooks, main_window),
      KELVO_TABLE_ENTRY(InpMarkupHooks, kMarkupHooks, set_provider),
      KELVO_TABLE_ENTRY(InpMarkupHooks, kMarkupHooks, icon_exists),
      KELVO_TABLE_ENTRY(InpMarkupHooks, kMarkupHooks, string_text),
      KELVO_TABLE_ENTRY(GfxTextHooks, g_text_render_hooks, start),
      KELVO_TABLE_ENTRY(GfxTextHooks, g_text_render_hooks, set_screen_size),
      KELVO_HOOK("tex_set_builtin_icon_hook", kBuiltinIconHook),
      KELVO_HOOK("text_set_string_lookup", kStringLookup),
      KELVO_HOOK("text_set_variant_switch", kTextVariantSwitch),
      KELVO_TABLE_ENTRY(GfxLightingHooks, kLightingHooks, reset_scroll_layers),
      KELVO_HOOK("tex_set_rig_quality_step", kRigQualityStep),
      KELVO_HOOK("core_set_model_submit", kModelSubmit),
      KELVO_TABLE_ENTRY(AdbDrawHooks, kDrawHooks, draw_placed_model),
      KELVO_TABLE_ENTRY(AdbDrawHooks, kDrawHooks, frame_draw_context),
      KELVO_TABLE_ENTRY(AdbDrawHooks, kDrawHooks, sort_shader_packs),
      KELVO_HOOK("gfx_set_building_pack_registration", kBuildingPackRegistration),
      KELVO_HOOK("gfx_set_backdrop_blend", kBackdropBlend),
      KELVO_TABLE_ENTRY(PlaySectionHooks, kAppSectionHooks, visual_options),
      KELVO_TABLE_ENTRY(PlaySectionHooks, kAppSectionHooks, special_overlay_running),
      KELVO_TABLE_ENTRY(PlaySectionHooks, kAppSectionHooks, timeline_option),
      KELVO_TABLE_ENTRY(PlayHudHooks, kPlayHudHooks, reset),
      KELVO_TABLE_ENTRY(PlayHudHooks, kPlayHudHooks, start),
      KELVO_TABLE_ENTRY(PlayHudHooks, kPlayHudHooks, update),
      KELVO_TABLE_ENTRY(PlayHudHooks, kPlayHudHooks, stop),
      KELVO_TABLE_ENTRY(PlayHudHooks, kPlayHudHooks, draw),
      KELVO_TABLE_ENTRY(PlayMarkerHooks, kPlayMarkerHooks, start),
      KELVO_TABLE_ENTRY(PlayMarkerHooks, kPlayMarkerHooks, add),
      KELVO_TABLE_ENTRY(PlayMarkerHooks, kPlayMarkerHooks, clear),
      KELVO_TABLE_ENTRY(LoaderTextureOps, tex, init),
      KELVO_TABLE_ENTRY(LoaderTextureOps, tex, shutdown),
      KELVO_TABLE_ENTRY(LoaderTextureOps, tex, read_head),
      KELVO_TABLE_ENTRY(LoaderTextureOps, tex, start),
      KELVO_TABLE_ENTRY(LoaderTextureOps, tex, submit),
      KELVO_TABLE_ENTRY(LoaderTextureOps, tex, consumed),
      KELVO_TABLE_ENTRY(LoaderTextureOps, tex, poll),
      KELVO_TABLE_ENTRY(LoaderTextureOps, tex, status),
      KELVO_TABLE_ENTRY(LoaderTextureOps, tex, release),
      KELVO_HOOK("gfx_set_mesh_geometry_resolver", kMeshGeometryResolver),
  };
#undef KELVO_HOOK
#undef KELVO_TABLE_ENTRY
  static_assert(std::size(list) <= std::size(entries));
  std::copy(std::begin(list), std::end(list), entries);
  *count = static_cast<uint32_t>(std::size(list));
  return entries;
}
