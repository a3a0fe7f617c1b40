// The grid's placement rules on hand-laid cells: a waiting neighbour steps
// over to take a lane item, and when it may not.
#include "stage/track_grid/grid.h"

#include <gtest/gtest.h>

#include "stage/grid_rules_fixture.h"

namespace {

// An item at row 20 is taken at r = 20 + 4 + the lead, 36: a stepping
// actor changes lane at 31 and moves in over 32 .. 36.
TEST_F(GridRules, AWaitingNeighbourStepsOverToTakeALaneItem) {
  constexpr int32_t kItemRow = 20, kTaken = kItemRow + 4 + kLead, kChange = kTaken - 5;
  // steps_from also picks the expected actor below: 1 is the lower neighbour, 3 the higher one,
  // and -1 means that neither may step.
  const struct {
    const char* name;
    bool lower, higher, mirrored;
    int32_t lower_from;  // first row of the lower neighbour's wait
    bool target_taken;   // another actor two rows before r in the item's lane
    int32_t steps_from;  // lane of the actor that steps; -1 none
  } cases[] = {
      {"the lower neighbour steps up", true, false, false, 10, false, 1},
      {"the higher neighbour steps down", false, true, false, 10, false, 3},
      {"both wait: the lower goes first", true, true, false, 10, false, 1},
      {"both wait, mirrored: the higher goes first", true, true, true, 10, false, 3},
      {"a wait that begins at the change row is too late", true, false, false, kChange, false, -1},
      {"the item's lane is taken before r", true, false, false, 10, true, -1},
  };
  for (const auto& c : cases) {
    // gtest has already set the fixture up once, so each case sets it up again for a fresh grid
    // and ends with its own TearDown, on the early exits too. The fixture must therefore bear
    // repeated set-ups and tear-downs.
    SetUp();
    b_.mirrored = c.mirrored;
    StageActor* lower = c.lower ? waiting(1, c.lower_from, 60) : nullptr;
    StageActor* higher = c.higher ? waiting(3, 10, 60) : nullptr;
    if (c.target_taken) {
      // A single delivering cell at row 34 in lane 2, between the change row 31 and the taking row
      // 36, blocks the rows the stepping actor would need.
      StageActor* other = stage_alloc_actor(&stage_, 2, 0, kActorWaiting);
      *cell(kTaken - 2, 2) = GridCell{ref(other), int16_t(kTaken - 2), kCellDeliver};
    }
    StageActor* taker = nullptr;
    const int32_t taken = stage_grid_item_actor(&b_, kItemRow, 2, 1, &taker);
    StageActor* expected = c.steps_from == 1 ? lower : c.steps_from == 3 ? higher : nullptr;
    if (!expected) {
      // The item may still go to some other actor or to none; only the two neighbours are ruled
      // out, so the taken row is not checked here.
      EXPECT_TRUE(taker == nullptr || (taker != lower && taker != higher)) << c.name;
      TearDown();
      continue;
    }
    EXPECT_EQ(taker, expected) << c.name;
    EXPECT_EQ(taken, kTaken) << c.name;
    const int32_t from = c.steps_from;
    // Lane 1 is below the item's lane 2 and so steps up; lane 3 steps down.
    EXPECT_EQ(cell(kChange, from)->type, from < 2 ? kCellLaneUp : kCellLaneDown) << c.name;
    EXPECT_EQ(cell(kChange - 1, from)->type, kCellMoveIn) << c.name;
    // The wait was laid through row 60, but from row 32 on its cells in the old lane are empty
    // again.
    EXPECT_EQ(cell(kChange + 1, from)->actor, ref(0)) << c.name << ": the old lane is let go";
    for (int32_t r = kChange + 1; r <= kTaken; ++r) {
      EXPECT_EQ(cell(r, 2)->actor, ref(expected)) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->type, kCellMoveIn) << c.name << " row " << r;
      // A cell's row field names the last row of its run, so all of 32 to 36 carry 36.
      EXPECT_EQ(cell(r, 2)->row, kTaken) << c.name << " row " << r;
    }
    EXPECT_EQ(cell(kTaken + 1, 2)->type, kCellWait) << c.name << ": it waits on";
    TearDown();
  }
}

