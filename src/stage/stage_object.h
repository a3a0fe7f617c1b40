// The four stage kinds behind the song play's stage interface and their
// construction by a level's stage kind. Until the kinds grow their own
// content, every kind builds only what all kinds share: it takes the judged
// notes the level filled from the chart's judged-note rows. Main thread only.
#pragma once
#include <cstdint>

#include "play/level/stage_interface.h"

struct JudgedNote;

// The record behind every kind's operations for now.
struct alignas(16) StageBase {
  StageObject object;
  PlayerLevel* level;
  JudgedNote* notes;
  int32_t note_count;
  int32_t kind;  // the level's stage kind; -1 for the empty stage
};

// Takes the stage from the bump arena, sets the kind's operations, builds
// and resets it. A kind the level table does not hold gets the empty stage:
// every operation does nothing, lane_at answers -1, lane_items null.
StageObject* stage_construct(PlayerLevel* level, const LevelDescriptor* descriptor);

// The operation table of a kind (0-3), or of the empty stage for any other.
const StageOps* stage_kind_ops(int32_t kind);
