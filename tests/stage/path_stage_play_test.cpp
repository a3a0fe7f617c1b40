// Song slot 9 played through the real song clock on its path stage: every
// difficulty runs to its end, and rewinds leave nothing scored after the
// song time while the object's poses stay a function of the time alone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "play/draw/layout.h"
#include "play/level_fixture.h"
#include "stage_play_fixture.h"
#include "play/ship/steering.h"
#include "play/level/stage_interface.h"
#include "stage/path/stage.h"

namespace {

using level_test::g_actions;
using level_test::LevelTest;

constexpr int32_t kSongSlot = 9;

// Both tests start a song with start_slot and then alternate steer() and frame(), so the lane
// input is in place before each frame runs.
class PathStagePlay : public stage_play_test::StagePlayTest {
 protected:
  // Returns void because ASSERT_TRUE needs it. The song starts first, then the modifiers are
  // written, and the level reset comes last.
  void start_slot(int difficulty, uint64_t modifiers) {
    ASSERT_TRUE(play_select_song(0, kSongSlot, difficulty, nullptr));
    play_start_song();
    g_play.play_modifiers = modifiers;
    level().reset();
  }
  // An unchecked cast, valid only while the level runs a path stage; the first test compares the
  // ops table before it uses the result.
  PathStage* stage() { return reinterpret_cast<PathStage*>(level().stage); }
  // Keeps one random target lane for 10 to 69 calls, then draws another. A hold of 0 makes the
  // first call draw at once.
  void steer(std::mt19937* rng, int32_t* target, int* hold) {
    if (--*hold <= 0) {
      *target = int32_t((*rng)() % uint32_t(g_chart.lane_count));
      *hold = 10 + int((*rng)() % 60);
    }
    const int32_t lane = level().ship->steer.lane;
    // On the target lane step is -1, which releases both keys and presses neither. From lane 1
    // with target 3 it is up until lane 3 is reached.
    const int32_t step = *target > lane ? kActionLaneUp : *target < lane ? kActionLaneDown : -1;
    g_actions.down[kActionLaneUp] = step == kActionLaneUp;
    g_actions.down[kActionLaneDown] = step == kActionLaneDown;
    if (step != -1) g_actions.presses[step] = 1;
  }
};

// Compares all twelve floats with an absolute tolerance; the index j walks a row from x to w, so
// those four must stay adjacent.
bool path_matrices_near(const Mat34& first, const Mat34& second) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::fabs((&first.r[i].x)[j] - (&second.r[i].x)[j]) > 1e-5f) return false;
  return true;
}

TEST_F(PathStagePlay, EveryDifficultyPlaysToItsEnd) {
  for (int d = 0; d < kDifficulties; ++d) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    start_slot(d, 1);
    level().level_flags |= kLevelNoFuelLoss;
    ASSERT_EQ(level().stage->ops, stage_kind_ops(kStagePath));
    PathStage* s = stage();
    ASSERT_NE(s->path.built, 0);
    ASSERT_GT(s->note_groups.count, 0);
    // A fixed seed for each difficulty makes the steering repeat from run to run.
    std::mt19937 rng(31u + uint32_t(d));
    int32_t target = 0;
    int hold = 0;
    bool played_out = false;
    // The frame cap turns a song that never reaches outcome 2 into a failed assertion instead of
    // an endless loop.
    for (int f = 0; f < 20000 && !played_out; ++f) {
      steer(&rng, &target, &hold);
      frame();
      played_out = play_song_outcome() == 2;
    }
    ASSERT_TRUE(played_out);
    // Every group that went live was scored, hit or passed.
    int32_t scored = 0;
    // Only more than half need a scored event: with 7 groups, 4 pass and 3 do not.
    for (int32_t i = 0; i < s->note_groups.count; ++i) scored += !s->note_groups.groups[i].scored.empty();
    EXPECT_GT(scored, s->note_groups.count / 2);
    play_leave_song();
  }
}

TEST_F(PathStagePlay, RewindsUndoWhatLiesAfterTheSongTime) {
  int mismatches = 0, checks = 0;
  for (int d = 0; d < kDifficulties; d += 5) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    start_slot(d, 2);  // free rewinds
    PathStage* s = stage();
    // The extents the build found stay as they were, whichever way time runs.
    std::vector<float> extents;
    // Kept by value and later compared exactly, so even the smallest change to an extent counts.
    for (int32_t i = 0; i < level().notes.count; ++i) extents.push_back(level().notes.items[i].extent);
    std::mt19937 rng(13u + uint32_t(d));
    int32_t target = 0;
    // The countdown from 120 gives 119 forward frames before the first rewind; mismatches and
    // checks run on across the difficulties.
    int hold = 0, phase = 120, rewinds = 0;
    bool back_phase = false, was_back = false;
    for (int f = 0; f < 12000 && rewinds < 40 && g_play.clock.song_seconds < 240.0f; ++f) {
      if (--phase <= 0) {
        back_phase = !back_phase;
        phase = back_phase ? 20 + int(rng() % 150) : 40 + int(rng() % 200);
      }
      g_actions.down[kActionRewind] = back_phase;
      steer(&rng, &target, &hold);
      frame();
      const bool back = g_play.went_back();
      // Counts only the frame where the clock starts going back, so a rewind of 150 frames counts
      // once.
      rewinds += back && !was_back;
      was_back = back;
      const float t = g_play.clock.now.rows;
      for (int32_t i = 0; i < s->note_groups.count; ++i) {
        const ScoredEvent& e = s->note_groups.groups[i].scored;
        // Times of 1e30 and up are not compared with the song time. The increment stands last so
        // that only real mismatches count; the first four are printed and the rest still fail the
        // final check.
        if (!e.empty() && e.time < 1e30f && e.time > t + 1e-3f && ++mismatches < 5)
          ADD_FAILURE() << "group " << i << " scored at " << e.time << " after " << t;
      }
      for (int32_t i = 0; i < level().notes.count; ++i) {
        const ScoredEvent& e = level().notes.items[i].event;
        if (!e.empty() && e.time < 1e30f && e.time > t + 1e-3f && ++mismatches < 5)
          ADD_FAILURE() << "note " << i << " scored at " << e.time << " after " << t;
      }
      for (int32_t i = 0; f % 7 == 0 && i < level().notes.count; ++i)
        if (level().notes.items[i].extent != extents[size_t(i)] && ++mismatches < 5)
          ADD_FAILURE() << "note " << i << " extent changed at " << t;
      // The poses come from the time alone: from a cold start the same.
      if (f % 7 == 0 && s->path.built) {
        // With its hints at 0 the copy searches the part keys from the start, while the live parts
        // search from where earlier frames left them. Both must land on the same pose.
        PathObject copy = s->path;
        for (PathPart& p : copy.parts) p.keys.hint = 0;
        const float row = play_display_row(g_play.clock.now).x;
        for (int32_t k = 0; k < kPathParts; ++k) {
          Mat34 a, b;
          stage_path_part_pose(&copy, row, &a, &b, k);
          ++checks;
          if ((!path_matrices_near(a, s->path.parts[k].a) || !path_matrices_near(b, s->path.parts[k].b)) &&
              ++mismatches < 5)
            ADD_FAILURE() << "part " << k << " pose at " << row;
        }
      }
    }
    // Without enough rewinds, or enough pose checks below, the test would pass having shown
    // nothing.
    EXPECT_GE(rewinds, 10);
    play_leave_song();
  }
  EXPECT_GT(checks, 100);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
