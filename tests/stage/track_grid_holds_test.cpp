// The grid's rules for holds and notes on hand-laid cells: waits after a
// held delivery, carried holds, note candidates and held sections; and the
// carried items' offsets.
#include "stage/track_grid/grid.h"

#include <gtest/gtest.h>

#include "stage/grid_rules_fixture.h"

namespace {

// After a held delivery at 20 to 30: the hold, the wait to the boundary
// (32) and reserve rows, each cut short by another actor.
TEST_F(GridRules, AWaitAfterAHeldDeliveryStopsShortOfTheNextActor) {
  const struct {
    const char* name;
    int32_t other;  // first row of another actor; -1 none
    int32_t hold_row, wait_row, last;  // the hold run's row, the wait's (-1 none), the last own row
  } cases[] = {
      {"free: hold, wait to the boundary, reserve", -1, 30, 32, 36},
      {"another actor soon after the hold: reserve only", 35, 30, -1, 34},
      {"another actor inside the hold", 26, 25, -1, 25},
  };
  for (const auto& c : cases) {
    SetUp();
    StageActor* a = stage_alloc_actor(&stage_, 1, 0, kActorWaiting);
    if (c.other >= 0) *cell(c.other, 1) = GridCell{ref(stage_alloc_actor(&stage_, 1, 0, 2)), int16_t(c.other), kCellDeliver};
    stage_grid_wait_after(&b_, a, 20, 30, 1, 0, 2);
    for (int32_t r = 21; r <= c.last; ++r) {
      const GridCell* g = cell(r, 1);
      EXPECT_EQ(g->actor, ref(a)) << c.name << " row " << r;
      if (r <= 30) {
        EXPECT_EQ(g->type, kCellHold) << c.name << " row " << r;
        EXPECT_EQ(g->row, c.hold_row) << c.name << " row " << r << ": the run's row lies within it";
      } else if (c.wait_row >= 0 && r <= c.wait_row) {
        EXPECT_EQ(g->type, kCellWait) << c.name << " row " << r;
      } else {
        EXPECT_EQ(g->type, kCellReserve) << c.name << " row " << r;
      }
    }
    EXPECT_NE(cell(c.last + 1, 1)->actor, ref(a)) << c.name;
    TearDown();
  }
}

// A hold from row 30 in lane 1: an actor already there carries it when its
// own or free cells reach the hold's end.
TEST_F(GridRules, AnActorAlreadyThereCarriesAHold) {
  constexpr int32_t kLane = 1, kRow = 30;
  const struct {
    const char* name;
    int32_t end;
    uint8_t type;             // the actor's run through the row
    int32_t run_from, run_to;  // its cells
    int32_t other;             // another actor's first cell, -1 none
    bool carried;
    int32_t after_type;  // its cell after the hold's end
  } cases[] = {
      {"a wait past the end", 36, kCellWait, 20, 40, -1, true, kCellWait},
      {"a delivery run past the end goes on", 36, kCellDeliver, 26, 50, -1, true, kCellDeliver},
      {"a wait ending inside: carried on free rows", 40, kCellWait, 20, 32, -1, true, kCellWait},
      {"another actor inside the hold", 40, kCellWait, 20, 32, 35, false, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    StageActor* a = stage_alloc_actor(&stage_, kLane, 0, kActorWaiting);
    for (int32_t r = c.run_from; r <= c.run_to; ++r) *cell(r, kLane) = GridCell{ref(a), int16_t(c.run_to), c.type};
    if (c.other >= 0) {
      StageActor* o = stage_alloc_actor(&stage_, kLane, 0, kActorWaiting);
      for (int32_t r = c.other; r <= c.other + 4; ++r) *cell(r, kLane) = GridCell{ref(o), int16_t(c.other + 4), kCellApproach};
    }
    StageActor* carrier = stage_grid_hold_actor(&b_, kRow, c.end, kLane);
    EXPECT_EQ(carrier == a, c.carried) << c.name;
    if (carrier == a) {
      EXPECT_EQ(cell(kRow, kLane)->type, kCellSideMove) << c.name;
      EXPECT_EQ(cell(kRow, kLane)->row, kRow) << c.name;
      for (int32_t r = kRow + 1; r <= c.end; ++r) {
        EXPECT_EQ(cell(r, kLane)->actor, ref(a)) << c.name << " row " << r;
        EXPECT_EQ(cell(r, kLane)->type, kCellCarry) << c.name << " row " << r;
        EXPECT_EQ(cell(r, kLane)->row, c.end) << c.name << " row " << r;
      }
      EXPECT_EQ(cell(c.end + 1, kLane)->actor, ref(a)) << c.name;
      EXPECT_EQ(cell(c.end + 1, kLane)->type, c.after_type) << c.name;
    }
    TearDown();
  }
}

// A hold just after an actor's wait ended: that actor, still reserving its
// rows, moves on to carry it instead of a new one flying in.
TEST_F(GridRules, AnActorJustDoneWaitingCarriesAHoldRightAfter) {
  constexpr int32_t kLane = 2, kRow = 30, kEnd = 36;
  StageActor* a = waiting(kLane, 10, 24);
  for (int32_t r = 25; r <= 27; ++r) *cell(r, kLane) = GridCell{ref(a), 28, kCellReserve};
  EXPECT_EQ(stage_grid_hold_actor(&b_, kRow, kEnd, kLane), a);
  for (int32_t r = 10; r <= kEnd; ++r) {
    EXPECT_EQ(cell(r, kLane)->actor, ref(a)) << r;
    EXPECT_EQ(cell(r, kLane)->type, r <= kRow ? kCellSideMove : kCellCarry) << r;
  }
  EXPECT_EQ(cell(kEnd + 1, kLane)->type, kCellWait);
  EXPECT_EQ(stage_.actor_count, 1) << "no new actor";
}

// With two leads, a hold in lane 1 with nobody there is carried by the
// actor waiting in lane 0, which steps over five rows before it.
TEST_F(GridRules, AWaitingNeighbourStepsOverToCarryAHold) {
  const uint8_t two[2] = {kLead, kLead + 6};
  segment_ = LeadSegment{0.0f, 2, two};
  constexpr int32_t kRow = 30, kEnd = 34;
  StageActor* a = waiting(0, 10, 40);
  EXPECT_EQ(stage_grid_hold_actor(&b_, kRow, kEnd, 1), a);
  EXPECT_EQ(cell(kRow - 5, 0)->type, kCellLaneUp);
  EXPECT_EQ(cell(kRow - 6, 0)->type, kCellMoveIn) << "its wait ends as an arrival";
  for (int32_t r = kRow - 4; r <= kEnd; ++r) {
    EXPECT_EQ(cell(r, 1)->actor, ref(a)) << r;
    EXPECT_EQ(cell(r, 1)->type, r <= kRow ? kCellSideMove : kCellCarry) << r;
  }
  EXPECT_EQ(cell(kEnd + 1, 1)->type, kCellWait);
  EXPECT_EQ(cell(kRow, 0)->actor, ref(0)) << "gone from its old lane";
}

// Candidate places of a judged note are tried by rank: slot 0 taken by a
// busy actor last, starts, side moves and carries never.
TEST_F(GridRules, NoteCandidatesRankByWhatOccupiesThem) {
  const struct {
    const char* name;
    uint8_t type;
    bool first, occupied_before;
    uint8_t rank;
  } cases[] = {
      {"busy after a busy one", kCellDeliver, false, true, 0},
      {"waiting after a busy one", kCellWait, false, true, 0},
      {"empty after a busy one", kCellEmpty, false, true, 1},
      {"busy, none busy before", kCellHold, false, false, 2},
      {"flying in", kCellFlyInStart, false, false, 3},
      {"reserve", kCellReserve, true, false, 3},
      {"empty, none busy before", kCellEmpty, true, false, 4},
      {"busy slot 0", kCellApproach, true, false, 5},
      {"a start", kCellStart, false, false, kNoSlotRank},
      {"a side move", kCellSideMove, false, true, kNoSlotRank},
      {"a carry", kCellCarry, true, false, kNoSlotRank},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stage_grid_slot_rank(c.type, c.first, c.occupied_before), c.rank) << c.name;
}

// A judged note at row 40 in lane 2, slot 0 (one lead): who delivers it.
TEST_F(GridRules, AJudgedNoteGoesToTheActorItsPlaceAllows) {
  constexpr int32_t kRow = 40, kLane = 2;
  const struct {
    const char* name;
    int32_t wait_from, wait_to;  // an actor already waiting there; -1 none
    bool item_in_way;            // a lane item reaching the ship within 4 rows
    bool taken, same_actor;
  } cases[] = {
      {"empty: a new actor warps in", -1, -1, false, true, false},
      {"a short wait through the row: it delivers", 36, 48, false, true, true},
      {"a wait ending at the row: it delivers and waits one more row", 36, kRow, false, true, true},
      {"a long wait: it ends and a new actor warps in", 10, 48, false, true, false},
      {"a lane item within 4 rows: none", -1, -1, true, false, false},
  };
  for (const auto& c : cases) {
    SetUp();
    StageActor* waiter = c.wait_from >= 0 ? waiting(kLane, c.wait_from, c.wait_to) : nullptr;
    LaneItem item{};
    if (c.item_in_way) {
      item.time = float(kRow - kLead - 4);
      item.lane = kLane;
      item.end = float(kRow + 10);
      stage_.lane_items = LaneItemList{&item, 1, nullptr};
      b_.lane_item_count = 1;
    }
    StageActor* actor = nullptr;
    const int32_t taken = stage_grid_note_actor(&b_, kLane, kRow, kRow, false, &actor);
    EXPECT_EQ(taken >= 0, c.taken) << c.name;
    EXPECT_EQ(actor != nullptr, c.taken) << c.name;
    if (actor) {
      EXPECT_EQ(actor == waiter, c.same_actor) << c.name;
      EXPECT_EQ(cell(kRow, kLane)->actor, ref(actor)) << c.name;
      const uint8_t type = cell(kRow, kLane)->type;
      EXPECT_TRUE(type == kCellDeliver || type == kCellApproach) << c.name << ": " << int(type);
      EXPECT_EQ(cell(kRow, kLane)->row, kRow) << c.name;
      // Whoever delivers departs later: a wait follows the delivery.
      bool departs = false;
      for (int32_t r = kRow + 1; r < kRow + 20 && !departs; ++r)
        departs = cell(r, kLane)->actor == ref(actor) && cell(r, kLane)->type == kCellWait;
      EXPECT_TRUE(departs) << c.name;
    }
    if (waiter && !c.same_actor) {
      EXPECT_EQ(cell(kRow - b_.margin - 5, kLane)->actor, ref(waiter)) << c.name << ": the long wait ends before";
      EXPECT_EQ(cell(kRow - b_.margin - 5, kLane)->type, kCellWait) << c.name;
    }
    TearDown();
  }
}

// A section held from row 40 to 47 by a waiting actor meets an actor that
// warps in at 45 to deliver at 49: the holder takes its run and its entries,
// and the emptied actor is parked.
TEST_F(GridRules, AHeldSectionAbsorbsAnActorWhoseLifeBeginsInsideIt) {
  constexpr int32_t kLane = 1, kR = 40, kEnd = 47, kStart = 45, kDeliver = 49;
  const struct {
    const char* name;
    uint8_t first_type;  // the crossing actor's first cell
    bool parked_before;
    bool split;
  } cases[] = {
      {"a warp-in starting inside: absorbed", kCellStart, false, true},
      {"one arriving from another lane: stays", kCellMoveIn, false, false},
      {"a parked actor already: stays", kCellStart, true, false},
  };
  for (const auto& c : cases) {
    SetUp();
    StageActor* holder = waiting(kLane, 30, 44);
    StageActor* other = stage_alloc_actor(&stage_, kLane, 0, kActorWaiting);
    if (c.parked_before) stage_.parked_actor = stage_alloc_actor(&stage_, 0, 0, kActorWaiting);
    *cell(kStart, kLane) = GridCell{ref(other), int16_t(kStart), c.first_type};
    for (int32_t r = kStart + 1; r <= kDeliver; ++r) *cell(r, kLane) = GridCell{ref(other), int16_t(kDeliver), kCellApproach};
    b_.tables[stage_actor_index(&stage_, other)].entries[0] = ActorTableEntry{7, int16_t(kDeliver), kItemJudgedNote, 0, 0, 0};
    b_.tables[stage_actor_index(&stage_, other)].count = 1;
    const bool split = stage_grid_split_actor(&b_, holder, kR, kEnd, kLane, 0);
    EXPECT_EQ(split, c.split) << c.name;
    if (c.split) {
      EXPECT_EQ(stage_.parked_actor, other) << c.name;
      for (int32_t r = kR + 1; r <= kEnd; ++r) {
        EXPECT_EQ(cell(r, kLane)->actor, ref(holder)) << c.name << " row " << r;
        EXPECT_EQ(cell(r, kLane)->type, kCellHold) << c.name << " row " << r;
      }
      EXPECT_EQ(cell(kDeliver, kLane)->type, kCellDeliver) << c.name << ": the delivery it warped in for";
      EXPECT_EQ(b_.tables[stage_actor_index(&stage_, holder)].count, 1) << c.name;
      EXPECT_EQ(b_.tables[stage_actor_index(&stage_, other)].count, 0) << c.name;
    } else {
      EXPECT_EQ(cell(kStart, kLane)->actor, ref(other)) << c.name << ": nothing changed";
      EXPECT_EQ(cell(kStart, kLane)->type, c.first_type) << c.name;
      EXPECT_EQ(b_.tables[stage_actor_index(&stage_, other)].count, 1) << c.name;
    }
    TearDown();
  }
}

}  // namespace

namespace {

TEST(CarriedItems, NoteGroupLaneAndDodgeOffsetFollowTheirRules) {
  const struct {
    int32_t lanes;
    uint32_t mask;
    int32_t lane;
  } groups[] = {
      {5, 0, 2}, {3, 7, 1},   // odd counts: the middle lane
      {4, 1, 2}, {4, 3, 1},   // four lanes: a small mask the upper middle, else the lower
      {2, 0, 0}, {2, 1, 1},   // two lanes: the mask below one picks lane 0
  };
  for (const auto& g : groups) EXPECT_EQ(stage_note_group_lane(g.lanes, g.mask), g.lane) << g.lanes << "/" << g.mask;
  const struct {
    int32_t difficulty, profile;
    float rps;
    int32_t offset;
  } dodges[] = {
      {0, 0, 6.6666665f, 1},   // 1 + 10 + 4 - 12 + 0.67 - 2
      {0, 1, 6.6666665f, 1},   // 3 + 8 + 4 - 12 + 0.67 - 2
      {5, 1, 10.0f, 2},        // 3 + 6 + 0 - 6 + 1 - 2
      {9, 0, 0.0f, 1},         // a difficulty past the table takes its last row
  };
  for (const auto& d : dodges)
    EXPECT_EQ(stage_dodge_offset_rows(d.difficulty, d.profile, d.rps), d.offset) << d.difficulty << "/" << d.profile;
}

}  // namespace