// Where the number of leads changes, an actor waiting through the change
// ends its wait n rows before and keeps four reserve rows.
TEST_F(GridRules, ALeadChangeEndsTheWaitsThatRunThroughIt) {
  // The wait has to begin before the row it would end at. With n = 5 it would end at 30 - 5 = 25,
  // so one that begins at 27 is left whole; with n = 1 the end would be 29, too early for one that
  // begins at 30.
  const struct {
    const char* name;
    int32_t wait_from;
    int32_t n;
    int32_t wait_end;  // the row the wait ends at; -1 unchanged
  } cases[] = {
      {"a wait through the change ends the row before", 10, 1, 29},
      {"a lane event's margin: it ends n rows before", 10, 5, 25},
      {"a wait that begins at the change stays", 30, 1, -1},
      {"a wait that begins inside the n rows stays", 27, 5, -1},
  };
  for (const auto& c : cases) {
    SetUp();
    StageActor* a = waiting(1, c.wait_from, 60);
    stage_grid_lead_change(&b_, 30, c.n);
    if (c.wait_end < 0) {
      EXPECT_EQ(cell(30, 1)->type, kCellWait) << c.name;
      EXPECT_EQ(cell(30, 1)->row, 60) << c.name;
      TearDown();
      continue;
    }
    // Shortening a wait rewrites the row field of every cell it keeps, not just the last one: a
    // wait from 10 that ends at 29 reads 29 in rows 10 to 29.
    for (int32_t r = c.wait_from; r <= c.wait_end; ++r) {
      EXPECT_EQ(cell(r, 1)->type, kCellWait) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 1)->row, c.wait_end) << c.name << " row " << r;
    }
    // For an end at 29 the reserve rows are 30 to 33, still held by the same actor; row 34 and the
    // old end at 60 are free again.
    for (int32_t r = c.wait_end + 1; r <= c.wait_end + 4; ++r) {
      EXPECT_EQ(cell(r, 1)->actor, ref(a)) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 1)->type, kCellReserve) << c.name << " row " << r;
    }
    EXPECT_EQ(cell(c.wait_end + 5, 1)->actor, ref(0)) << c.name;
    EXPECT_EQ(cell(60, 1)->actor, ref(0)) << c.name;
    TearDown();
  }
}

