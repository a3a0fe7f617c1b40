// The grid's placement rules on hand-laid cells: a waiting neighbour steps
// over to take a lane item, and when it may not.
#include "stage/track_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/arena.h"
#include "play/chart.h"
#include "play/song_play.h"
#include "stage/carried_items.h"
#include "stage/lane_stage.h"

namespace {

constexpr int32_t kLead = 12;
constexpr int32_t kRows = 200;

class GridRules : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = g_arena_top;
    g_play = PlayGlobals{};
    g_chart = Chart{};
    g_chart.lane_count = 5;
    segment_ = LeadSegment{0.0f, 1, &lead_};
    leads_ = LeadMap{&segment_, 1};
    desc_.leads = &leads_;
    stage_ = LaneStage{};
    b_ = GridBuilder{};
    b_.stage = &stage_;
    b_.descriptor = &desc_;
    b_.chart_rows = kRows;
    b_.row_count = kRows + 2 * kGridMarginRows;
    cells_.assign(size_t(b_.row_count) * kGridLanes * kGridSlots, GridCell{0, -1, kCellEmpty});
    tables_.assign(kActorPoolMax, ActorTable{});
    b_.cells = cells_.data();
    b_.tables = tables_.data();
    b_.margin = 4;
  }
  void TearDown() override {
    g_chart = Chart{};
    g_arena_top = mark_;
  }
  // An actor waiting in `lane` over rows from .. to.
  StageActor* waiting(int32_t lane, int32_t from, int32_t to) {
    StageActor* a = stage_alloc_actor(&stage_, lane, 0, kActorWaiting);
    for (int32_t r = from; r <= to; ++r) *cell(r, lane) = GridCell{ref(a), int16_t(to), kCellWait};
    return a;
  }
  GridCell* cell(int32_t row, int32_t lane) { return stage_grid_cell(&b_, row, lane, 0); }
  // What a cell holds for the actor.
  uint16_t ref(const StageActor* a) const { return stage_grid_actor_ref(&b_, a); }

  ArenaMark mark_ = nullptr;
  uint8_t lead_ = kLead;
  LeadSegment segment_{};
  LeadMap leads_{};
  LevelDescriptor desc_{};
  LaneStage stage_{};
  GridBuilder b_{};
  std::vector<GridCell> cells_;
  std::vector<ActorTable> tables_;
};

// An item at row 20 is taken at r = 20 + 4 + the lead, 36: a stepping
// actor changes lane at 31 and moves in over 32 .. 36.
TEST_F(GridRules, AWaitingNeighbourStepsOverToTakeALaneItem) {
  constexpr int32_t kItemRow = 20, kTaken = kItemRow + 4 + kLead, kChange = kTaken - 5;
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
    SetUp();
    b_.mirrored = c.mirrored;
    StageActor* lower = c.lower ? waiting(1, c.lower_from, 60) : nullptr;
    StageActor* higher = c.higher ? waiting(3, 10, 60) : nullptr;
    if (c.target_taken) {
      StageActor* other = stage_alloc_actor(&stage_, 2, 0, kActorWaiting);
      *cell(kTaken - 2, 2) = GridCell{ref(other), int16_t(kTaken - 2), kCellDeliver};
    }
    StageActor* taker = nullptr;
    const int32_t taken = stage_grid_item_actor(&b_, kItemRow, 2, 1, &taker);
    StageActor* expected = c.steps_from == 1 ? lower : c.steps_from == 3 ? higher : nullptr;
    if (!expected) {
      EXPECT_TRUE(taker == nullptr || (taker != lower && taker != higher)) << c.name;
      TearDown();
      continue;
    }
    EXPECT_EQ(taker, expected) << c.name;
    EXPECT_EQ(taken, kTaken) << c.name;
    const int32_t from = c.steps_from;
    EXPECT_EQ(cell(kChange, from)->type, from < 2 ? kCellLaneUp : kCellLaneDown) << c.name;
    EXPECT_EQ(cell(kChange - 1, from)->type, kCellMoveIn) << c.name;
    EXPECT_EQ(cell(kChange + 1, from)->actor, ref(0)) << c.name << ": the old lane is let go";
    for (int32_t r = kChange + 1; r <= kTaken; ++r) {
      EXPECT_EQ(cell(r, 2)->actor, ref(expected)) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->type, kCellMoveIn) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->row, kTaken) << c.name << " row " << r;
    }
    EXPECT_EQ(cell(kTaken + 1, 2)->type, kCellWait) << c.name << ": it waits on";
    TearDown();
  }
}

