// The track grid's runs: holds carried, held sections split, the slot a note
// takes, the cells turned into each actor's events, and the build itself.
#include "stage/track_grid/grid.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "audio/sounds/cue_set.h"
#include "core/memory/arena.h"
#include "play/song/chart.h"
#include "play/level/player_level.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "stage/chart_objects.h"
#include "stage/track_grid/cells.h"

namespace {

// Cells an actor already there may turn into a carry: its own waiting,
// reserving, holding or moving cells, or the run it is in at the hold's
// first row.
bool grid_carry_room(GridBuilder* builder, const StageActor* actor, int32_t row, int32_t end, int32_t lane, int32_t slot,
                     int16_t run) {
  for (int32_t q = row + 1; q <= end; ++q) {
    const GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (!c || (c->actor && c->actor != grid_ref(builder, actor))) return false;
    if (!c->actor) continue;
    const bool passive = c->type == kCellWait || c->type == kCellReserve || c->type == kCellHold ||
                         c->type == kCellMoveIn || c->type == kCellSideMove || c->type == kCellCarry;
    if (!passive && c->row != run) return false;
    if (c->type == kCellLaneDown || c->type == kCellLaneUp) return false;
  }
  return true;
}

// The actor at the hold's first row carries it: the run it is in becomes a
// side move to the row (its own wait and reserve before it too), the rows
// to the end a carry, and it waits on after unless its run goes on.
void grid_carry_from(GridBuilder* builder, StageActor* actor, int32_t row, int32_t end, int32_t lane, int32_t slot) {
  const GridCell* at = stage_grid_cell(builder, row, lane, slot);
  const int16_t run = at->row;
  for (int32_t q = row; q >= -kGridMarginRows; --q) {
    GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (!c || c->actor != grid_ref(builder, actor) || c->type == kCellStart || c->type == kCellLaneDown || c->type == kCellLaneUp ||
        c->type == kCellFlyInStart || c->type == kCellFlyIn)
      break;
    if (c->row != run && c->type != kCellWait && c->type != kCellReserve) break;
    *c = GridCell{grid_ref(builder, actor), int16_t(row), kCellSideMove};
  }
  for (int32_t q = row + 1; q <= end; ++q) grid_set(builder, q, lane, slot, actor, end, kCellCarry);
  const GridCell* after = stage_grid_cell(builder, end + 1, lane, slot);
  const bool runs_on = after && after->actor == grid_ref(builder, actor) && after->type != kCellWait && after->type != kCellReserve;
  if (runs_on) return;
  grid_clear_after(builder, actor, end + 1, lane, slot);
  stage_grid_wait_after(builder, actor, end, end, lane, slot, 0);
}

// With more than one lead: a waiting actor of a neighbouring lane (the
// lower first, the higher when mirrored) steps over to carry the hold, when
// the hold's rows are free in its lane.
StageActor* grid_neighbour_hold(GridBuilder* builder, int32_t row, int32_t end, int32_t lane, int32_t slot) {
  for (int32_t q = row + 1; q <= end + kWaitGapRows; ++q)
    if (!grid_empty(builder, q, lane, slot)) return nullptr;
  const int32_t lanes = std::clamp(g_chart.lane_count, 1, kGridLanes);
  const int32_t sides[2] = {builder->mirrored ? lane + 1 : lane - 1, builder->mirrored ? lane - 1 : lane + 1};
  for (int32_t from : sides) {
    if (from < 0 || from >= lanes) continue;
    const GridCell* c = stage_grid_cell(builder, row - kStepRows, from, slot);
    if (!c || !c->actor || !grid_ref_has_room(builder, c->actor)) continue;
    StageActor* actor = grid_actor(builder, c);
    if (!grid_can_step(builder, actor, from, lane, row, slot) || !grid_room_before(builder, row - kStepRows + 1, lane, slot))
      continue;
    grid_step_and_deliver(builder, actor, from, lane, row, slot);
    for (int32_t q = row - kStepRows + 1; q <= row; ++q) grid_set(builder, q, lane, slot, actor, row, kCellSideMove);
    grid_clear_after(builder, actor, row + 1, lane, slot);
    for (int32_t q = row + 1; q <= end; ++q) grid_set(builder, q, lane, slot, actor, end, kCellCarry);
    stage_grid_wait_after(builder, actor, end, end, lane, slot, 0);
    return actor;
  }
  return nullptr;
}

}  // namespace

