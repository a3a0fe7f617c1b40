// The track grid's chart walk: each chart item handed to an actor as the walk
// passes its row, lane events delivered lane by lane, and after the walk the
// carriers marked, the items released and the actors' cues scheduled.
#include "stage/track_grid/grid.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "audio/sounds/cue_set.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "play/song/chart.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "stage/chart_objects.h"
#include "stage/track_grid/cells.h"

bool grid_lane_item_in_way(GridBuilder* builder, int32_t lane, int32_t row, int32_t slot) {
  const int32_t lead_row = grid_plus_lead(builder, row, slot);
  if (lead_row < 0) return true;  // no such slot at r
  const LaneItemList& items = builder->stage->lane_items;
  // Items arrive in time order: only the latest can lie within reach.
  const float earliest = float(row - 2 * kItemTakeRows - (lead_row - row));
  for (int32_t i = builder->lane_item_count - 1; i >= 0 && items.items[i].time >= earliest; --i) {
    const LaneItem& item = items.items[i];
    if (item.lane != lane) continue;
    // The end holds the taken row while the grid builds.
    const float x = item.time + float(lead_row - row) + float(kItemTakeRows);
    if (x <= item.end && float(row - kItemTakeRows) <= x && x <= float(row + kItemTakeRows)) return true;
  }
  return false;
}

namespace {

void grid_walk_judged_note(GridBuilder* builder, int32_t row, ChartWord walk, int32_t* note_index) {
  StageActor* actor = nullptr;
  const int32_t lane = int32_t(chart_event_param(walk));
  const int32_t taken = stage_grid_note_actor(builder, lane, row, row, false, &actor);
  if (actor) grid_add_entry(builder, actor, ActorTableEntry{uint16_t(*note_index), int16_t(taken), kItemJudgedNote, 0, 0, 0});
  else ++builder->items_without_actor;
  ++*note_index;
}

void grid_walk_lane_items(GridBuilder* builder, int32_t row, ChartWord walk) {
  LaneItemList* list = &builder->stage->lane_items;
  const uint32_t mask = chart_slot_a_lanes(walk);
  const int32_t lanes = builder->chart_rows > 0 ? std::clamp(g_chart.lane_count, 1, kGridLanes) : kGridLanes;
  for (int32_t k = 0; k < kGridLanes; ++k) {
    const int32_t lane = builder->mirrored ? kGridLanes - 1 - k : k;
    if (!(mask >> lane & 1u) || lane >= lanes || builder->lane_item_count >= list->count) continue;
    StageActor* actor = nullptr;
    int32_t taken = stage_grid_item_actor(builder, row, lane, kGridSlots, &actor);
    if (!actor) {
      // Released as by a type without offsets, at the nearest lead.
      taken = row + kItemTakeRows + int32_t(grid_lead_rows(builder, row + kItemTakeRows, 0));
      ++builder->items_without_actor;
    }
    const bool mark = chart_row_flag(walk) == 1 && int32_t(chart_lane_value(walk)) == lane;
    play_init_lane_item(builder->lane_item_count, list, float(row), lane, float(taken), mark);
    if (actor)
      grid_add_entry(builder, actor, ActorTableEntry{uint16_t(builder->lane_item_count), int16_t(taken), kItemLaneItem, 0, 0, 0});
    ++builder->lane_item_count;
  }
}

void grid_walk_holds(GridBuilder* builder, int32_t row, ChartWord walk) {
  ChartObjectList* list = &builder->stage->chart_objects;
  const uint32_t mask = chart_slot_a_lanes(walk);
  for (int32_t k = 0; k < kGridLanes; ++k) {
    const int32_t lane = builder->mirrored ? kGridLanes - 1 - k : k;
    if (!(mask >> lane & 1u) || builder->hold_busy[lane] >= row || builder->chart_object_count >= list->count) continue;
    const int32_t end = stage_hold_end_row(row, lane);
    StageActor* actor = stage_grid_hold_actor(builder, row, end, lane);
    builder->hold_busy[lane] = end;
    ChartObject& o = list->items[builder->chart_object_count];
    o.start_row = float(row);
    o.end_row = float(end);
    o.lane = lane;
    o.actor_index = actor ? uint16_t(stage_actor_index(builder->stage, actor)) : 0;
    o.seed = rand_next(&g_rand_state);
    o.scored = kEmptyEvent;
    if (actor)
      grid_add_entry(builder, actor, ActorTableEntry{uint16_t(builder->chart_object_count), int16_t(row), kItemChartObject, 0, 0, 0});
    else
      ++builder->items_without_actor;
    ++builder->chart_object_count;
  }
}

void grid_walk_section(GridBuilder* builder, int32_t row, ChartWord walk) {
  LaneStage* stage = builder->stage;
  const int32_t lane = int32_t(chart_event_param(walk));
  const int32_t end = chart_skip_section_run(row, &g_chart);
  builder->section_busy = end;
  StageActor* actor = nullptr;
  const int32_t taken = stage_grid_note_actor(builder, lane, row, end, true, &actor);
  const int32_t index = stage->section_runs.count;
  if (!stage_add_section_run(&stage->section_runs, stage->section_run_capacity, row, end, lane)) return;
  if (actor) grid_add_entry(builder, actor, ActorTableEntry{uint16_t(index), int16_t(taken), kItemSectionRun, 0, 0, 0});
  else ++builder->items_without_actor;
}

// A lane's free depth at row J: the deepest lead slot before the first
// whose cell at its launch row is taken by anything but a reserve (-1 when
// slot 0's is).
int32_t grid_free_depth(GridBuilder* builder, int32_t lane, int32_t second_index) {
  const LeadMap* leads = grid_leads(builder);
  const int32_t slots = std::min(grid_lead_count(builder, second_index), kGridSlots);
  for (int32_t j = 0; j < slots; ++j) {
    const GridCell* c = stage_grid_cell(builder, chart_row_minus_lead(j, leads, second_index), lane, j);
    if (!c || (c->actor && c->type != kCellReserve)) return j - 1;
  }
  return slots - 1;
}

}  // namespace

