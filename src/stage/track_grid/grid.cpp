#include "stage/track_grid/grid.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "play/song/chart.h"
#include "stage/track_grid/cells.h"

static_assert(kActorPoolMax < 0xffff, "a cell's actor reference is 16 bits");

uint16_t stage_grid_actor_ref(const GridBuilder* builder, const StageActor* actor) {
  return actor ? uint16_t(stage_actor_index(builder->stage, actor) + 1) : uint16_t(0);
}

StageActor* stage_grid_cell_actor(const GridBuilder* builder, const GridCell* cell) {
  return cell && cell->actor ? &builder->stage->actors[cell->actor - 1] : nullptr;
}


int32_t grid_lead_count(const GridBuilder* builder, int32_t row) {
  const LeadMap* map = grid_leads(builder);
  const int32_t s = chart_find_lead_segment(map, row);
  if (s < 0) return 0;
  return std::clamp(map->segments[s].lead_count, 0, kGridSlots);
}

// Row lying lead j after `row`; -1 (from the lead map) means no slot.
int32_t grid_plus_lead(const GridBuilder* builder, int32_t row, int32_t second_index) {
  return chart_row_plus_lead(grid_leads(builder), row, second_index);
}

float grid_lead_rows(const GridBuilder* builder, int32_t row, int32_t second_index) {
  const LeadMap* map = grid_leads(builder);
  const int32_t s = chart_find_lead_segment(map, row);
  if (s < 0 || map->segments[s].lead_count <= 0 || !map->segments[s].leads) return 0.0f;
  return float(map->segments[s].leads[std::min(second_index, map->segments[s].lead_count - 1)]);
}

bool grid_empty(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot) {
  const GridCell* c = stage_grid_cell(builder, row, lane, slot);
  return c && !c->actor;
}

void grid_set(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot, StageActor* actor, int32_t to, uint8_t type) {
  GridCell* c = stage_grid_cell(builder, row, lane, slot);
  if (c) *c = GridCell{grid_ref(builder, actor), int16_t(to), type};
}

ActorTable* grid_table(GridBuilder* builder, const StageActor* actor) {
  const int32_t i = stage_actor_index(builder->stage, actor);
  return i >= 0 && i < kActorPoolMax ? &builder->tables[i] : nullptr;
}

// Whether the table of the actor a cell names has room; false for none.
bool grid_ref_has_room(const GridBuilder* builder, uint16_t ref) {
  return ref > 0 && ref <= kActorPoolMax && builder->tables[ref - 1].count < kActorTableEntries;
}

bool grid_table_has_room(GridBuilder* builder, const StageActor* actor) {
  const ActorTable* t = actor ? grid_table(builder, actor) : nullptr;
  return t && t->count < kActorTableEntries;
}

void grid_add_entry(GridBuilder* builder, StageActor* actor, ActorTableEntry entry) {
  ActorTable* t = grid_table(builder, actor);
  if (t && t->count < kActorTableEntries) t->entries[t->count++] = entry;
}

// The last row a wait from `from` may reach: five rows before the first
// row in from .. bound whose cell is taken by anything but a reserve (its
// four reserve rows then lie before that cell); the bound when none is,
// capped at the last row.
int32_t grid_free_until(GridBuilder* builder, int32_t from, int32_t bound, int32_t lane, int32_t slot) {
  bound = std::min(bound, grid_end(builder) - 1);
  // Cells up to four rows past the bound still cut the wait short.
  for (int32_t r = from; r <= bound + kReserveRows; ++r) {
    const GridCell* c = stage_grid_cell(builder, r, lane, slot);
    if (!c) return r > bound ? bound : r - kWaitGapRows;
    if (c->actor && c->type != kCellReserve) return std::min(bound, r - kWaitGapRows);
  }
  return bound;
}