StageActor* stage_grid_hold_actor(GridBuilder* builder, int32_t row, int32_t end, int32_t lane) {
  const int32_t slots = grid_lead_count(builder, row);
  // An actor already there, delivering, moving, waiting or reserving,
  // with its own or free cells to the hold's end, carries it.
  for (int32_t j = 0; j < slots; ++j) {
    const GridCell* c = stage_grid_cell(builder, row, lane, j);
    if (!c || !c->actor || !grid_ref_has_room(builder, c->actor)) continue;
    const uint8_t t = c->type;
    // (A lane change's cell lies at its own row: the actor leaves there.)
    const bool moving = (t >= kCellDeliver && t <= kCellMoveIn) || t == kCellSideMove || t == kCellWait ||
                        t == kCellReserve;
    if (!moving) continue;
    if (!grid_carry_room(builder, grid_actor(builder, c), row, end, lane, j, c->row)) continue;
    StageActor* actor = grid_actor(builder, c);
    grid_carry_from(builder, actor, row, end, lane, j);
    return actor;
  }
  for (int32_t j = 0; j < slots && slots > 1; ++j)
    if (StageActor* actor = grid_neighbour_hold(builder, row, end, lane, j)) return actor;
  for (int32_t j = 0; j < slots; ++j) {
    if (!grid_empty(builder, row, lane, j)) continue;
    // The run from seven rows before to the hold's end must be free, or
    // hold an actor's reserve rows after its wait: that actor moves on to
    // carry the hold itself.
    int32_t first = INT32_MIN;
    for (int32_t r = end; r >= row - kFlyInRows && first == INT32_MIN; --r)
      if (!grid_empty(builder, r, lane, j)) first = r;
    if (first != INT32_MIN) {
      const GridCell* f = stage_grid_cell(builder, first, lane, j);
      const GridCell* w = stage_grid_cell(builder, first - 1, lane, j);
      const bool after_wait = f && f->actor && f->type == kCellReserve && first < row && w && w->actor == f->actor &&
                              (w->type == kCellWait || w->type == kCellReserve);
      if (!after_wait || !grid_ref_has_room(builder, f->actor)) continue;
      StageActor* actor = grid_actor(builder, f);
      for (int32_t r = first + 1; r <= row; ++r) grid_set(builder, r, lane, j, actor, row, kCellReserve);
      grid_set(builder, row, lane, j, actor, row, kCellReserve);
      grid_carry_from(builder, actor, row, end, lane, j);
      return actor;
    }
    const int32_t bound = std::max(stage_grid_wait_boundary(end), grid_next_segment_start(builder, end));
    const int32_t w = grid_free_until(builder, end + 1, bound, lane, j);
    if (w < end + 1 || !grid_room_before(builder, row - kFlyInRows, lane, j)) continue;
    StageActor* actor = grid_new_actor(builder, lane, j, kActorAbsent);
    if (!actor) return nullptr;
    const int32_t s = row - kFlyInRows;
    grid_set(builder, s, lane, j, actor, s, kCellFlyInStart);
    for (int32_t r = s + 1; r <= s + 3; ++r) grid_set(builder, r, lane, j, actor, s + 3, kCellFlyIn);
    for (int32_t r = s + 4; r <= row; ++r) grid_set(builder, r, lane, j, actor, row, kCellSideMove);
    for (int32_t r = row + 1; r <= end; ++r) grid_set(builder, r, lane, j, actor, end, kCellCarry);
    for (int32_t r = end + 1; r <= w; ++r) grid_set(builder, r, lane, j, actor, w, kCellWait);
    grid_reserve_after(builder, actor, w, lane, j);
    return actor;
  }
  return nullptr;
}

