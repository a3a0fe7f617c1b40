/*
 * Builds a stage of each kind over one small level and checks what it takes from that level and
 * what its operations do. The fixture lays a six-row chart and fills the level's notes from it
 * before a stage exists; construct() then builds a stage over those notes, and the tests read it
 * through its ops table or its base part. The chart, the play and the stage factory are globals,
 * so set-up installs what a test needs and tear-down clears the chart and the factory again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "play/song/chart.h"
#include "play/notes/judgement.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "stage/stage_object.h"

namespace {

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
    // The chart points into words_ without owning it, so words_ must not be resized while a test
    // runs, and the chart has to be in place before the notes are filled from it.
    g_chart = Chart{words_.data(), int32_t(words_.size()), 5, 1};
    // The level fills its notes when it starts; the stage takes them.
    level_.notes = JudgedNotes{notes_, 8, &level_};
    play_fill_judged_notes_from_chart(&level_.notes);
  }
  void TearDown() override {
    // The factory is global: one left installed would break the test that expects no stage before
    // it installs its own.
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
  JudgedNote notes_[8] = {};
};

// The cast holds only while a stage's StageBase begins at the address of its StageObject.
const StageBase& base(const StageObject* stage) { return *reinterpret_cast<const StageBase*>(stage); }

TEST_F(StageObjects, EveryKindTakesTheJudgedNotesOfItsLevel) {
  // Rows 1, 3 and 5 hold notes; the span start and the section row add none.
  ASSERT_EQ(level_.notes.count, 3);
  for (int32_t kind = kStageLane; kind <= kStagePath; ++kind) {
    // Read again for each kind, so that a stage that refilled the notes would show up as a changed
    // seed.
    const uint32_t seed_before = notes_[0].seed;
    StageObject* stage = construct(kind);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stage) % 16, 0u);
    EXPECT_EQ(stage->ops, stage_kind_ops(kind));
    EXPECT_EQ(base(stage).kind, kind);
    EXPECT_EQ(base(stage).level, &level_);
    EXPECT_EQ(base(stage).notes, notes_) << kind;
    EXPECT_EQ(base(stage).note_count, 3) << kind;
    // Building fills nothing again: the notes and their seeds stay the level's.
    EXPECT_EQ(notes_[0].seed, seed_before);
    EXPECT_EQ(notes_[0].time, 1.0f);
    EXPECT_EQ(notes_[2].lane, 4);
  }
}

// Kinds outside the level table get a stage that does nothing at all.
TEST_F(StageObjects, AKindOutsideTheTableGetsAnEmptyStage) {
  for (int32_t kind : {-1, 4, 9, 1 << 30}) {
    StageObject* stage = construct(kind);
    ASSERT_NE(stage, nullptr) << kind;
    EXPECT_EQ(base(stage).note_count, 0) << kind;
    EXPECT_EQ(base(stage).notes, nullptr) << kind;
    EXPECT_EQ(stage->ops->lane_at(stage, 1.0f), -1);
    EXPECT_EQ(stage->ops->lane_items(stage), nullptr);
    stage->ops->update(stage, &desc_, 3.0f, 1.0f, 1, false);
    stage->ops->fire_pending(stage);
    stage->ops->skip_to(stage, 4.0f);
    stage->ops->save_checkpoint(stage, true);
    stage->ops->restore_checkpoint(stage);
    stage->ops->retire_actors(stage);
  }
  // Two different kinds outside the table share one ops table, compared by address.
  EXPECT_EQ(stage_kind_ops(7), stage_kind_ops(-3));
}

TEST_F(StageObjects, PathStageHasNoLanesAndEmptyOperationsLeaveNotesAlone) {
  StageObject* stage = construct(kStagePath);
  for (float t : {0.0f, 1.0f, 3.0f, 5.0f}) EXPECT_EQ(stage->ops->lane_at(stage, t), -1);
  EXPECT_EQ(stage->ops->lane_items(stage), nullptr);
  stage->ops->fire_pending(stage);
  stage->ops->skip_to(stage, 4.0f);
  // The note at time 1 lies before the skip to 4 and still stays pending.
  EXPECT_EQ(notes_[0].state, kNotePending);
  EXPECT_EQ(notes_[0].event.type, kRateNothing);
}

TEST_F(StageObjects, ThePlayReachesTheStageThroughItsFactory) {
  EXPECT_EQ(play_create_stage(&level_, &desc_), nullptr);  // nothing installed
  play_set_stage_factory(stage_construct);
  desc_.stage_kind = kStageCurve;
  StageObject* stage = play_create_stage(&level_, &desc_);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->ops, stage_kind_ops(kStageCurve));
  EXPECT_EQ(base(stage).note_count, 3);
}

}  // namespace