// A one-row lane event at row 60 (launch row r = 48 at the lead of 12):
// which actor delivers it, and what its cells become.
TEST_F(GridRules, ALaneEventRowIsDeliveredByTheActorItsPlaceAllows) {
  constexpr int32_t kEvent = 60, kR = kEvent - kLead;
  // Each value names a layout of lane 0, and for the set-aside cases of lane 1 too. The first
  // switch lays it before the call and the second checks what the call made of it.
  enum Lay { kClaim, kFlyIn, kLaneChange, kLaneChangeShifts, kWaitOn, kWaitEndsAtR, kWaitEndsCrowded, kAsideOnly, kAsideBeaten };
  const struct {
    const char* name;
    Lay lay;
    int32_t lanes;
    int32_t lane;  // the lane that delivers; -1 none
  } cases[] = {
      {"an approach through r claims the margin rows", kClaim, 1, 0},
      {"a fly-in starting at r warps in instead", kFlyIn, 1, 0},
      {"a lane change at r skips the lane", kLaneChange, 1, -1},
      {"a lane change in the margin rows moves earlier", kLaneChangeShifts, 1, 0},
      {"a wait through r delivers and waits on", kWaitOn, 1, 0},
      {"a wait that ended at r waits one row more", kWaitEndsAtR, 1, 0},
      {"no extra row with another actor close after", kWaitEndsCrowded, 1, 0},
      {"a set-aside taker delivers when no lane could", kAsideOnly, 2, 0},
      {"a free lane's new actor goes before a set-aside taker", kAsideBeaten, 2, 1},
  };
  for (const auto& c : cases) {
    SetUp();
    // The event is a span that starts at row 60 and ends at row 61, in an otherwise empty chart.
    // The chart and the event lists only point at these locals, which have to live through the
    // call and the checks.
    std::vector<ChartWord> words(kRows, 0);
    words[kEvent] = chart_make_word(0, 0, 0, 0, 3, kChartEventSpanStart, 0, 0);
    words[kEvent + 1] = chart_make_word(0, 0, 0, 0, 3, kChartEventSpanEnd, 0, 0);
    g_chart = Chart{words.data(), kRows, c.lanes, 1};
    TapSpan taps[2]{};
    Span spans[4]{};
    // Both lists start empty, over arrays with room for two taps and four spans.
    stage_.lane_events = LaneEventList{taps, 0, 2, spans, 0, 4};
    StageActor* a = stage_alloc_actor(&stage_, 0, 0, kActorWaiting);
    // Fills rows from..to of a lane with one run; row is the value stored in each cell, by the
    // grid's rule the run's last row.
    auto lay = [&](int32_t from, int32_t to, int32_t lane, StageActor* who, int32_t row, uint8_t type) {
      for (int32_t r = from; r <= to; ++r) *cell(r, lane) = GridCell{ref(who), int16_t(row), type};
    };
    switch (c.lay) {
      // The approach covers 47 to 52 and so runs through r = 48, while its start at 46 lies inside
      // the four rows before r.
      case kClaim:
        lay(46, 46, 0, a, 46, kCellStart);
        lay(47, 52, 0, a, 52, kCellApproach);
        break;
      case kFlyIn:
        // An actor that flies in begins absent. The checks below expect this to change once it has
        // to warp in for the event.
        a->state = a->initial_state = kActorAbsent;
        lay(kR, kR, 0, a, kR, kCellFlyInStart);
        lay(kR + 1, kR + 3, 0, a, kR + 3, kCellFlyIn);
        lay(kR + 4, kR + 7, 0, a, kR + 7, kCellMoveIn);
        lay(kR + 8, 64, 0, a, 64, kCellWait);
        break;
      // The actor crosses at r itself, so its cell there can't become a delivery.
      case kLaneChange:
        lay(40, kR - 1, 0, a, kR - 1, kCellMoveIn);
        lay(kR, kR, 0, a, kR, kCellLaneUp);
        break;
      // The crossing at 45 lies in the margin rows 44 to 47, which a new actor needs for its
      // warp-in.
      case kLaneChangeShifts:
        lay(20, 44, 0, a, 44, kCellMoveIn);
        lay(45, 45, 0, a, 45, kCellLaneUp);
        lay(46, 50, 1, a, 50, kCellMoveIn);
        break;
      // Waits that run through the margin rows before r were ended there
      // already (the lane event's lead change): these begin inside them.
      case kWaitOn:
        lay(kR - 2, 60, 0, a, 60, kCellWait);
        break;
      case kWaitEndsAtR:
      case kWaitEndsCrowded:
        lay(kR - 2, kR, 0, a, kR, kCellWait);
        lay(kR + 1, kR + 4, 0, a, kR + 4, kCellReserve);
        // The crowding actor begins at 53. One more wait row at 49 would push the four reserve
        // rows to 50 to 53, onto its first cell.
        if (c.lay == kWaitEndsCrowded) lay(kR + 5, kR + 8, 0, stage_alloc_actor(&stage_, 0, 0, 2), kR + 8, kCellDeliver);
        break;
      case kAsideOnly:
      case kAsideBeaten:
        // The wait ends at 43 and its reserve at 47, one row short of r, so this actor holds no
        // cell at r and is only a fallback.
        lay(30, 43, 0, a, 43, kCellWait);
        lay(44, 47, 0, a, 47, kCellReserve);
        // Lane 1 is closed by a lane change at r, as in the skipped case above, so the set-aside
        // actor is the one left. In the other case lane 1 stays empty and a new actor can come in
        // there.
        if (c.lay == kAsideOnly) {
          StageActor* other = stage_alloc_actor(&stage_, 1, 0, kActorWaiting);
          lay(40, kR - 1, 1, other, kR - 1, kCellMoveIn);
          lay(kR, kR, 1, other, kR, kCellLaneDown);
        }
        break;
    }
    // Copied before the call, so that a refused event can be shown to leave every cell as it was.
    const std::vector<GridCell> before = cells_;
    stage_grid_lane_event(&b_, 3, kEvent);
    // The tap is recorded even when no lane can deliver; only the span depends on finding an
    // actor. A failed assertion returns from the whole test, so the remaining cases don't run.
    ASSERT_EQ(stage_.lane_events.tap_count, 1) << c.name;
    EXPECT_EQ(taps[0].start, kEvent) << c.name;
    EXPECT_EQ(taps[0].end, kEvent + 1) << c.name;
    if (c.lane < 0) {
      EXPECT_EQ(stage_.lane_events.span_count, 0) << c.name;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), cells_.begin(), [](const GridCell& first, const GridCell& second) {
        return first.actor == second.actor && first.row == second.row && first.type == second.type;
      })) << c.name << ": nothing moved";
      TearDown();
      continue;
    }
    ASSERT_EQ(stage_.lane_events.span_count, 1) << c.name;
    EXPECT_EQ(spans[0].time, float(kEvent)) << c.name;
    // The span keeps two lanes apart: lane is the event's own, 3, and lane_position is the lane of
    // the actor that delivers it.
    EXPECT_EQ(spans[0].lane, 3) << c.name;
    EXPECT_EQ(spans[0].lane_position, float(c.lane)) << c.name;
    const GridCell* at = cell(kR, c.lane);
    switch (c.lay) {
      case kClaim:
        // It warps in from the margin rows before r, then delivers at 52.
        EXPECT_EQ(cell(kR - 4, 0)->type, kCellStart) << c.name;
        EXPECT_EQ(cell(kR - 5, 0)->actor, ref(0)) << c.name;
        // The old approach is split at r: rows 45 to 48 now end at 48, and 49 to 52 become a
        // delivery run that keeps the old end of 52.
        for (int32_t r = kR - 3; r <= kR; ++r) EXPECT_EQ(cell(r, 0)->row, kR) << c.name << " row " << r;
        EXPECT_EQ(at->type, kCellApproach) << c.name;
        for (int32_t r = kR + 1; r <= 52; ++r) {
          EXPECT_EQ(cell(r, 0)->type, kCellDeliver) << c.name << " row " << r;
          EXPECT_EQ(cell(r, 0)->row, 52) << c.name << " row " << r;
        }
        break;
      case kFlyIn:
        EXPECT_EQ(cell(kR - 4, 0)->type, kCellStart) << c.name;
        EXPECT_EQ(at->type, kCellApproachLaneEvent) << c.name;
        EXPECT_EQ(at->row, kR) << c.name;
        // The three fly-in rows 49 to 51 and the four move-in rows 52 to 55 merge into one move-in
        // run ending at 55. The wait from 56 on is untouched.
        for (int32_t r = kR + 1; r <= kR + 7; ++r) {
          EXPECT_EQ(cell(r, 0)->type, kCellMoveIn) << c.name << " row " << r;
          EXPECT_EQ(cell(r, 0)->row, kR + 7) << c.name << " row " << r;
        }
        EXPECT_EQ(cell(kR + 8, 0)->type, kCellWait) << c.name;
        EXPECT_EQ(a->initial_state, kActorWaiting) << c.name << ": it warps in now";
        break;
      case kLaneChangeShifts:
        // It crosses at 39, leaving the margin rows and the gap before
        // them to a new warp-in actor.
        EXPECT_EQ(cell(39, 0)->type, kCellLaneUp) << c.name;
        // The move-in in lane 0 now ends one row before the new crossing at 39, and the run in
        // lane 1 grows back to row 40 while it keeps its end at 50.
        EXPECT_EQ(cell(38, 0)->row, 38) << c.name;
        EXPECT_EQ(cell(40, 1)->type, kCellMoveIn) << c.name;
        EXPECT_EQ(cell(40, 1)->row, 50) << c.name;
        EXPECT_NE(at->actor, ref(a)) << c.name;
        EXPECT_EQ(at->type, kCellApproachLaneEvent) << c.name;
        EXPECT_EQ(cell(kR - 4, 0)->type, kCellStart) << c.name;
        break;
      case kWaitOn:
        // The wait is cut in two at r: rows 46 to 48 deliver with 48 as their end, and the rest
        // goes on waiting with its old end at 60.
        EXPECT_EQ(cell(kR - 2, 0)->type, kCellDeliver) << c.name;
        EXPECT_EQ(at->type, kCellDeliver) << c.name;
        EXPECT_EQ(at->row, kR) << c.name;
        EXPECT_EQ(cell(kR + 1, 0)->type, kCellWait) << c.name;
        EXPECT_EQ(cell(kR + 1, 0)->row, 60) << c.name;
        break;
      case kWaitEndsAtR:
        EXPECT_EQ(at->type, kCellDeliver) << c.name;
        // The added wait row is 49, a run of its own, so the reserve moves back by one row from 49
        // to 52 to 50 to 53.
        EXPECT_EQ(cell(kR + 1, 0)->type, kCellWait) << c.name;
        EXPECT_EQ(cell(kR + 1, 0)->row, kR + 1) << c.name;
        for (int32_t r = kR + 2; r <= kR + 5; ++r) {
          EXPECT_EQ(cell(r, 0)->type, kCellReserve) << c.name << " row " << r;
          EXPECT_EQ(cell(r, 0)->row, kR + 5) << c.name << " row " << r;
        }
        break;
      case kWaitEndsCrowded:
        EXPECT_EQ(at->type, kCellDeliver) << c.name;
        EXPECT_EQ(cell(kR + 1, 0)->type, kCellReserve) << c.name << ": the wait stays ended";
        break;
      case kAsideOnly:
        // The set-aside actor's old wait, its reserve rows and r itself all turn into one delivery
        // run from 30 to 48.
        for (int32_t r = 30; r <= kR; ++r) {
          EXPECT_EQ(cell(r, 0)->actor, ref(a)) << c.name << " row " << r;
          EXPECT_EQ(cell(r, 0)->type, kCellDeliver) << c.name << " row " << r;
        }
        EXPECT_EQ(cell(kR + 1, 0)->type, kCellWait) << c.name;
        break;
      case kAsideBeaten:
        EXPECT_NE(at->actor, ref(0)) << c.name;
        EXPECT_NE(at->actor, ref(a)) << c.name;
        EXPECT_EQ(at->type, kCellApproachLaneEvent) << c.name;
        EXPECT_EQ(cell(44, 0)->type, kCellReserve) << c.name << ": the taker set aside is left as it was";
        break;
      // The skipped case has already left the loop, so there is nothing to check here.
      case kLaneChange:
        break;
    }
    TearDown();
  }
}