// The actor's wait ends at `row`: its wait and reserve cells back from the
// row become the wait to the row, four reserve rows follow while empty or
// its own, and its cells after them are cleared.
void grid_end_wait(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (int32_t r = row; r >= -kGridMarginRows; --r) {
    GridCell* c = stage_grid_cell(builder, r, lane, slot);
    if (!c || c->actor != grid_ref(builder, actor) || (c->type != kCellWait && c->type != kCellReserve)) break;
    *c = GridCell{grid_ref(builder, actor), int16_t(row), kCellWait};
  }
  int32_t r = row + 1;
  for (; r <= row + kReserveRows && r < grid_end(builder); ++r) {
    GridCell* c = stage_grid_cell(builder, r, lane, slot);
    if (!c || (c->actor && c->actor != grid_ref(builder, actor))) break;
    *c = GridCell{grid_ref(builder, actor), int16_t(row + kReserveRows), kCellReserve};
  }
  if (r == row + kReserveRows + 1) {
    for (; r < grid_end(builder); ++r) {
      GridCell* c = stage_grid_cell(builder, r, lane, slot);
      if (!c || c->actor != grid_ref(builder, actor)) break;
      *c = GridCell{0, -1, kCellEmpty};
    }
  }
}

// Whether a new actor may begin at row s: the four rows before it hold at
// most another actor's reserve after a wait that ended five rows before s.
// A wait that runs on is ended there when it can be; else the place is
// blocked.
bool grid_room_before(GridBuilder* builder, int32_t size, int32_t lane, int32_t slot) {
  StageActor* other = nullptr;
  int32_t q = size - 1;
  for (; q >= size - kReserveRows && !other; --q) {
    const GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (c && c->actor) other = grid_actor(builder, c);
  }
  if (!other) return true;
  ++q;
  for (const GridCell* c = stage_grid_cell(builder, q, lane, slot); c && c->actor == grid_ref(builder, other) && c->type == kCellReserve;
       c = stage_grid_cell(builder, --q, lane, slot)) {
  }
  const GridCell* last = stage_grid_cell(builder, q, lane, slot);
  if (!last || last->actor != grid_ref(builder, other) || q <= size - kWaitGapRows) return true;
  const GridCell* end = stage_grid_cell(builder, size - kWaitGapRows, lane, slot);
  if (last->type != kCellWait || !end || end->actor != grid_ref(builder, other) || end->type != kCellWait) return false;
  grid_end_wait(builder, other, size - kWaitGapRows, lane, slot);
  return true;
}

void grid_reserve_after(GridBuilder* builder, StageActor* actor, int32_t width, int32_t lane, int32_t slot) {
  for (int32_t r = width + 1; r <= width + kReserveRows && r < grid_end(builder); ++r) {
    GridCell* c = stage_grid_cell(builder, r, lane, slot);
    if (!c || (c->actor && c->actor != grid_ref(builder, actor))) break;
    *c = GridCell{grid_ref(builder, actor), int16_t(width + kReserveRows), kCellReserve};
  }
}

void grid_clear_after(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (int32_t r = row; r < grid_end(builder); ++r) {
    GridCell* c = stage_grid_cell(builder, r, lane, slot);
    if (!c || c->actor != grid_ref(builder, actor)) break;
    *c = GridCell{0, -1, kCellEmpty};
  }
}

// The actor's reserve rows from `row` on are let go.
void grid_clear_reserve_after(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (GridCell* c = stage_grid_cell(builder, row, lane, slot); c && c->actor == grid_ref(builder, actor) && c->type == kCellReserve;
       c = stage_grid_cell(builder, ++row, lane, slot))
    *c = GridCell{0, -1, kCellEmpty};
}

namespace {

// The actor waits from `from` until just before whatever comes next (at
// most the bound), then reserves four rows.
void grid_wait_until(GridBuilder* builder, StageActor* actor, int32_t from, int32_t bound, int32_t lane, int32_t slot) {
  grid_clear_after(builder, actor, from, lane, slot);
  const int32_t w = grid_free_until(builder, from, bound, lane, slot);
  for (int32_t r = from; r <= w; ++r) grid_set(builder, r, lane, slot, actor, w, kCellWait);
  grid_reserve_after(builder, actor, std::max(w, from - 1), lane, slot);
}

}  // namespace

// The run of the cell at `row` (its actor and row) re-tagged back from the
// row as {row, type}.
void grid_retag_run(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot, uint8_t type) {
  const GridCell* at = stage_grid_cell(builder, row, lane, slot);
  if (!at || !at->actor) return;
  const GridCell run = *at;
  for (int32_t r = row; r >= -kGridMarginRows; --r) {
    GridCell* c = stage_grid_cell(builder, r, lane, slot);
    if (!c || c->actor != run.actor || c->row != run.row) break;
    *c = GridCell{run.actor, int16_t(row), type};
  }
}

