#include "stage/track_grid.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "audio/cue_set.h"
#include "core/arena.h"
#include "core/frame_state.h"
#include "core/random.h"
#include "play/chart.h"
#include "play/layout.h"
#include "play/player_level.h"
#include "play/play_queries.h"
#include "play/song_play.h"
#include "stage/chart_objects.h"
#include "stage/lane_stage.h"

static_assert(kActorPoolMax < 0xffff, "a cell's actor reference is 16 bits");

uint16_t stage_grid_actor_ref(const GridBuilder* b, const StageActor* actor) {
  return actor ? uint16_t(stage_actor_index(b->stage, actor) + 1) : uint16_t(0);
}

StageActor* stage_grid_cell_actor(const GridBuilder* b, const GridCell* cell) {
  return cell && cell->actor ? &b->stage->actors[cell->actor - 1] : nullptr;
}

namespace {

uint16_t grid_ref(const GridBuilder* b, const StageActor* actor) { return stage_grid_actor_ref(b, actor); }

// The actor a cell names; its `actor` is never 0 here.
StageActor* grid_actor(const GridBuilder* b, const GridCell* c) { return &b->stage->actors[c->actor - 1]; }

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
// The timeline cues of the actors.
constexpr uint32_t kCueActorArrives = 54, kCueActorShows = 55, kCueSpanLaunch = 65, kCueActorDelivers = 68;

int32_t grid_end(const GridBuilder* b) { return b->chart_rows + kGridMarginRows; }  // exclusive

const LeadMap* grid_leads(const GridBuilder* b) { return b->descriptor ? b->descriptor->leads : nullptr; }

int32_t grid_lead_count(const GridBuilder* b, int32_t row) {
  const LeadMap* map = grid_leads(b);
  const int32_t s = chart_find_lead_segment(map, row);
  if (s < 0) return 0;
  return std::clamp(map->segments[s].lead_count, 0, kGridSlots);
}

// Row lying lead j after `row`; -1 (from the lead map) means no slot.
int32_t grid_plus_lead(const GridBuilder* b, int32_t row, int32_t j) {
  return chart_row_plus_lead(grid_leads(b), row, j);
}

float grid_lead_rows(const GridBuilder* b, int32_t row, int32_t j) {
  const LeadMap* map = grid_leads(b);
  const int32_t s = chart_find_lead_segment(map, row);
  if (s < 0 || map->segments[s].lead_count <= 0 || !map->segments[s].leads) return 0.0f;
  return float(map->segments[s].leads[std::min(j, map->segments[s].lead_count - 1)]);
}

bool grid_empty(GridBuilder* b, int32_t row, int32_t lane, int32_t slot) {
  const GridCell* c = stage_grid_cell(b, row, lane, slot);
  return c && !c->actor;
}

void grid_set(GridBuilder* b, int32_t row, int32_t lane, int32_t slot, StageActor* actor, int32_t to, uint8_t type) {
  GridCell* c = stage_grid_cell(b, row, lane, slot);
  if (c) *c = GridCell{grid_ref(b, actor), int16_t(to), type};
}

ActorTable* grid_table(GridBuilder* b, const StageActor* actor) {
  const int32_t i = stage_actor_index(b->stage, actor);
  return i >= 0 && i < kActorPoolMax ? &b->tables[i] : nullptr;
}

// Whether the table of the actor a cell names has room; false for none.
bool grid_ref_has_room(const GridBuilder* b, uint16_t ref) {
  return ref > 0 && ref <= kActorPoolMax && b->tables[ref - 1].count < kActorTableEntries;
}

bool grid_table_has_room(GridBuilder* b, const StageActor* actor) {
  const ActorTable* t = actor ? grid_table(b, actor) : nullptr;
  return t && t->count < kActorTableEntries;
}

void grid_add_entry(GridBuilder* b, StageActor* actor, ActorTableEntry entry) {
  ActorTable* t = grid_table(b, actor);
  if (t && t->count < kActorTableEntries) t->entries[t->count++] = entry;
}

// The last row a wait from `from` may reach: five rows before the first
// row in from .. bound whose cell is taken by anything but a reserve (its
// four reserve rows then lie before that cell); the bound when none is,
// capped at the last row.
int32_t grid_free_until(GridBuilder* b, int32_t from, int32_t bound, int32_t lane, int32_t slot) {
  bound = std::min(bound, grid_end(b) - 1);
  // Cells up to four rows past the bound still cut the wait short.
  for (int32_t r = from; r <= bound + kReserveRows; ++r) {
    const GridCell* c = stage_grid_cell(b, r, lane, slot);
    if (!c) return r > bound ? bound : r - kWaitGapRows;
    if (c->actor && c->type != kCellReserve) return std::min(bound, r - kWaitGapRows);
  }
  return bound;
}

// The actor's wait ends at `row`: its wait and reserve cells back from the
// row become the wait to the row, four reserve rows follow while empty or
// its own, and its cells after them are cleared.
void grid_end_wait(GridBuilder* b, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (int32_t r = row; r >= -kGridMarginRows; --r) {
    GridCell* c = stage_grid_cell(b, r, lane, slot);
    if (!c || c->actor != grid_ref(b, actor) || (c->type != kCellWait && c->type != kCellReserve)) break;
    *c = GridCell{grid_ref(b, actor), int16_t(row), kCellWait};
  }
  int32_t r = row + 1;
  for (; r <= row + kReserveRows && r < grid_end(b); ++r) {
    GridCell* c = stage_grid_cell(b, r, lane, slot);
    if (!c || (c->actor && c->actor != grid_ref(b, actor))) break;
    *c = GridCell{grid_ref(b, actor), int16_t(row + kReserveRows), kCellReserve};
  }
  if (r == row + kReserveRows + 1) {
    for (; r < grid_end(b); ++r) {
      GridCell* c = stage_grid_cell(b, r, lane, slot);
      if (!c || c->actor != grid_ref(b, actor)) break;
      *c = GridCell{0, -1, kCellEmpty};
    }
  }
}

// Whether a new actor may begin at row s: the four rows before it hold at
// most another actor's reserve after a wait that ended five rows before s.
// A wait that runs on is ended there when it can be; else the place is
// blocked.
bool grid_room_before(GridBuilder* b, int32_t s, int32_t lane, int32_t slot) {
  StageActor* other = nullptr;
  int32_t q = s - 1;
  for (; q >= s - kReserveRows && !other; --q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (c && c->actor) other = grid_actor(b, c);
  }
  if (!other) return true;
  ++q;
  for (const GridCell* c = stage_grid_cell(b, q, lane, slot); c && c->actor == grid_ref(b, other) && c->type == kCellReserve;
       c = stage_grid_cell(b, --q, lane, slot)) {
  }
  const GridCell* last = stage_grid_cell(b, q, lane, slot);
  if (!last || last->actor != grid_ref(b, other) || q <= s - kWaitGapRows) return true;
  const GridCell* end = stage_grid_cell(b, s - kWaitGapRows, lane, slot);
  if (last->type != kCellWait || !end || end->actor != grid_ref(b, other) || end->type != kCellWait) return false;
  grid_end_wait(b, other, s - kWaitGapRows, lane, slot);
  return true;
}

void grid_reserve_after(GridBuilder* b, StageActor* actor, int32_t w, int32_t lane, int32_t slot) {
  for (int32_t r = w + 1; r <= w + kReserveRows && r < grid_end(b); ++r) {
    GridCell* c = stage_grid_cell(b, r, lane, slot);
    if (!c || (c->actor && c->actor != grid_ref(b, actor))) break;
    *c = GridCell{grid_ref(b, actor), int16_t(w + kReserveRows), kCellReserve};
  }
}

void grid_clear_after(GridBuilder* b, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (int32_t r = row; r < grid_end(b); ++r) {
    GridCell* c = stage_grid_cell(b, r, lane, slot);
    if (!c || c->actor != grid_ref(b, actor)) break;
    *c = GridCell{0, -1, kCellEmpty};
  }
}

// The actor's reserve rows from `row` on are let go.
void grid_clear_reserve_after(GridBuilder* b, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (GridCell* c = stage_grid_cell(b, row, lane, slot); c && c->actor == grid_ref(b, actor) && c->type == kCellReserve;
       c = stage_grid_cell(b, ++row, lane, slot))
    *c = GridCell{0, -1, kCellEmpty};
}

// The actor waits from `from` until just before whatever comes next (at
// most the bound), then reserves four rows.
void grid_wait_until(GridBuilder* b, StageActor* actor, int32_t from, int32_t bound, int32_t lane, int32_t slot) {
  grid_clear_after(b, actor, from, lane, slot);
  const int32_t w = grid_free_until(b, from, bound, lane, slot);
  for (int32_t r = from; r <= w; ++r) grid_set(b, r, lane, slot, actor, w, kCellWait);
  grid_reserve_after(b, actor, std::max(w, from - 1), lane, slot);
}

// The run of the cell at `row` (its actor and row) re-tagged back from the
// row as {row, type}.
void grid_retag_run(GridBuilder* b, int32_t row, int32_t lane, int32_t slot, uint8_t type) {
  const GridCell* at = stage_grid_cell(b, row, lane, slot);
  if (!at || !at->actor) return;
  const GridCell run = *at;
  for (int32_t r = row; r >= -kGridMarginRows; --r) {
    GridCell* c = stage_grid_cell(b, r, lane, slot);
    if (!c || c->actor != run.actor || c->row != run.row) break;
    *c = GridCell{run.actor, int16_t(row), type};
  }
}

// Empty cells and the actor's own wait and reserve cells back from `row`
// become its move-in to the row.
void grid_move_in_back(GridBuilder* b, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  for (int32_t r = row; r >= -kGridMarginRows; --r) {
    GridCell* c = stage_grid_cell(b, r, lane, slot);
    if (!c) break;
    const bool own_wait = c->actor == grid_ref(b, actor) && (c->type == kCellWait || c->type == kCellReserve);
    if (c->actor && !own_wait) break;
    *c = GridCell{grid_ref(b, actor), int16_t(row), kCellMoveIn};
  }
}

// An actor ending its wait or reserve at `row` moves in to it, then waits
// on to the next boundary.
void grid_join_wait(GridBuilder* b, StageActor* actor, int32_t row, int32_t lane, int32_t slot) {
  grid_move_in_back(b, actor, row, lane, slot);
  grid_wait_until(b, actor, row + 1, stage_grid_wait_boundary(row), lane, slot);
}

// Rows before its delivery at which a stepping actor changes lane.
constexpr int32_t kStepRows = 5;

// Whether the actor waiting in lane `from` may step over to `lane` and
// take a delivery at r: it waits there at r - 6 and r - 5, and r - 4 .. r
// of the new lane are free with room before them.
bool grid_can_step(GridBuilder* b, StageActor* actor, int32_t from, int32_t lane, int32_t r, int32_t slot) {
  for (int32_t k = kStepRows; k <= kStepRows + 1; ++k) {
    const GridCell* c = stage_grid_cell(b, r - k, from, slot);
    if (!c || c->actor != grid_ref(b, actor) || c->type != kCellWait) return false;
  }
  for (int32_t q = r - kStepRows + 1; q <= r; ++q)
    if (!grid_empty(b, q, lane, slot)) return false;
  return true;
}

// The step itself: its wait in the old lane ends as an arrival at r - 6,
// the lane changes at r - 5, five move-in cells bring it to r in the new
// lane and it waits on there to the next boundary.
void grid_step_and_deliver(GridBuilder* b, StageActor* actor, int32_t from, int32_t lane, int32_t r, int32_t slot) {
  const int32_t change = r - kStepRows;
  for (int32_t q = change - 1; q >= -kGridMarginRows; --q) {
    GridCell* c = stage_grid_cell(b, q, from, slot);
    if (!c || c->actor != grid_ref(b, actor) || c->type != kCellWait) break;
    *c = GridCell{grid_ref(b, actor), int16_t(change - 1), kCellMoveIn};
  }
  grid_clear_after(b, actor, change, from, slot);
  grid_set(b, change, from, slot, actor, change, lane > from ? kCellLaneUp : kCellLaneDown);
  for (int32_t q = change + 1; q <= r; ++q) grid_set(b, q, lane, slot, actor, r, kCellMoveIn);
  grid_wait_until(b, actor, r + 1, stage_grid_wait_boundary(r), lane, slot);
}

}  // namespace