namespace {

// Types an actor occupies a candidate place with (ranking).
bool grid_busy_type(uint8_t type) {
  return (type >= kCellApproach && type <= kCellHold) || (type >= kCellLaneDown && type <= kCellWait);
}

// Cells whose events mark where an actor's run begins or turns: a delivery
// never re-tags them.
bool grid_fixed_type(uint8_t type) {
  return type == kCellStart || type == kCellFlyInStart || type == kCellFlyIn || type == kCellLaneDown || type == kCellLaneUp;
}

// A wait that ended exactly at r lasts one more row (four reserve rows
// after it) when that leaves room, so that a delivery there is followed by
// a departure.
void grid_wait_one_more(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (int32_t q = row + 1; q <= row + 1 + kReserveRows; ++q) {
    const GridCell* n = stage_grid_cell(builder, q, lane, slot);
    if (!n || (n->actor && (n->actor != grid_ref(builder, actor) || n->type != kCellReserve))) return;
  }
  grid_clear_reserve_after(builder, actor, row + 1, lane, slot);
  grid_set(builder, row + 1, lane, slot, actor, row + 1, kCellWait);
  grid_reserve_after(builder, actor, row + 1, lane, slot);
}

// The actor holds from r to `end`: its own wait and reserve cells and empty
// cells after r become the hold, and it waits on after. True when no other
// actor lies in the way.
bool grid_hold_clear(GridBuilder* builder, const StageActor* actor, int32_t row, int32_t end, int32_t lane, int32_t slot) {
  for (int32_t q = row + 1; q <= end + kWaitGapRows; ++q) {
    const GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (!c) return q > end;
    if (c->actor && c->actor != grid_ref(builder, actor)) return false;
    if (c->actor && q <= end && c->type != kCellWait && c->type != kCellReserve && c->type != kCellHold) return false;
  }
  return true;
}

void grid_hold_to(GridBuilder* builder, StageActor* actor, int32_t row, int32_t end, int32_t lane, int32_t slot) {
  if (!grid_hold_clear(builder, actor, row, end, lane, slot) && !stage_grid_split_actor(builder, actor, row, end, lane, slot)) {
    // A crossing actor stays: the hold stops short of it.
    grid_clear_after(builder, actor, row + 1, lane, slot);
    stage_grid_wait_after(builder, actor, row, end, lane, slot, 2);
    return;
  }
  const GridCell* after = stage_grid_cell(builder, end + 1, lane, slot);
  const bool runs_on = after && after->actor == grid_ref(builder, actor) && after->type != kCellWait && after->type != kCellReserve;
  if (runs_on) {
    for (int32_t q = row + 1; q <= end; ++q) grid_set(builder, q, lane, slot, actor, end, kCellHold);
    return;
  }
  grid_clear_after(builder, actor, row + 1, lane, slot);
  stage_grid_wait_after(builder, actor, row, end, lane, slot, 2);
}

// The actor takes the delivery at r: empty cells, its own wait and reserve
// cells and the own run through r back from r become the delivery (held
// for a section, which it then holds to `end`). False when the actor is not
// there before r with nothing but free or own cells between.
bool grid_take_over(GridBuilder* builder, StageActor* actor, int32_t red, int32_t end, bool section, int32_t lane,
                    int32_t slot) {
  const GridCell* at = stage_grid_cell(builder, red, lane, slot);
  if (!at || (at->actor && at->actor != grid_ref(builder, actor)) || !grid_table_has_room(builder, actor)) return false;
  const int16_t run = at->actor ? at->row : int16_t(-1);
  int32_t q = red;
  for (; q >= -kGridMarginRows; --q) {
    const GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (!c || (c->actor && c->actor != grid_ref(builder, actor))) return false;
    if (!c->actor) continue;
    const bool passes = c->type == kCellWait || c->type == kCellReserve || (c->row == run && c->row >= red);
    if (!passes || grid_fixed_type(c->type)) break;
  }
  const GridCell* before = stage_grid_cell(builder, q, lane, slot);
  if (!before || before->actor != grid_ref(builder, actor)) return false;
  const bool wait_ended_here = at->actor && at->type == kCellWait && at->row == red;
  const uint8_t type = section ? kCellDeliverHeld : kCellDeliver;
  for (int32_t k = q + 1; k <= red; ++k) grid_set(builder, k, lane, slot, actor, red, type);
  if (section) {
    grid_hold_to(builder, actor, red, std::max(end, red), lane, slot);
    return true;
  }
  const GridCell* after = stage_grid_cell(builder, red + 1, lane, slot);
  if (wait_ended_here) grid_wait_one_more(builder, actor, red, lane, slot);
  else if (!after || after->actor != grid_ref(builder, actor) || after->type == kCellReserve) {
    grid_clear_reserve_after(builder, actor, red + 1, lane, slot);
    stage_grid_wait_after(builder, actor, red, red, lane, slot, 0);
  }
  return true;
}

// A fly-in actor warps in to deliver at r instead, then moves on to the
// arrival it flew in for. False when r lies past its arrival or the rows
// before r are not free.
bool grid_restart_at_start(GridBuilder* second, StageActor* actor, int32_t first, int32_t restart, int32_t lane, int32_t slot) {
  int32_t s = first;
  for (const GridCell* c = stage_grid_cell(second, s, lane, slot); c && c->actor == grid_ref(second, actor) && c->type == kCellFlyIn;
       c = stage_grid_cell(second, --s, lane, slot)) {
  }
  const GridCell* start = stage_grid_cell(second, s, lane, slot);
  if (!start || start->actor != grid_ref(second, actor) || start->type != kCellFlyInStart || !grid_table_has_room(second, actor)) return false;
  int32_t arrival = s;
  for (int32_t q = s + 1;; ++q) {
    const GridCell* m = stage_grid_cell(second, q, lane, slot);
    if (!m || m->actor != grid_ref(second, actor) || (m->type != kCellFlyIn && m->type != kCellMoveIn)) break;
    arrival = q;
  }
  if (restart > arrival) return false;
  const int32_t from = restart - second->margin;
  for (int32_t q = from; q <= std::max(restart, s - 1); ++q) {
    const GridCell* c = stage_grid_cell(second, q, lane, slot);
    if (!c || (c->actor && (c->actor != grid_ref(second, actor) || q < s))) return false;
  }
  if (!grid_room_before(second, from, lane, slot)) return false;
  for (int32_t q = restart + 1; q <= arrival; ++q) grid_set(second, q, lane, slot, actor, arrival, kCellMoveIn);
  stage_grid_span(second, slot, restart, from, actor, lane, kCellApproach);
  actor->state = actor->initial_state = kActorWaiting;
  return true;
}

}  // namespace

