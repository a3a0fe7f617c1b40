// The path stage: the stage kind whose content is one large animated path
// object that launches the chart's fans at the ship, with runs of notes
// starting beside the playfield. Its chart pass builds the note groups,
// tap spans and deliveries and the target list the object's schedules are
// planned from. Main thread only.
#pragma once
#include <cstdint>

#include "play/notes/note_groups.h"
#include "stage/carried_items.h"
#include "stage/path/object.h"
#include "stage/stage_object.h"

struct alignas(16) PathStage {
  StageBase base;  // the shared part: the level's judged notes
  PathObject path;
  NoteGroupList note_groups;
  LaneEventList lane_events;
  RowLane run_starts[2];  // slot 0 above the lanes, slot 1 below
  int32_t busy[2];        // the last row a run of each start slot took
  uint8_t swap;           // the slots' start sides swapped
  float rows_per_second;
};

// The operations of the path stage (the kind-3 row of the stage table).
const StageOps* stage_path_ops();

// The chart pass's steps, open for tests.
void stage_path_insert_target(PathTargets* targets, const PathTargetEntry& entry);
int32_t stage_path_add_run5(PathStage* stage, PathTargets* targets, uint32_t time, int32_t run5, int32_t group, int32_t size,
                            int32_t count);
int32_t stage_path_add_run6(PathStage* stage, PathTargets* targets, uint32_t time, int32_t run6, int32_t group, int32_t size,
                            int32_t count);
void stage_path_add_span(PathStage* stage, uint32_t value, int32_t row);
float stage_path_launch_time(const PathObject* path, float t0, const Vec4& offset);
float stage_path_run_length(const PathObject* path, float x_value);
// Called with the target list of every path stage built, before its
// scratch goes back (tests look at it); null for none.
void stage_set_path_target_watch(void (*fn)(const PathTargets& targets, void* user), void* user);