bool stage_grid_shift_lane_change(GridBuilder* b, int32_t lane, int32_t slot, int32_t change, int32_t to) {
  const GridCell* c = stage_grid_cell(b, change, lane, slot);
  if (!c || !c->actor || c->row != change || (c->type != kCellLaneDown && c->type != kCellLaneUp) || to >= change)
    return false;
  StageActor* actor = grid_actor(b, c);
  const int32_t next = c->type == kCellLaneUp ? lane + 1 : lane - 1;
  const GridCell* arrive = stage_grid_cell(b, change + 1, next, slot);
  if (!arrive || arrive->actor != grid_ref(b, actor) || arrive->type != kCellMoveIn) return false;
  // It must already be in the old lane by then, moving in.
  const GridCell* present = stage_grid_cell(b, to - 1, lane, slot);
  if (!present || present->actor != grid_ref(b, actor)) return false;
  for (int32_t q = to; q < change; ++q) {
    const GridCell* m = stage_grid_cell(b, q, lane, slot);
    if (!m || m->actor != grid_ref(b, actor) || m->type != kCellMoveIn) return false;
  }
  for (int32_t q = to + 1; q <= change; ++q)
    if (!grid_empty(b, q, next, slot)) return false;
  if (!grid_room_before(b, to + 1, next, slot)) return false;
  const int32_t old_end = change - 1;
  for (int32_t q = to - 1; q >= -kGridMarginRows; --q) {
    GridCell* m = stage_grid_cell(b, q, lane, slot);
    if (!m || m->actor != grid_ref(b, actor) || m->type != kCellMoveIn || m->row != old_end) break;
    m->row = int16_t(to - 1);
  }
  const uint8_t type = c->type;
  const int16_t arrival = arrive->row;
  for (int32_t q = to + 1; q <= change; ++q) grid_set(b, q, lane, slot, nullptr, -1, kCellEmpty);
  grid_set(b, to, lane, slot, actor, to, type);
  for (int32_t q = to + 1; q <= change; ++q) grid_set(b, q, next, slot, actor, arrival, kCellMoveIn);
  return true;
}

namespace {

// A waiting actor of a neighbouring lane (the lower first, the higher when
// mirrored) that steps over to take the item at r; null when none can.
StageActor* grid_neighbour_item(GridBuilder* b, int32_t lane, int32_t r, int32_t slot) {
  const int32_t lanes = std::clamp(g_chart.lane_count, 1, kGridLanes);
  const int32_t sides[2] = {b->mirrored ? lane + 1 : lane - 1, b->mirrored ? lane - 1 : lane + 1};
  for (int32_t from : sides) {
    if (from < 0 || from >= lanes) continue;
    const GridCell* c = stage_grid_cell(b, r - kStepRows, from, slot);
    if (!c || !c->actor || !grid_ref_has_room(b, c->actor)) continue;
    StageActor* actor = grid_actor(b, c);
    if (!grid_can_step(b, actor, from, lane, r, slot) || !grid_room_before(b, r - kStepRows + 1, lane, slot)) continue;
    grid_step_and_deliver(b, actor, from, lane, r, slot);
    return actor;
  }
  return nullptr;
}

StageActor* grid_new_actor(GridBuilder* b, int32_t lane, int32_t slot, int32_t state) {
  StageActor* actor = stage_alloc_actor(b->stage, lane, slot, state);
  ActorTable* table = actor ? grid_table(b, actor) : nullptr;
  if (!table) return nullptr;
  // A table is cleared as the pool first grows to its actor (the pool grows
  // one actor at a time), not all up front.
  const int32_t i = int32_t(table - b->tables);
  if (i >= b->tables_ready) {
    table->count = 0;
    b->tables_ready = i + 1;
  }
  return actor;
}

}  // namespace

int32_t stage_grid_move_table(GridBuilder* b, StageActor* actor, StageActor* other, int32_t from, int32_t to) {
  ActorTable* src = grid_table(b, actor);
  ActorTable* dst = grid_table(b, other);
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

void stage_grid_hand_over(GridBuilder* b, StageActor* actor, StageActor* other, int32_t row, int32_t lane,
                          int32_t slot) {
  stage_grid_move_table(b, actor, other, row, INT32_MAX);
  for (int32_t r = row; r < grid_end(b); ++r) {
    GridCell* c = stage_grid_cell(b, r, lane, slot);
    if (!c || c->actor != grid_ref(b, actor)) break;
    c->actor = grid_ref(b, other);
    if ((c->type == kCellLaneDown || c->type == kCellLaneUp) && c->row == r) lane += c->type == kCellLaneUp ? 1 : -1;
  }
}

namespace {

// Rows of its wait an actor keeps before a replacement flies in: the wait,
// then four reserve rows clear of the fly-in.
constexpr int32_t kReplaceRows = kFlyInRows + kWaitGapRows;

}  // namespace

StageActor* stage_grid_replace_fly(GridBuilder* b, StageActor* actor, int32_t a, int32_t lane, int32_t slot) {
  for (int32_t q = a - kReplaceRows; q <= a; ++q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c || c->actor != grid_ref(b, actor) || c->type != kCellWait) return nullptr;
  }
  StageActor* fly = grid_new_actor(b, lane, slot, kActorAbsent);
  if (!fly) return nullptr;
  stage_grid_hand_over(b, actor, fly, a + 1, lane, slot);
  stage_grid_move_table(b, actor, fly, a - kFlyInRows, a + 1);
  const int32_t s = a - kFlyInRows;
  grid_set(b, s, lane, slot, fly, s, kCellFlyInStart);
  for (int32_t r = s + 1; r <= s + 3; ++r) grid_set(b, r, lane, slot, fly, s + 3, kCellFlyIn);
  for (int32_t r = s + 4; r <= a; ++r) grid_set(b, r, lane, slot, fly, a, kCellMoveIn);
  grid_end_wait(b, actor, a - kReplaceRows, lane, slot);
  return fly;
}

namespace {

// A fly-in actor arriving at row a in this lane and slot, when the seven
// rows before it are free and it can wait at least one row after.
StageActor* grid_new_fly_actor(GridBuilder* b, int32_t a, int32_t lane, int32_t slot) {
  const int32_t s = a - kFlyInRows;
  const int32_t w = grid_free_until(b, a + 1, stage_grid_wait_boundary(a), lane, slot);
  if (w < a + 1 || !stage_grid_cell(b, s, lane, slot) || !grid_room_before(b, s, lane, slot)) return nullptr;
  StageActor* actor = grid_new_actor(b, lane, slot, kActorAbsent);
  if (!actor) return nullptr;
  grid_set(b, s, lane, slot, actor, s, kCellFlyInStart);
  for (int32_t r = s + 1; r <= s + 3; ++r) grid_set(b, r, lane, slot, actor, s + 3, kCellFlyIn);
  for (int32_t r = s + 4; r <= a; ++r) grid_set(b, r, lane, slot, actor, a, kCellMoveIn);
  for (int32_t r = a + 1; r <= w; ++r) grid_set(b, r, lane, slot, actor, w, kCellWait);
  grid_reserve_after(b, actor, w, lane, slot);
  return actor;
}

// A warp-in actor delivering at r: it starts `margin` rows before.
StageActor* grid_new_warp_actor(GridBuilder* b, int32_t r, int32_t lane, int32_t slot, uint8_t approach,
                                int32_t mode, int32_t hold_end = -1) {
  const int32_t s = r - b->margin;
  for (int32_t k = s; k <= r; ++k)
    if (!grid_empty(b, k, lane, slot)) return nullptr;
  if (!grid_room_before(b, s, lane, slot)) return nullptr;
  StageActor* actor = grid_new_actor(b, lane, slot, kActorWaiting);
  if (!actor) return nullptr;
  stage_grid_span(b, slot, r, s, actor, lane, approach);
  stage_grid_wait_after(b, actor, r, std::max(r, hold_end), lane, slot, mode);
  return actor;
}

// An actor whose fly-in starts in the two rows after r is taken over by
// `actor`, already there: the fly-in becomes its move-in, the rest of the
// run and the entries are its own, and the emptied actor is parked for the
// next one the grid needs.
bool grid_absorb_fly_in(GridBuilder* b, StageActor* actor, int32_t r, int32_t lane, int32_t slot) {
  int32_t s = r + 1;
  const GridCell* c = stage_grid_cell(b, s, lane, slot);
  if (c && !c->actor) c = stage_grid_cell(b, ++s, lane, slot);
  if (!c || !c->actor || c->type != kCellFlyInStart || c->row != s || b->stage->parked_actor) return false;
  StageActor* fly = grid_actor(b, c);
  const ActorTable* from = grid_table(b, fly);
  const ActorTable* to = grid_table(b, actor);
  if (!from || !to || from->count + to->count > kActorTableEntries) return false;
  for (int32_t q = s - 1; q >= -kGridMarginRows; --q) {
    const GridCell* e = stage_grid_cell(b, q, lane, slot);
    if (!e || e->actor == grid_ref(b, fly)) return false;  // it was there before
    if (e->actor) break;
  }
  int32_t arrival = s;
  for (int32_t q = s + 1;; ++q) {
    const GridCell* m = stage_grid_cell(b, q, lane, slot);
    if (!m || m->actor != grid_ref(b, fly) || (m->type != kCellFlyIn && m->type != kCellMoveIn)) break;
    arrival = q;
  }
  stage_grid_hand_over(b, fly, actor, s, lane, slot);
  stage_grid_move_table(b, fly, actor, INT32_MIN, INT32_MAX);
  for (int32_t q = s; q <= arrival; ++q) grid_set(b, q, lane, slot, actor, arrival, kCellMoveIn);
  for (int32_t q = r + 1; q < s; ++q) grid_set(b, q, lane, slot, actor, arrival, kCellMoveIn);
  b->stage->parked_actor = fly;
  return true;
}

// The nearest earlier actor in the lane and slot, last seen waiting, moves
// in to r; it waits on one row after (four reserve rows clear of anyone
// else), or takes over a fly-in starting right after. Null when there is no
// such actor or no room.
StageActor* grid_earlier_moves_in(GridBuilder* b, int32_t r, int32_t lane, int32_t slot) {
  StageActor* actor = nullptr;
  for (int32_t q = r - 1; q >= -kGridMarginRows && !actor; --q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c) return nullptr;
    if (!c->actor) continue;
    if (c->type != kCellWait && c->type != kCellReserve) return nullptr;
    actor = grid_actor(b, c);
  }
  if (!actor || !grid_table_has_room(b, actor)) return nullptr;
  bool clear = true;
  for (int32_t q = r + 1; q <= r + 1 + kReserveRows && clear; ++q) clear = grid_empty(b, q, lane, slot);
  // Only a fly-in that it can stand in for may follow this closely.
  if (!clear && !grid_absorb_fly_in(b, actor, r, lane, slot)) return nullptr;
  grid_move_in_back(b, actor, r, lane, slot);
  if (!clear) return actor;
  grid_set(b, r + 1, lane, slot, actor, r + 1, kCellWait);
  grid_reserve_after(b, actor, r + 1, lane, slot);
  return actor;
}