// An actor starting or approaching at r claims the margin rows before it:
// it warps in to deliver at r, and the rest of its approach becomes the
// delivery it was on its way to.
bool grid_claim_before(GridBuilder* builder, StageActor* actor, int32_t red, int32_t lane, int32_t slot) {
  if (!grid_table_has_room(builder, actor)) return false;
  int32_t start = red;
  for (int32_t q = red; q >= -kGridMarginRows; --q) {
    const GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (!c || c->actor != grid_ref(builder, actor) || c->type > kCellApproachLaneEvent || c->type == kCellEmpty) break;
    start = q;
    if (c->type == kCellStart) break;
  }
  const GridCell* first = stage_grid_cell(builder, start, lane, slot);
  if (!first || first->type != kCellStart) return false;
  const int32_t from = std::min(start, red - builder->margin);
  if (from < -kGridMarginRows) return false;
  for (int32_t q = from; q < start; ++q)
    if (!grid_empty(builder, q, lane, slot)) return false;
  if (from < start && !grid_room_before(builder, from, lane, slot)) return false;
  const GridCell* next = stage_grid_cell(builder, red + 1, lane, slot);
  const bool runs_on = next && next->actor == grid_ref(builder, actor) &&
                       (next->type == kCellApproach || next->type == kCellApproachLaneEvent) && next->row > red;
  const uint8_t approach = runs_on ? next->type : uint8_t(kCellApproachLaneEvent);
  if (runs_on)
    for (int32_t q = red + 1, to = next->row; q <= to; ++q) grid_set(builder, q, lane, slot, actor, to, kCellDeliver);
  stage_grid_span(builder, slot, red, from, actor, lane, approach);
  // A delivery it already had at r keeps what follows it.
  const GridCell* after = stage_grid_cell(builder, red + 1, lane, slot);
  if (!runs_on && (!after || after->actor != grid_ref(builder, actor))) stage_grid_wait_after(builder, actor, red, red, lane, slot, 1);
  return true;
}

