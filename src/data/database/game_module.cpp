/*
 * Holds the game's hook table and the level parameters through which its object is found; both
 * belong to their callers and only pointers are kept.
 */
#include "data/database/game_module.h"

#include <cstring>

const GameModuleHooks* g_game_module_hooks = nullptr;

namespace {
const LevelParamEntry* g_level_params = nullptr;
uint32_t g_level_param_count = 0;
}  // namespace

void adb_set_level_params(const LevelParamEntry* entries, uint32_t count) {
  g_level_params = entries;
  g_level_param_count = entries ? count : 0;
}

GameModuleObject* adb_find_level_params() {
  for (uint32_t i = 0; i < g_level_param_count; ++i) {
    const LevelParamEntry& e = g_level_params[i];
    if (e.name && e.kind == kLevelParamsKind && std::strcmp(e.name, kLevelParamsName) == 0) return e.object;
  }
  return nullptr;
}

void adb_install_game_module_hooks(const GameModuleHooks* hooks) {
  // Only a strictly higher priority replaces a table: over 10, another 10 is ignored and 11 is
  // installed.
  if (hooks && (!g_game_module_hooks || g_game_module_hooks->priority < hooks->priority)) g_game_module_hooks = hooks;
}