bool grid_lane_item_in_way(GridBuilder* b, int32_t lane, int32_t r, int32_t slot) {
  const int32_t lead_row = grid_plus_lead(b, r, slot);
  if (lead_row < 0) return true;  // no such slot at r
  const LaneItemList& items = b->stage->lane_items;
  // Items arrive in time order: only the latest can lie within reach.
  const float earliest = float(r - 2 * kItemTakeRows - (lead_row - r));
  for (int32_t i = b->lane_item_count - 1; i >= 0 && items.items[i].time >= earliest; --i) {
    const LaneItem& item = items.items[i];
    if (item.lane != lane) continue;
    // The end holds the taken row while the grid builds.
    const float x = item.time + float(lead_row - r) + float(kItemTakeRows);
    if (x <= item.end && float(r - kItemTakeRows) <= x && x <= float(r + kItemTakeRows)) return true;
  }
  return false;
}

void grid_walk_judged_note(GridBuilder* b, int32_t row, ChartWord w, int32_t* note_index) {
  StageActor* actor = nullptr;
  const int32_t lane = int32_t(chart_event_param(w));
  const int32_t taken = stage_grid_note_actor(b, lane, row, row, false, &actor);
  if (actor) grid_add_entry(b, actor, ActorTableEntry{uint16_t(*note_index), int16_t(taken), kItemJudgedNote, 0, 0, 0});
  else ++b->items_without_actor;
  ++*note_index;
}

void grid_walk_lane_items(GridBuilder* b, int32_t row, ChartWord w) {
  LaneItemList* list = &b->stage->lane_items;
  const uint32_t mask = chart_slot_a_lanes(w);
  const int32_t lanes = b->chart_rows > 0 ? std::clamp(g_chart.lane_count, 1, kGridLanes) : kGridLanes;
  for (int32_t k = 0; k < kGridLanes; ++k) {
    const int32_t lane = b->mirrored ? kGridLanes - 1 - k : k;
    if (!(mask >> lane & 1u) || lane >= lanes || b->lane_item_count >= list->count) continue;
    StageActor* actor = nullptr;
    int32_t taken = stage_grid_item_actor(b, row, lane, kGridSlots, &actor);
    if (!actor) {
      // Released as by a type without offsets, at the nearest lead.
      taken = row + kItemTakeRows + int32_t(grid_lead_rows(b, row + kItemTakeRows, 0));
      ++b->items_without_actor;
    }
    const bool mark = chart_row_flag(w) == 1 && int32_t(chart_lane_value(w)) == lane;
    play_init_lane_item(b->lane_item_count, list, float(row), lane, float(taken), mark);
    if (actor)
      grid_add_entry(b, actor, ActorTableEntry{uint16_t(b->lane_item_count), int16_t(taken), kItemLaneItem, 0, 0, 0});
    ++b->lane_item_count;
  }
}

void grid_walk_holds(GridBuilder* b, int32_t row, ChartWord w) {
  ChartObjectList* list = &b->stage->chart_objects;
  const uint32_t mask = chart_slot_a_lanes(w);
  for (int32_t k = 0; k < kGridLanes; ++k) {
    const int32_t lane = b->mirrored ? kGridLanes - 1 - k : k;
    if (!(mask >> lane & 1u) || b->hold_busy[lane] >= row || b->chart_object_count >= list->count) continue;
    const int32_t end = stage_hold_end_row(row, lane);
    StageActor* actor = stage_grid_hold_actor(b, row, end, lane);
    b->hold_busy[lane] = end;
    ChartObject& o = list->items[b->chart_object_count];
    o.start_row = float(row);
    o.end_row = float(end);
    o.lane = lane;
    o.actor_index = actor ? uint16_t(stage_actor_index(b->stage, actor)) : 0;
    o.seed = rand_next(&g_rand_state);
    o.scored = kEmptyEvent;
    if (actor)
      grid_add_entry(b, actor, ActorTableEntry{uint16_t(b->chart_object_count), int16_t(row), kItemChartObject, 0, 0, 0});
    else
      ++b->items_without_actor;
    ++b->chart_object_count;
  }
}

void grid_walk_section(GridBuilder* b, int32_t row, ChartWord w) {
  LaneStage* stage = b->stage;
  const int32_t lane = int32_t(chart_event_param(w));
  const int32_t end = chart_skip_class5_run(row, &g_chart);
  b->section_busy = end;
  StageActor* actor = nullptr;
  const int32_t taken = stage_grid_note_actor(b, lane, row, end, true, &actor);
  const int32_t index = stage->section_runs.count;
  if (!stage_add_section_run(&stage->section_runs, stage->section_run_capacity, row, end, lane)) return;
  if (actor) grid_add_entry(b, actor, ActorTableEntry{uint16_t(index), int16_t(taken), kItemSectionRun, 0, 0, 0});
  else ++b->items_without_actor;
}

// A lane's free depth at row J: the deepest lead slot before the first
// whose cell at its launch row is taken by anything but a reserve (-1 when
// slot 0's is).
int32_t grid_free_depth(GridBuilder* b, int32_t lane, int32_t J) {
  const LeadMap* leads = grid_leads(b);
  const int32_t slots = std::min(grid_lead_count(b, J), kGridSlots);
  for (int32_t j = 0; j < slots; ++j) {
    const GridCell* c = stage_grid_cell(b, chart_row_minus_lead(j, leads, J), lane, j);
    if (!c || (c->actor && c->type != kCellReserve)) return j - 1;
  }
  return slots - 1;
}

// An actor starting or approaching at r claims the margin rows before it:
// it warps in to deliver at r, and the rest of its approach becomes the
// delivery it was on its way to.
bool grid_claim_before(GridBuilder* b, StageActor* actor, int32_t r, int32_t lane, int32_t slot) {
  if (!grid_table_has_room(b, actor)) return false;
  int32_t start = r;
  for (int32_t q = r; q >= -kGridMarginRows; --q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c || c->actor != grid_ref(b, actor) || c->type > kCellApproachLaneEvent || c->type == kCellEmpty) break;
    start = q;
    if (c->type == kCellStart) break;
  }
  const GridCell* first = stage_grid_cell(b, start, lane, slot);
  if (!first || first->type != kCellStart) return false;
  const int32_t from = std::min(start, r - b->margin);
  if (from < -kGridMarginRows) return false;
  for (int32_t q = from; q < start; ++q)
    if (!grid_empty(b, q, lane, slot)) return false;
  if (from < start && !grid_room_before(b, from, lane, slot)) return false;
  const GridCell* next = stage_grid_cell(b, r + 1, lane, slot);
  const bool runs_on = next && next->actor == grid_ref(b, actor) &&
                       (next->type == kCellApproach || next->type == kCellApproachLaneEvent) && next->row > r;
  const uint8_t approach = runs_on ? next->type : uint8_t(kCellApproachLaneEvent);
  if (runs_on)
    for (int32_t q = r + 1, to = next->row; q <= to; ++q) grid_set(b, q, lane, slot, actor, to, kCellDeliver);
  stage_grid_span(b, slot, r, from, actor, lane, approach);
  // A delivery it already had at r keeps what follows it.
  const GridCell* after = stage_grid_cell(b, r + 1, lane, slot);
  if (!runs_on && (!after || after->actor != grid_ref(b, actor))) stage_grid_wait_after(b, actor, r, r, lane, slot, 1);
  return true;
}

// A fly-in that would start at r warps in instead to deliver there, then
// moves on to the arrival it flew in for.
bool grid_restart_fly(GridBuilder* b, StageActor* actor, int32_t r, int32_t lane, int32_t slot) {
  if (!grid_table_has_room(b, actor)) return false;
  const int32_t from = r - b->margin;
  for (int32_t q = from; q < r; ++q)
    if (!grid_empty(b, q, lane, slot)) return false;
  if (!grid_room_before(b, from, lane, slot)) return false;
  int32_t arrival = r;
  for (int32_t q = r + 1;; ++q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c || c->actor != grid_ref(b, actor) || (c->type != kCellFlyIn && c->type != kCellMoveIn)) break;
    arrival = q;
  }
  for (int32_t q = r + 1; q <= arrival; ++q) grid_set(b, q, lane, slot, actor, arrival, kCellMoveIn);
  stage_grid_span(b, slot, r, from, actor, lane, kCellApproachLaneEvent);
  actor->state = actor->initial_state = kActorWaiting;
  return true;
}

// Whether an actor waiting or reserving within the margin rows before r
// can take the delivery at r: the nearest occupied cell decides (0 none,
// 1 a taker, 2 blocked). Cells of `own` (the actor at r itself) are
// passed over.
int32_t grid_scan_rows(GridBuilder* b, int32_t r, int32_t lane, int32_t slot, const StageActor* own,
                       StageActor** taker, int32_t* block_row = nullptr) {
  *taker = nullptr;
  const GridCell* at = stage_grid_cell(b, r, lane, slot);
  for (int32_t q = r - 1; q >= r - b->margin; --q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c) return 2;
    if (!c->actor || c->actor == grid_ref(b, own)) continue;
    const bool waiting = c->type == kCellWait || c->type == kCellReserve;
    if (!waiting || !grid_ref_has_room(b, c->actor) || !at || (at->actor && at->actor != c->actor)) {
      if (block_row) *block_row = q;
      return 2;
    }
    *taker = grid_actor(b, c);
    return 1;
  }
  return 0;
}