namespace {

// Empty cells and the actor's own wait and reserve cells back from `row`
// become its move-in to the row.
void grid_move_in_back(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (int32_t r = row; r >= -kGridMarginRows; --r) {
    GridCell* c = stage_grid_cell(builder, r, lane, slot);
    if (!c) break;
    const bool own_wait = c->actor == grid_ref(builder, actor) && (c->type == kCellWait || c->type == kCellReserve);
    if (c->actor && !own_wait) break;
    *c = GridCell{grid_ref(builder, actor), int16_t(row), kCellMoveIn};
  }
}

// An actor ending its wait or reserve at `row` moves in to it, then waits
// on to the next boundary.
void grid_join_wait(GridBuilder* builder, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  grid_move_in_back(builder, actor, row, lane, slot);
  grid_wait_until(builder, actor, row + 1, stage_grid_wait_boundary(row), lane, slot);
}
}  // namespace

// Whether the actor waiting in lane `from` may step over to `lane` and
// take a delivery at r: it waits there at r - 6 and r - 5, and r - 4 .. r
// of the new lane are free with room before them.
bool grid_can_step(GridBuilder* builder, StageActor* actor, int32_t from, int32_t lane, int32_t row, int32_t slot) {
  for (int32_t k = kStepRows; k <= kStepRows + 1; ++k) {
    const GridCell* c = stage_grid_cell(builder, row - k, from, slot);
    if (!c || c->actor != grid_ref(builder, actor) || c->type != kCellWait) return false;
  }
  for (int32_t q = row - kStepRows + 1; q <= row; ++q)
    if (!grid_empty(builder, q, lane, slot)) return false;
  return true;
}

// The step itself: its wait in the old lane ends as an arrival at r - 6,
// the lane changes at r - 5, five move-in cells bring it to r in the new
// lane and it waits on there to the next boundary.
void grid_step_and_deliver(GridBuilder* builder, StageActor* actor, int32_t from, int32_t lane, int32_t row, int32_t slot) {
  const int32_t change = row - kStepRows;
  for (int32_t q = change - 1; q >= -kGridMarginRows; --q) {
    GridCell* c = stage_grid_cell(builder, q, from, slot);
    if (!c || c->actor != grid_ref(builder, actor) || c->type != kCellWait) break;
    *c = GridCell{grid_ref(builder, actor), int16_t(change - 1), kCellMoveIn};
  }
  grid_clear_after(builder, actor, change, from, slot);
  grid_set(builder, change, from, slot, actor, change, lane > from ? kCellLaneUp : kCellLaneDown);
  for (int32_t q = change + 1; q <= row; ++q) grid_set(builder, q, lane, slot, actor, row, kCellMoveIn);
  grid_wait_until(builder, actor, row + 1, stage_grid_wait_boundary(row), lane, slot);
}


bool stage_grid_shift_lane_change(GridBuilder* builder, int32_t lane, int32_t slot, int32_t change, int32_t to) {
  const GridCell* c = stage_grid_cell(builder, change, lane, slot);
  if (!c || !c->actor || c->row != change || (c->type != kCellLaneDown && c->type != kCellLaneUp) || to >= change)
    return false;
  StageActor* actor = grid_actor(builder, c);
  const int32_t next = c->type == kCellLaneUp ? lane + 1 : lane - 1;
  const GridCell* arrive = stage_grid_cell(builder, change + 1, next, slot);
  if (!arrive || arrive->actor != grid_ref(builder, actor) || arrive->type != kCellMoveIn) return false;
  // It must already be in the old lane by then, moving in.
  const GridCell* present = stage_grid_cell(builder, to - 1, lane, slot);
  if (!present || present->actor != grid_ref(builder, actor)) return false;
  for (int32_t q = to; q < change; ++q) {
    const GridCell* m = stage_grid_cell(builder, q, lane, slot);
    if (!m || m->actor != grid_ref(builder, actor) || m->type != kCellMoveIn) return false;
  }
  for (int32_t q = to + 1; q <= change; ++q)
    if (!grid_empty(builder, q, next, slot)) return false;
  if (!grid_room_before(builder, to + 1, next, slot)) return false;
  const int32_t old_end = change - 1;
  for (int32_t q = to - 1; q >= -kGridMarginRows; --q) {
    GridCell* m = stage_grid_cell(builder, q, lane, slot);
    if (!m || m->actor != grid_ref(builder, actor) || m->type != kCellMoveIn || m->row != old_end) break;
    m->row = int16_t(to - 1);
  }
  const uint8_t type = c->type;
  const int16_t arrival = arrive->row;
  for (int32_t q = to + 1; q <= change; ++q) grid_set(builder, q, lane, slot, nullptr, -1, kCellEmpty);
  grid_set(builder, to, lane, slot, actor, to, type);
  for (int32_t q = to + 1; q <= change; ++q) grid_set(builder, q, next, slot, actor, arrival, kCellMoveIn);
  return true;
}

