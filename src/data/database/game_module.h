// The table through which the engine reaches the game, and the engine's
// table of tagged level parameters in which the game publishes the object
// that installs it during the global load. Main thread only.
#pragma once
#include <cstdint>

struct GameModuleHooks {
  void (*on_types_registered)();        // 0: after the database block is bound
  void (*on_schema_bound)();            // 1: after the hash table is built
  void (*on_boot_records_bound)();      // 2: after the first create pass
  void (*mark_preloads)(void* masks);   // 3: ORs load-mask bits into the plan's masks
  uint32_t (*select_chunk_groups)();    // 4: group mask of the start-up package
  void (*on_chunks_planned)();          // 5: after the start-up plan is laid out
  void (*on_package_loaded)();          // 6
  void (*on_package_bound)();           // 7
  void (*on_load_complete)();           // 8
  void (*update)();                     // 9: once a frame
  void (*draw)();                       // 10: once a frame
  void (*shutdown)();                   // 11: at shutdown
  int32_t priority;
};

// The installed table, null when no game module is installed.
extern const GameModuleHooks* g_game_module_hooks;

// The priority a game module's table is installed with; a table of this
// priority or more is never replaced.
constexpr int32_t kGameModulePriority = 10;

// Installs the table the game module object offers (its operation 4) unless
// the installed table's priority is higher than or equal to its own; null
// (no table offered) leaves the installed one.
void adb_install_game_module_hooks(const GameModuleHooks* hooks);

// The level object on the level stack, with its operations in slot order.
struct GameModuleObject;
struct GameModuleObjectOps {
  GameModuleObject* (*destroy)(GameModuleObject* self, uint32_t flags);  // 0
  void (*load)(GameModuleObject* self, uint8_t* local);                   // 1: once at load
  void (*release)(GameModuleObject* self);                               // 2: at shutdown
  void* (*data)(GameModuleObject* self);                                 // 3
  const GameModuleHooks* (*offer_hooks)(GameModuleObject* self);        // 4: after the block is bound; null: none
};
struct GameModuleObject {
  const GameModuleObjectOps* ops;
};

// One entry of the tagged level-parameter table: the game module is the
// entry {"lvlp", 1, its object}.
struct LevelParamEntry {
  const char* name;
  uint32_t kind;
  GameModuleObject* object;
};
constexpr const char* kLevelParamsName = "lvlp";
constexpr uint32_t kLevelParamsKind = 1;

// The table, owned by the caller; null or empty means the data runs without
// a game module. Filled by app with frontend's g_game_module.
void adb_set_level_params(const LevelParamEntry* entries, uint32_t count);
// The object of the first entry named "lvlp" of kind 1, or null.
GameModuleObject* adb_find_level_params();
