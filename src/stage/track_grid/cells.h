// The track grid's shared steps: the cell and actor operations the
// builder's files (track_grid.cpp, track_grid_walk.cpp, track_grid_runs.cpp)
// share. Internal to the stage's grid build.
#pragma once
#include <cstdint>

#include "data_tables/play/song_tables.h"
#include "generated/content_ids.h"
#include "stage/lane/stage.h"
#include "stage/track_grid/grid.h"

struct CueSet;

inline uint16_t grid_ref(const GridBuilder* builder, const StageActor* actor) { return stage_grid_actor_ref(builder, actor); }

// The actor a cell names; its `actor` is never 0 here.
inline StageActor* grid_actor(const GridBuilder* builder, const GridCell* cell) { return &builder->stage->actors[cell->actor - 1]; }

// The rows a fly-in takes from its first cell to its arrival.
constexpr int32_t kFlyInRows = 7;
constexpr int32_t kReserveRows = 4;
// A wait ends this many rows before another actor's cell.
constexpr int32_t kWaitGapRows = 5;
// Items travel this many rows past their time before their actor takes them.
constexpr int32_t kItemTakeRows = 4;
// Chart rows each walk step handles, behind the walk row.
constexpr int32_t kNoteLagRows = 13;
constexpr int32_t kItemLagRows = 37;
constexpr int32_t kGroupLagRows = 7;
constexpr int32_t kLaneEventLagRows = 5;
constexpr int32_t kWalkFirst = -19;
constexpr int32_t kWalkPastEnd = 44;
// The play-modifier nibble that mirrors the lanes.
constexpr int kLaneMirrorNibble = 8;
// The play-modifier nibble that picks the dodge items' timing profile.
constexpr int kDodgeProfileNibble = 3;

inline int32_t grid_end(const GridBuilder* builder) { return builder->chart_rows + kGridMarginRows; }  // exclusive

inline const LeadMap* grid_leads(const GridBuilder* builder) { return builder->descriptor ? builder->descriptor->leads : nullptr; }

// Rows before its delivery at which a stepping actor changes lane.
constexpr int32_t kStepRows = 5;

int32_t grid_lead_count(const GridBuilder* builder, int32_t row);
// Row lying lead j after `row`; -1 (from the lead map) means no slot.
int32_t grid_plus_lead(const GridBuilder* builder, int32_t row, int32_t second_index);
float grid_lead_rows(const GridBuilder* builder, int32_t row, int32_t second_index);
bool grid_empty(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot);
void grid_set(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot, StageActor* actor, int32_t to, uint8_t type);
ActorTable* grid_table(GridBuilder* builder, const StageActor* actor);
// Whether the table of the actor a cell names has room; false for none.
bool grid_ref_has_room(const GridBuilder* builder, uint16_t ref);
bool grid_table_has_room(GridBuilder* builder, const StageActor* actor);
void grid_add_entry(GridBuilder* builder, StageActor* actor, ActorTableEntry entry);
int32_t grid_free_until(GridBuilder* builder, int32_t from, int32_t bound, int32_t lane, int32_t slot);
void grid_end_wait(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot);
bool grid_room_before(GridBuilder* builder, int32_t size, int32_t lane, int32_t slot);
void grid_reserve_after(GridBuilder* builder, StageActor* actor, int32_t width, int32_t lane, int32_t slot);
void grid_clear_after(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot);
void grid_clear_reserve_after(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot);
void grid_retag_run(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot, uint8_t type);
bool grid_can_step(GridBuilder* builder, StageActor* actor, int32_t from, int32_t lane, int32_t row, int32_t slot);
void grid_step_and_deliver(GridBuilder* builder, StageActor* actor, int32_t from, int32_t lane, int32_t row, int32_t slot);
StageActor* grid_new_actor(GridBuilder* builder, int32_t lane, int32_t slot, int32_t state);
// A warp-in actor delivering at r: it starts `margin` rows before.
StageActor* grid_new_warp_actor(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot, uint8_t approach,
                                int32_t mode, int32_t hold_end = -1);

// The chart walk's steps (track_grid_walk.cpp).
bool grid_lane_item_in_way(GridBuilder* builder, int32_t lane, int32_t row, int32_t slot);
bool grid_claim_before(GridBuilder* builder, StageActor* actor, int32_t red, int32_t lane, int32_t slot);
// The first segment start at or after `row`; the chart's end when none.
int32_t grid_next_segment_start(const GridBuilder* builder, int32_t row);
void grid_walk(GridBuilder* builder);
// The cargo in an actor's table names the type lists it draws from.
void grid_mark_carriers(GridBuilder* builder);
void grid_release_items(GridBuilder* builder);
void grid_schedule_cues(GridBuilder* builder, CueSet* cues);
