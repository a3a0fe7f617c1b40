#include "frontend/module/game_module.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/music/files.h"
#include "audio/sounds/sfx_component.h"
#include "audio/sounds/ui_sounds.h"
#include "core/system/frame_state.h"
#include "core/anim/model_instances.h"
#include "data/archive/mount.h"
#include "data/database/asset_database.h"
#include "data/database/components.h"
#include "data/database/block.h"
#include "data/database/refused_rows.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "data/archive/resident_files.h"
#include "data/save/saved_game.h"
#include "data_tables/render/model_row.h"
#include "env/kinds/menu.h"
#include "env/scene/layers.h"
#include "frontend/flows/credits/letters.h"
#include "frontend/flows/credits/text.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/flows/front.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/menu_background.h"
#include "frontend/pages/overlay_pages.h"
#include "frontend/flows/stack.h"
#include "frontend/hud/state.h"
#include "frontend/hud/coach.h"
#include "frontend/flows/in_game.h"
#include "frontend/pages/result.h"
#include "frontend/flows/loading_screen.h"
#include "frontend/module/saved_settings.h"
#include "frontend/module/strings.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/rumble.h"
#include "materials/scroll_layers.h"
#include "fx/effects/led_pack.h"
#include "fx/particles/batch_kinds.h"
#include "fx/particles/system.h"
#include "fx/scene/emitters.h"
#include "generated/content_ids.h"
#include "platform/os/os_harness_notes.h"
#include "frontend/flows/map_state.h"
#include "frontend/turntable/turntable.h"
#include "frontend/map/draw.h"
#include "frontend/map/graph.h"
#include "frontend/map/screen.h"
#include "play/song/challenges.h"
#include "play/scoring/fuel_warning.h"
#include "play/items/pickups.h"
#include "play/ship/roster.h"
#include "play/draw/layout.h"
#include "play/ship/streaming.h"
#include "play/song/play.h"
#include "render/mesh/model_records.h"
#include "render/textures/builtin.h"
#include "render/view/cameras.h"
#include "render/device/lifecycle.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/layer.h"
#include "render/device/sampler_presets.h"
#include "render/textures/groups.h"
#include "render/textures/table.h"
#include "stage/lane/scenery.h"
#include "stage/lane/stage.h"
#include "stage/curve/stage.h"
#include "stage/path/object.h"
#include "stage/prop/stage.h"
#include "ui/text/font_component.h"
#include "ui/text/font_record.h"
#include "ui/text/variables.h"
#include "ui/led/content.h"
#include "ui/led/draw.h"
#include "ui/nav/pointer.h"
#include "ui/panels/text_panel.h"
#include "ui/panels/boards.h"
#include "ui/panels/models.h"

GameModuleHooks g_game_hooks;
uint8_t g_flow_flags = 0;
uint8_t g_flow_pending = kFlowNothingPending;
uint32_t g_menu_music = 0;
float g_menu_music_fade = 1.0f;
float g_last_aspect = 0.0f;
GameWorld g_game_world;

