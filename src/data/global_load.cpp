/*
 * Keeps the level depth and the installed hook table; shutdown calls the game's hook before the
 * level is popped, so it still counts.
 */
#include "data/global_load.h"

#include "data/archive.h"
#include "data/game_module.h"

const GameModuleHooks* g_game_module_hooks = nullptr;
uint32_t g_level_stack_depth = 0;

void adb_clear_level_stack() { g_level_stack_depth = 0; }

void adb_load_global() {}

void adb_shutdown() {
  if (g_archive_mode == 0) return;
  const GameModuleHooks* hooks = g_game_module_hooks;
  if (hooks && hooks->shutdown) hooks->shutdown();
  if (g_level_stack_depth) --g_level_stack_depth;
}