uint8_t stage_grid_slot_rank(uint8_t type, bool first, bool occupied_before) {
  if (type == kCellStart || type == kCellSideMove || type == kCellCarry) return kNoSlotRank;
  if (type >= kCellFlyInStart) return 3;
  if (grid_busy_type(type)) return first ? 5 : occupied_before ? 0 : 2;
  return occupied_before ? 1 : 4;
}

bool stage_grid_split_actor(GridBuilder* builder, StageActor* actor, int32_t red, int32_t end, int32_t lane, int32_t slot) {
  // The one crossing actor, whose life begins in the hold or the gap after it.
  StageActor* other = nullptr;
  int32_t q = -1;
  for (int32_t k = red + 1; k <= end + kWaitGapRows; ++k) {
    const GridCell* c = stage_grid_cell(builder, k, lane, slot);
    if (!c) break;
    if (!c->actor || c->actor == grid_ref(builder, actor)) continue;
    if (other && c->actor != grid_ref(builder, other)) return false;
    if (!other) {
      other = grid_actor(builder, c);
      q = k;
    }
  }
  if (!other) return true;
  const GridCell* first = stage_grid_cell(builder, q, lane, slot);
  if ((first->type != kCellStart && first->type != kCellFlyInStart) || first->row != q) return false;
  for (int32_t k = red + 1; k < q; ++k) {
    const GridCell* c = stage_grid_cell(builder, k, lane, slot);
    if (c->actor && c->type != kCellWait && c->type != kCellReserve && c->type != kCellHold) return false;
  }
  // It must stay in the lane through the hold, and its cargo must fit.
  for (int32_t k = q; k <= end; ++k) {
    const GridCell* c = stage_grid_cell(builder, k, lane, slot);
    if (!c || c->actor != grid_ref(builder, other) || c->type == kCellLaneDown || c->type == kCellLaneUp) return false;
  }
  const ActorTable* from = grid_table(builder, other);
  const ActorTable* to = grid_table(builder, actor);
  if (builder->stage->parked_actor || !from || !to || from->count + to->count > kActorTableEntries) return false;
  for (uint32_t k = 0; k < from->count; ++k) {
    const ActorTableEntry& e = from->entries[k];
    if (e.kind == kItemChartObject && e.item < uint32_t(builder->stage->chart_objects.count))
      builder->stage->chart_objects.items[e.item].actor_index = uint16_t(stage_actor_index(builder->stage, actor));
  }
  stage_grid_hand_over(builder, other, actor, q, lane, slot);
  stage_grid_move_table(builder, other, actor, INT32_MIN, INT32_MAX);
  // Its arrival becomes the hold, then whatever it was arriving for.
  for (int32_t k = red + 1; k < grid_end(builder); ++k) {
    GridCell* c = stage_grid_cell(builder, k, lane, slot);
    if (!c || c->actor != grid_ref(builder, actor)) break;
    if (k <= end) {
      *c = GridCell{grid_ref(builder, actor), int16_t(end), kCellHold};
      continue;
    }
    if (k < q) *c = GridCell{grid_ref(builder, actor), int16_t(q - 1), kCellHold};
    else if (c->type == kCellApproach || c->type == kCellApproachLaneEvent) c->type = kCellDeliver;
    else if (c->type == kCellStart) {
      const GridCell* next = stage_grid_cell(builder, k + 1, lane, slot);
      const bool approach = next && next->actor == grid_ref(builder, actor) &&
                            (next->type == kCellApproach || next->type == kCellApproachLaneEvent);
      *c = approach ? GridCell{grid_ref(builder, actor), next->row, kCellDeliver} : GridCell{grid_ref(builder, actor), int16_t(k), kCellHold};
    } else if (c->type == kCellFlyInStart || c->type == kCellFlyIn) {
      int32_t arrival = k;
      for (int32_t m = k + 1;; ++m) {
        const GridCell* n = stage_grid_cell(builder, m, lane, slot);
        if (!n || n->actor != grid_ref(builder, actor) || (n->type != kCellFlyIn && n->type != kCellMoveIn)) break;
        arrival = m;
      }
      *c = GridCell{grid_ref(builder, actor), int16_t(arrival), kCellMoveIn};
    } else {
      break;
    }
  }
  builder->stage->parked_actor = other;
  ++builder->actors_split;
  return true;
}

