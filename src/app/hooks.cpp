#include "app/hooks.h"

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "app/component_table.h"
#include "app/section_colour_hooks.h"
#include "audio/sounds/event_slots.h"
#include "audio/music/gain.h"
#include "audio/sounds/records.h"
#include "audio/sounds/string_records.h"
#include "core/anim/model_instances.h"
#include "data/database/components.h"
#include "data/database/draw_hooks.h"
#include "data/database/game_module.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "data/database/record_types.h"
#include "data/save/saved_game.h"
#include "env/display/dot_grid.h"
#include "env/kinds/building_backdrop.h"
#include "env/kinds/sky_records.h"
#include "env/sky/planet_kinds.h"
#include "frontend/module/saved_settings.h"
#include "frontend/module/sequence_drivers.h"
#include "frontend/module/game_module.h"
#include "frontend/hud/state.h"
#include "frontend/module/strings.h"
#include "fx/particles/batch_records.h"
#include "fx/particles/pulse_curves.h"
#include "input/markup_texts.h"
#include "input/window_input.h"
#include "materials/placed_models.h"
#include "materials/scroll_layers.h"
#include "play/song/difficulty_records.h"
#include "play/song/drivers.h"
#include "play/draw/hud_hooks.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/level/stand_ins.h"
#include "play/scoring/power_windows.h"
#include "play/song/section_schedule.h"
#include "play/ship/records.h"
#include "play/song/play.h"
#include "play/level/stage_interface.h"
#include "play/song/timed_tone.h"
#include "render/device/sampler_presets.h"
#include "render/device/window_sink.h"
#include "render/draw/command_push.h"
#include "render/draw/geometry_builders.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/lighting/level_lights.h"
#include "render/mesh/building.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "render/shaders/pack.h"
#include "render/textures/builtin.h"
#include "render/textures/loader.h"
#include "render/textures/records.h"
#include "render/view/ui_viewport.h"
#include "stage/hit_marker_sprites.h"
#include "stage/row_casts.h"
#include "ui/text/dot_text.h"
#include "stage/stage_object.h"
#include "ui/text/font_component.h"
#include "ui/text/icon_table.h"
#include "ui/text/engine.h"
#include "ui/text/variables.h"

namespace {

// A loaded saved game's volumes and record go to the front end, which hands
// them on.
const SaveHooks kSaveHooks = {fe_take_saved_volumes, fe_take_loaded_game};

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

// The songs the front end drives: the tutorial coach, the credits, the ending.
const PlayDriverHooks kPlayDriverHooks = {fe_coach_driver, fe_credits_driver, fe_ending_driver};

// A row's value is present: a pointer that is not null, a count that is not
// zero.
template <class T>
bool present(T value) {
  return value != T{};
}

bool owners_filled(const RecordTypeOwner* owners, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!owners[i].hooks) return false;
  return count != 0;
}

// ---- What the list's rows make of a table type: its listed fields must be
// all of its function pointers.

template <class Table>
constexpr size_t listed_fields() {
  size_t n = 0;
#define KELVO_HOOK_POINTER(setter, value)
#define KELVO_HOOK_CALL(setter, call, value)
#define KELVO_HOOK_TABLE(setter, Type, table)
#define KELVO_HOOK_FIELD(Type, table, field) n += std::is_same_v<Table, Type>;
#define KELVO_HOOK_OFFERED(Type, table)
#define KELVO_HOOK_OWNERS(list)
#define KELVO_HOOK_STAND_IN(name, later)
#include "app/hook_list.inc"
  return n;
}
// The bytes of a table's function pointers: the whole table, but for the
// game module's, which ends in its priority.
template <class Table>
constexpr size_t hook_pointer_bytes() {
  if constexpr (std::is_same_v<Table, GameModuleHooks>) return offsetof(GameModuleHooks, priority);
  else return sizeof(Table);
}
#define KELVO_HOOK_TABLE_FIELDS(Type)                                                  \
  static_assert(listed_fields<Type>() * sizeof(void (*)()) == hook_pointer_bytes<Type>(), \
                "src/app/hook_list.inc lists every field of " #Type);
#define KELVO_HOOK_POINTER(setter, value)
#define KELVO_HOOK_CALL(setter, call, value)
#define KELVO_HOOK_TABLE(setter, Type, table) KELVO_HOOK_TABLE_FIELDS(Type)
#define KELVO_HOOK_FIELD(Type, table, field)
#define KELVO_HOOK_OFFERED(Type, table) KELVO_HOOK_TABLE_FIELDS(Type)
#define KELVO_HOOK_OWNERS(list)
#define KELVO_HOOK_STAND_IN(name, later)
#include "app/hook_list.inc"
#undef KELVO_HOOK_TABLE_FIELDS

// The number of entries the list gives the check.
constexpr uint32_t kHookEntryCount = 0
#define KELVO_HOOK_POINTER(setter, value) +1
#define KELVO_HOOK_CALL(setter, call, value) +1
#define KELVO_HOOK_TABLE(setter, Type, table)
#define KELVO_HOOK_FIELD(Type, table, field) +1
#define KELVO_HOOK_OFFERED(Type, table)
#define KELVO_HOOK_OWNERS(list) +1
#define KELVO_HOOK_STAND_IN(name, later) +1
#include "app/hook_list.inc"
    ;

}  // namespace

void app_install_hooks() {
#define KELVO_HOOK_POINTER(setter, value) setter(value);
#define KELVO_HOOK_CALL(setter, call, value) call;
#define KELVO_HOOK_TABLE(setter, Type, table) setter(&(table));
#define KELVO_HOOK_FIELD(Type, table, field)
#define KELVO_HOOK_OFFERED(Type, table)
#define KELVO_HOOK_OWNERS(list) adb_set_record_type_owners(list);
#define KELVO_HOOK_STAND_IN(name, later)
#include "app/hook_list.inc"
}

const AppHookEntry* app_hook_entries(uint32_t* count) {
  static AppHookEntry entries[kHookEntryCount];
  uint32_t n = 0;
#define KELVO_HOOK_POINTER(setter, value) entries[n++] = AppHookEntry{#setter, present(value), nullptr};
#define KELVO_HOOK_CALL(setter, call, value) entries[n++] = AppHookEntry{#setter, present(value), nullptr};
#define KELVO_HOOK_TABLE(setter, Type, table)
#define KELVO_HOOK_FIELD(Type, table, field) \
  entries[n++] = AppHookEntry{#Type "." #field, (table).field != nullptr, nullptr};
#define KELVO_HOOK_OFFERED(Type, table)
#define KELVO_HOOK_OWNERS(list) entries[n++] = AppHookEntry{#list, owners_filled(list, std::size(list)), nullptr};
#define KELVO_HOOK_STAND_IN(name, later) entries[n++] = AppHookEntry{#name, !play_is_stand_in(#name), later};
#include "app/hook_list.inc"
  *count = n;
  return entries;
}