// An actor stepping from lane 1 to lane 2 (crossing at 31, arriving at 36)
// moves its lane change earlier when it is in lane 1 by then and lane 2 is
// free in between.
TEST_F(GridRules, ALaneChangeMovesEarlierOnlyWhereTheActorAndTheRoomAre) {
  // The actor holds lane 1 from row 20, crosses at 31 and runs on in lane 2 to 36. A crossing at
  // 21 leaves it one row in lane 1, at 20 none. For a crossing at 27 the new rows in lane 2 begin
  // at 28: an actor at 29 is in the way, and one at 25 is refused as too close although it holds
  // none of those rows.
  const struct {
    const char* name;
    int32_t to;
    int32_t taken_row;  // another actor in lane 2 at this row; -1 none
    bool moved;
  } cases[] = {
      {"back into its move-in", 27, -1, true},
      {"back to the first row of its move-in", 21, -1, true},
      {"before it was in the lane", 20, -1, false},
      {"the new lane is taken in between", 27, 29, false},
      {"another actor just before the new rows", 27, 25, false},
      {"not earlier at all", 31, -1, false},
  };
  for (const auto& c : cases) {
    SetUp();
    StageActor* a = stage_alloc_actor(&stage_, 1, 0, kActorWaiting);
    for (int32_t r = 20; r <= 30; ++r) *cell(r, 1) = GridCell{ref(a), 30, kCellMoveIn};
    *cell(31, 1) = GridCell{ref(a), 31, kCellLaneUp};
    for (int32_t r = 32; r <= 36; ++r) *cell(r, 2) = GridCell{ref(a), 36, kCellMoveIn};
    if (c.taken_row >= 0)
      *cell(c.taken_row, 2) = GridCell{ref(stage_alloc_actor(&stage_, 2, 0, 2)), int16_t(c.taken_row), kCellDeliver};
    const std::vector<GridCell> before = cells_;
    EXPECT_EQ(stage_grid_shift_lane_change(&b_, 1, 0, 31, c.to), c.moved) << c.name;
    if (!c.moved) {
      EXPECT_TRUE(std::equal(before.begin(), before.end(), cells_.begin(), [](const GridCell& first, const GridCell& second) {
        return first.actor == second.actor && first.row == second.row && first.type == second.type;
      })) << c.name << ": nothing changed";
      TearDown();
      continue;
    }
    // For a crossing at 27, lane 1 keeps rows 20 to 26 and their end is rewritten to 26.
    for (int32_t r = 20; r < c.to; ++r) {
      EXPECT_EQ(cell(r, 1)->type, kCellMoveIn) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 1)->row, c.to - 1) << c.name << " row " << r;
    }
    EXPECT_EQ(cell(c.to, 1)->type, kCellLaneUp) << c.name;
    EXPECT_EQ(cell(c.to, 1)->row, c.to) << c.name;
    // The rows between the new crossing and the old one, the old one included, are given up in
    // lane 1.
    for (int32_t r = c.to + 1; r <= 31; ++r) EXPECT_EQ(cell(r, 1)->actor, ref(0)) << c.name << " row " << r;
    // The run in lane 2 grows at its front only: it begins just after the new crossing and still
    // ends at 36.
    for (int32_t r = c.to + 1; r <= 36; ++r) {
      EXPECT_EQ(cell(r, 2)->actor, ref(a)) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->type, kCellMoveIn) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->row, 36) << c.name << " row " << r;
    }
    TearDown();
  }
}

