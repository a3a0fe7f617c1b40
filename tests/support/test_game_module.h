// A stand-in game module for tests that load archives below the front end:
// a level-parameter entry whose object offers a test's hook table, as the
// game's own module does, when the data has game records (the data layer
// installs it unless a table of its priority or more is installed).
#pragma once
#include "data/database/game_module.h"
#include "data/loading/global_load.h"
#include "generated/content_ids.h"

namespace test_game {
inline const GameModuleHooks*& offered() {
  static const GameModuleHooks* hooks = nullptr;
  return hooks;
}
inline const GameModuleHooks* offer(GameModuleObject*) {
  return g_record_type_states[kRecordGameModule].has_rows ? offered() : nullptr;
}
inline GameModuleObject* object() {
  static const GameModuleObjectOps ops = {nullptr, nullptr, nullptr, nullptr, offer};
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
