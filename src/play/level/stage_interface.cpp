/*
 * Holds the one installed stage factory and builds each stage through it, answering null until one
 * is installed.
 */
#include "play/level/stage_interface.h"

namespace {
StageFactory g_stage_factory = nullptr;
}  // namespace

void play_set_stage_factory(StageFactory factory) { g_stage_factory = factory; }

StageObject* play_create_stage(PlayerLevel* level, const LevelDescriptor* descriptor) {
  return g_stage_factory ? g_stage_factory(level, descriptor) : nullptr;
}