int32_t stage_grid_try_cell(GridBuilder* second, int32_t first, int32_t lane, int32_t slot, int32_t red, int32_t end,
                            bool section, StageActor** taker) {
  *taker = nullptr;
  GridCell* c = stage_grid_cell(second, first, lane, slot);
  if (!c) return kTryBlocked;
  if (!c->actor || c->type == kCellReserve) return kTryNone;
  StageActor* actor = grid_actor(second, c);
  auto take = [&](bool ok) {
    if (ok) *taker = actor;
    return ok ? kTryTaken : kTryBlocked;
  };
  switch (c->type) {
    case kCellLaneDown:
    case kCellLaneUp:
      if (c->row == first && stage_grid_shift_lane_change(second, lane, slot, first, red - second->margin - kWaitGapRows)) return kTryNone;
      if (first > red) return take(grid_take_over(second, actor, red, end, section, lane, slot));
      return kTryBlocked;
    case kCellWait: {
      const GridCell* prev = stage_grid_cell(second, first - 1, lane, slot);
      if (!prev || prev->actor != grid_ref(second, actor)) return kTryNone;
      if (prev->type >= kCellApproach && prev->type <= kCellDeliverHeld)
        return take(grid_take_over(second, actor, red, end, section, lane, slot));
      if (prev->type == kCellMoveIn) return kTryBlocked;
      if (prev->type == kCellHold || prev->type == kCellCarry)
        return take(grid_take_over(second, actor, red, end, section, lane, slot));
      if (prev->type == kCellWait) {
        // The wait ends early enough for its reserve rows to clear this row.
        const int32_t w = first - 1 - kReserveRows;
        const GridCell* at = stage_grid_cell(second, w, lane, slot);
        if (at && at->actor == grid_ref(second, actor) && at->type == kCellWait) grid_end_wait(second, actor, w, lane, slot);
      }
      return kTryNone;
    }
    case kCellFlyInStart:
    case kCellFlyIn:
      return take(grid_restart_at_start(second, actor, first, red, lane, slot));
    default:
      break;
  }
  if (c->type < kCellApproach || c->type > kCellCarry) return kTryBlocked;
  if (red < first) {
    // A fresh actor warps in to deliver before this one's run.
    StageActor* fresh = grid_new_warp_actor(second, red, lane, slot, kCellApproach, section ? 2 : 0, end);
    *taker = fresh;
    return fresh ? kTryTaken : kTryBlocked;
  }
  // Follow the actor's runs up to r: it must still be in the lane.
  for (int32_t q = first; q <= red;) {
    const GridCell* run = stage_grid_cell(second, q, lane, slot);
    if (!run || run->actor != grid_ref(second, actor)) break;
    if (run->type == kCellLaneDown || run->type == kCellLaneUp) return kTryBlocked;
    q = std::max(q + 1, int32_t(run->row) + 1);
  }
  return take(grid_take_over(second, actor, red, end, section, lane, slot));
}

