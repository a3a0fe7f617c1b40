// The note groups' drawing: a sphere in its lane's colour at every live
// segment's current point. The game decides which segments show
// (play_collect_note_segment_draws); this turns them into draws. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "play/notes/note_groups.h"

constexpr float kNoteSegmentSphereScale = 0.175f;

// One segment as the drawing takes it: its point in the row-and-lane plane
// and its colour index.
struct NoteSegmentDraw {
  RowLane at;
  int32_t colour;
};
// The segments live at display row d (start <= d < end, not hit before d),
// at most `capacity`; returns the count written.
int32_t play_collect_note_segment_draws(const NoteGroupList* list, float draws, NoteSegmentDraw* out, int32_t capacity);
// Draws the live segments (nothing while visual option 6 hides them).
void play_draw_note_groups(const NoteGroupList* list, uint32_t layer);