namespace {

uint32_t g_module_data = 0;

// The game's model instances: 64 instances, node blocks of 1, 2, 3 and 7 nodes.
ModelInstancePools g_game_instance_pools;
constexpr InstanceBlockSpec kInstanceBlockSpecs[kInstanceBlockPools] = {{1, 64}, {2, 32}, {3, 32}, {7, 32}};

GameModuleObject* module_destroy(GameModuleObject* self, uint32_t) { return self; }
// The module's own registration list: nothing links into it.
void module_run_list(GameModuleObject*, uint8_t*) {}
void module_nop(GameModuleObject*) {}
void* module_data(GameModuleObject*) { return &g_module_data; }

const GameModuleObjectOps kModuleOps = {module_destroy, module_run_list, module_nop, module_data, fe_offer_hooks};

void note_hook(int note) {
  char text[32];
  std::snprintf(text, sizeof text, "game hook %d", note);
  os_harness_note(text);
}

float back_buffer_aspect(float fallback) {
  const auto& p = g_gfx_device.params;
  if (p.back_buffer_width == 0 || p.back_buffer_height == 0) return fallback;
  return float(p.back_buffer_width) / float(p.back_buffer_height);
}

// The playfield is laid out for the back buffer as it stands: a window
// resize or a device reset gives it a new size between two frames.
void forward_display_size() {
  const auto& p = g_gfx_device.params;
  if (p.back_buffer_width == 0 || p.back_buffer_height == 0) return;
  play_layout_set_display_size(float(p.back_buffer_width), float(p.back_buffer_height));
}

// The aspect the spring camera starts with when there is no back buffer yet.
constexpr float kStartAspectFallback = 16.0f / 9.0f;
// The pattern texture of the panel boards, which the scenery reflections share.
constexpr uint16_t kSceneryReflectionTextureId = 220;

bool save_loading() { return g_save.load_mode == kSaveLoadRunning; }

AssetKey key_at(const uint8_t* bytes) {
  AssetKey k;
  std::memcpy(&k, bytes, sizeof k);
  return k;
}

// The menu music: its instance gain follows the fade one frame late.
void update_menu_music() {
  if (g_menu_music && (g_flow_flags & kFlowMusicOff)) {
    snd_release_ui_sound(g_menu_music);
    g_menu_music = 0;
  } else if (g_menu_music) {
    snd_set_instance_gain(g_menu_music, g_menu_music_fade);
    if (g_flow_flags & kFlowMusicFadeOut)
      g_menu_music_fade = std::fmax(g_menu_music_fade - 1.0f / 30.0f, 0.0f);
    else
      g_menu_music_fade = std::fmin(g_menu_music_fade + 1.0f / 30.0f, 1.0f);
  } else if (!(g_flow_flags & kFlowMusicOff) && !save_loading()) {
    g_menu_music = snd_play_ui_sound(kSoundSlotMenuPad, UiSoundParams{10, 255, 0.0f, 0});
    g_menu_music_fade = 1.0f;
  }
}

void push_flow(int32_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "flow push %d", static_cast<int>(id));
  os_harness_note(text);
  fe_stack_push(&g_flow_top, id);
}

}  // namespace

GameModuleObject g_game_module = {&kModuleOps};

const GameModuleHooks kFeGameHooks = {fe_hook_types_registered,
                                      fe_hook_schema_bound,
                                      fe_hook_boot_records_bound,
                                      fe_hook_mark_preloads,
                                      fe_hook_select_chunk_groups,
                                      fe_hook_chunks_planned,
                                      fe_hook_package_loaded,
                                      fe_hook_package_bound,
                                      fe_hook_load_complete,
                                      fe_hook_update,
                                      fe_hook_draw,
                                      fe_hook_shutdown,
                                      kGameModulePriority};

const GameModuleHooks* fe_offer_hooks(GameModuleObject*) {
  // The game cannot run on a database without its module's rows (one of no
  // tables, say): the archive is damaged, and the start-up says so.
  if (!g_record_type_states[kRecordGameModule].has_rows) {
    adb_set_archive_fault(kArchiveNoDatabase);
    return nullptr;
  }
  g_game_hooks = kFeGameHooks;
  return &g_game_hooks;
}

void fe_reset_game_module() {
  g_flow_flags = 0;
  g_flow_pending = kFlowNothingPending;
  g_menu_music = 0;
  g_menu_music_fade = 1.0f;
  g_last_aspect = 0.0f;
  g_game_world = GameWorld{};
  g_flow_top = FlowStack{};
  g_in_game_flow = nullptr;
  fe_result_reset();
  fe_front_reset();
  fe_map_state_reset();
  fe_tt_reset();
  g_menubg = MenuBgLoader{};
  g_loading_state = kLoadingReleased;
  g_fe_defer_viewport_margins = 0;
  g_fe_margins_asked = 0;
  fe_viewer_reset();
  if (g_model_instance_pools == &g_game_instance_pools) core_set_model_instance_pools(nullptr);
  // What the schema's binding set up: the particle batch kinds (their
  // buffers went with the renderer) and the game camera.
  fx_forget_batch_kinds();
  cam_reset_game_camera();
  // The string records and the text variables their table was looked up in.
  fe_strings_forget_records();
  text_reset_variables();
  // The text panels' pool the boot records' binding carved.
  g_text_panels = nullptr;
  // The ship slots the chunk-group selection took from the arena.
  play_forget_ship_streaming();
}

