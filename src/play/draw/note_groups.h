// The note groups' drawing: a sphere in its lane's colour and its block's
// emitters at every live segment's current point, arrival and convergence
// emitters where runs and fans end. The game decides which segments show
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

// With two players each keeps the points on its side of the split: player
// 0 those below the screen y of lane 1.0, player 1 those above that of lane
// 0.0. One player keeps every point.
bool play_note_point_kept(int32_t player, int32_t players, float y, float y_lane0, float y_lane1);

// The note groups' emitters come from the lane colour's block of seven (the
// lane's emitter set): emitter 0 rides every live segment, 1-3 meet at a
// fan's point as it converges, 4-6 greet each segment of a run as it
// arrives at its end.
constexpr int32_t kNoteGroupBlockEmitters = 7;
struct NoteGroupEmitterTiming {
  float seconds_per_row;
  float block_lead;  // seconds before a run's segment ends that 4-6 start
  float group_lead;  // seconds before a fan converges that 1-3 start
  float lives[kNoteGroupBlockEmitters];  // each emitter's lifetime
};
// One emitter to spawn this frame: its block index, colour index, place in
// the row-and-lane plane, heading there (arrivals turn to their segment's
// direction; zero otherwise), seed and time in seconds.
struct NoteGroupSpawn {
  int32_t emitter;
  int32_t colour;
  RowLane at;
  RowLane heading;
  uint32_t seed;
  float time;
};
// The emitters of the groups at display row d, at most `capacity`; returns
// the count written. `kept` (null: all) says which segment points (row, lane)
// the player's side of a split keeps.
int32_t play_plan_note_group_emitters(const NoteGroupList* list, float d, const NoteGroupEmitterTiming& timing,
                                      NoteGroupSpawn* out, int32_t capacity,
                                      bool (*kept)(const RowLane& at, void* user) = nullptr, void* user = nullptr);
// Draws the live segments (nothing while visual option 6 hides them).
void play_draw_note_groups(const NoteGroupList* list, uint32_t layer);
// What spawns the planned emitters for `player` (the particle system's
// emitter by default); tests swap it, null restores the default.
using NoteGroupSpawner = void (*)(int32_t player, const NoteGroupSpawn& spawn);
void play_set_note_group_spawner(NoteGroupSpawner spawner);
