/*
 * Holds the two hooks through which a stage implementation plugs into the play.
 */
#include "play/stage_interface.h"

namespace {
StageFactory g_stage_factory = nullptr;
StageNotesSink g_stage_notes_sink = nullptr;
}  // namespace

void play_set_stage_factory(StageFactory factory) { g_stage_factory = factory; }

StageObject* play_create_stage(PlayerLevel* level, const LevelDescriptor* descriptor) {
  // Without a factory the level gets no stage, so callers must accept null.
  return g_stage_factory ? g_stage_factory(level, descriptor) : nullptr;
}

void play_set_stage_notes_sink(StageNotesSink sink) { g_stage_notes_sink = sink; }
StageNotesSink play_stage_notes_sink() { return g_stage_notes_sink; }