bool fe_read_game_record(GameWorld* world) {
  *world = GameWorld{};
  AssetRowHandle row{};
  if (adb_find_table(&g_global_db, &row, kRecordGameModule) == 0) return false;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  if (!span || span.size < kGameRecordBytes) return false;
  const uint8_t* r = span.data;
  world->record = r;
  world->layer_count = r[kGameRecordLayerCount] < kMaxSceneLayers ? r[kGameRecordLayerCount] : kMaxSceneLayers;
  world->ship_count = r[kGameRecordShipCount] < kMaxShips ? r[kGameRecordShipCount] : kMaxShips;
  // A record of no levels or no ships has nothing to play: damaged.
  if (world->layer_count == 0 || world->ship_count == 0) {
    adb_note_refused_row(row);
    return false;
  }
  for (uint32_t i = 0; i < world->layer_count; ++i) world->layer_keys[i] = key_at(r + kGameRecordLayerKeys + 8 * i);
  for (uint32_t i = 0; i < world->ship_count; ++i) world->ship_keys[i] = key_at(r + kGameRecordShipKeys + 8 * i);
  return true;
}

void fe_setup_level_world() {
  // Without its record the game has no world to start: a damaged archive.
  if (!fe_read_game_record(&g_game_world)) {
    adb_set_archive_fault(kArchiveNoDatabase);
    return;
  }
  env_create_scene_layers(g_game_world.layer_keys, g_game_world.layer_count);
  // Level 0's scene layer names the lane stage's actor types.
  stage_set_actor_type_layer(g_game_world.layer_count > 0 ? &g_scene_layers[0] : nullptr);
  play_build_ship_roster(g_game_world.ship_keys, g_game_world.ship_count);
  // The menu environment: the kind registered for the record type of the
  // key's row. No key, no row or no kind: no menu environment.
  env_set_menu_env(nullptr, nullptr);
  const AssetKey env = key_at(g_game_world.record + kGameRecordEnvironmentKey);
  const AdbHashNode* node =
      env.ns == 0 && env.name == 0 ? nullptr : adb_hash_find(env, g_global_db.hash, &g_global_db);
  AdbTableRecord table{};
  const EnvKindOps* kind =
      node && adb_row_table(node->row, &g_global_db, &table) ? env_find_kind(table.type_id) : nullptr;
  char text[64];
  if (kind && kind->create)
    std::snprintf(text, sizeof text, "menu environment: kind %u", unsigned(table.type_id));
  else
    std::snprintf(text, sizeof text, "menu environment: none");
  os_harness_note(text);
  if (!kind || !kind->create) return;
  g_game_world.environment = kind->create(node->row);
  env_set_menu_env(kind, g_game_world.environment);
}

void fe_normalise_load_masks(uint32_t* masks, uint32_t count, uint32_t ship_count) {
  const uint32_t h = ship_count < kMaxShips ? ship_count : kMaxShips;
  const uint32_t valid = (1u << (h + 11)) - 1u;
  const uint32_t ship_bits = ((1u << h) - 1u) << 11;
  const uint32_t threshold = (h + 1) / 2;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t d = masks[i] & valid;
    const uint32_t f = d & ship_bits;
    const uint32_t g = d & 0x7FEu;
    uint32_t out = d;
    if (d == 0) out = 0;
    else if (d & 1u) out = 1;
    else if (g && f) out = 1;
    else if (g) out = std::popcount(g) >= 5 ? 1u : d;
    else if (f) out = uint32_t(std::popcount(f)) >= threshold ? 1u : d;
    masks[i] = out;
  }
}

// ---- The hooks ----------------------------------------------------------------------

namespace {
// A harness can follow scripted clicks: where each landed and on what.
void note_pointer_click() {
  static const char* const kHitNames[] = {"nothing", "a hot-spot", "an overlay target", "a scene target"};
  const UiPointer& p = g_ui_pointer;
  char text[80];
  std::snprintf(text, sizeof text, "pointer click at %d,%d on %s", int(p.position.x), int(p.position.y),
                kHitNames[p.hit < 4 ? p.hit : 0]);
  os_harness_note(text);
}

}  // namespace