namespace {

// A fly-in that would start at r warps in instead to deliver there, then
// moves on to the arrival it flew in for.
bool grid_restart_fly(GridBuilder* builder, StageActor* actor, int32_t restart, int32_t lane, int32_t slot) {
  if (!grid_table_has_room(builder, actor)) return false;
  const int32_t from = restart - builder->margin;
  for (int32_t q = from; q < restart; ++q)
    if (!grid_empty(builder, q, lane, slot)) return false;
  if (!grid_room_before(builder, from, lane, slot)) return false;
  int32_t arrival = restart;
  for (int32_t q = restart + 1;; ++q) {
    const GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (!c || c->actor != grid_ref(builder, actor) || (c->type != kCellFlyIn && c->type != kCellMoveIn)) break;
    arrival = q;
  }
  for (int32_t q = restart + 1; q <= arrival; ++q) grid_set(builder, q, lane, slot, actor, arrival, kCellMoveIn);
  stage_grid_span(builder, slot, restart, from, actor, lane, kCellApproachLaneEvent);
  actor->state = actor->initial_state = kActorWaiting;
  return true;
}

// Whether an actor waiting or reserving within the margin rows before r
// can take the delivery at r: the nearest occupied cell decides (0 none,
// 1 a taker, 2 blocked). Cells of `own` (the actor at r itself) are
// passed over.
int32_t grid_scan_rows(GridBuilder* builder, int32_t rows, int32_t lane, int32_t slot, const StageActor* own,
                       StageActor** taker, int32_t* block_row = nullptr) {
  *taker = nullptr;
  const GridCell* at = stage_grid_cell(builder, rows, lane, slot);
  for (int32_t q = rows - 1; q >= rows - builder->margin; --q) {
    const GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (!c) return 2;
    if (!c->actor || c->actor == grid_ref(builder, own)) continue;
    const bool waiting = c->type == kCellWait || c->type == kCellReserve;
    if (!waiting || !grid_ref_has_room(builder, c->actor) || !at || (at->actor && at->actor != c->actor)) {
      if (block_row) *block_row = q;
      return 2;
    }
    *taker = grid_actor(builder, c);
    return 1;
  }
  return 0;
}

// The taker found by the scan delivers at r: empty cells and its own wait
// and reserve back from r become the delivery, and it waits on after.
void grid_taker_delivers(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (int32_t q = row; q >= -kGridMarginRows; --q) {
    GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (!c) break;
    const bool own_wait = c->actor == grid_ref(builder, actor) && (c->type == kCellWait || c->type == kCellReserve);
    if (c->actor && !own_wait) break;
    *c = GridCell{grid_ref(builder, actor), int16_t(row), kCellDeliver};
  }
  grid_clear_reserve_after(builder, actor, row + 1, lane, slot);
  const GridCell* after = stage_grid_cell(builder, row + 1, lane, slot);
  if (!after || after->actor != grid_ref(builder, actor)) stage_grid_wait_after(builder, actor, row, row, lane, slot, 1);
}

// An actor in slot 0 at r (any other than a starting, changing or flying
// one) delivers there: its run is re-tagged back to r; a wait that ended
// exactly at r lasts one more row when that leaves room before the next
// actor.
bool grid_other_delivers(GridBuilder* builder, StageActor* actor, int32_t red, int32_t lane) {
  const GridCell* c = stage_grid_cell(builder, red, lane, 0);
  const bool ended_here = c->type == kCellWait && c->row == red;
  if (c->type == kCellSideMove || c->type == kCellCarry || !grid_table_has_room(builder, actor)) return false;
  grid_retag_run(builder, red, lane, 0, kCellDeliver);
  if (!ended_here) return true;
  for (int32_t q = red + 1; q <= red + 1 + kReserveRows; ++q) {
    const GridCell* n = stage_grid_cell(builder, q, lane, 0);
    if (!n || (n->actor && (n->actor != grid_ref(builder, actor) || n->type != kCellReserve))) return true;
  }
  grid_clear_reserve_after(builder, actor, red + 1, lane, 0);
  grid_set(builder, red + 1, lane, 0, actor, red + 1, kCellWait);
  grid_reserve_after(builder, actor, red + 1, lane, 0);
  return true;
}

struct SetAside {
  StageActor* actor;
  int32_t lane, slot, r;
};

// One delivery of a lane event at row J in `lane`. A lane whose slot 0 is
// taken uses that actor when it can; else slot by slot from the deepest
// free one: a waiting actor just before the place is used at once in the
// last lane tried and set aside otherwise, an actor starting or approaching
// there delivers, an empty place gets a new warp-in actor. The slot used,
// -1 when none.
int32_t grid_lane_event_delivery(GridBuilder* builder, int32_t lane, int32_t second_index, int32_t depth, bool last_lane,
                                 SetAside* aside, int32_t* aside_count) {
  const LeadMap* leads = grid_leads(builder);
  if (depth < 0) {
    const int32_t r = chart_row_minus_lead(0, leads, second_index);
    GridCell* c = r < 0 ? nullptr : stage_grid_cell(builder, r, lane, 0);
    if (!c || !c->actor) return -1;
    StageActor* actor = grid_actor(builder, c);
    switch (c->type) {
      case kCellStart:
      case kCellApproach:
      case kCellApproachLaneEvent:
        return grid_claim_before(builder, actor, r, lane, 0) ? 0 : -1;
      case kCellLaneDown:
      case kCellLaneUp:
      case kCellFlyIn:
        return -1;
      case kCellFlyInStart:
        return c->row == r && grid_restart_fly(builder, actor, r, lane, 0) ? 0 : -1;
      default:
        return grid_other_delivers(builder, actor, r, lane) ? 0 : -1;
    }
  }
  for (int32_t j = depth; j >= 0; --j) {
    const int32_t r = chart_row_minus_lead(j, leads, second_index);
    GridCell* c = r < 0 ? nullptr : stage_grid_cell(builder, r, lane, j);
    if (!c) continue;
    const bool starting = c->actor && (c->type == kCellStart || c->type == kCellApproach ||
                                       c->type == kCellApproachLaneEvent);
    StageActor* taker = nullptr;
    int32_t block = -1;
    int32_t scan = grid_scan_rows(builder, r, lane, j, starting ? grid_actor(builder, c) : nullptr, &taker, &block);
    // A lane change in the way is moved early enough to leave the margin
    // rows and the gap before them free.
    if (scan == 2 && block >= 0 && !c->actor &&
        stage_grid_shift_lane_change(builder, lane, j, block, r - builder->margin - kWaitGapRows))
      scan = grid_scan_rows(builder, r, lane, j, nullptr, &taker);
    if (scan == 1) {
      if (last_lane) {
        grid_taker_delivers(builder, taker, r, lane, j);
        return j;
      }
      if (*aside_count < kGridLanes * kGridSlots) aside[(*aside_count)++] = SetAside{taker, lane, j, r};
      continue;
    }
    if (starting) {
      if (grid_claim_before(builder, grid_actor(builder, c), r, lane, j)) return j;
      continue;
    }
    if (c->actor || scan == 2) continue;
    if (grid_new_warp_actor(builder, r, lane, j, kCellApproachLaneEvent, 1)) return j;
  }
  return -1;
}

// Each row of a lane event is delivered in one lane, the deepest free lanes first and, among equals,
// the one served longest ago; waiting actors set aside take the row when
// no lane could. Its tap span and one span per delivery are recorded.
}  // namespace