// Hand-over: cells from the row on follow the actor's lane change into the
// next lane; entries from the row on move, as far as the other's table has
// room.
TEST_F(GridRules, AHandOverPassesLaterCellsAcrossLaneChangesAndLaterEntries) {
  // An entry moves when its row is at or after the hand-over row. From row 25 those at 30 and 40
  // move and two stay; from row 10 all four move.
  const struct {
    const char* name;
    int32_t row;
    int32_t other_entries;  // already in the other's table
    int32_t moved;          // entries expected to move (of rows 10, 20, 30, 40)
  } cases[] = {
      {"from the middle of its run", 25, 0, 2},
      {"from its first cell", 10, 0, 4},
      {"the other's table has room for one", 25, kActorTableEntries - 1, 1},
      {"the other's table is full", 25, kActorTableEntries, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    StageActor* a = stage_alloc_actor(&stage_, 1, 0, kActorWaiting);
    StageActor* o = stage_alloc_actor(&stage_, 1, 0, kActorWaiting);
    for (int32_t r = 10; r <= 30; ++r) *cell(r, 1) = GridCell{ref(a), 30, kCellMoveIn};
    *cell(31, 1) = GridCell{ref(a), 31, kCellLaneDown};
    for (int32_t r = 32; r <= 40; ++r) *cell(r, 0) = GridCell{ref(a), 40, kCellWait};
    ActorTable& ta = tables_[size_t(stage_actor_index(&stage_, a))];
    ActorTable& to = tables_[size_t(stage_actor_index(&stage_, o))];
    for (int16_t row : {10, 20, 30, 40}) ta.entries[ta.count++] = ActorTableEntry{uint16_t(row), row, 2, 0, 0, 0};
    // Only the count is set; the entries it covers stay blank, as the test looks at how much room
    // is left and not at what they hold.
    to.count = uint8_t(c.other_entries);
    stage_grid_hand_over(&b_, a, o, c.row, 1, 0);
    EXPECT_EQ(int32_t(to.count) - c.other_entries, c.moved) << c.name;
    EXPECT_EQ(int32_t(ta.count), 4 - c.moved) << c.name;
    // Checked only where the other table started empty. A table that fills up leaves later entries
    // behind with the first actor.
    for (uint32_t k = 0; k < ta.count && c.other_entries == 0; ++k) EXPECT_LT(ta.entries[k].row, c.row) << c.name;
    // The cells pass over in all four cases, even when the other's table has no room for an entry.
    // From row 25 the first actor keeps rows 10 to 24, and the other gets 25 to 31 and then lane 0
    // from 32 on.
    for (int32_t r = 10; r <= 31; ++r) EXPECT_EQ(cell(r, 1)->actor, ref(r < c.row ? a : o)) << c.name << " row " << r;
    for (int32_t r = 32; r <= 40; ++r) {
      EXPECT_EQ(cell(r, 0)->actor, ref(o)) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 0)->type, kCellWait) << c.name << " row " << r;
    }
    TearDown();
  }
}

