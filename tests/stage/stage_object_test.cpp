#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/arena.h"
#include "core/frame_state.h"
#include "core/random.h"
#include "play/chart.h"
#include "play/judged_note.h"
#include "play/player_level.h"
#include "play/song_play.h"
#include "stage/stage_object.h"

namespace {

PlayerLevel* g_sink_level = nullptr;
JudgedNote* g_sink_notes = nullptr;
int32_t g_sink_count = -1;
void take_notes(PlayerLevel* level, JudgedNote* notes, int32_t count) {
  g_sink_level = level;
  g_sink_notes = notes;
  g_sink_count = count;
}

class StageObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = g_arena_top;
    g_play = PlayGlobals{};
    rand_seed_taus88(7, &g_rand_state);
    // Rows: a note in lane 3, a span start, a pickup note in lane 0, a
    // section row, a note in lane 4.
    words_ = {0u,
              chart_make_word(0, 0, 0, 0, 3, kChartEventNote, 0, 0),
              chart_make_word(0, 0, 0, 0, 1, kChartEventSpanStart, 0, 0),
              chart_make_word(0, 0, 0, 0, 0, kChartEventNote, 0, 2),
              chart_make_word(0, 0, 0, 0, 2, kChartEventSection, 0, 0),
              chart_make_word(0, 0, 0, 0, 4, kChartEventNote, 0, 1)};
    g_chart = Chart{words_.data(), int32_t(words_.size()), 5, 1};
    play_set_stage_notes_sink(take_notes);
    g_sink_level = nullptr;
    g_sink_notes = nullptr;
    g_sink_count = -1;
  }
  void TearDown() override {
    play_set_stage_notes_sink(nullptr);
    play_set_stage_factory(nullptr);
    g_chart = Chart{};
    g_arena_top = mark_;
  }
  StageObject* construct(int32_t kind) {
    desc_.stage_kind = kind;
    return stage_construct(&level_, &desc_);
  }
  ArenaMark mark_ = nullptr;
  std::vector<ChartWord> words_;
  LevelDescriptor desc_{};
  PlayerLevel level_{};
};

TEST_F(StageObjects, EveryKindBuildsTheJudgedNotesOfItsChart) {
  for (int32_t kind = kStageLane; kind <= kStagePath; ++kind) {
    StageObject* stage = construct(kind);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stage) % 16, 0u);
    EXPECT_EQ(stage->ops, stage_kind_ops(kind));
    EXPECT_EQ(reinterpret_cast<StageBase*>(stage)->kind, kind);
    ASSERT_EQ(g_sink_level, &level_) << kind;
    ASSERT_EQ(g_sink_count, 3) << kind;
    struct Expect {
      float time;
      int32_t lane;
      uint8_t pickup;
    };
    const Expect expected[3] = {{1.0f, 3, 0}, {3.0f, 0, 1}, {5.0f, 4, 0}};
    for (int i = 0; i < 3; ++i) {
      const JudgedNote& n = g_sink_notes[i];
      EXPECT_EQ(n.time, expected[i].time);
      EXPECT_EQ(n.lane, expected[i].lane);
      EXPECT_EQ(n.pickup_eligible, expected[i].pickup);
      EXPECT_EQ(n.state, 0);
      EXPECT_EQ(n.event.type, 29);
      EXPECT_EQ(n.event.time, -1e30f);
      EXPECT_EQ(n.approach, -1.0f);
      EXPECT_EQ(n.caught_position, -1.0f);
    }
    EXPECT_NE(g_sink_notes[0].seed, g_sink_notes[1].seed);
  }
}

TEST_F(StageObjects, PickupModifierMakesEveryNoteEligible) {
  g_play.play_modifiers = uint64_t(3) << 4;
  construct(kStageLane);
  ASSERT_EQ(g_sink_count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g_sink_notes[i].pickup_eligible, 1);
}

// Kinds outside the level table get a stage that does nothing at all.
TEST_F(StageObjects, AKindOutsideTheTableGetsAnEmptyStage) {
  for (int32_t kind : {-1, 4, 9, 1 << 30}) {
    StageObject* stage = construct(kind);
    ASSERT_NE(stage, nullptr) << kind;
    EXPECT_EQ(g_sink_count, 0) << kind;
    EXPECT_EQ(g_sink_notes, nullptr) << kind;
    EXPECT_EQ(stage->ops->lane_at(stage, 1.0f), -1);
    EXPECT_EQ(stage->ops->lane_items(stage), nullptr);
    stage->ops->update(stage, &desc_, 3.0f, 1.0f, 1, false);
    stage->ops->fire_pending(stage);
    stage->ops->skip_to(stage, 4.0f);
    stage->ops->save_checkpoint(stage, true);
    stage->ops->restore_checkpoint(stage);
    stage->ops->retire_actors(stage);
  }
  EXPECT_EQ(stage_kind_ops(7), stage_kind_ops(-3));
}

TEST_F(StageObjects, PathStageHasNoLanesAndEmptyOperationsLeaveNotesAlone) {
  StageObject* stage = construct(kStagePath);
  for (float t : {0.0f, 1.0f, 3.0f, 5.0f}) EXPECT_EQ(stage->ops->lane_at(stage, t), -1);
  EXPECT_EQ(stage->ops->lane_items(stage), nullptr);
  g_sink_notes[0].state = 0;
  stage->ops->fire_pending(stage);
  EXPECT_EQ(g_sink_notes[0].state, 0);
  EXPECT_EQ(g_sink_notes[0].event.type, 29);
}

TEST_F(StageObjects, ThePlayReachesTheStageThroughItsFactory) {
  EXPECT_EQ(play_create_stage(&level_, &desc_), nullptr);  // nothing installed
  play_set_stage_factory(stage_construct);
  desc_.stage_kind = kStageCurve;
  StageObject* stage = play_create_stage(&level_, &desc_);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->ops, stage_kind_ops(kStageCurve));
  EXPECT_EQ(g_sink_count, 3);
}

TEST_F(StageObjects, AChartWithoutNotesBuildsNone) {
  g_chart = Chart{words_.data(), 1, 5, 1};
  construct(kStageLane);
  EXPECT_EQ(g_sink_count, 0);
  EXPECT_EQ(g_sink_notes, nullptr);
}

}  // namespace