namespace {

// A waiting actor of a neighbouring lane (the lower first, the higher when
// mirrored) that steps over to take the item at r; null when none can.
StageActor* grid_neighbour_item(GridBuilder* builder, int32_t lane, int32_t row, int32_t slot) {
  const int32_t lanes = std::clamp(g_chart.lane_count, 1, kGridLanes);
  const int32_t sides[2] = {builder->mirrored ? lane + 1 : lane - 1, builder->mirrored ? lane - 1 : lane + 1};
  for (int32_t from : sides) {
    if (from < 0 || from >= lanes) continue;
    const GridCell* c = stage_grid_cell(builder, row - kStepRows, from, slot);
    if (!c || !c->actor || !grid_ref_has_room(builder, c->actor)) continue;
    StageActor* actor = grid_actor(builder, c);
    if (!grid_can_step(builder, actor, from, lane, row, slot) || !grid_room_before(builder, row - kStepRows + 1, lane, slot)) continue;
    grid_step_and_deliver(builder, actor, from, lane, row, slot);
    return actor;
  }
  return nullptr;
}

}  // namespace

StageActor* grid_new_actor(GridBuilder* builder, int32_t lane, int32_t slot, int32_t state) {
  StageActor* actor = stage_alloc_actor(builder->stage, lane, slot, state);
  ActorTable* table = actor ? grid_table(builder, actor) : nullptr;
  if (!table) return nullptr;
  // A table is cleared as the pool first grows to its actor (the pool grows
  // one actor at a time), not all up front.
  const int32_t i = int32_t(table - builder->tables);
  if (i >= builder->tables_ready) {
    table->count = 0;
    builder->tables_ready = i + 1;
  }
  return actor;
}

int32_t stage_grid_move_table(GridBuilder* builder, StageActor* actor, StageActor* other, int32_t from, int32_t to) {
  ActorTable* src = grid_table(builder, actor);
  ActorTable* dst = grid_table(builder, other);
  if (!src || !dst || src == dst) return 0;
  int32_t moved = 0;
  for (uint32_t k = 0; k < src->count;) {
    const ActorTableEntry e = src->entries[k];
    // Entries the other's full table cannot take stay where they are.
    if (e.row < from || e.row >= to || dst->count >= kActorTableEntries) {
      ++k;
      continue;
    }
    dst->entries[dst->count++] = e;
    src->entries[k] = src->entries[--src->count];
    ++moved;
  }
  return moved;
}

void stage_grid_hand_over(GridBuilder* builder, StageActor* actor, StageActor* other, int32_t row, int32_t lane,
                          int32_t slot) {
  stage_grid_move_table(builder, actor, other, row, INT32_MAX);
  for (int32_t r = row; r < grid_end(builder); ++r) {
    GridCell* c = stage_grid_cell(builder, r, lane, slot);
    if (!c || c->actor != grid_ref(builder, actor)) break;
    c->actor = grid_ref(builder, other);
    if ((c->type == kCellLaneDown || c->type == kCellLaneUp) && c->row == r) lane += c->type == kCellLaneUp ? 1 : -1;
  }
}

namespace {

// Rows of its wait an actor keeps before a replacement flies in: the wait,
// then four reserve rows clear of the fly-in.
constexpr int32_t kReplaceRows = kFlyInRows + kWaitGapRows;

}  // namespace