// An item at row 20 is taken at 36 in lane 2, where an actor has waited
// since `wait_from`: with room in its table it takes the item itself; with
// a full table a fresh actor flies in to relieve it.
TEST_F(GridRules, AWaitingActorWithAFullTableIsRelievedByAFlyIn) {
  constexpr int32_t kItemRow = 20, kTaken = kItemRow + 4 + kLead;
  // A relief starts its fly-in at 36 - 7 = 29, so the waiting actor has to end its wait at 24. A
  // wait that begins at 36 - 11 = 25 has no row left to keep.
  const struct {
    const char* name;
    int32_t wait_from;
    bool full;
    int32_t taker;  // 0 the waiting actor, 1 a relief, -1 none
  } cases[] = {
      {"room in its table: it moves in itself", 0, false, 0},
      {"a full table: a relief flies in", 0, true, 1},
      {"a wait that began too late to step aside", kTaken - 11, true, -1},
  };
  for (const auto& c : cases) {
    SetUp();
    StageActor* a = waiting(2, c.wait_from, 60);
    ActorTable& ta = tables_[size_t(stage_actor_index(&stage_, a))];
    if (c.full) {
      ta.count = kActorTableEntries;
      // Every entry sits at the first row of the wait, well before the fly-in, so none of them has
      // to pass to the relief and the table stays full.
      for (auto& e : ta.entries) e = ActorTableEntry{0, int16_t(c.wait_from), 2, 0, 0, 0};
    }
    StageActor* taker = nullptr;
    const int32_t taken = stage_grid_item_actor(&b_, kItemRow, 2, 1, &taker);
    if (c.taker < 0) {
      EXPECT_EQ(taker, nullptr) << c.name;
      // With no taker, the waiting actor still holds the row where the item would have been taken.
      EXPECT_EQ(cell(kTaken, 2)->actor, ref(a)) << c.name;
      TearDown();
      continue;
    }
    EXPECT_EQ(taken, kTaken) << c.name;
    if (c.taker == 0) {
      EXPECT_EQ(taker, a) << c.name;
      TearDown();
      continue;
    }
    // These stop the test at once, because the next check reads the relief's state through the
    // pointer.
    ASSERT_NE(taker, nullptr) << c.name;
    ASSERT_NE(taker, a) << c.name;
    EXPECT_EQ(taker->initial_state, kActorAbsent) << c.name;
    // The fly-in starts at 29, flies through 30 to 32 and moves in over 33 to 36, so that it
    // arrives just as the item is taken.
    const int32_t s = kTaken - 7;
    EXPECT_EQ(cell(s, 2)->type, kCellFlyInStart) << c.name;
    for (int32_t r = s + 1; r <= s + 3; ++r) EXPECT_EQ(cell(r, 2)->type, kCellFlyIn) << c.name << " row " << r;
    for (int32_t r = s + 4; r <= kTaken; ++r) {
      EXPECT_EQ(cell(r, 2)->actor, ref(taker)) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->type, kCellMoveIn) << c.name << " row " << r;
    }
    // The relieved actor's wait ends five rows before the fly-in, its four
    // reserve rows between; the rest of its wait is the relief's.
    EXPECT_EQ(cell(s - 5, 2)->actor, ref(a)) << c.name;
    EXPECT_EQ(cell(s - 5, 2)->type, kCellWait) << c.name;
    EXPECT_EQ(cell(s - 5, 2)->row, s - 5) << c.name;
    // Rows 25 to 28 stay reserved for the relieved actor, whose wait ends at 24 and no longer at
    // 60.
    for (int32_t r = s - 4; r < s; ++r) EXPECT_EQ(cell(r, 2)->type, kCellReserve) << c.name << " row " << r;
    for (int32_t r = kTaken + 1; r <= 60; ++r) {
      EXPECT_EQ(cell(r, 2)->actor, ref(taker)) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->type, kCellWait) << c.name << " row " << r;
    }
    EXPECT_EQ(ta.count, kActorTableEntries) << c.name << ": its entries lie before the fly-in";
    TearDown();
  }
}