void stage_grid_lane_event(GridBuilder* builder, int32_t param, int32_t row) {
  LaneEventList* events = &builder->stage->lane_events;
  if (!events->taps || events->tap_count >= events->tap_capacity) return;
  const int32_t end = std::min(chart_next_span_end_row(row, &g_chart), builder->chart_rows);
  TapSpan& tap = events->taps[events->tap_count++];
  tap = TapSpan{};
  tap.start = float(row);
  tap.end = float(end);
  tap.lane = param;
  tap.first_span = events->span_count;
  const int32_t last_lead = chart_row_minus_last_lead(grid_leads(builder), row);
  if (last_lead >= 0) stage_grid_lead_change(builder, last_lead, builder->margin + 1);
  const int32_t lanes = std::clamp(g_chart.lane_count, 1, kGridLanes);
  int32_t served[kGridLanes];
  for (int32_t& s : served) s = -kGridMarginRows - 1;
  for (int32_t J = row; J < end; ++J) {
    int32_t order[kGridLanes], depth[kGridLanes];
    for (int32_t k = 0; k < lanes; ++k) {
      order[k] = builder->mirrored ? lanes - 1 - k : k;
      depth[order[k]] = grid_free_depth(builder, order[k], J);
    }
    std::stable_sort(order, order + lanes, [&](int32_t x_value, int32_t y_value) {
      return depth[x_value] != depth[y_value] ? depth[x_value] > depth[y_value] : served[x_value] < served[y_value];
    });
    SetAside aside[kGridLanes * kGridSlots];
    int32_t aside_count = 0;
    int32_t lane = -1, slot = -1;
    for (int32_t k = 0; k < lanes && slot < 0; ++k) {
      lane = order[k];
      slot = grid_lane_event_delivery(builder, lane, J, depth[lane], k == lanes - 1, aside, &aside_count);
    }
    for (int32_t k = 0; k < aside_count && slot < 0; ++k) {
      // Still a taker: nothing was placed while the lanes were tried.
      StageActor* taker = nullptr;
      const SetAside& s = aside[k];
      const GridCell* at = stage_grid_cell(builder, s.r, s.lane, s.slot);
      const StageActor* own = at && at->actor && at->type <= kCellApproachLaneEvent ? grid_actor(builder, at) : nullptr;
      if (grid_scan_rows(builder, s.r, s.lane, s.slot, own, &taker) != 1 || taker != s.actor) continue;
      grid_taker_delivers(builder, taker, s.r, s.lane, s.slot);
      lane = s.lane;
      slot = s.slot;
    }
    if (slot < 0) continue;
    if (events->spans && events->span_count < events->span_capacity)
      events->spans[events->span_count++] = Span{float(J), param, grid_lead_rows(builder, J, slot), float(lane), 0, nullptr};
    served[lane] = J;
  }
}