StageActor* stage_grid_replace_fly(GridBuilder* second, StageActor* actor, int32_t first, int32_t lane, int32_t slot) {
  for (int32_t q = first - kReplaceRows; q <= first; ++q) {
    const GridCell* c = stage_grid_cell(second, q, lane, slot);
    if (!c || c->actor != grid_ref(second, actor) || c->type != kCellWait) return nullptr;
  }
  StageActor* fly = grid_new_actor(second, lane, slot, kActorAbsent);
  if (!fly) return nullptr;
  stage_grid_hand_over(second, actor, fly, first + 1, lane, slot);
  stage_grid_move_table(second, actor, fly, first - kFlyInRows, first + 1);
  const int32_t s = first - kFlyInRows;
  grid_set(second, s, lane, slot, fly, s, kCellFlyInStart);
  for (int32_t r = s + 1; r <= s + 3; ++r) grid_set(second, r, lane, slot, fly, s + 3, kCellFlyIn);
  for (int32_t r = s + 4; r <= first; ++r) grid_set(second, r, lane, slot, fly, first, kCellMoveIn);
  grid_end_wait(second, actor, first - kReplaceRows, lane, slot);
  return fly;
}

namespace {


// A fly-in actor arriving at row a in this lane and slot, when the seven
// rows before it are free and it can wait at least one row after.
StageActor* grid_new_fly_actor(GridBuilder* second, int32_t first, int32_t lane, int32_t slot) {
  const int32_t s = first - kFlyInRows;
  const int32_t w = grid_free_until(second, first + 1, stage_grid_wait_boundary(first), lane, slot);
  if (w < first + 1 || !stage_grid_cell(second, s, lane, slot) || !grid_room_before(second, s, lane, slot)) return nullptr;
  StageActor* actor = grid_new_actor(second, lane, slot, kActorAbsent);
  if (!actor) return nullptr;
  grid_set(second, s, lane, slot, actor, s, kCellFlyInStart);
  for (int32_t r = s + 1; r <= s + 3; ++r) grid_set(second, r, lane, slot, actor, s + 3, kCellFlyIn);
  for (int32_t r = s + 4; r <= first; ++r) grid_set(second, r, lane, slot, actor, first, kCellMoveIn);
  for (int32_t r = first + 1; r <= w; ++r) grid_set(second, r, lane, slot, actor, w, kCellWait);
  grid_reserve_after(second, actor, w, lane, slot);
  return actor;
}


// An actor whose fly-in starts in the two rows after r is taken over by
// `actor`, already there: the fly-in becomes its move-in, the rest of the
// run and the entries are its own, and the emptied actor is parked for the
// next one the grid needs.
bool grid_absorb_fly_in(GridBuilder* builder, StageActor* actor, int32_t red, int32_t lane, int32_t slot) {
  int32_t s = red + 1;
  const GridCell* c = stage_grid_cell(builder, s, lane, slot);
  if (c && !c->actor) c = stage_grid_cell(builder, ++s, lane, slot);
  if (!c || !c->actor || c->type != kCellFlyInStart || c->row != s || builder->stage->parked_actor) return false;
  StageActor* fly = grid_actor(builder, c);
  const ActorTable* from = grid_table(builder, fly);
  const ActorTable* to = grid_table(builder, actor);
  if (!from || !to || from->count + to->count > kActorTableEntries) return false;
  for (int32_t q = s - 1; q >= -kGridMarginRows; --q) {
    const GridCell* e = stage_grid_cell(builder, q, lane, slot);
    if (!e || e->actor == grid_ref(builder, fly)) return false;  // it was there before
    if (e->actor) break;
  }
  int32_t arrival = s;
  for (int32_t q = s + 1;; ++q) {
    const GridCell* m = stage_grid_cell(builder, q, lane, slot);
    if (!m || m->actor != grid_ref(builder, fly) || (m->type != kCellFlyIn && m->type != kCellMoveIn)) break;
    arrival = q;
  }
  stage_grid_hand_over(builder, fly, actor, s, lane, slot);
  stage_grid_move_table(builder, fly, actor, INT32_MIN, INT32_MAX);
  for (int32_t q = s; q <= arrival; ++q) grid_set(builder, q, lane, slot, actor, arrival, kCellMoveIn);
  for (int32_t q = red + 1; q < s; ++q) grid_set(builder, q, lane, slot, actor, arrival, kCellMoveIn);
  builder->stage->parked_actor = fly;
  return true;
}

// The nearest earlier actor in the lane and slot, last seen waiting, moves
// in to r; it waits on one row after (four reserve rows clear of anyone
// else), or takes over a fly-in starting right after. Null when there is no
// such actor or no room.
StageActor* grid_earlier_moves_in(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot) {
  StageActor* actor = nullptr;
  for (int32_t q = row - 1; q >= -kGridMarginRows && !actor; --q) {
    const GridCell* c = stage_grid_cell(builder, q, lane, slot);
    if (!c) return nullptr;
    if (!c->actor) continue;
    if (c->type != kCellWait && c->type != kCellReserve) return nullptr;
    actor = grid_actor(builder, c);
  }
  if (!actor || !grid_table_has_room(builder, actor)) return nullptr;
  bool clear = true;
  for (int32_t q = row + 1; q <= row + 1 + kReserveRows && clear; ++q) clear = grid_empty(builder, q, lane, slot);
  // Only a fly-in that it can stand in for may follow this closely.
  if (!clear && !grid_absorb_fly_in(builder, actor, row, lane, slot)) return nullptr;
  grid_move_in_back(builder, actor, row, lane, slot);
  if (!clear) return actor;
  grid_set(builder, row + 1, lane, slot, actor, row + 1, kCellWait);
  grid_reserve_after(builder, actor, row + 1, lane, slot);
  return actor;
}

}  // namespace