namespace {

// The rows from..to looked at in order: the first cell that answers decides.
int32_t grid_scan_cells(GridBuilder* builder, int32_t from, int32_t to, int32_t lane, int32_t slot, int32_t row, int32_t end,
                        bool section, StageActor** taker) {
  *taker = nullptr;
  for (int32_t a = from; a <= to; ++a) {
    const int32_t answer = stage_grid_try_cell(builder, a, lane, slot, row, end, section, taker);
    if (answer != kTryNone) return answer;
  }
  return kTryNone;
}

StageActor* grid_slot_actor(GridBuilder* builder, int32_t lane, int32_t slot, int32_t red, int32_t end, bool section) {
  if (grid_lane_item_in_way(builder, lane, red, slot)) return nullptr;
  GridCell* c = stage_grid_cell(builder, red, lane, slot);
  if (!c) return nullptr;
  const int32_t margin = builder->margin;
  StageActor* taker = nullptr;
  StageActor* actor = stage_grid_cell_actor(builder, c);
  if (actor && !grid_table_has_room(builder, actor)) return nullptr;
  const uint8_t deliver = section ? kCellDeliverHeld : kCellDeliver;
  switch (actor ? c->type : uint8_t(kCellEmpty)) {
    case kCellApproach:
    case kCellApproachLaneEvent:
      if (c->row == red) return actor;
      switch (grid_scan_cells(builder, red - margin, c->row - margin - 1, lane, slot, red, end, section, &taker)) {
        case kTryTaken:
          return taker;
        case kTryBlocked:
          return nullptr;
        default:
          return grid_claim_before(builder, actor, red, lane, slot) ? actor : nullptr;
      }
    case kCellDeliverHeld:
      if (c->row == red) return actor;
      break;
    case kCellDeliver:
      grid_retag_run(builder, red, lane, slot, kCellDeliver);
      return actor;
    case kCellHold:
      return actor;
    case kCellWait: {
      // A wait that has run long enough ends, to make room for a new actor.
      const int32_t w = red - margin - kWaitGapRows;
      bool long_wait = true;
      for (int32_t q = w; q < red && long_wait; ++q) {
        const GridCell* p = stage_grid_cell(builder, q, lane, slot);
        long_wait = p && p->actor == grid_ref(builder, actor) && p->type == kCellWait;
      }
      if (long_wait) {
        grid_end_wait(builder, actor, w, lane, slot);
        break;
      }
      const bool ended_here = c->row == red;
      grid_retag_run(builder, red, lane, slot, deliver);
      if (section) grid_hold_to(builder, actor, red, std::max(end, red), lane, slot);
      else if (ended_here) grid_wait_one_more(builder, actor, red, lane, slot);
      return actor;
    }
    default:
      break;
  }
  switch (grid_scan_cells(builder, red - margin, end + 2, lane, slot, red, end, section, &taker)) {
    case kTryTaken:
      return taker;
    case kTryBlocked:
      return nullptr;
    default:
      return grid_new_warp_actor(builder, red, lane, slot, kCellApproach, section ? 2 : 0, end);
  }
}

// An event with its sort key: actor, then row, then the later walk place
// first, packed so that one compare orders two events.
struct GridEventRef {
  uint64_t key;
  ActorEvent event;
};

uint64_t grid_event_key(int32_t actor, int16_t row, int32_t order) {
  return uint64_t(uint16_t(actor)) << 48 | uint64_t(uint16_t(row) ^ 0x8000u) << 32 | (0xffffffffu - uint32_t(order));
}

int32_t grid_event_actor(const GridEventRef& ref) { return int32_t(ref.key >> 48); }

}  // namespace