void fe_update_menu_pointer() {
  if (!g_ui_pointer.hotspots) return;
  UiPointerFrame in{};
  in.viewport_width = float(g_ui_screen.width);
  in.viewport_height = float(g_ui_screen.height);
  in.scene_view_projection = g_cam_main_view.view_projection;
  // Overlay targets are picked through the view that draws the overlay.
  ViewRecord ui_view;
  cam_build_ui_view(&ui_view);
  in.overlay_view_projection = ui_view.view_projection;
  in.fullscreen = g_gfx_device.fullscreen != 0;
  in.current = g_pointer_current;
  in.previous = g_pointer_previous;
  in.dt = g_frame_state.dt;
  ui_update_pointer(in);
  if (g_ui_pointer.clicked) note_pointer_click();
}

namespace {

// The pointer arrow's model row, or null while none is bound.
const uint8_t* pointer_model_row() {
  if (!g_ui_pointer.model) return nullptr;
  const AdbSpan span = adb_row_column_span(g_ui_pointer.model, 0, &g_global_db);
  ModelView view;
  return view.open(span.data, span.size) ? span.data : nullptr;
}

// The interface's own layer above the screens: the pointer arrow.
void draw_menu_interface() {
  ViewRecord ui_view;
  cam_build_ui_view(&ui_view);
  ui_draw_pointer(ui_view.camera, pointer_model_row());
}
}  // namespace

void fe_hook_types_registered() {
  note_hook(0);
  adb_components_reset();
  save_startup();
  // The scenery reflections scroll over the pattern texture unless a level
  // overrides it; every reset of the layers keeps this.
  mat_set_scroll_default_texture(kSceneryReflectionTextureId);
}

void fe_hook_schema_bound() {
  note_hook(1);
  play_create_challenges();
  tex_bind_builtin_textures();
  tex_build_texture_groups();
  tex_apply_group_quality_table();
  tex_set_builtin_aspects();
  fe_build_flow_top();
  fe_credits_prepare();
  play_reset_fuel_warnings();
  // No controller slot has a profile until the first assignment.
  inp_forget_slot_profiles();
  inp_register_actions();
  cam_init_spring_camera(&g_cam_holder, back_buffer_aspect(kStartAspectFallback));
  cam_init_main_camera();
  cam_reset_main_view(true);
  gfx_setup_mesh_layer();
  g_last_aspect = back_buffer_aspect(g_last_aspect);
  forward_display_size();
  fx_init_particle_system();
  // The LED boards' shader pack and their draw class.
  fx_register_fsfg_shader_pack();
  led_register_draw_layer();
  hud_compute_led_sizes();
  hud_create_led_tables();
  adb_components_begin(0);
  // The scene system: placed emitter types over the particle batch kinds.
  const bool kinds_ready = fx_init_emitter_types();
  char kinds[160];
  std::snprintf(kinds, sizeof kinds, "scene batch kinds%s: %s, %s, %s, %s, %s", kinds_ready ? "" : " (incomplete)",
                fx_batch_kind_name(0), fx_batch_kind_name(1), fx_batch_kind_name(2), fx_batch_kind_name(3),
                fx_batch_kind_name(4));
  os_harness_note(kinds);
}

void fe_hook_boot_records_bound() {
  note_hook(2);
  adb_components_activate(0);
  core_init_instance_pools(&g_game_instance_pools, kInstanceBlockSpecs);
  core_set_model_instance_pools(&g_game_instance_pools);
  fe_strings_setup();
  ui_create_hotspot_pools();
  text_panels_create_pool();
  char text[96];
  uint32_t length = 0;
  std::snprintf(text, sizeof text, "strings %u, song 0 \"%s\"", unsigned(g_string_count),
                fe_string_lookup(&length, kStringSongNames));
  os_harness_note(text);
  uint32_t pickup_texts = 0;
  const uint32_t last_pickup_text = uint32_t(kRewardTextFirst + kRewardKinds - 1);
  for (uint32_t id = uint32_t(kHarmTextFirst); id <= last_pickup_text; ++id)
    pickup_texts += fe_string_lookup(&length, id)[0] != '\0';
  std::snprintf(text, sizeof text, "pickup texts %u of %u", unsigned(pickup_texts),
                unsigned(last_pickup_text - uint32_t(kHarmTextFirst) + 1));
  os_harness_note(text);
  fe_setup_level_world();
  fe_pages_setup();
  os_harness_note("pages set up");
}

