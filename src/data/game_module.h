// The table through which the engine reaches the game.
#pragma once
#include <cstdint>

struct GameModuleHooks {
  void (*on_types_registered)();
  void (*on_schema_bound)();
  void (*on_boot_records_bound)();
  void (*mark_preloads)(void* masks);
  uint32_t (*select_chunk_groups)();
  void (*on_chunks_planned)();
  void (*on_package_loaded)();
  void (*on_package_bound)();
  void (*on_load_complete)();
  void (*update)();
  void (*draw)();
  void (*shutdown)();
  int32_t priority;
};

// The installed table, null when no game module is installed.
extern const GameModuleHooks* g_game_module_hooks;