// A warp-in actor delivering at r: it starts `margin` rows before.
StageActor* grid_new_warp_actor(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot, uint8_t approach,
                                int32_t mode, int32_t hold_end) {
  const int32_t s = row - builder->margin;
  for (int32_t k = s; k <= row; ++k)
    if (!grid_empty(builder, k, lane, slot)) return nullptr;
  if (!grid_room_before(builder, s, lane, slot)) return nullptr;
  StageActor* actor = grid_new_actor(builder, lane, slot, kActorWaiting);
  if (!actor) return nullptr;
  stage_grid_span(builder, slot, row, s, actor, lane, approach);
  stage_grid_wait_after(builder, actor, row, std::max(row, hold_end), lane, slot, mode);
  return actor;
}

uint8_t stage_grid_event_type(uint8_t type) {
  static constexpr uint8_t kEvents[16] = {0, 0, kActorShow, kActorShow, kActorDeliver, kActorDeliverHeld,
                                          kActorArrive, kActorHoldEnd, kActorSideArrive, kActorCarryEnd,
                                          kActorLaneDown, kActorLaneUp, kActorDepart, kActorFlyIn, 0, 0};
  return type < 16 ? kEvents[type] : 0;
}

int32_t stage_grid_wait_boundary(int32_t count) { return ((count + 17) / 16) * 16; }

GridCell* stage_grid_cell(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot) {
  if (row < -kGridMarginRows || row >= grid_end(builder) || lane < 0 || lane >= kGridLanes || slot < 0 ||
      slot >= kGridSlots)
    return nullptr;
  return &builder->cells[size_t(row + kGridMarginRows) * (kGridLanes * kGridSlots) + size_t(lane * kGridSlots + slot)];
}

void stage_grid_span(GridBuilder* builder, int32_t slot, int32_t to, int32_t from, StageActor* actor, int32_t lane,
                     uint8_t type) {
  for (int32_t r = from + 1; r <= to; ++r) grid_set(builder, r, lane, slot, actor, to, type);
  grid_set(builder, from, lane, slot, actor, from, kCellStart);
}

void stage_grid_wait_after(GridBuilder* builder, StageActor* actor, int32_t count, int32_t element, int32_t lane, int32_t slot,
                           int32_t mode) {
  if (lane < 0 || lane >= kGridLanes || slot < 0 || slot >= kGridSlots) return;
  int32_t w = stage_grid_wait_boundary(element);
  int32_t end = std::min(w + kWaitGapRows, grid_end(builder));
  // The column's cells, read and written directly over the rows in the grid.
  constexpr size_t kStride = kGridLanes * kGridSlots;
  GridCell* column = builder->cells + size_t(lane * kGridSlots + slot) + size_t(kGridMarginRows) * kStride;
  const int32_t first = std::max(count + 1, -kGridMarginRows);
  const uint16_t ref = grid_ref(builder, actor);
  for (int32_t j = first; j < end; ++j) {
    const GridCell& c = column[ptrdiff_t(j) * ptrdiff_t(kStride)];
    if (c.actor && c.actor != ref) {
      // The wait ends five rows before the other actor; with less room
      // than that the rows after the delivery are reserve alone.
      end = j;
      w = j - kWaitGapRows;
      break;
    }
  }
  // A hold cut short by another actor ends where it is cut, so that the
  // event scan, jumping to the run's row, does not pass over the other.
  const int32_t hold_to = std::min(element, end - 1);
  for (int32_t r = first; r < end; ++r) {
    GridCell& c = column[ptrdiff_t(r) * ptrdiff_t(kStride)];
    if (mode == 2 && r <= element) c = GridCell{ref, int16_t(hold_to), kCellHold};
    else if (r <= w) c = GridCell{ref, int16_t(w), kCellWait};
    else c = GridCell{ref, int16_t(end - 1), kCellReserve};
  }
}