// Where the number of leads changes, an actor waiting through the change
// ends its wait n rows before and keeps four reserve rows.
TEST_F(GridRules, ALeadChangeEndsTheWaitsThatRunThroughIt) {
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
    for (int32_t r = c.wait_from; r <= c.wait_end; ++r) {
      EXPECT_EQ(cell(r, 1)->type, kCellWait) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 1)->row, c.wait_end) << c.name << " row " << r;
    }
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
    std::vector<ChartWord> words(kRows, 0);
    words[kEvent] = chart_make_word(0, 0, 0, 0, 3, kChartEventSpanStart, 0, 0);
    words[kEvent + 1] = chart_make_word(0, 0, 0, 0, 3, kChartEventSpanEnd, 0, 0);
    g_chart = Chart{words.data(), kRows, c.lanes, 1};
    TapSpan taps[2]{};
    Span spans[4]{};
    stage_.lane_events = LaneEventList{taps, 0, 2, spans, 0, 4};
    StageActor* a = stage_alloc_actor(&stage_, 0, 0, kActorWaiting);
    auto lay = [&](int32_t from, int32_t to, int32_t lane, StageActor* who, int32_t row, uint8_t type) {
      for (int32_t r = from; r <= to; ++r) *cell(r, lane) = GridCell{ref(who), int16_t(row), type};
    };
    switch (c.lay) {
      case kClaim:
        lay(46, 46, 0, a, 46, kCellStart);
        lay(47, 52, 0, a, 52, kCellApproach);
        break;
      case kFlyIn:
        a->state = a->initial_state = kActorAbsent;
        lay(kR, kR, 0, a, kR, kCellFlyInStart);
        lay(kR + 1, kR + 3, 0, a, kR + 3, kCellFlyIn);
        lay(kR + 4, kR + 7, 0, a, kR + 7, kCellMoveIn);
        lay(kR + 8, 64, 0, a, 64, kCellWait);
        break;
      case kLaneChange:
        lay(40, kR - 1, 0, a, kR - 1, kCellMoveIn);
        lay(kR, kR, 0, a, kR, kCellLaneUp);
        break;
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
        if (c.lay == kWaitEndsCrowded) lay(kR + 5, kR + 8, 0, stage_alloc_actor(&stage_, 0, 0, 2), kR + 8, kCellDeliver);
        break;
      case kAsideOnly:
      case kAsideBeaten:
        lay(30, 43, 0, a, 43, kCellWait);
        lay(44, 47, 0, a, 47, kCellReserve);
        if (c.lay == kAsideOnly) {
          StageActor* other = stage_alloc_actor(&stage_, 1, 0, kActorWaiting);
          lay(40, kR - 1, 1, other, kR - 1, kCellMoveIn);
          lay(kR, kR, 1, other, kR, kCellLaneDown);
        }
        break;
    }
    const std::vector<GridCell> before = cells_;
    stage_grid_lane_event(&b_, 3, kEvent);
    ASSERT_EQ(stage_.lane_events.tap_count, 1) << c.name;
    EXPECT_EQ(taps[0].start, kEvent) << c.name;
    EXPECT_EQ(taps[0].end, kEvent + 1) << c.name;
    if (c.lane < 0) {
      EXPECT_EQ(stage_.lane_events.span_count, 0) << c.name;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), cells_.begin(), [](const GridCell& x, const GridCell& y) {
        return x.actor == y.actor && x.row == y.row && x.type == y.type;
      })) << c.name << ": nothing moved";
      TearDown();
      continue;
    }
    ASSERT_EQ(stage_.lane_events.span_count, 1) << c.name;
    EXPECT_EQ(spans[0].time, float(kEvent)) << c.name;
    EXPECT_EQ(spans[0].lane, 3) << c.name;
    EXPECT_EQ(spans[0].lane_position, float(c.lane)) << c.name;
    const GridCell* at = cell(kR, c.lane);
    switch (c.lay) {
      case kClaim:
        // It warps in from the margin rows before r, then delivers at 52.
        EXPECT_EQ(cell(kR - 4, 0)->type, kCellStart) << c.name;
        EXPECT_EQ(cell(kR - 5, 0)->actor, ref(0)) << c.name;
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
        EXPECT_EQ(cell(38, 0)->row, 38) << c.name;
        EXPECT_EQ(cell(40, 1)->type, kCellMoveIn) << c.name;
        EXPECT_EQ(cell(40, 1)->row, 50) << c.name;
        EXPECT_NE(at->actor, ref(a)) << c.name;
        EXPECT_EQ(at->type, kCellApproachLaneEvent) << c.name;
        EXPECT_EQ(cell(kR - 4, 0)->type, kCellStart) << c.name;
        break;
      case kWaitOn:
        EXPECT_EQ(cell(kR - 2, 0)->type, kCellDeliver) << c.name;
        EXPECT_EQ(at->type, kCellDeliver) << c.name;
        EXPECT_EQ(at->row, kR) << c.name;
        EXPECT_EQ(cell(kR + 1, 0)->type, kCellWait) << c.name;
        EXPECT_EQ(cell(kR + 1, 0)->row, 60) << c.name;
        break;
      case kWaitEndsAtR:
        EXPECT_EQ(at->type, kCellDeliver) << c.name;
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
      EXPECT_TRUE(std::equal(before.begin(), before.end(), cells_.begin(), [](const GridCell& x, const GridCell& y) {
        return x.actor == y.actor && x.row == y.row && x.type == y.type;
      })) << c.name << ": nothing changed";
      TearDown();
      continue;
    }
    for (int32_t r = 20; r < c.to; ++r) {
      EXPECT_EQ(cell(r, 1)->type, kCellMoveIn) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 1)->row, c.to - 1) << c.name << " row " << r;
    }
    EXPECT_EQ(cell(c.to, 1)->type, kCellLaneUp) << c.name;
    EXPECT_EQ(cell(c.to, 1)->row, c.to) << c.name;
    for (int32_t r = c.to + 1; r <= 31; ++r) EXPECT_EQ(cell(r, 1)->actor, ref(0)) << c.name << " row " << r;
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
    to.count = uint8_t(c.other_entries);
    stage_grid_hand_over(&b_, a, o, c.row, 1, 0);
    EXPECT_EQ(int32_t(to.count) - c.other_entries, c.moved) << c.name;
    EXPECT_EQ(int32_t(ta.count), 4 - c.moved) << c.name;
    for (uint32_t k = 0; k < ta.count && c.other_entries == 0; ++k) EXPECT_LT(ta.entries[k].row, c.row) << c.name;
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
      for (auto& e : ta.entries) e = ActorTableEntry{0, int16_t(c.wait_from), 2, 0, 0, 0};
    }
    StageActor* taker = nullptr;
    const int32_t taken = stage_grid_item_actor(&b_, kItemRow, 2, 1, &taker);
    if (c.taker < 0) {
      EXPECT_EQ(taker, nullptr) << c.name;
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
    ASSERT_NE(taker, nullptr) << c.name;
    ASSERT_NE(taker, a) << c.name;
    EXPECT_EQ(taker->initial_state, kActorAbsent) << c.name;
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
      ty.entries[ty.count++] = ActorTableEntry{7, int16_t(s + 7), kItemLaneItem, 0, 0, 0};
      if (c.after == kParkedTaken) stage_.parked_actor = y;
    }
    const std::vector<GridCell> before = cells_;
    StageActor* taker = nullptr;
    const int32_t taken = stage_grid_item_actor(&b_, kItemRow, 2, 1, &taker);
    if (!c.moves_in) {
      EXPECT_EQ(taker, nullptr) << c.name;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), cells_.begin(), [](const GridCell& x, const GridCell& z) {
        return x.actor == z.actor && x.row == z.row && x.type == z.type;
      })) << c.name << ": nothing changed";
      TearDown();
      continue;
    }
    EXPECT_EQ(taker, a) << c.name;
    EXPECT_EQ(taken, kTaken) << c.name;
    for (int32_t r = 0; r <= kTaken; ++r) {
      EXPECT_EQ(cell(r, 2)->type, kCellMoveIn) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 2)->row, kTaken) << c.name << " row " << r;
    }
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
    EXPECT_EQ(stage_.parked_actor, y) << c.name;
    EXPECT_EQ(tables_[size_t(stage_actor_index(&stage_, y))].count, 0) << c.name;
    const ActorTable& ta = tables_[size_t(stage_actor_index(&stage_, a))];
    ASSERT_EQ(ta.count, 1) << c.name;
    EXPECT_EQ(ta.entries[0].item, 7) << c.name;
    TearDown();
  }
}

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