// The taker found by the scan delivers at r: empty cells and its own wait
// and reserve back from r become the delivery, and it waits on after.
void grid_taker_delivers(GridBuilder* b, StageActor* actor, int32_t r, int32_t lane, int32_t slot) {
  for (int32_t q = r; q >= -kGridMarginRows; --q) {
    GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c) break;
    const bool own_wait = c->actor == grid_ref(b, actor) && (c->type == kCellWait || c->type == kCellReserve);
    if (c->actor && !own_wait) break;
    *c = GridCell{grid_ref(b, actor), int16_t(r), kCellDeliver};
  }
  grid_clear_reserve_after(b, actor, r + 1, lane, slot);
  const GridCell* after = stage_grid_cell(b, r + 1, lane, slot);
  if (!after || after->actor != grid_ref(b, actor)) stage_grid_wait_after(b, actor, r, r, lane, slot, 1);
}

// An actor in slot 0 at r (any other than a starting, changing or flying
// one) delivers there: its run is re-tagged back to r; a wait that ended
// exactly at r lasts one more row when that leaves room before the next
// actor.
bool grid_other_delivers(GridBuilder* b, StageActor* actor, int32_t r, int32_t lane) {
  const GridCell* c = stage_grid_cell(b, r, lane, 0);
  const bool ended_here = c->type == kCellWait && c->row == r;
  if (c->type == kCellSideMove || c->type == kCellCarry || !grid_table_has_room(b, actor)) return false;
  grid_retag_run(b, r, lane, 0, kCellDeliver);
  if (!ended_here) return true;
  for (int32_t q = r + 1; q <= r + 1 + kReserveRows; ++q) {
    const GridCell* n = stage_grid_cell(b, q, lane, 0);
    if (!n || (n->actor && (n->actor != grid_ref(b, actor) || n->type != kCellReserve))) return true;
  }
  grid_clear_reserve_after(b, actor, r + 1, lane, 0);
  grid_set(b, r + 1, lane, 0, actor, r + 1, kCellWait);
  grid_reserve_after(b, actor, r + 1, lane, 0);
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
int32_t grid_lane_event_delivery(GridBuilder* b, int32_t lane, int32_t J, int32_t depth, bool last_lane,
                                 SetAside* aside, int32_t* aside_count) {
  const LeadMap* leads = grid_leads(b);
  if (depth < 0) {
    const int32_t r = chart_row_minus_lead(0, leads, J);
    GridCell* c = r < 0 ? nullptr : stage_grid_cell(b, r, lane, 0);
    if (!c || !c->actor) return -1;
    StageActor* actor = grid_actor(b, c);
    switch (c->type) {
      case kCellStart:
      case kCellApproach:
      case kCellApproachLaneEvent:
        return grid_claim_before(b, actor, r, lane, 0) ? 0 : -1;
      case kCellLaneDown:
      case kCellLaneUp:
      case kCellFlyIn:
        return -1;
      case kCellFlyInStart:
        return c->row == r && grid_restart_fly(b, actor, r, lane, 0) ? 0 : -1;
      default:
        return grid_other_delivers(b, actor, r, lane) ? 0 : -1;
    }
  }
  for (int32_t j = depth; j >= 0; --j) {
    const int32_t r = chart_row_minus_lead(j, leads, J);
    GridCell* c = r < 0 ? nullptr : stage_grid_cell(b, r, lane, j);
    if (!c) continue;
    const bool starting = c->actor && (c->type == kCellStart || c->type == kCellApproach ||
                                       c->type == kCellApproachLaneEvent);
    StageActor* taker = nullptr;
    int32_t block = -1;
    int32_t scan = grid_scan_rows(b, r, lane, j, starting ? grid_actor(b, c) : nullptr, &taker, &block);
    // A lane change in the way is moved early enough to leave the margin
    // rows and the gap before them free.
    if (scan == 2 && block >= 0 && !c->actor &&
        stage_grid_shift_lane_change(b, lane, j, block, r - b->margin - kWaitGapRows))
      scan = grid_scan_rows(b, r, lane, j, nullptr, &taker);
    if (scan == 1) {
      if (last_lane) {
        grid_taker_delivers(b, taker, r, lane, j);
        return j;
      }
      if (*aside_count < kGridLanes * kGridSlots) aside[(*aside_count)++] = SetAside{taker, lane, j, r};
      continue;
    }
    if (starting) {
      if (grid_claim_before(b, grid_actor(b, c), r, lane, j)) return j;
      continue;
    }
    if (c->actor || scan == 2) continue;
    if (grid_new_warp_actor(b, r, lane, j, kCellApproachLaneEvent, 1)) return j;
  }
  return -1;
}

// Each row of a lane event is delivered in one lane, the deepest free lanes first and, among equals,
// the one served longest ago; waiting actors set aside take the row when
// no lane could. Its tap span and one span per delivery are recorded.
}  // namespace

void stage_grid_lane_event(GridBuilder* b, int32_t param, int32_t row) {
  LaneEventList* events = &b->stage->lane_events;
  if (!events->taps || events->tap_count >= events->tap_capacity) return;
  const int32_t end = std::min(chart_next_event4_row(row, &g_chart), b->chart_rows);
  TapSpan& tap = events->taps[events->tap_count++];
  tap = TapSpan{};
  tap.start = float(row);
  tap.end = float(end);
  tap.lane = param;
  tap.first_span = events->span_count;
  const int32_t last_lead = chart_row_minus_last_lead(grid_leads(b), row);
  if (last_lead >= 0) stage_grid_lead_change(b, last_lead, b->margin + 1);
  const int32_t lanes = std::clamp(g_chart.lane_count, 1, kGridLanes);
  int32_t served[kGridLanes];
  for (int32_t& s : served) s = -kGridMarginRows - 1;
  for (int32_t J = row; J < end; ++J) {
    int32_t order[kGridLanes], depth[kGridLanes];
    for (int32_t k = 0; k < lanes; ++k) {
      order[k] = b->mirrored ? lanes - 1 - k : k;
      depth[order[k]] = grid_free_depth(b, order[k], J);
    }
    std::stable_sort(order, order + lanes, [&](int32_t x, int32_t y) {
      return depth[x] != depth[y] ? depth[x] > depth[y] : served[x] < served[y];
    });
    SetAside aside[kGridLanes * kGridSlots];
    int32_t aside_count = 0;
    int32_t lane = -1, slot = -1;
    for (int32_t k = 0; k < lanes && slot < 0; ++k) {
      lane = order[k];
      slot = grid_lane_event_delivery(b, lane, J, depth[lane], k == lanes - 1, aside, &aside_count);
    }
    for (int32_t k = 0; k < aside_count && slot < 0; ++k) {
      // Still a taker: nothing was placed while the lanes were tried.
      StageActor* taker = nullptr;
      const SetAside& s = aside[k];
      const GridCell* at = stage_grid_cell(b, s.r, s.lane, s.slot);
      const StageActor* own = at && at->actor && at->type <= kCellApproachLaneEvent ? grid_actor(b, at) : nullptr;
      if (grid_scan_rows(b, s.r, s.lane, s.slot, own, &taker) != 1 || taker != s.actor) continue;
      grid_taker_delivers(b, taker, s.r, s.lane, s.slot);
      lane = s.lane;
      slot = s.slot;
    }
    if (slot < 0) continue;
    if (events->spans && events->span_count < events->span_capacity)
      events->spans[events->span_count++] = Span{float(J), param, grid_lead_rows(b, J, slot), float(lane), 0, nullptr};
    served[lane] = J;
  }
}

