// The prop stage: the stage kind whose chart items ride the stage props.
// Each judged note, lane item, held beam and note group is scheduled on a
// prop's timeline; the props move and turn with the music and deliver them,
// and a ray against the props decides how far ahead a plain note appears.
// It owns the chart's beams (chart objects), lane items and note groups; it
// has no actors. Main thread only.
#pragma once
#include <cstdint>

#include "env/props/stage_props.h"
#include "play/items/lane_items.h"
#include "play/notes/note_groups.h"
#include "stage/carried_items.h"
#include "stage/chart_objects.h"
#include "stage/stage_object.h"

// The level package of the one song that plays on the prop stage.
constexpr uint32_t kPropStageLevel = 3;

// A judged note no schedule took: how far ahead it shows waits for the
// props' ray, cast in play once the items' drift covers its time.
struct PropPlainNote {
  uint16_t index;  // in the level's judged notes
  uint16_t row;
  uint8_t lane;
};

struct alignas(16) PropStage {
  StageBase base;  // the shared part: the level's judged notes
  StageProps props;
  StagePropServices services;  // what the props ask of the play, kept for their life
  ChartObjectList chart_objects;
  NoteGroupList note_groups;
  LaneItemList lane_items;
  LaneEventList lane_events;  // the tap spans and the deliveries traced along the props
  PropPlainNote* plain;  // in row order
  int32_t plain_count;
  int32_t plain_done;  // the notes before it have their distance
  float rows_per_second;
  // What the chart walk refused: lanes past the playfield and note groups
  // past the list.
  uint32_t refused;
};

// The operations of the prop stage (the kind-1 row of the stage table).
const StageOps* stage_prop_ops();
// Runs the items' drift and the plain notes' rays ahead of song row `rows`:
// always as far as the notes about to show need; `bounded` runs a few steps
// further each call so that play rarely meets that need.
void stage_prop_cover(PropStage* stage, float rows, bool bounded);
// Marks the props' assets for the prop stage song's level.
void stage_mark_prop_stage_assets(LoadMaskArrays* masks);