namespace {

// A note group: one actor brings it down the middle lane.
void grid_walk_note_group(GridBuilder* builder, int32_t row, ChartWord walk) {
  const int32_t lanes = std::clamp(g_chart.lane_count, 1, kGridLanes);
  const uint32_t mask = chart_slot_a_lanes(walk);
  const int32_t lane = stage_note_group_lane(lanes, mask);
  StageActor* actor = nullptr;
  const int32_t taken = stage_grid_item_actor(builder, row, lane, 1, &actor);
  if (actor)
    grid_add_entry(builder, actor,
                   ActorTableEntry{uint16_t(builder->note_group_count), int16_t(taken), kItemNoteGroup, uint8_t(mask),
                                   uint8_t(lane), 0});
  else
    ++builder->items_without_actor;
  ++builder->note_group_count;
}

// Dodge items: per lane of the mask an actor taken at the walk row `at`,
// the item's record filled at its chart row.
void grid_walk_dodge_items(GridBuilder* builder, int32_t row, int32_t at, ChartWord walk) {
  DodgeItemList* list = &builder->stage->dodge_items;
  const uint32_t mask = chart_slot_a_lanes(walk);
  for (int32_t k = 0; k < kGridLanes; ++k) {
    const int32_t lane = builder->mirrored ? kGridLanes - 1 - k : k;
    if (!(mask >> lane & 1u) || builder->dodge_item_count >= list->count) continue;
    StageActor* actor = nullptr;
    const int32_t taken = stage_grid_item_actor(builder, at, lane, kGridSlots, &actor);
    if (actor)
      grid_add_entry(builder, actor, ActorTableEntry{uint16_t(builder->dodge_item_count), int16_t(taken), kItemDodgeItem, 0, 0, 0});
    else
      ++builder->items_without_actor;
    DodgeItem& d = list->items[builder->dodge_item_count++];
    d = DodgeItem{float(row), lane, rand_next(&g_rand_state), {0.0f, float(lane), 0.0f}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f};
  }
}

}  // namespace

// The first segment start at or after `row`; the chart's end when none.
int32_t grid_next_segment_start(const GridBuilder* builder, int32_t row) {
  const LeadMap* map = grid_leads(builder);
  for (int32_t i = 0; map && i < map->count; ++i)
    if (map->segments[i].start_row >= float(row)) return int32_t(map->segments[i].start_row);
  return builder->chart_rows;
}

