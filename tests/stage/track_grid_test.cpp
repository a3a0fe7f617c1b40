// The grid's placement rules on hand-laid cells: a waiting neighbour steps
// over to take a lane item, and when it may not.
#include "stage/track_grid.h"

#include <gtest/gtest.h>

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
    cells_.assign(size_t(b_.row_count) * kGridLanes * kGridSlots, GridCell{nullptr, -1, kCellEmpty});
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
    for (int32_t r = from; r <= to; ++r) *cell(r, lane) = GridCell{a, int16_t(to), kCellWait};
    return a;
  }
  GridCell* cell(int32_t row, int32_t lane) { return stage_grid_cell(&b_, row, lane, 0); }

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
      *cell(kTaken - 2, 2) = GridCell{other, int16_t(kTaken - 2), kCellDeliver};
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
    EXPECT_EQ(cell(kChange + 1, from)->actor, nullptr) << c.name << ": the old lane is let go";
    for (int32_t r = kChange + 1; r <= kTaken; ++r) {
      EXPECT_EQ(cell(r, 2)->actor, expected) << c.name << " row " << r;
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
      EXPECT_EQ(cell(r, 1)->actor, a) << c.name << " row " << r;
      EXPECT_EQ(cell(r, 1)->type, kCellReserve) << c.name << " row " << r;
    }
    EXPECT_EQ(cell(c.wait_end + 5, 1)->actor, nullptr) << c.name;
    EXPECT_EQ(cell(60, 1)->actor, nullptr) << c.name;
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