void fe_hook_mark_preloads(void* argument) {
  note_hook(3);
  auto* masks = static_cast<LoadMaskArrays*>(argument);
  GameWorld world;
  const bool have_record = fe_read_game_record(&world);
  if (have_record) {
    env_mark_scene_layer_assets(masks, world.layer_keys, world.layer_count);
    play_mark_ship_assets(masks, world.ship_keys, world.ship_count);
  }
  text_mark_font_assets(masks);
  text_panels_mark_assets(masks);
  snd_mark_sfx_assets(masks);
  hud_mark_models(masks);
  hud_mark_tutorial_assets(masks);
  fe_map_mark_preloads(masks);
  fe_ending_mark_preloads(masks);
  fe_credits_mark_letter_models(masks);
  // The lane stage's rails and beacons come with every song.
  stage_mark_lane_scenery_assets(masks);
  // The path stage's object comes with the level of the song that plays on it.
  stage_mark_path_stage_assets(masks, kPathStageLevel);
  // The stage props come with the level of the song that plays on the prop stage.
  stage_mark_prop_stage_assets(masks);
  // The curve stage's rig, carriers and scenery, likewise.
  stage_mark_curve_stage_assets(masks, kCurveStageLevel);
  // The songs' analysis files come with their level packages.
  music_mark_melody_files(masks->resident_file_masks, g_resident_files.count);
  music_mark_volume_files(masks->resident_file_masks, g_resident_files.count);
  music_mark_spectrum_files(masks->resident_file_masks, g_resident_files.count);
  fe_tt_mark_assets(masks);
  tex_mark_builtin_textures(masks, kLoadMaskStartup);
  if (g_menu_env_ops && g_menu_env_ops->mark_preloads) g_menu_env_ops->mark_preloads(g_menu_env, masks, -1);
  const uint32_t ships = have_record ? world.ship_count : 0;
  const AdbBlock& b = g_global_block;
  for (uint32_t t = 0; t < b.table_count; ++t) fe_normalise_load_masks(masks->table_masks[t], b.tables[t].row_count, ships);
  fe_normalise_load_masks(masks->resident_file_masks, g_resident_files.count, ships);
}

uint32_t fe_hook_select_chunk_groups() {
  note_hook(4);
  play_init_ship_streaming();
  fe_menubg_init();
  return kLoadMaskStartup;
}

void fe_hook_chunks_planned() {
  note_hook(5);
  adb_components_call(0, 0);
  fe_loading_screen_setup();
  // The package is finished only once the loading screen lets it go.
  adb_hold_startup_package(true);
  fe_defer_viewport_margins();
  fe_update_viewer();
}

void fe_hook_package_loaded() {
  note_hook(6);
  cam_reset_main_view(true);
}

void fe_set_default_light() {
  gfx_reset_scene_lighting();
  // The scene's rim glow: violet, narrow, held back where the sun lights.
  constexpr float kSceneRimColour[3] = {0.7f, 0.5f, 1.0f};
  gfx_set_rim_light_params(RimLightParams{{kSceneRimColour[0], kSceneRimColour[1], kSceneRimColour[2]},
                                          8.0f,
                                          1.0f,
                                          0.6f,
                                          tex_get(kSunColourRampTextureId)});
  os_harness_note(g_rim_light_params.sun_colour_ramp ? "rim light block set with its sun ramp"
                                                     : "rim light block set without a sun ramp");
}

void fe_hook_package_bound() {
  note_hook(7);
  // The models that came with the package are bound before anything draws.
  gfx_bind_arrived_models();
  adb_components_start();
  fe_map_build();
  fe_map_bind_models();
  play_init_resources();
  fe_set_default_light();
  g_flow_flags = 0;
  g_flow_pending = kFlowNothingPending;
  fe_stack_prepare(&g_flow_top);
  g_menu_music_fade = 1.0f;
  g_menu_music = 0;
  ui_set_pointer_model(adb_find_linked_model(kPointerModelNamespace, kPointerModelName));
  if (g_ui_pointer.model.bits) os_harness_note("pointer model bound");
  fe_tt_bind();
  char panels[48];
  std::snprintf(panels, sizeof panels, "text panel models bound %u", unsigned(text_panels_bind_models()));
  os_harness_note(panels);
}