// An item taken at 36 in lane 2 where no new actor can fly in: the actor
// that waited there earlier (rows 0 .. 10, reserve to 14) moves in to it.
TEST_F(GridRules, TheNearestEarlierActorMovesInWhereNoNewOneCan) {
  constexpr int32_t kItemRow = 20, kTaken = kItemRow + 4 + kLead;
  // Each value says what stands in the way of a new actor: a full pool, or another actor's run
  // that begins one or two rows after the item is taken. The last is a fly-in like the second,
  // with the place for a parked actor already filled.
  enum After { kPoolFull, kFlyInNext, kFlyInSecond, kDeliveryNext, kParkedTaken };
  const struct {
    const char* name;
    After after;
    bool moves_in;
  } cases[] = {
      {"the pool is full: it moves in and waits a row", kPoolFull, true},
      {"a fly-in right after: it stands in for it", kFlyInNext, true},
      {"a fly-in two rows after: it stands in for it", kFlyInSecond, true},
      {"another actor delivering right after", kDeliveryNext, false},
      {"an actor already parked", kParkedTaken, false},
  };
  for (const auto& c : cases) {
    SetUp();
    StageActor* a = waiting(2, 0, 10);
    for (int32_t r = 11; r <= 14; ++r) *cell(r, 2) = GridCell{ref(a), 14, kCellReserve};
    StageActor* y = nullptr;
    const int32_t s = c.after == kFlyInSecond ? kTaken + 2 : kTaken + 1;
    if (c.after == kPoolFull) {
      // Raising the count is enough to make the pool full; no further actors are set up.
      stage_.actor_count = kActorPoolMax;
    } else if (c.after == kDeliveryNext) {
      y = stage_alloc_actor(&stage_, 2, 0, kActorWaiting);
      for (int32_t r = s; r <= s + 3; ++r) *cell(r, 2) = GridCell{ref(y), int16_t(s + 3), kCellDeliver};
    } else {
      y = stage_alloc_actor(&stage_, 2, 0, kActorAbsent);
      *cell(s, 2) = GridCell{ref(y), int16_t(s), kCellFlyInStart};
      for (int32_t r = s + 1; r <= s + 3; ++r) *cell(r, 2) = GridCell{ref(y), int16_t(s + 3), kCellFlyIn};
      for (int32_t r = s + 4; r <= s + 7; ++r) *cell(r, 2) = GridCell{ref(y), int16_t(s + 7), kCellMoveIn};
      for (int32_t r = s + 8; r <= 60; ++r) *cell(r, 2) = GridCell{ref(y), 60, kCellWait};
      ActorTable& ty = tables_[size_t(stage_actor_index(&stage_, y))];
      // The entry lies at the fly-in's arrival row, 44 for a start at 37, and its item number 7
      // lets the checks below recognise it after it has changed tables.
      ty.entries[ty.count++] = ActorTableEntry{7, int16_t(s + 7), kItemLaneItem, 0, 0, 0};
      // There is one place for a parked actor. While it is filled, the fly-in's actor can't be
      // emptied and parked, so the move-in is refused.
      if (c.after == kParkedTaken) stage_.parked_actor = y;
    }
    const std::vector<GridCell> before = cells_;
    StageActor* taker = nullptr;
    const int32_t taken = stage_grid_item_actor(&b_, kItemRow, 2, 1, &taker);
    if (!c.moves_in) {
      EXPECT_EQ(taker, nullptr) << c.name;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), cells_.begin(), [](const GridCell& first, const GridCell& second) {
        return first.actor == second.actor && first.row == second.row && first.type == second.type;
      })) << c.name << ": nothing changed";
      TearDown();
      continue;
    }
    EXPECT_EQ(taker, a) << c.name;
    EXPECT_EQ(taken, kTaken) << c.name;
    // The old wait, its reserve rows and the free rows 15 to 35 all join into one move-in run that
    // ends at 36.
    for (int32_t r = 0; r <= kTaken; ++r) {
      EXPECT_EQ(cell(r, 2)->type, kCellMoveIn) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->row, kTaken) << c.name << " row " << r;
    }
    // With no run to take over, the actor gets a single wait row at 37 and four reserve rows, 38
    // to 41.
    if (c.after == kPoolFull) {
      EXPECT_EQ(cell(kTaken + 1, 2)->type, kCellWait) << c.name;
      for (int32_t r = kTaken + 2; r <= kTaken + 5; ++r) EXPECT_EQ(cell(r, 2)->type, kCellReserve) << c.name;
      TearDown();
      continue;
    }
    // It flies the fly-in's arrival itself and keeps its run and entries.
    for (int32_t r = kTaken + 1; r <= s + 7; ++r) {
      EXPECT_EQ(cell(r, 2)->actor, ref(a)) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->type, kCellMoveIn) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->row, s + 7) << c.name << " row " << r;
    }
    EXPECT_EQ(cell(60, 2)->actor, ref(a)) << c.name;
    // The replaced actor is left with no entries and is parked; its one entry and its wait to row
    // 60 now belong to the actor that moved in.
    EXPECT_EQ(stage_.parked_actor, y) << c.name;
    EXPECT_EQ(tables_[size_t(stage_actor_index(&stage_, y))].count, 0) << c.name;
    const ActorTable& ta = tables_[size_t(stage_actor_index(&stage_, a))];
    ASSERT_EQ(ta.count, 1) << c.name;
    EXPECT_EQ(ta.entries[0].item, 7) << c.name;
    TearDown();
  }
}

}  // namespace