int32_t stage_grid_item_actor(GridBuilder* builder, int32_t row, int32_t lane, int32_t count, StageActor** actor_out) {
  *actor_out = nullptr;
  const int32_t slots = std::min(count, grid_lead_count(builder, row + kItemTakeRows));
  int32_t rj[kGridSlots];
  for (int32_t j = 0; j < slots; ++j) rj[j] = grid_plus_lead(builder, row + kItemTakeRows, j);
  // An actor already there delivering, holding, moving in, or changing lane
  // or waiting past the row: it moves in to the row.
  for (int32_t j = 0; j < slots; ++j) {
    const GridCell* c = rj[j] < 0 ? nullptr : stage_grid_cell(builder, rj[j], lane, j);
    if (!c || !c->actor || !grid_ref_has_room(builder, c->actor)) continue;
    const bool busy = c->type >= kCellDeliver && c->type <= kCellHold;
    const bool past = (c->type == kCellLaneDown || c->type == kCellLaneUp || c->type == kCellWait) && c->row > rj[j];
    if (busy || past) {
      *actor_out = grid_actor(builder, c);
      if (c->type == kCellWait) grid_retag_run(builder, rj[j], lane, j, kCellMoveIn);
      return rj[j];
    }
    if (c->type == kCellReserve) {
      *actor_out = grid_actor(builder, c);
      grid_join_wait(builder, grid_actor(builder, c), rj[j], lane, j);
      return rj[j];
    }
  }
  // A waiting neighbour steps over.
  for (int32_t j = 0; j < slots; ++j) {
    if (rj[j] < 0) continue;
    if (StageActor* actor = grid_neighbour_item(builder, lane, rj[j], j)) {
      *actor_out = actor;
      return rj[j];
    }
  }
  // A free slot: an earlier waiting actor ends its wait there, or a new
  // actor flies in over the seven rows before.
  for (int32_t j = 0; j < slots; ++j) {
    if (rj[j] < 0 || !grid_empty(builder, rj[j], lane, j)) continue;
    const GridCell* first = nullptr;
    bool margin_edge = false;
    for (int32_t r = rj[j] - 1; r >= rj[j] - kFlyInRows; --r) {
      const GridCell* c = stage_grid_cell(builder, r, lane, j);
      if (!c) {
        margin_edge = true;
        break;
      }
      if (c->actor) {
        first = c;
        break;
      }
    }
    if (first) {
      if ((first->type == kCellWait || first->type == kCellReserve) && grid_ref_has_room(builder, first->actor)) {
        *actor_out = grid_actor(builder, first);
        grid_join_wait(builder, grid_actor(builder, first), rj[j], lane, j);
        return rj[j];
      }
      continue;
    }
    if (margin_edge) continue;  // cells outside the grid count as blocked
    StageActor* actor = grid_new_fly_actor(builder, rj[j], lane, j);
    if (actor) {
      *actor_out = actor;
      return rj[j];
    }
  }
  // The nearest earlier actor of a free slot moves in to it.
  for (int32_t j = 0; j < slots; ++j) {
    if (rj[j] < 0 || !grid_empty(builder, rj[j], lane, j)) continue;
    if (StageActor* actor = grid_earlier_moves_in(builder, rj[j], lane, j)) {
      *actor_out = actor;
      return rj[j];
    }
  }
  // An actor waiting there whose table is full: a fresh one flies in to
  // relieve it and takes the item and the rest of its run.
  for (int32_t j = 0; j < slots; ++j) {
    const GridCell* c = rj[j] < 0 ? nullptr : stage_grid_cell(builder, rj[j], lane, j);
    if (!c || !c->actor || c->type != kCellWait || grid_ref_has_room(builder, c->actor)) continue;
    if (StageActor* fly = stage_grid_replace_fly(builder, grid_actor(builder, c), rj[j], lane, j)) {
      *actor_out = fly;
      return rj[j];
    }
  }
  return -1;
}
