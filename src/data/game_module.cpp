/*
 * Holds the hook table that the game offers and installs it through the level object's last
 * operation, once the game module's record type has rows.
 */
#include "data/game_module.h"

#include "data/global_load.h"

const GameModuleHooks* g_game_module_hooks = nullptr;

namespace {

const GameModuleHooks* g_offered_hooks = nullptr;

// Walks the static registration list of level parameters, which is empty.
void level_load(GameModuleObject*, uint8_t*) {}
void level_release(GameModuleObject*) {}

void level_install_hooks(GameModuleObject*) {
  if (!g_offered_hooks || !g_record_type_states[kGameModuleRecordType].has_rows) return;
  // An installed table of equal or higher priority stays, so installing the same offer twice
  // changes nothing.
  if (g_game_module_hooks && g_game_module_hooks->priority >= kGameModulePriority) return;
  g_game_module_hooks = g_offered_hooks;
}

const GameModuleObjectOps kLevelOps = {nullptr, level_load, level_release, nullptr, level_install_hooks};
GameModuleObject g_level_object = {&kLevelOps};

}  // namespace

void game_module_offer(const GameModuleHooks* hooks) { g_offered_hooks = hooks; }

GameModuleObject* game_module_level_object() { return &g_level_object; }