int32_t stage_grid_note_actor(GridBuilder* builder, int32_t lane, int32_t row, int32_t end, bool section,
                              StageActor** actor_out) {
  *actor_out = nullptr;
  struct Candidate {
    int32_t slot, r, key;
  };
  Candidate list[kGridSlots];
  int32_t n = 0;
  bool occupied_before = false;
  const int32_t slots = section ? std::min(1, grid_lead_count(builder, row)) : grid_lead_count(builder, row);
  for (int32_t j = 0; j < slots; ++j) {
    const int32_t r = section ? row - int32_t(grid_lead_rows(builder, row, 0)) : row;
    const GridCell* c = r < 0 ? nullptr : stage_grid_cell(builder, r, lane, j);
    if (!c) continue;
    const uint8_t type = c->actor ? c->type : uint8_t(kCellEmpty);
    const uint8_t key = stage_grid_slot_rank(type, j == 0, occupied_before);
    if (grid_busy_type(type)) occupied_before = true;
    if (key != kNoSlotRank) list[n++] = Candidate{j, r, key};
  }
  // At most three: an insertion sort keeps ties in slot order.
  for (int32_t i = 1; i < n; ++i)
    for (int32_t k = i; k > 0 && list[k].key < list[k - 1].key; --k) std::swap(list[k], list[k - 1]);
  for (int32_t i = 0; i < n; ++i) {
    // A section holds to its end measured from its launch row.
    const int32_t hold_end = section ? list[i].r + (end - row) : list[i].r;
    if (StageActor* actor = grid_slot_actor(builder, lane, list[i].slot, list[i].r, hold_end, section)) {
      *actor_out = actor;
      return list[i].r;
    }
  }
  return -1;
}
void stage_grid_take_events(GridBuilder* builder) {
  LaneStage* stage = builder->stage;
  constexpr int32_t kColumns = kGridLanes * kGridSlots;
  const size_t cap = size_t(builder->row_count) * kColumns;
  const int32_t end = grid_end(builder);
  // One pass over every cell in grid order lists the cells that make the
  // timeline's actor cues and the cells an event may come from (occupied,
  // not reserved); the grid does not change after it. Few cells are listed,
  // so each index is written always and kept when it is listed.
  uint32_t* cue_cells = arena_scratch_array<uint32_t>(cap);
  uint32_t* busy = arena_scratch_array<uint32_t>(cap);
  uint32_t cue_count = 0, busy_count = 0;
  const GridCell* c = builder->cells;
  uint32_t index = 0;
  for (int32_t r = -kGridMarginRows; r < end; ++r)
    for (int32_t k = 0; k < kColumns; ++k, ++c, ++index) {
      const uint32_t occupied = c->actor != 0;
      cue_cells[cue_count] = index;
      cue_count += occupied & (c->row == r) & ((c->type == kCellApproach) | (c->type == kCellDeliver));
      busy[busy_count] = index;
      busy_count += occupied & (c->type != kCellReserve) & (c->type != kCellEmpty);
    }
  builder->cue_cells = cue_cells;
  builder->cue_count = cue_count;
  // Each lane and slot's column is read a run at a time: a cell that makes
  // an event passes over the rest of its run, so the column is due again
  // at the row after it. `order` ranks an event by column, then row.
  int32_t next[kColumns];
  for (int32_t& r : next) r = -kGridMarginRows;
  const int32_t actors = std::clamp(stage->actor_count, 0, kActorPoolMax);
  uint32_t* starts = arena_scratch_array<uint32_t>(size_t(actors) + 1);
  std::fill(starts, starts + actors + 1, 0u);
  GridEventRef* refs = arena_scratch_array<GridEventRef>(cap);
  size_t n = 0;
  for (uint32_t i = 0; i < busy_count; ++i) {
    const GridCell* at = &builder->cells[busy[i]];
    const int32_t r = int32_t(busy[i] / kColumns) - kGridMarginRows;
    const int32_t k = int32_t(busy[i] % kColumns);
    if (next[k] > r) continue;
    const uint8_t type = stage_grid_event_type(at->type);
    const int32_t actor = at->actor - 1;
    if (type && n < cap && actor < actors) {
      const int32_t order = k * builder->row_count + (r + kGridMarginRows);
      refs[n++] = GridEventRef{grid_event_key(actor, at->row, order), ActorEvent{at->row, type, 0}};
      ++starts[actor + 1];
      if (type == kActorSideArrive) stage->actors[actor].carries_chart_object = 1;
    }
    next[k] = std::max(r + 1, int32_t(at->row) + 1);
  }
  // By actor (counted out), then row; a later event goes before earlier
  // ones of its row. An actor's events come nearly in order (it is seldom
  // in two columns at once), so sorting each actor's share by insertion is
  // short.
  for (int32_t a = 0; a < actors; ++a) starts[a + 1] += starts[a];
  GridEventRef* sorted = arena_scratch_array<GridEventRef>(n);
  for (size_t i = 0; i < n; ++i) sorted[starts[grid_event_actor(refs[i])]++] = refs[i];
  // Each start has moved on to its actor's end.
  ActorEvent* events = arena_scratch_array<ActorEvent>(n);
  for (int32_t a = 0, from = 0; a < actors; ++a) {
    const int32_t to = int32_t(starts[a]);
    if (to == from) continue;
    for (int32_t i = from + 1; i < to; ++i)
      for (int32_t j = i; j > from && sorted[j].key < sorted[j - 1].key; --j) std::swap(sorted[j], sorted[j - 1]);
    for (int32_t i = from; i < to; ++i) events[i - from] = sorted[i].event;
    stage_actor_take_events(&stage->actors[a], events, to - from, stage->rows_per_second);
    from = to;
  }
}

