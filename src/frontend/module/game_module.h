// The game module: the object the engine finds as its "lvlp" level
// parameters, and the twelve hooks through which the engine's load, frame
// loop and shutdown reach the game. Main thread only.
#pragma once
#include <cstdint>

#include "data/database/asset_key.h"
#include "data/database/game_module.h"

// The module object and the hook table it installs: a copy of kFeGameHooks,
// the table the start-up check reads.
extern GameModuleObject g_game_module;
extern GameModuleHooks g_game_hooks;
extern const GameModuleHooks kFeGameHooks;

// Operation 4: when the database has game records (type 84), fills
// g_game_hooks (priority 10) and offers it for the data layer to install
// (unless a table of priority 10 or more is installed); null without them.
const GameModuleHooks* fe_offer_hooks(GameModuleObject* self);

// Bits of g_flow_flags.
enum : uint8_t {
  kFlowRestart = 1,        // handled by the next update
  kFlowAspectChanged = 2,  // in this frame
  kFlowMusicOff = 4,
  kFlowMusicFadeOut = 8,   // valid for one frame
};
extern uint8_t g_flow_flags;
// A state id pushed on g_flow_top by the next update; 255 none.
extern uint8_t g_flow_pending;
constexpr uint8_t kFlowNothingPending = 255;
// The playing menu music (0 none) and its gain.
extern uint32_t g_menu_music;
extern float g_menu_music_fade;
extern float g_last_aspect;

// The game record (type 84, row 0): its layout and what was taken from it.
constexpr uint32_t kGameRecordLayerKeys = 0;
constexpr uint32_t kGameRecordEnvironmentKey = 80;
constexpr uint32_t kGameRecordShipKeys = 88;
constexpr uint32_t kGameRecordLayerCount = 216;
constexpr uint32_t kGameRecordShipCount = 217;
constexpr uint32_t kGameRecordBytes = 218;
constexpr uint32_t kMaxSceneLayers = 10;
constexpr uint32_t kMaxShips = 16;
struct GameWorld {
  const uint8_t* record;  // null when the data has no usable game record
  AssetKey layer_keys[kMaxSceneLayers];
  AssetKey ship_keys[kMaxShips];
  uint8_t layer_count;
  uint8_t ship_count;
  void* environment;  // null: no menu environment
};
extern GameWorld g_game_world;

// Reads the game record (refusing one under 218 bytes and capping its
// counts), makes its scene layers and ship roster and its menu environment.
void fe_setup_level_world();
// Reads the game record into g_game_world without making anything; false
// when there is none or it is too short.
bool fe_read_game_record(GameWorld* world);

// Makes each mask word global (1), or keeps its level and ship bits, by how
// many of the `ship_count` ships and ten levels need it.
void fe_normalise_load_masks(uint32_t* masks, uint32_t count, uint32_t ship_count);

// The hooks, in slot order.
void fe_hook_types_registered();
void fe_hook_schema_bound();
void fe_hook_boot_records_bound();
void fe_hook_mark_preloads(void* masks);
uint32_t fe_hook_select_chunk_groups();
void fe_hook_chunks_planned();
void fe_hook_package_loaded();
void fe_hook_package_bound();
// The scene lighting a bound level package starts with: the level lights'
// defaults, and the rim-light block with the scene's rim colour and the
// fixed sun colour ramp.
void fe_set_default_light();
// The light slot of the models whose material word names no other (slot 0),
// set to plain white at the start of every frame's draw.
constexpr uint32_t kGlowLightSlot = 0;
void fe_set_frame_lights();
void fe_hook_load_complete();
void fe_hook_update();
void fe_hook_draw();
// The menus' pointer for the frame, after the screens registered their
// hot-spots (part of the update hook).
void fe_update_menu_pointer();
void fe_hook_shutdown();

// Resets the module's state (the hooks run once per run; tests run many).
void fe_reset_game_module();
