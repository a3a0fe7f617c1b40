// The lane stage: the standard stage kind. It owns the chart's lane items,
// the pool of actors that carry them down the lanes (planned by the track
// grid when it builds) and, per lane, the intervals in which the music's
// second band stood at its peak, which make peak-reacting actors spin.
// Main thread only.
#pragma once
#include <cstdint>

#include "fx/particles/batch.h"
#include "play/items/lane_items.h"
#include "play/notes/note_groups.h"
#include "stage/carried_items.h"
#include "stage/chart_objects.h"
#include "stage/lane/scenery.h"
#include "stage/stage_actor.h"
#include "stage/stage_object.h"

struct GridBuilder;
struct LeadMap;
struct SceneElement;
struct SceneLayer;

constexpr int32_t kPeakIntervalsPerLane = 1024;
constexpr int32_t kStageLanes = 5;
constexpr int32_t kActorTypesMax = 4;
constexpr int32_t kActorPoolMax = 1024;
constexpr float kPeakOpen = 1e30f;

struct PeakInterval {
  float start, end;  // rows; end kPeakOpen while open
};

struct PeakIntervalList {
  PeakInterval intervals[kPeakIntervalsPerLane];
  int32_t count;
  int32_t saved_count;
  uint8_t new_peak;  // raised this frame
};

// The actor-type lists by what the types carry.
enum ActorTypeList : int32_t {
  kTypesGeneral = 0,
  kTypesChartObjects = 1,
  kTypesNoteGroups = 2,
  kTypesDodgeItems = 3,
  kTypesLeadCentred = 4,
  kTypeLists = 5,
};

// Flag bits of an actor type.
enum : uint8_t {
  kActorTypeLeadCentred = 0x01,
  kActorTypeReactsToPeaks = 0x02,
  kActorTypeCarriesChartObjects = 0x04,
  kActorTypeCarriesNoteGroups = 0x08,
  kActorTypeCarriesDodgeItems = 0x10,
};

// What the stage reads of an actor type (the level scene layer's element):
// pivot, scale, anchors, flags and the release offsets.
struct ActorTypeRecord {
  const SceneElement* element;  // model and batch descriptor
  const uint8_t* model;         // the element's model row, null when absent or unreadable
  float pivot[2];
  float scale;
  float note_release_offset;
  float item_release_offset;
  uint8_t emitter_set;
  uint8_t flags;
  uint8_t anchor_count;
  float anchors[4][3];
};

struct LaneStage {
  StageBase base;  // the shared part: the level's judged notes
  PeakIntervalList peak_lanes[kStageLanes];
  LaneItemList lane_items;
  ChartObjectList chart_objects;
  DodgeItemList dodge_items;
  NoteGroupList note_groups;
  SectionRunList section_runs;
  LaneEventList lane_events;
  int32_t section_run_capacity;
  int32_t note_group_count;  // note groups given an actor or not
  const LeadMap* leads;
  LaneScenery scenery;  // the deck and beacons, found at build
  StageActor* actors;  // one contiguous pool
  StageActor* parked_actor;
  int32_t actor_count;
  ActorTypeRecord type_records[kActorTypesMax];
  int32_t type_count;
  ParticleBatch type_batches[kActorTypesMax];  // the types' arrival bursts
  BatchItemSet type_items[kActorTypesMax];     // read from their descriptor rows
  uint8_t type_lists[kTypeLists][kActorTypesMax];
  uint8_t type_list_counts[kTypeLists];
  float rows_per_second;
  float end_row;  // the song's last row
  // Refusals, counted: peaks past a full lane list, actors past the pool or
  // when the pool can no longer grow in place.
  uint32_t refused_peaks;
  uint32_t refused_actors;
  // Chart items the grid found no actor for.
  uint32_t items_without_actor;
};

// The scene layer whose elements are the actor types of the next lane stage
// built (null: none, so actors keep no type and draw nothing).
void stage_set_actor_type_layer(const SceneLayer* layer);
// Called with every grid the lane stages build, before its scratch goes
// back (tests look at the cells); null for none.
void stage_set_grid_inspector(void (*fn)(const GridBuilder* builder, void* user), void* user);
// An element of the level's scene layer read as an actor type: pivot from
// its centre, scale from its size, anchors from its positions, the release
// offsets and emitter set from its three spare bytes.
ActorTypeRecord stage_actor_type_from_element(const SceneElement& element);
// Each actor without a type draws one from the list its cargo names, with
// the global generator.
void stage_choose_actor_types(LaneStage* stage);
// Where an actor of its type lets go of an item taken at `row`: its lead
// rows less the type's release offset in rows.
float stage_actor_release_distance(const LaneStage* stage, const StageActor* actor, float row, float offset);

// The operations of the lane stage (the kind-0 row of the stage table).
const StageOps* stage_lane_ops();
// Takes an actor from the pool: the parked one, else a new one that
// extends the pool in place. Null when the pool is full or something else
// took the arena top since the pool began.
StageActor* stage_alloc_actor(LaneStage* stage, int32_t lane, int32_t lead_index, int32_t state);
// The pool index of an actor.
inline int32_t stage_actor_index(const LaneStage* stage, const StageActor* actor) {
  return int32_t(actor - stage->actors);
}
ActorContext stage_actor_context(const LaneStage* stage, float time);
void stage_advance_actors(LaneStage* stage, int32_t row);
void stage_step_actors(LaneStage* stage, float time, float previous, bool reversed);
// Opens and closes the lanes' peak intervals by the band level `v`, then
// updates every actor (the first able actor of a lane takes a new peak).
void stage_update_peaks_and_actors(LaneStage* stage, float time, float value);
void stage_retire_other_actors(LaneStage* stage);
