// The route planner playing the songs out through the real input polls, song
// clock, stage and judgement.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "play/level/stage_interface.h"
#include "play/level/stand_ins.h"
#include "play/level_fixture.h"
#include "stage_play_fixture.h"
#include "play/planner/planner.h"
#include "stage/lane/stage.h"

namespace autoplay_play_test {

const PlayActionSource kPlanned = {level_test::s_presses, level_test::s_down,       level_test::s_axis,
                                   level_test::s_frets,   level_test::s_axes,       level_test::s_tilt_power,
                                   play_planner_fire,     play_planner_lane,        play_planner_rewind,
                                   nullptr};

struct PlayedOut {
  int32_t result;
  int32_t notes, caught;
  int32_t fuel;  // left at the end
};

class AutoplayPlay : public stage_play_test::StagePlayTest {
 protected:
  void TearDown() override {
    play_planner_set_front_end(false, false);
    StagePlayTest::TearDown();
  }
  // Plays the song out in frames of a sixtieth with the planner built from
  // `params` (the menus' play asks it); twelve minutes at most, as its
  // rewinds play parts of a song twice.
  PlayedOut play_out(int difficulty, const PlannerParams& params, uint32_t seed, int song = 0) {
    rand_seed_taus88(seed, &g_rand_state);
    start(difficulty, 0, song);
    g_play.play_mode = kPlayModeAutoplay;
    g_play_actions = &kPlanned;
    const PlanChart chart = g_lane_planner.chart;
    play_init_planner(&g_lane_planner, &params, chart, g_lane_planner.rows_per_second, seed);
    for (int i = 0; i < 60 * 60 * 12 && g_play.result == kOutcomePlaying; ++i) frame();
    PlayedOut out{g_play.result, level().notes.count, 0, int32_t(level().stats.fuel)};
    for (int32_t i = 0; i < out.notes; ++i) out.caught += level().notes.items[i].caught != 0;
    return out;
  }
};

// The exact set catches all but the notes that sit where the route holds a
// lane taken for longer than an item's reach and those that pass while a
// pickup's effect holds fire (its 32 rows); the menus' set makes small
// errors besides. Neither fails the song.
TEST_F(AutoplayPlay, BothSetsPlaySlotZeroOutAtEveryDifficulty) {
  struct Case {
    const char* name;
    const PlannerParams* params;
    uint32_t seed;
    int32_t min_caught_percent;
  } cases[] = {
      {"exact", &kPlannerExactParams, 5, 85},
      {"autoplay", &kPlannerAutoplayParams, 9, 85},
  };
  for (const Case& c : cases)
    for (int difficulty = 0; difficulty < kDifficulties; ++difficulty) {
      const ArenaMark mark = g_arena_top;
      const PlayedOut out = play_out(difficulty, *c.params, c.seed);
      EXPECT_EQ(out.result, kOutcomeComplete) << c.name << " " << difficulty;
      EXPECT_GE(out.caught * 100, out.notes * c.min_caught_percent)
          << c.name << " " << difficulty << ": " << out.caught << " of " << out.notes;
      play_leave_song();
      g_arena_top = mark;
    }
}

// Every level of songs 1-8 on the lane, prop and curve stages plays to its
// end under the menus' set with fuel left, catching all but its small errors
// and what passes while a pickup's effect holds fire.
TEST_F(AutoplayPlay, EveryLevelOfTheOtherSongsPlaysOut) {
  for (int song = 1; song <= 8; ++song) {
    const LevelDescriptor* first = kSongRecords[song]->levels[0];
    if (first->stage_kind == kStagePath) continue;
    for (int difficulty = 0; difficulty < kDifficulties; ++difficulty) {
      const ArenaMark mark = g_arena_top;
      const PlayedOut out = play_out(difficulty, kPlannerAutoplayParams, 9, song);
      EXPECT_EQ(out.result, kOutcomeComplete) << song << " " << difficulty;
      EXPECT_GT(out.fuel, 0) << song << " " << difficulty;
      EXPECT_GE(out.caught * 100, out.notes * 85) << song << " " << difficulty << ": " << out.caught << " of " << out.notes;
      play_leave_song();
      g_arena_top = mark;
    }
  }
}

// One song of each stage kind (lane, prop, curve, path) at its first and
// last difficulty plays to its end under the menus' set, catching what its
// miss chance leaves (at most one note in twenty) and what passes while a
// pickup's effect holds fire.
TEST_F(AutoplayPlay, OneSongOfEachStageKindPlaysToItsEnd) {
  for (const int song : {0, 3, 6, 9}) {
    for (const int difficulty : {0, kDifficulties - 1}) {
      const ArenaMark mark = g_arena_top;
      const PlayedOut out = play_out(difficulty, kPlannerAutoplayParams, 9, song);
      EXPECT_EQ(out.result, kOutcomeComplete) << song << " " << difficulty;
      EXPECT_GE(out.caught * 100, out.notes * 85) << song << " " << difficulty << ": " << out.caught << " of " << out.notes;
      std::printf("song %d stage %d difficulty %d: caught %d of %d notes\n", song,
                  int(kSongRecords[song]->levels[difficulty]->stage_kind), difficulty, out.caught, out.notes);
      play_leave_song();
      g_arena_top = mark;
    }
  }
}

// A player who never plays fails each of those songs before its end.
TEST_F(AutoplayPlay, MissingEverythingFailsEverySong) {
  for (int song = 1; song <= 8; ++song) {
    const ArenaMark mark = g_arena_top;
    start(0, 0, song);
    for (int i = 0; i < 60 * 60 * 12 && g_play.result == kOutcomePlaying; ++i) frame();
    EXPECT_EQ(g_play.result, kOutcomeFailed) << song;
    EXPECT_LT(g_play.clock.now.rows, float(g_chart.row_count)) << song;
    play_leave_song();
    g_arena_top = mark;
  }
}

}  // namespace autoplay_play_test
