// The grid rule tests' fixture: a stage and grid builder over hand-laid
// cells, one lead of twelve rows.
#pragma once

#include "stage/track_grid/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/memory/arena.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "stage/carried_items.h"
#include "stage/lane/stage.h"

namespace {

constexpr int32_t kLead = 12;
constexpr int32_t kRows = 200;

class GridRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the test allocates, so that TearDown can wind the arena back over whatever the
    // test took from it.
    mark_ = g_arena_top;
    g_play = PlayGlobals{};
    g_chart = Chart{};
    g_chart.lane_count = 5;
    // The segment points at `lead_` and the map at `segment_`, both members, so the descriptor
    // stays valid for the whole test.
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
    // Taken only after both vectors have their final size: growing either one later would leave
    // the builder with a dangling pointer.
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
    // Both ends are included and each cell carries the run's last row, not its own: waiting(2, 10,
    // 12) fills rows 10, 11 and 12 of lane 2, slot 0, each with 12 as its end.
    for (int32_t r = from; r <= to; ++r) *cell(r, lane) = GridCell{ref(a), int16_t(to), kCellWait};
    return a;
  }
  GridCell* cell(int32_t row, int32_t lane) { return stage_grid_cell(&b_, row, lane, 0); }
  // What a cell holds for the actor.
  uint16_t ref(const StageActor* actor) const { return stage_grid_actor_ref(&b_, actor); }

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

}  // namespace