void grid_walk(GridBuilder* builder) {
  int32_t note_index = 0;
  const ChartWord* words = g_chart.words;
  for (int32_t s = kWalkFirst; s < builder->chart_rows + kWalkPastEnd; ++s) {
    if (s >= 0 && s < builder->chart_rows && s >= builder->section_busy && chart_event_class(words[s]) == kChartEventSection)
      grid_walk_section(builder, s, words[s]);
    const int32_t event_row = s - kLaneEventLagRows;
    if (event_row >= 0 && event_row < builder->chart_rows && chart_event_class(words[event_row]) == kChartEventSpanStart)
      stage_grid_lane_event(builder, int32_t(chart_event_param(words[event_row])), event_row);
    const int32_t note_row = s - kNoteLagRows;
    if (note_row > 0 && note_row < builder->chart_rows &&
        grid_lead_count(builder, note_row) != grid_lead_count(builder, note_row - 1))
      stage_grid_lead_change(builder, note_row, 1);
    if (note_row >= 0 && note_row < builder->chart_rows && chart_event_class(words[note_row]) == kChartEventNote)
      grid_walk_judged_note(builder, note_row, words[note_row], &note_index);
    if (note_row >= 0 && note_row < builder->chart_rows && chart_slot_a_kind(words[note_row]) == kChartKindHold)
      grid_walk_holds(builder, note_row, words[note_row]);
    const int32_t item_row = s - kItemLagRows;
    if (item_row >= 0 && item_row < builder->chart_rows && chart_slot_a_kind(words[item_row]) == kChartKindItems)
      grid_walk_lane_items(builder, item_row, words[item_row]);
    const int32_t group_row = s - kGroupLagRows;
    if (group_row >= 0 && group_row < builder->chart_rows && chart_slot_a_kind(words[group_row]) == kChartKindGroup)
      grid_walk_note_group(builder, group_row, words[group_row]);
    const int32_t dodge_row = s - kItemLagRows - builder->dodge_offset;
    if (dodge_row >= 0 && dodge_row < builder->chart_rows && chart_slot_a_kind(words[dodge_row]) == kChartKindDodge)
      grid_walk_dodge_items(builder, dodge_row, s - kItemLagRows, words[dodge_row]);
  }
}

// The cargo in an actor's table names the type lists it draws from.
void grid_mark_carriers(GridBuilder* builder) {
  LaneStage* stage = builder->stage;
  for (int32_t a = 0; a < stage->actor_count && a < kActorPoolMax; ++a) {
    StageActor* actor = &stage->actors[a];
    const ActorTable& t = builder->tables[a];
    for (uint32_t k = 0; k < t.count; ++k) {
      if (t.entries[k].kind == kItemChartObject) actor->carries_chart_object = 1;
      if (t.entries[k].kind == kItemDodgeItem) actor->carries_dodge_item = 1;
      if (t.entries[k].kind == kItemNoteGroup) actor->carries_note_group = 1;
    }
  }
}

namespace {

// A beam is placed under its actor; a fan is laid out where its actor
// lets it go.
void grid_release_hazard(GridBuilder* builder, const StageActor* actor, const ActorTableEntry& entry, float offset) {
  LaneStage* stage = builder->stage;
  const ActorContext ctx = stage_actor_context(stage, float(entry.row));
  if (entry.kind == kItemChartObject && entry.item < uint32_t(stage->chart_objects.count)) {
    const ChartObject& o = stage->chart_objects.items[entry.item];
    const float lead = stage_actor_lead_rows(actor, ctx, o.start_row);
    const Vec4 at = play_row_lane_to_screen(ctx.player, lead, lead, float(o.lane), float(o.lane));
    stage_extend_to_row_edge(&stage->chart_objects, int32_t(entry.item), Vec4{at.x, at.y, 0.0f, 1.0f},
                             Vec4{-1.0f, 0.0f, 0.0f, 0.0f});
  } else if (entry.kind == kItemNoteGroup) {
    const float d = stage_actor_release_distance(stage, actor, float(entry.row), offset);
    const float lead = stage_actor_lead_rows(actor, ctx, float(entry.row));
    play_build_note_group(int32_t(entry.item), &stage->note_groups, RowLane{d, float(entry.lane)},
                          d + float(entry.row) - lead, int32_t(entry.lane_mask));
  }
}

}  // namespace

