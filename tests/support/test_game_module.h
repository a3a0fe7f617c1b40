// A stand-in game module for tests that load archives below the front end:
// a level-parameter entry whose object installs a test's hook table, as the
// game's own module does, when the data has game records and no table of
// its priority or more is installed.
#pragma once
#include "data/game_module.h"
#include "data/global_load.h"
#include "generated/content_ids.h"

namespace test_game {
inline const GameModuleHooks*& offered() {
  static const GameModuleHooks* hooks = nullptr;
  return hooks;
}
inline void install(GameModuleObject*) {
  if (!offered() || !g_record_type_states[kRecordGameModule].has_rows) return;
  if (g_game_module_hooks && g_game_module_hooks->priority >= kGameModulePriority) return;
  g_game_module_hooks = offered();
}
inline GameModuleObject* object() {
  static const GameModuleObjectOps ops = {nullptr, nullptr, nullptr, nullptr, install};
  static GameModuleObject module = {&ops};
  return &module;
}
}  // namespace test_game

// Publishes the stand-in with `hooks` (null withdraws it).
inline void offer_test_game(const GameModuleHooks* hooks) {
  static LevelParamEntry entry;
  entry = LevelParamEntry{kLevelParamsName, kLevelParamsKind, test_game::object()};
  test_game::offered() = hooks;
  adb_set_level_params(hooks ? &entry : nullptr, hooks ? 1 : 0);
}
inline GameModuleObject* test_game_object() { return test_game::object(); }
