// The global asset database and the level stack.
#pragma once
#include <cstdint>

extern uint32_t g_level_stack_depth;

void adb_clear_level_stack();
// Loads "/adb/global.adb"; the game module installs its hooks during the load.
void adb_load_global();
// The game module's shutdown hook, then the level entry is popped. Does
// nothing when no archive is mounted.
void adb_shutdown();