void grid_release_items(GridBuilder* builder) {
  LaneStage* stage = builder->stage;
  for (int32_t a = 0; a < stage->actor_count && a < kActorPoolMax; ++a) {
    const StageActor* actor = &stage->actors[a];
    const ActorTable& t = builder->tables[a];
    const float offset = actor->type < stage->type_count ? stage->type_records[actor->type].item_release_offset : 0.0f;
    for (uint32_t k = 0; k < t.count; ++k) {
      const ActorTableEntry& e = t.entries[k];
      if (e.kind == kItemSectionRun && e.item < uint32_t(stage->section_runs.count)) {
        SectionRun& run = stage->section_runs.items[e.item];
        const float note_offset =
            actor->type < stage->type_count ? stage->type_records[actor->type].note_release_offset : 0.0f;
        run.release_distance = stage_actor_release_distance(stage, actor, float(run.row), note_offset);
        continue;
      }
      if (e.kind == kItemChartObject || e.kind == kItemNoteGroup) {
        grid_release_hazard(builder, actor, e, offset);
        continue;
      }
      if (e.kind == kItemJudgedNote) {
        const float note_offset =
            actor->type < stage->type_count ? stage->type_records[actor->type].note_release_offset : 0.0f;
        if (e.item < uint32_t(stage->base.note_count)) {
          JudgedNote& note = stage->base.notes[e.item];
          note.release_distance = stage_actor_release_distance(stage, actor, note.time, note_offset);
        }
        continue;
      }
      if (e.kind == kItemDodgeItem) {
        if (e.item < uint32_t(stage->dodge_items.count))
          stage->dodge_items.items[e.item].release_distance = stage_actor_release_distance(stage, actor, 0.0f, offset);
        continue;
      }
      if (e.kind != kItemLaneItem || e.item >= uint32_t(stage->lane_items.count)) continue;
      LaneItem& item = stage->lane_items.items[e.item];
      item.end = item.time + float(kItemTakeRows) + stage_actor_release_distance(stage, actor, float(e.row), offset);
    }
  }
  for (int32_t i = 0; i < builder->lane_item_count; ++i) {
    LaneItem& item = stage->lane_items.items[i];
    if (item.end <= item.time) item.end = item.time + float(kItemTakeRows);
  }
}

void grid_schedule_cues(GridBuilder* builder, CueSet* cues) {
  const int32_t player = builder->level ? builder->level->player : 0;
  // Each lane event's span sounds as it launches, at its lead in its lane
  // (the list orders the pushes by time when it is rebuilt).
  const LaneEventList& events = builder->stage->lane_events;
  for (int32_t i = 0; events.spans && i < events.span_count; ++i) {
    const Span& s = events.spans[i];
    const Vec4 p = play_row_lane_to_screen(player, s.lead, s.lead, float(s.lane), float(s.lane));
    snd_cue_push_at(cues, kCueSpanLaunch, CuePoint{p.x, p.y, 0.0f}, s.time - s.lead, 1.0f);
  }
  // The cells the event walk listed, in the grid's order (row, lane, slot).
  for (uint32_t i = 0; builder->cue_cells && i < builder->cue_count; ++i) {
    const uint32_t index = builder->cue_cells[i];
    const GridCell* c = &builder->cells[index];
    const int32_t j = int32_t(index / (kGridLanes * kGridSlots)) - kGridMarginRows;
    const int32_t lane = int32_t(index % (kGridLanes * kGridSlots)) / kGridSlots;
    const int32_t slot = int32_t(index % kGridSlots);
    const float lead = grid_lead_rows(builder, j, slot);
    const Vec4 p = play_row_lane_to_screen(player, lead, lead, float(lane), float(lane));
    const CuePoint at{p.x, p.y, 0.0f};
    if (c->type == kCellApproach) {
      snd_cue_push_at(cues, kCueActorArrives, at, float(j), 1.0f);
      snd_cue_push_flags(cues, kCueActorShows, at, float(j), 1.0f, 255);
    } else {
      snd_cue_push_flags(cues, kCueActorDelivers, at, float(j), 1.0f, 255);
    }
  }
}