namespace {

// A note group: one actor brings it down the middle lane.
void grid_walk_note_group(GridBuilder* b, int32_t row, ChartWord w) {
  const int32_t lanes = std::clamp(g_chart.lane_count, 1, kGridLanes);
  const uint32_t mask = chart_slot_a_lanes(w);
  const int32_t lane = stage_note_group_lane(lanes, mask);
  StageActor* actor = nullptr;
  const int32_t taken = stage_grid_item_actor(b, row, lane, 1, &actor);
  if (actor)
    grid_add_entry(b, actor,
                   ActorTableEntry{uint16_t(b->note_group_count), int16_t(taken), kItemNoteGroup, uint8_t(mask),
                                   uint8_t(lane), 0});
  else
    ++b->items_without_actor;
  ++b->note_group_count;
}

// Dodge items: per lane of the mask an actor taken at the walk row `at`,
// the item's record filled at its chart row.
void grid_walk_dodge_items(GridBuilder* b, int32_t row, int32_t at, ChartWord w) {
  DodgeItemList* list = &b->stage->dodge_items;
  const uint32_t mask = chart_slot_a_lanes(w);
  for (int32_t k = 0; k < kGridLanes; ++k) {
    const int32_t lane = b->mirrored ? kGridLanes - 1 - k : k;
    if (!(mask >> lane & 1u) || b->dodge_item_count >= list->count) continue;
    StageActor* actor = nullptr;
    const int32_t taken = stage_grid_item_actor(b, at, lane, kGridSlots, &actor);
    if (actor)
      grid_add_entry(b, actor, ActorTableEntry{uint16_t(b->dodge_item_count), int16_t(taken), kItemDodgeItem, 0, 0, 0});
    else
      ++b->items_without_actor;
    DodgeItem& d = list->items[b->dodge_item_count++];
    d = DodgeItem{float(row), lane, rand_next(&g_rand_state), {0.0f, float(lane), 0.0f}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f};
  }
}

// The first segment start at or after `row`; the chart's end when none.
int32_t grid_next_segment_start(const GridBuilder* b, int32_t row) {
  const LeadMap* map = grid_leads(b);
  for (int32_t i = 0; map && i < map->count; ++i)
    if (map->segments[i].start_row >= float(row)) return int32_t(map->segments[i].start_row);
  return b->chart_rows;
}

void grid_walk(GridBuilder* b) {
  int32_t note_index = 0;
  const ChartWord* words = g_chart.words;
  for (int32_t s = kWalkFirst; s < b->chart_rows + kWalkPastEnd; ++s) {
    if (s >= 0 && s < b->chart_rows && s >= b->section_busy && chart_event_class(words[s]) == kChartEventSection)
      grid_walk_section(b, s, words[s]);
    const int32_t event_row = s - kLaneEventLagRows;
    if (event_row >= 0 && event_row < b->chart_rows && chart_event_class(words[event_row]) == kChartEventSpanStart)
      stage_grid_lane_event(b, int32_t(chart_event_param(words[event_row])), event_row);
    const int32_t note_row = s - kNoteLagRows;
    if (note_row > 0 && note_row < b->chart_rows &&
        grid_lead_count(b, note_row) != grid_lead_count(b, note_row - 1))
      stage_grid_lead_change(b, note_row, 1);
    if (note_row >= 0 && note_row < b->chart_rows && chart_event_class(words[note_row]) == kChartEventNote)
      grid_walk_judged_note(b, note_row, words[note_row], &note_index);
    if (note_row >= 0 && note_row < b->chart_rows && chart_slot_a_kind(words[note_row]) == kChartKindHold)
      grid_walk_holds(b, note_row, words[note_row]);
    const int32_t item_row = s - kItemLagRows;
    if (item_row >= 0 && item_row < b->chart_rows && chart_slot_a_kind(words[item_row]) == kChartKindItems)
      grid_walk_lane_items(b, item_row, words[item_row]);
    const int32_t group_row = s - kGroupLagRows;
    if (group_row >= 0 && group_row < b->chart_rows && chart_slot_a_kind(words[group_row]) == kChartKindGroup)
      grid_walk_note_group(b, group_row, words[group_row]);
    const int32_t dodge_row = s - kItemLagRows - b->dodge_offset;
    if (dodge_row >= 0 && dodge_row < b->chart_rows && chart_slot_a_kind(words[dodge_row]) == kChartKindDodge)
      grid_walk_dodge_items(b, dodge_row, s - kItemLagRows, words[dodge_row]);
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

// The cargo in an actor's table names the type lists it draws from.
void grid_mark_carriers(GridBuilder* b) {
  LaneStage* stage = b->stage;
  for (int32_t a = 0; a < stage->actor_count && a < kActorPoolMax; ++a) {
    StageActor* actor = &stage->actors[a];
    const ActorTable& t = b->tables[a];
    for (uint32_t k = 0; k < t.count; ++k) {
      if (t.entries[k].kind == kItemChartObject) actor->carries_chart_object = 1;
      if (t.entries[k].kind == kItemDodgeItem) actor->carries_dodge_item = 1;
      if (t.entries[k].kind == kItemNoteGroup) actor->carries_note_group = 1;
    }
  }
}

// A beam is placed under its actor; a fan is laid out where its actor
// lets it go.
void grid_release_hazard(GridBuilder* b, const StageActor* actor, const ActorTableEntry& e, float offset) {
  LaneStage* stage = b->stage;
  const ActorContext ctx = stage_actor_context(stage, float(e.row));
  if (e.kind == kItemChartObject && e.item < uint32_t(stage->chart_objects.count)) {
    const ChartObject& o = stage->chart_objects.items[e.item];
    const float lead = stage_actor_lead_rows(actor, ctx, o.start_row);
    const Vec4 at = play_row_lane_to_screen(ctx.player, lead, lead, float(o.lane), float(o.lane));
    stage_extend_to_row_edge(&stage->chart_objects, int32_t(e.item), Vec4{at.x, at.y, 0.0f, 1.0f},
                             Vec4{-1.0f, 0.0f, 0.0f, 0.0f});
  } else if (e.kind == kItemNoteGroup) {
    const float d = stage_actor_release_distance(stage, actor, float(e.row), offset);
    const float lead = stage_actor_lead_rows(actor, ctx, float(e.row));
    play_build_note_group(int32_t(e.item), &stage->note_groups, RowLane{d, float(e.lane)},
                          d + float(e.row) - lead, int32_t(e.lane_mask));
  }
}

void grid_release_items(GridBuilder* b) {
  LaneStage* stage = b->stage;
  for (int32_t a = 0; a < stage->actor_count && a < kActorPoolMax; ++a) {
    const StageActor* actor = &stage->actors[a];
    const ActorTable& t = b->tables[a];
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
        grid_release_hazard(b, actor, e, offset);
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
  for (int32_t i = 0; i < b->lane_item_count; ++i) {
    LaneItem& item = stage->lane_items.items[i];
    if (item.end <= item.time) item.end = item.time + float(kItemTakeRows);
  }
}

void grid_schedule_cues(GridBuilder* b, CueSet* cues) {
  const int32_t player = b->level ? b->level->player : 0;
  // Each lane event's span sounds as it launches, at its lead in its lane
  // (the list orders the pushes by time when it is rebuilt).
  const LaneEventList& events = b->stage->lane_events;
  for (int32_t i = 0; events.spans && i < events.span_count; ++i) {
    const Span& s = events.spans[i];
    const Vec4 p = play_row_lane_to_screen(player, s.lead, s.lead, float(s.lane), float(s.lane));
    snd_cue_push_at(cues, kCueSpanLaunch, CuePoint{p.x, p.y, 0.0f}, s.time - s.lead, 1.0f);
  }
  // The cells the event walk listed, in the grid's order (row, lane, slot).
  for (uint32_t i = 0; b->cue_cells && i < b->cue_count; ++i) {
    const uint32_t index = b->cue_cells[i];
    const GridCell* c = &b->cells[index];
    const int32_t j = int32_t(index / (kGridLanes * kGridSlots)) - kGridMarginRows;
    const int32_t lane = int32_t(index % (kGridLanes * kGridSlots)) / kGridSlots;
    const int32_t slot = int32_t(index % kGridSlots);
    const float lead = grid_lead_rows(b, j, slot);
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

// Whether actor a may hover halfway between its lead and the closer one.
bool grid_centred_eligible(GridBuilder* b, const StageActor* a) {
  if (a->carries_chart_object || a->carries_note_group || a->carries_dodge_item) return false;
  if (a->event_count == 0 || a->lead_index == 0) return false;
  const int32_t f = a->events[0].row;
  for (int32_t e = 1; e < a->event_count; ++e)
    if (a->events[e].type == kActorArrive && a->events[e].row - f < 6) return false;
  const int32_t g = a->events[0].type == kActorShow ? f - b->margin : f + kItemTakeRows;
  if (grid_lead_count(b, g) <= 1) return false;
  const int32_t own = a->lead_index, closer = a->lead_index - 1, lane = a->initial_lane;
  int32_t bound = grid_end(b) - 1;
  for (int32_t r = g; r < grid_end(b); ++r) {
    const GridCell* near = stage_grid_cell(b, r, lane, closer);
    if (!near || near->actor) return false;
    const GridCell* c = stage_grid_cell(b, r, lane, own);
    if (!c || c->actor != grid_ref(b, a) || c->row != r) continue;
    if (c->type == kCellLaneDown || c->type == kCellLaneUp) return false;
    if (c->type == kCellWait) {
      bound = r;
      break;
    }
  }
  const int32_t closer_row = grid_plus_lead(b, g, closer);
  if (closer_row < 0) return false;
  const float x = float(closer_row - g + kItemTakeRows);
  const ActorTable* table = grid_table(b, a);
  const LaneItemList& items = b->stage->lane_items;
  for (int32_t i = 0; i < b->lane_item_count; ++i) {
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

void stage_grid_pick_centred(GridBuilder* b) {
  LaneStage* stage = b->stage;
  const int32_t centred = stage->type_list_counts[kTypesLeadCentred];
  const int32_t general = stage->type_list_counts[kTypesGeneral];
  if (centred == 0) return;
  StageActor** candidates = arena_scratch_array<StageActor*>(uint64_t(stage->actor_count));
  int32_t n = 0;
  for (int32_t i = 0; i < stage->actor_count; ++i)
    if (&stage->actors[i] != stage->parked_actor && grid_centred_eligible(b, &stage->actors[i]))
      candidates[n++] = &stage->actors[i];
  const int32_t k = int32_t(std::lround(float(centred) / float(centred + general) * float(stage->actor_count)));
  if (k >= n) {
    for (int32_t i = 0; i < n; ++i) candidates[i]->lead_centred = 1;
    return;
  }
  uint32_t x = b->seed;
  for (int32_t picked = 0; picked < k; ++picked) {
    x = x * 1664525u + 1013904223u;
    const int32_t at = int32_t(x % uint32_t(n));
    candidates[at]->lead_centred = 1;
    candidates[at] = candidates[--n];
  }
}

void stage_grid_lead_change(GridBuilder* b, int32_t row, int32_t n) {
  const int32_t slots = std::min(grid_lead_count(b, row - n), kGridSlots);
  for (int32_t slot = 0; slot < slots; ++slot) {
    for (int32_t k = 0; k < kGridLanes; ++k) {
      const int32_t lane = b->mirrored ? kGridLanes - 1 - k : k;
      const GridCell* c = stage_grid_cell(b, row, lane, slot);
      if (!c || !c->actor || c->type != kCellWait) continue;
      StageActor* actor = grid_actor(b, c);
      // Its own wait must run through the n rows before the change.
      bool covered = true;
      for (int32_t r = row - n; r <= row - 1 && covered; ++r) {
        const GridCell* w = stage_grid_cell(b, r, lane, slot);
        covered = w && w->actor == grid_ref(b, actor) && w->type == kCellWait;
      }
      if (covered) grid_end_wait(b, actor, row - n, lane, slot);
    }
  }
}

uint8_t stage_grid_event_type(uint8_t type) {
  static constexpr uint8_t kEvents[16] = {0, 0, kActorShow, kActorShow, kActorDeliver, kActorDeliverHeld,
                                          kActorArrive, kActorHoldEnd, kActorSideArrive, kActorCarryEnd,
                                          kActorLaneDown, kActorLaneUp, kActorDepart, kActorFlyIn, 0, 0};
  return type < 16 ? kEvents[type] : 0;
}

int32_t stage_grid_wait_boundary(int32_t n) { return ((n + 17) / 16) * 16; }

GridCell* stage_grid_cell(GridBuilder* b, int32_t row, int32_t lane, int32_t slot) {
  if (row < -kGridMarginRows || row >= grid_end(b) || lane < 0 || lane >= kGridLanes || slot < 0 ||
      slot >= kGridSlots)
    return nullptr;
  return &b->cells[size_t(row + kGridMarginRows) * (kGridLanes * kGridSlots) + size_t(lane * kGridSlots + slot)];
}

void stage_grid_span(GridBuilder* b, int32_t slot, int32_t to, int32_t from, StageActor* actor, int32_t lane,
                     uint8_t type) {
  for (int32_t r = from + 1; r <= to; ++r) grid_set(b, r, lane, slot, actor, to, type);
  grid_set(b, from, lane, slot, actor, from, kCellStart);
}

void stage_grid_wait_after(GridBuilder* b, StageActor* actor, int32_t n, int32_t e, int32_t lane, int32_t slot,
                           int32_t mode) {
  if (lane < 0 || lane >= kGridLanes || slot < 0 || slot >= kGridSlots) return;
  int32_t w = stage_grid_wait_boundary(e);
  int32_t end = std::min(w + kWaitGapRows, grid_end(b));
  // The column's cells, read and written directly over the rows in the grid.
  constexpr size_t kStride = kGridLanes * kGridSlots;
  GridCell* column = b->cells + size_t(lane * kGridSlots + slot) + size_t(kGridMarginRows) * kStride;
  const int32_t first = std::max(n + 1, -kGridMarginRows);
  const uint16_t ref = grid_ref(b, actor);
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
  const int32_t hold_to = std::min(e, end - 1);
  for (int32_t r = first; r < end; ++r) {
    GridCell& c = column[ptrdiff_t(r) * ptrdiff_t(kStride)];
    if (mode == 2 && r <= e) c = GridCell{ref, int16_t(hold_to), kCellHold};
    else if (r <= w) c = GridCell{ref, int16_t(w), kCellWait};
    else c = GridCell{ref, int16_t(end - 1), kCellReserve};
  }
}

int32_t stage_grid_item_actor(GridBuilder* b, int32_t row, int32_t lane, int32_t n, StageActor** actor_out) {
  *actor_out = nullptr;
  const int32_t slots = std::min(n, grid_lead_count(b, row + kItemTakeRows));
  int32_t rj[kGridSlots];
  for (int32_t j = 0; j < slots; ++j) rj[j] = grid_plus_lead(b, row + kItemTakeRows, j);
  // An actor already there delivering, holding, moving in, or changing lane
  // or waiting past the row: it moves in to the row.
  for (int32_t j = 0; j < slots; ++j) {
    const GridCell* c = rj[j] < 0 ? nullptr : stage_grid_cell(b, rj[j], lane, j);
    if (!c || !c->actor || !grid_ref_has_room(b, c->actor)) continue;
    const bool busy = c->type >= kCellDeliver && c->type <= kCellHold;
    const bool past = (c->type == kCellLaneDown || c->type == kCellLaneUp || c->type == kCellWait) && c->row > rj[j];
    if (busy || past) {
      *actor_out = grid_actor(b, c);
      if (c->type == kCellWait) grid_retag_run(b, rj[j], lane, j, kCellMoveIn);
      return rj[j];
    }
    if (c->type == kCellReserve) {
      *actor_out = grid_actor(b, c);
      grid_join_wait(b, grid_actor(b, c), rj[j], lane, j);
      return rj[j];
    }
  }
  // A waiting neighbour steps over.
  for (int32_t j = 0; j < slots; ++j) {
    if (rj[j] < 0) continue;
    if (StageActor* actor = grid_neighbour_item(b, lane, rj[j], j)) {
      *actor_out = actor;
      return rj[j];
    }
  }
  // A free slot: an earlier waiting actor ends its wait there, or a new
  // actor flies in over the seven rows before.
  for (int32_t j = 0; j < slots; ++j) {
    if (rj[j] < 0 || !grid_empty(b, rj[j], lane, j)) continue;
    const GridCell* first = nullptr;
    bool margin_edge = false;
    for (int32_t r = rj[j] - 1; r >= rj[j] - kFlyInRows; --r) {
      const GridCell* c = stage_grid_cell(b, r, lane, j);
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
      if ((first->type == kCellWait || first->type == kCellReserve) && grid_ref_has_room(b, first->actor)) {
        *actor_out = grid_actor(b, first);
        grid_join_wait(b, grid_actor(b, first), rj[j], lane, j);
        return rj[j];
      }
      continue;
    }
    if (margin_edge) continue;  // cells outside the grid count as blocked
    StageActor* actor = grid_new_fly_actor(b, rj[j], lane, j);
    if (actor) {
      *actor_out = actor;
      return rj[j];
    }
  }
  // The nearest earlier actor of a free slot moves in to it.
  for (int32_t j = 0; j < slots; ++j) {
    if (rj[j] < 0 || !grid_empty(b, rj[j], lane, j)) continue;
    if (StageActor* actor = grid_earlier_moves_in(b, rj[j], lane, j)) {
      *actor_out = actor;
      return rj[j];
    }
  }
  // An actor waiting there whose table is full: a fresh one flies in to
  // relieve it and takes the item and the rest of its run.
  for (int32_t j = 0; j < slots; ++j) {
    const GridCell* c = rj[j] < 0 ? nullptr : stage_grid_cell(b, rj[j], lane, j);
    if (!c || !c->actor || c->type != kCellWait || grid_ref_has_room(b, c->actor)) continue;
    if (StageActor* fly = stage_grid_replace_fly(b, grid_actor(b, c), rj[j], lane, j)) {
      *actor_out = fly;
      return rj[j];
    }
  }
  return -1;
}

namespace {

// Cells an actor already there may turn into a carry: its own waiting,
// reserving, holding or moving cells, or the run it is in at the hold's
// first row.
bool grid_carry_room(GridBuilder* b, const StageActor* actor, int32_t row, int32_t end, int32_t lane, int32_t slot,
                     int16_t run) {
  for (int32_t q = row + 1; q <= end; ++q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c || (c->actor && c->actor != grid_ref(b, actor))) return false;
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
void grid_carry_from(GridBuilder* b, StageActor* actor, int32_t row, int32_t end, int32_t lane, int32_t slot) {
  const GridCell* at = stage_grid_cell(b, row, lane, slot);
  const int16_t run = at->row;
  for (int32_t q = row; q >= -kGridMarginRows; --q) {
    GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c || c->actor != grid_ref(b, actor) || c->type == kCellStart || c->type == kCellLaneDown || c->type == kCellLaneUp ||
        c->type == kCellFlyInStart || c->type == kCellFlyIn)
      break;
    if (c->row != run && c->type != kCellWait && c->type != kCellReserve) break;
    *c = GridCell{grid_ref(b, actor), int16_t(row), kCellSideMove};
  }
  for (int32_t q = row + 1; q <= end; ++q) grid_set(b, q, lane, slot, actor, end, kCellCarry);
  const GridCell* after = stage_grid_cell(b, end + 1, lane, slot);
  const bool runs_on = after && after->actor == grid_ref(b, actor) && after->type != kCellWait && after->type != kCellReserve;
  if (runs_on) return;
  grid_clear_after(b, actor, end + 1, lane, slot);
  stage_grid_wait_after(b, actor, end, end, lane, slot, 0);
}

// With more than one lead: a waiting actor of a neighbouring lane (the
// lower first, the higher when mirrored) steps over to carry the hold, when
// the hold's rows are free in its lane.
StageActor* grid_neighbour_hold(GridBuilder* b, int32_t row, int32_t end, int32_t lane, int32_t slot) {
  for (int32_t q = row + 1; q <= end + kWaitGapRows; ++q)
    if (!grid_empty(b, q, lane, slot)) return nullptr;
  const int32_t lanes = std::clamp(g_chart.lane_count, 1, kGridLanes);
  const int32_t sides[2] = {b->mirrored ? lane + 1 : lane - 1, b->mirrored ? lane - 1 : lane + 1};
  for (int32_t from : sides) {
    if (from < 0 || from >= lanes) continue;
    const GridCell* c = stage_grid_cell(b, row - kStepRows, from, slot);
    if (!c || !c->actor || !grid_ref_has_room(b, c->actor)) continue;
    StageActor* actor = grid_actor(b, c);
    if (!grid_can_step(b, actor, from, lane, row, slot) || !grid_room_before(b, row - kStepRows + 1, lane, slot))
      continue;
    grid_step_and_deliver(b, actor, from, lane, row, slot);
    for (int32_t q = row - kStepRows + 1; q <= row; ++q) grid_set(b, q, lane, slot, actor, row, kCellSideMove);
    grid_clear_after(b, actor, row + 1, lane, slot);
    for (int32_t q = row + 1; q <= end; ++q) grid_set(b, q, lane, slot, actor, end, kCellCarry);
    stage_grid_wait_after(b, actor, end, end, lane, slot, 0);
    return actor;
  }
  return nullptr;
}

}  // namespace

StageActor* stage_grid_hold_actor(GridBuilder* b, int32_t row, int32_t end, int32_t lane) {
  const int32_t slots = grid_lead_count(b, row);
  // An actor already there, delivering, moving, waiting or reserving,
  // with its own or free cells to the hold's end, carries it.
  for (int32_t j = 0; j < slots; ++j) {
    const GridCell* c = stage_grid_cell(b, row, lane, j);
    if (!c || !c->actor || !grid_ref_has_room(b, c->actor)) continue;
    const uint8_t t = c->type;
    // (A lane change's cell lies at its own row: the actor leaves there.)
    const bool moving = (t >= kCellDeliver && t <= kCellMoveIn) || t == kCellSideMove || t == kCellWait ||
                        t == kCellReserve;
    if (!moving) continue;
    if (!grid_carry_room(b, grid_actor(b, c), row, end, lane, j, c->row)) continue;
    StageActor* actor = grid_actor(b, c);
    grid_carry_from(b, actor, row, end, lane, j);
    return actor;
  }
  for (int32_t j = 0; j < slots && slots > 1; ++j)
    if (StageActor* actor = grid_neighbour_hold(b, row, end, lane, j)) return actor;
  for (int32_t j = 0; j < slots; ++j) {
    if (!grid_empty(b, row, lane, j)) continue;
    // The run from seven rows before to the hold's end must be free, or
    // hold an actor's reserve rows after its wait: that actor moves on to
    // carry the hold itself.
    int32_t first = INT32_MIN;
    for (int32_t r = end; r >= row - kFlyInRows && first == INT32_MIN; --r)
      if (!grid_empty(b, r, lane, j)) first = r;
    if (first != INT32_MIN) {
      const GridCell* f = stage_grid_cell(b, first, lane, j);
      const GridCell* w = stage_grid_cell(b, first - 1, lane, j);
      const bool after_wait = f && f->actor && f->type == kCellReserve && first < row && w && w->actor == f->actor &&
                              (w->type == kCellWait || w->type == kCellReserve);
      if (!after_wait || !grid_ref_has_room(b, f->actor)) continue;
      StageActor* actor = grid_actor(b, f);
      for (int32_t r = first + 1; r <= row; ++r) grid_set(b, r, lane, j, actor, row, kCellReserve);
      grid_set(b, row, lane, j, actor, row, kCellReserve);
      grid_carry_from(b, actor, row, end, lane, j);
      return actor;
    }
    const int32_t bound = std::max(stage_grid_wait_boundary(end), grid_next_segment_start(b, end));
    const int32_t w = grid_free_until(b, end + 1, bound, lane, j);
    if (w < end + 1 || !grid_room_before(b, row - kFlyInRows, lane, j)) continue;
    StageActor* actor = grid_new_actor(b, lane, j, kActorAbsent);
    if (!actor) return nullptr;
    const int32_t s = row - kFlyInRows;
    grid_set(b, s, lane, j, actor, s, kCellFlyInStart);
    for (int32_t r = s + 1; r <= s + 3; ++r) grid_set(b, r, lane, j, actor, s + 3, kCellFlyIn);
    for (int32_t r = s + 4; r <= row; ++r) grid_set(b, r, lane, j, actor, row, kCellSideMove);
    for (int32_t r = row + 1; r <= end; ++r) grid_set(b, r, lane, j, actor, end, kCellCarry);
    for (int32_t r = end + 1; r <= w; ++r) grid_set(b, r, lane, j, actor, w, kCellWait);
    grid_reserve_after(b, actor, w, lane, j);
    return actor;
  }
  return nullptr;
}

namespace {

// Types an actor occupies a candidate place with (ranking).
bool grid_busy_type(uint8_t t) {
  return (t >= kCellApproach && t <= kCellHold) || (t >= kCellLaneDown && t <= kCellWait);
}

// Cells whose events mark where an actor's run begins or turns: a delivery
// never re-tags them.
bool grid_fixed_type(uint8_t t) {
  return t == kCellStart || t == kCellFlyInStart || t == kCellFlyIn || t == kCellLaneDown || t == kCellLaneUp;
}

// A wait that ended exactly at r lasts one more row (four reserve rows
// after it) when that leaves room, so that a delivery there is followed by
// a departure.
void grid_wait_one_more(GridBuilder* b, StageActor* actor, int32_t r, int32_t lane, int32_t slot) {
  for (int32_t q = r + 1; q <= r + 1 + kReserveRows; ++q) {
    const GridCell* n = stage_grid_cell(b, q, lane, slot);
    if (!n || (n->actor && (n->actor != grid_ref(b, actor) || n->type != kCellReserve))) return;
  }
  grid_clear_reserve_after(b, actor, r + 1, lane, slot);
  grid_set(b, r + 1, lane, slot, actor, r + 1, kCellWait);
  grid_reserve_after(b, actor, r + 1, lane, slot);
}

// The actor holds from r to `end`: its own wait and reserve cells and empty
// cells after r become the hold, and it waits on after. True when no other
// actor lies in the way.
bool grid_hold_clear(GridBuilder* b, const StageActor* actor, int32_t r, int32_t end, int32_t lane, int32_t slot) {
  for (int32_t q = r + 1; q <= end + kWaitGapRows; ++q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c) return q > end;
    if (c->actor && c->actor != grid_ref(b, actor)) return false;
    if (c->actor && q <= end && c->type != kCellWait && c->type != kCellReserve && c->type != kCellHold) return false;
  }
  return true;
}

void grid_hold_to(GridBuilder* b, StageActor* actor, int32_t r, int32_t end, int32_t lane, int32_t slot) {
  if (!grid_hold_clear(b, actor, r, end, lane, slot) && !stage_grid_split_actor(b, actor, r, end, lane, slot)) {
    // A crossing actor stays: the hold stops short of it.
    grid_clear_after(b, actor, r + 1, lane, slot);
    stage_grid_wait_after(b, actor, r, end, lane, slot, 2);
    return;
  }
  const GridCell* after = stage_grid_cell(b, end + 1, lane, slot);
  const bool runs_on = after && after->actor == grid_ref(b, actor) && after->type != kCellWait && after->type != kCellReserve;
  if (runs_on) {
    for (int32_t q = r + 1; q <= end; ++q) grid_set(b, q, lane, slot, actor, end, kCellHold);
    return;
  }
  grid_clear_after(b, actor, r + 1, lane, slot);
  stage_grid_wait_after(b, actor, r, end, lane, slot, 2);
}

// The actor takes the delivery at r: empty cells, its own wait and reserve
// cells and the own run through r back from r become the delivery (held
// for a section, which it then holds to `end`). False when the actor is not
// there before r with nothing but free or own cells between.
bool grid_take_over(GridBuilder* b, StageActor* actor, int32_t r, int32_t end, bool section, int32_t lane,
                    int32_t slot) {
  const GridCell* at = stage_grid_cell(b, r, lane, slot);
  if (!at || (at->actor && at->actor != grid_ref(b, actor)) || !grid_table_has_room(b, actor)) return false;
  const int16_t run = at->actor ? at->row : int16_t(-1);
  int32_t q = r;
  for (; q >= -kGridMarginRows; --q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c || (c->actor && c->actor != grid_ref(b, actor))) return false;
    if (!c->actor) continue;
    const bool passes = c->type == kCellWait || c->type == kCellReserve || (c->row == run && c->row >= r);
    if (!passes || grid_fixed_type(c->type)) break;
  }
  const GridCell* before = stage_grid_cell(b, q, lane, slot);
  if (!before || before->actor != grid_ref(b, actor)) return false;
  const bool wait_ended_here = at->actor && at->type == kCellWait && at->row == r;
  const uint8_t type = section ? kCellDeliverHeld : kCellDeliver;
  for (int32_t k = q + 1; k <= r; ++k) grid_set(b, k, lane, slot, actor, r, type);
  if (section) {
    grid_hold_to(b, actor, r, std::max(end, r), lane, slot);
    return true;
  }
  const GridCell* after = stage_grid_cell(b, r + 1, lane, slot);
  if (wait_ended_here) grid_wait_one_more(b, actor, r, lane, slot);
  else if (!after || after->actor != grid_ref(b, actor) || after->type == kCellReserve) {
    grid_clear_reserve_after(b, actor, r + 1, lane, slot);
    stage_grid_wait_after(b, actor, r, r, lane, slot, 0);
  }
  return true;
}

// A fly-in actor warps in to deliver at r instead, then moves on to the
// arrival it flew in for. False when r lies past its arrival or the rows
// before r are not free.
bool grid_restart_at_start(GridBuilder* b, StageActor* actor, int32_t a, int32_t r, int32_t lane, int32_t slot) {
  int32_t s = a;
  for (const GridCell* c = stage_grid_cell(b, s, lane, slot); c && c->actor == grid_ref(b, actor) && c->type == kCellFlyIn;
       c = stage_grid_cell(b, --s, lane, slot)) {
  }
  const GridCell* start = stage_grid_cell(b, s, lane, slot);
  if (!start || start->actor != grid_ref(b, actor) || start->type != kCellFlyInStart || !grid_table_has_room(b, actor)) return false;
  int32_t arrival = s;
  for (int32_t q = s + 1;; ++q) {
    const GridCell* m = stage_grid_cell(b, q, lane, slot);
    if (!m || m->actor != grid_ref(b, actor) || (m->type != kCellFlyIn && m->type != kCellMoveIn)) break;
    arrival = q;
  }
  if (r > arrival) return false;
  const int32_t from = r - b->margin;
  for (int32_t q = from; q <= std::max(r, s - 1); ++q) {
    const GridCell* c = stage_grid_cell(b, q, lane, slot);
    if (!c || (c->actor && (c->actor != grid_ref(b, actor) || q < s))) return false;
  }
  if (!grid_room_before(b, from, lane, slot)) return false;
  for (int32_t q = r + 1; q <= arrival; ++q) grid_set(b, q, lane, slot, actor, arrival, kCellMoveIn);
  stage_grid_span(b, slot, r, from, actor, lane, kCellApproach);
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

bool stage_grid_split_actor(GridBuilder* b, StageActor* actor, int32_t r, int32_t end, int32_t lane, int32_t slot) {
  // The one crossing actor, whose life begins in the hold or the gap after it.
  StageActor* other = nullptr;
  int32_t q = -1;
  for (int32_t k = r + 1; k <= end + kWaitGapRows; ++k) {
    const GridCell* c = stage_grid_cell(b, k, lane, slot);
    if (!c) break;
    if (!c->actor || c->actor == grid_ref(b, actor)) continue;
    if (other && c->actor != grid_ref(b, other)) return false;
    if (!other) {
      other = grid_actor(b, c);
      q = k;
    }
  }
  if (!other) return true;
  const GridCell* first = stage_grid_cell(b, q, lane, slot);
  if ((first->type != kCellStart && first->type != kCellFlyInStart) || first->row != q) return false;
  for (int32_t k = r + 1; k < q; ++k) {
    const GridCell* c = stage_grid_cell(b, k, lane, slot);
    if (c->actor && c->type != kCellWait && c->type != kCellReserve && c->type != kCellHold) return false;
  }
  // It must stay in the lane through the hold, and its cargo must fit.
  for (int32_t k = q; k <= end; ++k) {
    const GridCell* c = stage_grid_cell(b, k, lane, slot);
    if (!c || c->actor != grid_ref(b, other) || c->type == kCellLaneDown || c->type == kCellLaneUp) return false;
  }
  const ActorTable* from = grid_table(b, other);
  const ActorTable* to = grid_table(b, actor);
  if (b->stage->parked_actor || !from || !to || from->count + to->count > kActorTableEntries) return false;
  for (uint32_t k = 0; k < from->count; ++k) {
    const ActorTableEntry& e = from->entries[k];
    if (e.kind == kItemChartObject && e.item < uint32_t(b->stage->chart_objects.count))
      b->stage->chart_objects.items[e.item].actor_index = uint16_t(stage_actor_index(b->stage, actor));
  }
  stage_grid_hand_over(b, other, actor, q, lane, slot);
  stage_grid_move_table(b, other, actor, INT32_MIN, INT32_MAX);
  // Its arrival becomes the hold, then whatever it was arriving for.
  for (int32_t k = r + 1; k < grid_end(b); ++k) {
    GridCell* c = stage_grid_cell(b, k, lane, slot);
    if (!c || c->actor != grid_ref(b, actor)) break;
    if (k <= end) {
      *c = GridCell{grid_ref(b, actor), int16_t(end), kCellHold};
      continue;
    }
    if (k < q) *c = GridCell{grid_ref(b, actor), int16_t(q - 1), kCellHold};
    else if (c->type == kCellApproach || c->type == kCellApproachLaneEvent) c->type = kCellDeliver;
    else if (c->type == kCellStart) {
      const GridCell* next = stage_grid_cell(b, k + 1, lane, slot);
      const bool approach = next && next->actor == grid_ref(b, actor) &&
                            (next->type == kCellApproach || next->type == kCellApproachLaneEvent);
      *c = approach ? GridCell{grid_ref(b, actor), next->row, kCellDeliver} : GridCell{grid_ref(b, actor), int16_t(k), kCellHold};
    } else if (c->type == kCellFlyInStart || c->type == kCellFlyIn) {
      int32_t arrival = k;
      for (int32_t m = k + 1;; ++m) {
        const GridCell* n = stage_grid_cell(b, m, lane, slot);
        if (!n || n->actor != grid_ref(b, actor) || (n->type != kCellFlyIn && n->type != kCellMoveIn)) break;
        arrival = m;
      }
      *c = GridCell{grid_ref(b, actor), int16_t(arrival), kCellMoveIn};
    } else {
      break;
    }
  }
  b->stage->parked_actor = other;
  ++b->actors_split;
  return true;
}

int32_t stage_grid_try_cell(GridBuilder* b, int32_t a, int32_t lane, int32_t slot, int32_t r, int32_t end,
                            bool section, StageActor** taker) {
  *taker = nullptr;
  GridCell* c = stage_grid_cell(b, a, lane, slot);
  if (!c) return kTryBlocked;
  if (!c->actor || c->type == kCellReserve) return kTryNone;
  StageActor* actor = grid_actor(b, c);
  auto take = [&](bool ok) {
    if (ok) *taker = actor;
    return ok ? kTryTaken : kTryBlocked;
  };
  switch (c->type) {
    case kCellLaneDown:
    case kCellLaneUp:
      if (c->row == a && stage_grid_shift_lane_change(b, lane, slot, a, r - b->margin - kWaitGapRows)) return kTryNone;
      if (a > r) return take(grid_take_over(b, actor, r, end, section, lane, slot));
      return kTryBlocked;
    case kCellWait: {
      const GridCell* prev = stage_grid_cell(b, a - 1, lane, slot);
      if (!prev || prev->actor != grid_ref(b, actor)) return kTryNone;
      if (prev->type >= kCellApproach && prev->type <= kCellDeliverHeld)
        return take(grid_take_over(b, actor, r, end, section, lane, slot));
      if (prev->type == kCellMoveIn) return kTryBlocked;
      if (prev->type == kCellHold || prev->type == kCellCarry)
        return take(grid_take_over(b, actor, r, end, section, lane, slot));
      if (prev->type == kCellWait) {
        // The wait ends early enough for its reserve rows to clear this row.
        const int32_t w = a - 1 - kReserveRows;
        const GridCell* at = stage_grid_cell(b, w, lane, slot);
        if (at && at->actor == grid_ref(b, actor) && at->type == kCellWait) grid_end_wait(b, actor, w, lane, slot);
      }
      return kTryNone;
    }
    case kCellFlyInStart:
    case kCellFlyIn:
      return take(grid_restart_at_start(b, actor, a, r, lane, slot));
    default:
      break;
  }
  if (c->type < kCellApproach || c->type > kCellCarry) return kTryBlocked;
  if (r < a) {
    // A fresh actor warps in to deliver before this one's run.
    StageActor* fresh = grid_new_warp_actor(b, r, lane, slot, kCellApproach, section ? 2 : 0, end);
    *taker = fresh;
    return fresh ? kTryTaken : kTryBlocked;
  }
  // Follow the actor's runs up to r: it must still be in the lane.
  for (int32_t q = a; q <= r;) {
    const GridCell* run = stage_grid_cell(b, q, lane, slot);
    if (!run || run->actor != grid_ref(b, actor)) break;
    if (run->type == kCellLaneDown || run->type == kCellLaneUp) return kTryBlocked;
    q = std::max(q + 1, int32_t(run->row) + 1);
  }
  return take(grid_take_over(b, actor, r, end, section, lane, slot));
}

namespace {

// The rows from..to looked at in order: the first cell that answers decides.
int32_t grid_scan_cells(GridBuilder* b, int32_t from, int32_t to, int32_t lane, int32_t slot, int32_t r, int32_t end,
                        bool section, StageActor** taker) {
  *taker = nullptr;
  for (int32_t a = from; a <= to; ++a) {
    const int32_t answer = stage_grid_try_cell(b, a, lane, slot, r, end, section, taker);
    if (answer != kTryNone) return answer;
  }
  return kTryNone;
}

StageActor* grid_slot_actor(GridBuilder* b, int32_t lane, int32_t slot, int32_t r, int32_t end, bool section) {
  if (grid_lane_item_in_way(b, lane, r, slot)) return nullptr;
  GridCell* c = stage_grid_cell(b, r, lane, slot);
  if (!c) return nullptr;
  const int32_t margin = b->margin;
  StageActor* taker = nullptr;
  StageActor* actor = stage_grid_cell_actor(b, c);
  if (actor && !grid_table_has_room(b, actor)) return nullptr;
  const uint8_t deliver = section ? kCellDeliverHeld : kCellDeliver;
  switch (actor ? c->type : uint8_t(kCellEmpty)) {
    case kCellApproach:
    case kCellApproachLaneEvent:
      if (c->row == r) return actor;
      switch (grid_scan_cells(b, r - margin, c->row - margin - 1, lane, slot, r, end, section, &taker)) {
        case kTryTaken:
          return taker;
        case kTryBlocked:
          return nullptr;
        default:
          return grid_claim_before(b, actor, r, lane, slot) ? actor : nullptr;
      }
    case kCellDeliverHeld:
      if (c->row == r) return actor;
      break;
    case kCellDeliver:
      grid_retag_run(b, r, lane, slot, kCellDeliver);
      return actor;
    case kCellHold:
      return actor;
    case kCellWait: {
      // A wait that has run long enough ends, to make room for a new actor.
      const int32_t w = r - margin - kWaitGapRows;
      bool long_wait = true;
      for (int32_t q = w; q < r && long_wait; ++q) {
        const GridCell* p = stage_grid_cell(b, q, lane, slot);
        long_wait = p && p->actor == grid_ref(b, actor) && p->type == kCellWait;
      }
      if (long_wait) {
        grid_end_wait(b, actor, w, lane, slot);
        break;
      }
      const bool ended_here = c->row == r;
      grid_retag_run(b, r, lane, slot, deliver);
      if (section) grid_hold_to(b, actor, r, std::max(end, r), lane, slot);
      else if (ended_here) grid_wait_one_more(b, actor, r, lane, slot);
      return actor;
    }
    default:
      break;
  }
  switch (grid_scan_cells(b, r - margin, end + 2, lane, slot, r, end, section, &taker)) {
    case kTryTaken:
      return taker;
    case kTryBlocked:
      return nullptr;
    default:
      return grid_new_warp_actor(b, r, lane, slot, kCellApproach, section ? 2 : 0, end);
  }
}

}  // namespace

int32_t stage_grid_note_actor(GridBuilder* b, int32_t lane, int32_t row, int32_t end, bool section,
                              StageActor** actor_out) {
  *actor_out = nullptr;
  struct Candidate {
    int32_t slot, r, key;
  };
  Candidate list[kGridSlots];
  int32_t n = 0;
  bool occupied_before = false;
  const int32_t slots = section ? std::min(1, grid_lead_count(b, row)) : grid_lead_count(b, row);
  for (int32_t j = 0; j < slots; ++j) {
    const int32_t r = section ? row - int32_t(grid_lead_rows(b, row, 0)) : row;
    const GridCell* c = r < 0 ? nullptr : stage_grid_cell(b, r, lane, j);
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
    if (StageActor* actor = grid_slot_actor(b, lane, list[i].slot, list[i].r, hold_end, section)) {
      *actor_out = actor;
      return list[i].r;
    }
  }
  return -1;
}
void stage_grid_take_events(GridBuilder* b) {
  LaneStage* stage = b->stage;
  constexpr int32_t kColumns = kGridLanes * kGridSlots;
  const size_t cap = size_t(b->row_count) * kColumns;
  const int32_t end = grid_end(b);
  // One pass over every cell in grid order lists the cells that make the
  // timeline's actor cues and the cells an event may come from (occupied,
  // not reserved); the grid does not change after it. Few cells are listed,
  // so each index is written always and kept when it is listed.
  uint32_t* cue_cells = arena_scratch_array<uint32_t>(cap);
  uint32_t* busy = arena_scratch_array<uint32_t>(cap);
  uint32_t cue_count = 0, busy_count = 0;
  const GridCell* c = b->cells;
  uint32_t index = 0;
  for (int32_t r = -kGridMarginRows; r < end; ++r)
    for (int32_t k = 0; k < kColumns; ++k, ++c, ++index) {
      const uint32_t occupied = c->actor != 0;
      cue_cells[cue_count] = index;
      cue_count += occupied & (c->row == r) & ((c->type == kCellApproach) | (c->type == kCellDeliver));
      busy[busy_count] = index;
      busy_count += occupied & (c->type != kCellReserve) & (c->type != kCellEmpty);
    }
  b->cue_cells = cue_cells;
  b->cue_count = cue_count;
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
    const GridCell* at = &b->cells[busy[i]];
    const int32_t r = int32_t(busy[i] / kColumns) - kGridMarginRows;
    const int32_t k = int32_t(busy[i] % kColumns);
    if (next[k] > r) continue;
    const uint8_t type = stage_grid_event_type(at->type);
    const int32_t actor = at->actor - 1;
    if (type && n < cap && actor < actors) {
      const int32_t order = k * b->row_count + (r + kGridMarginRows);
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

void stage_build_grid(PlayerLevel* level, GridBuilder* b, const LevelDescriptor* descriptor) {
  uint8_t* scratch = arena_scratch_mark();
  LaneStage* stage = b->stage;
  b->level = level;
  b->descriptor = descriptor;
  b->chart_rows = std::max(g_chart.row_count, 0);
  b->row_count = b->chart_rows + 2 * kGridMarginRows;
  b->seed = uint32_t(g_chart.one);
  const size_t cell_count = size_t(b->row_count) * kGridLanes * kGridSlots;
  b->cells = arena_scratch_array<GridCell>(cell_count);
  // One empty cell, copied over the grid in doubling blocks.
  b->cells[0] = GridCell{0, -1, kCellEmpty};
  for (size_t filled = 1; filled < cell_count; filled *= 2)
    std::memcpy(static_cast<void*>(b->cells + filled), b->cells, sizeof(GridCell) * std::min(filled, cell_count - filled));
  b->tables = arena_scratch_array<ActorTable>(kActorPoolMax);
  b->tables_ready = std::clamp(stage->actor_count, 0, kActorPoolMax);
  for (int32_t i = 0; i < b->tables_ready; ++i) b->tables[i].count = 0;
  const float rps = stage->rows_per_second;
  b->margin = int32_t(std::ceil(rps / 2.0f));
  b->mirrored = play_modifier_nibble(play_modifiers(), kLaneMirrorNibble) != 0;
  b->lane_item_count = 0;
  b->chart_object_count = 0;
  b->dodge_item_count = 0;
  b->note_group_count = 0;
  b->section_busy = 0;
  stage->section_runs.count = 0;
  stage->lane_events.tap_count = stage->lane_events.span_count = 0;
  b->dodge_offset = stage_dodge_offset_rows(play_difficulty(),
                                            int32_t(play_modifier_nibble(play_modifiers(), kDodgeProfileNibble)), rps);
  for (int32_t& busy : b->hold_busy) busy = -kGridMarginRows - 1;
  grid_walk(b);
  stage->chart_objects.count = b->chart_object_count;
  stage->lane_items.count = b->lane_item_count;
  stage->dodge_items.count = b->dodge_item_count;
  stage->note_group_count = b->note_group_count;
  stage_grid_take_events(b);
  grid_mark_carriers(b);
  stage_grid_pick_centred(b);
  stage_choose_actor_types(stage);
  grid_release_items(b);
  if (b->on_built) b->on_built(b, b->on_built_user);
  if (level) {
    CueSet* cues = &level->cues;
    const int32_t song = descriptor && descriptor->song ? descriptor->song->song_number : 0;
    play_schedule_lane_items(&stage->lane_items, cues, song);
    play_mark_dodge_items_on_timeline(&stage->dodge_items, cues);
    play_mark_note_groups_on_timeline(cues, &stage->note_groups, 0.0f);
    grid_schedule_cues(b, cues);
  }
  b->cue_cells = nullptr;
  b->cue_count = 0;
  arena_scratch_restore(scratch);
  if (level && level->cues.staging) snd_cue_list_rebuild(&level->cues);
}