void stage_build_grid(PlayerLevel* level, GridBuilder* builder, const LevelDescriptor* descriptor) {
  uint8_t* scratch = arena_scratch_mark();
  LaneStage* stage = builder->stage;
  builder->level = level;
  builder->descriptor = descriptor;
  builder->chart_rows = std::max(g_chart.row_count, 0);
  builder->row_count = builder->chart_rows + 2 * kGridMarginRows;
  builder->seed = uint32_t(g_chart.one);
  const size_t cell_count = size_t(builder->row_count) * kGridLanes * kGridSlots;
  builder->cells = arena_scratch_array<GridCell>(cell_count);
  // One empty cell, copied over the grid in doubling blocks.
  builder->cells[0] = GridCell{0, -1, kCellEmpty};
  for (size_t filled = 1; filled < cell_count; filled *= 2)
    std::memcpy(static_cast<void*>(builder->cells + filled), builder->cells, sizeof(GridCell) * std::min(filled, cell_count - filled));
  builder->tables = arena_scratch_array<ActorTable>(kActorPoolMax);
  builder->tables_ready = std::clamp(stage->actor_count, 0, kActorPoolMax);
  for (int32_t i = 0; i < builder->tables_ready; ++i) builder->tables[i].count = 0;
  const float rps = stage->rows_per_second;
  builder->margin = int32_t(std::ceil(rps / 2.0f));
  builder->mirrored = play_modifier_nibble(play_modifiers(), kLaneMirrorNibble) != 0;
  builder->lane_item_count = 0;
  builder->chart_object_count = 0;
  builder->dodge_item_count = 0;
  builder->note_group_count = 0;
  builder->section_busy = 0;
  stage->section_runs.count = 0;
  stage->lane_events.tap_count = stage->lane_events.span_count = 0;
  builder->dodge_offset = stage_dodge_offset_rows(play_difficulty(),
                                            int32_t(play_modifier_nibble(play_modifiers(), kDodgeProfileNibble)), rps);
  for (int32_t& busy : builder->hold_busy) busy = -kGridMarginRows - 1;
  grid_walk(builder);
  stage->chart_objects.count = builder->chart_object_count;
  stage->lane_items.count = builder->lane_item_count;
  stage->dodge_items.count = builder->dodge_item_count;
  stage->note_group_count = builder->note_group_count;
  stage_grid_take_events(builder);
  grid_mark_carriers(builder);
  stage_grid_pick_centred(builder);
  stage_choose_actor_types(stage);
  grid_release_items(builder);
  if (builder->on_built) builder->on_built(builder, builder->on_built_user);
  if (level) {
    CueSet* cues = &level->cues;
    const int32_t song = descriptor && descriptor->song ? descriptor->song->song_number : 0;
    play_schedule_lane_items(&stage->lane_items, cues, song);
    play_mark_dodge_items_on_timeline(&stage->dodge_items, cues);
    play_mark_note_groups_on_timeline(cues, &stage->note_groups, 0.0f);
    grid_schedule_cues(builder, cues);
  }
  builder->cue_cells = nullptr;
  builder->cue_count = 0;
  arena_scratch_restore(scratch);
  if (level && level->cues.staging) snd_cue_list_rebuild(&level->cues);
}
