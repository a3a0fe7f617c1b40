// The route planner playing slot 0 out through the real input polls, song
// clock, stage and judgement.
#include <gtest/gtest.h>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "play/level/stage_interface.h"
#include "play/level/stand_ins.h"
#include "play/level_fixture.h"
#include "play/planner/planner.h"
#include "stage/lane_stage.h"

namespace autoplay_play_test {

using level_test::LevelTest;

const PlayActionSource kPlanned = {level_test::s_presses, level_test::s_down,       level_test::s_axis,
                                   level_test::s_frets,   level_test::s_axes,       level_test::s_tilt_power,
                                   play_planner_fire,     play_planner_lane,        play_planner_rewind};

struct PlayedOut {
  int32_t result;
  int32_t notes, caught;
};

class AutoplayPlay : public LevelTest {
 protected:
  void SetUp() override {
    LevelTest::SetUp();
    play_set_stage_factory(stage_construct);
  }
  void TearDown() override {
    play_leave_song();
    play_set_stage_factory(nullptr);
    play_planner_set_front_end(false, false);
    LevelTest::TearDown();
  }
  // Plays the song out in frames of a sixtieth with the planner built from
  // `params` (the menus' play asks it).
  PlayedOut play_out(int difficulty, const PlannerParams& params, uint32_t seed) {
    rand_seed_taus88(seed, &g_rand_state);
    start(difficulty);
    g_play.play_mode = kPlayModeAutoplay;
    g_play_actions = &kPlanned;
    const PlanChart chart = g_lane_planner.chart;
    play_init_planner(&g_lane_planner, &params, chart, g_lane_planner.rows_per_second, seed);
    for (int i = 0; i < 60 * 60 * 6 && g_play.result == kOutcomePlaying; ++i) frame();
    PlayedOut out{g_play.result, level().notes.count, 0};
    for (int32_t i = 0; i < out.notes; ++i) out.caught += level().notes.items[i].caught != 0;
    return out;
  }
};

TEST_F(AutoplayPlay, ExactSetCompletesSlotZeroAtEveryDifficulty) {
  for (int difficulty = 0; difficulty < kDifficulties; ++difficulty) {
    const ArenaMark mark = g_arena_top;
    const PlayedOut out = play_out(difficulty, kPlannerExactParams, 5);
    EXPECT_EQ(out.result, kOutcomeComplete) << difficulty;
    // A few notes sit where the route holds a lane taken for longer than an
    // item's reach; the rest are all caught.
    EXPECT_GE(out.caught * 20, out.notes * 19) << difficulty << ": " << out.caught << " of " << out.notes;
    play_leave_song();
    g_arena_top = mark;
  }
}

// The menus' set: small errors, never a failed song.
TEST_F(AutoplayPlay, AutoplaySetPlaysSlotZeroOutAtEveryDifficulty) {
  for (int difficulty = 0; difficulty < kDifficulties; ++difficulty) {
    const ArenaMark mark = g_arena_top;
    const PlayedOut out = play_out(difficulty, kPlannerAutoplayParams, 9);
    EXPECT_EQ(out.result, kOutcomeComplete) << difficulty;
    EXPECT_GE(out.caught * 10, out.notes * 9) << difficulty << ": " << out.caught << " of " << out.notes;
    play_leave_song();
    g_arena_top = mark;
  }
}

}  // namespace autoplay_play_test