void fe_hook_load_complete() {
  note_hook(8);
  if (!fe_check_needed_tables()) return;
  adb_components_load_complete();
  char text[64];
  std::snprintf(text, sizeof text, "built-in textures: %u", unsigned(tex_count_builtin_textures()));
  os_harness_note(text);
  uint32_t icons = 0;
  LedBitImage icon;
  // The text panels' lines show these icons (select, confirm, back).
  for (uint32_t n = 1; n <= kLedIconCount; ++n) {
    const bool found = led_find_icon(n, &icon);
    icons += found;
    text_panels_set_icon(n, found ? &icon : nullptr);
  }
  std::snprintf(text, sizeof text, "led icons: %u", unsigned(icons));
  os_harness_note(text);
}

void fe_hook_update() {
  save_update();
  // Outside a song nothing drives the pads' motors: keep them still.
  if (!g_in_play) inp_rumble_set_all(0.0f);
  if (!save_loading()) play_update_ship_streaming();
  fe_menubg_step();
  if (fe_loading_screen_update()) return;
  if (g_flow_flags & kFlowRestart) {
    fe_restart_song();
    g_flow_flags &= static_cast<uint8_t>(~kFlowRestart);
  }
  const float aspect = back_buffer_aspect(g_last_aspect);
  if (std::fabs(aspect - g_last_aspect) > 1.0f / 65536.0f)
    g_flow_flags |= kFlowAspectChanged;
  else
    g_flow_flags &= static_cast<uint8_t>(~kFlowAspectChanged);
  g_last_aspect = aspect;
  forward_display_size();
  inp_assign_controller_profiles();
  cam_update_main_camera();
  if (g_flow_top.states && fe_stack_top(&g_flow_top) == -1) push_flow(kFlowFrontEnd);
  update_menu_music();
  g_flow_flags &= static_cast<uint8_t>(~kFlowMusicFadeOut);
  if (g_flow_pending != kFlowNothingPending) {
    push_flow(g_flow_pending);
    g_flow_pending = kFlowNothingPending;
  }
  fe_pages_mode_before_top();
  if (g_flow_top.states) fe_stack_update_top(&g_flow_top);
  fe_pages_mode_after_top();
  // The song's music gains and attract play's fade change every frame.
  fe_apply_volume_settings();
  // The panels draw in the near view (their models' layer 1, the boards'
  // layer 20): they are placed in its camera and field of view, so that a
  // place in screen units shows there.
  ViewRecord panel_view;
  cam_build_ui_view(&panel_view);
  text_panels_follow_view(panel_view);
  text_panels_update();
  fe_pages_update();
  // The map steps every frame, not only under its state: once left it goes
  // on rising away until it is inactive, and is drawn no longer.
  fe_map_update();
  fe_tt_update_decks(g_frame_state.dt);
  play_update_fuel_warnings();
  fe_update_back_prompt();
  fe_update_menu_pointer();
  adb_components_update();
}

// The glowing models (coach aids, pointers, props) take the colour of light
// slot 0, which no scene or level owns. A lit-mesh part draws its light's
// colour alone, without its vertex colours, so these parts show plain white.
// The slots are cleared whenever a lit-mesh material type begins, so the
// light is set again at every draw.
void fe_set_frame_lights() {
  static constexpr LightDesc kGlowLight = {0, {0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, 0.0f, 0.0f,
                                           {0, 0, 0, 0}, {0, 0, 0, 0}, 1.0f};
  static constexpr Mat34 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  gfx_set_light_slot(kGlowLightSlot, kIdentity, kGlowLight, Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
}

void fe_hook_draw() {
  fe_set_frame_lights();
  if (fe_loading_screen_draw()) return;
  if (g_flow_top.states) fe_stack_draw_top(&g_flow_top, &g_cam_main_view);
  fe_tt_draw();
  fe_map_draw();
  text_panels_draw();
  fe_pages_draw();
  play_draw_fuel_warnings();
  adb_components_draw();
  draw_menu_interface();
}

void fe_hook_shutdown() {
  note_hook(11);
  fe_loading_screen_shutdown();
  fe_tt_shutdown();
  adb_components_leave();
  fe_stop_flows();
  save_complete_pending();
  fe_menubg_stop();
  // A package still streaming is stopped and waited for.
  if (adb_loader_state() != kLoaderIdle) {
    adb_loader_request_stop();
    adb_loader_wait();
    adb_loader_set_idle();
  }
  cam_set_controller(&g_cam_holder.camera, nullptr);
}