namespace {

// Whether actor a may hover halfway between its lead and the closer one.
bool grid_centred_eligible(GridBuilder* second, const StageActor* first) {
  if (first->carries_chart_object || first->carries_note_group || first->carries_dodge_item) return false;
  if (first->event_count == 0 || first->lead_index == 0) return false;
  const int32_t f = first->events[0].row;
  for (int32_t e = 1; e < first->event_count; ++e)
    if (first->events[e].type == kActorArrive && first->events[e].row - f < 6) return false;
  const int32_t g = first->events[0].type == kActorShow ? f - second->margin : f + kItemTakeRows;
  if (grid_lead_count(second, g) <= 1) return false;
  const int32_t own = first->lead_index, closer = first->lead_index - 1, lane = first->initial_lane;
  int32_t bound = grid_end(second) - 1;
  for (int32_t r = g; r < grid_end(second); ++r) {
    const GridCell* near = stage_grid_cell(second, r, lane, closer);
    if (!near || near->actor) return false;
    const GridCell* c = stage_grid_cell(second, r, lane, own);
    if (!c || c->actor != grid_ref(second, first) || c->row != r) continue;
    if (c->type == kCellLaneDown || c->type == kCellLaneUp) return false;
    if (c->type == kCellWait) {
      bound = r;
      break;
    }
  }
  const int32_t closer_row = grid_plus_lead(second, g, closer);
  if (closer_row < 0) return false;
  const float x = float(closer_row - g + kItemTakeRows);
  const ActorTable* table = grid_table(second, first);
  const LaneItemList& items = second->stage->lane_items;
  for (int32_t i = 0; i < second->lane_item_count; ++i) {
    const LaneItem& item = items.items[i];
    if (item.lane != lane) continue;
    bool carried = false;
    for (uint32_t k = 0; table && k < table->count && !carried; ++k)
      carried = table->entries[k].kind == kItemLaneItem && table->entries[k].item == uint32_t(i);
    const float t = item.time + x;
    if (!carried && t < item.end && float(g - kItemTakeRows) <= t && t <= float(bound)) return false;
  }
  return true;
}

}  // namespace

void stage_grid_pick_centred(GridBuilder* builder) {
  LaneStage* stage = builder->stage;
  const int32_t centred = stage->type_list_counts[kTypesLeadCentred];
  const int32_t general = stage->type_list_counts[kTypesGeneral];
  if (centred == 0) return;
  StageActor** candidates = arena_scratch_array<StageActor*>(uint64_t(stage->actor_count));
  int32_t n = 0;
  for (int32_t i = 0; i < stage->actor_count; ++i)
    if (&stage->actors[i] != stage->parked_actor && grid_centred_eligible(builder, &stage->actors[i]))
      candidates[n++] = &stage->actors[i];
  const int32_t k = int32_t(std::lround(float(centred) / float(centred + general) * float(stage->actor_count)));
  if (k >= n) {
    for (int32_t i = 0; i < n; ++i) candidates[i]->lead_centred = 1;
    return;
  }
  uint32_t x = builder->seed;
  for (int32_t picked = 0; picked < k; ++picked) {
    x = x * 1664525u + 1013904223u;
    const int32_t at = int32_t(x % uint32_t(n));
    candidates[at]->lead_centred = 1;
    candidates[at] = candidates[--n];
  }
}

void stage_grid_lead_change(GridBuilder* builder, int32_t row, int32_t count) {
  const int32_t slots = std::min(grid_lead_count(builder, row - count), kGridSlots);
  for (int32_t slot = 0; slot < slots; ++slot) {
    for (int32_t k = 0; k < kGridLanes; ++k) {
      const int32_t lane = builder->mirrored ? kGridLanes - 1 - k : k;
      const GridCell* c = stage_grid_cell(builder, row, lane, slot);
      if (!c || !c->actor || c->type != kCellWait) continue;
      StageActor* actor = grid_actor(builder, c);
      // Its own wait must run through the n rows before the change.
      bool covered = true;
      for (int32_t r = row - count; r <= row - 1 && covered; ++r) {
        const GridCell* w = stage_grid_cell(builder, r, lane, slot);
        covered = w && w->actor == grid_ref(builder, actor) && w->type == kCellWait;
      }
      if (covered) grid_end_wait(builder, actor, row - count, lane, slot);
    }
  }
}
