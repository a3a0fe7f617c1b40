// A main-mode play of the first song run to its end through the song clock,
// its result written by the saved game's own file operation and read back
// from the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "data/save/saved_game.h"
#include "../level_fixture.h"
#include "play/ship/steering.h"
#include "play/song/result.h"
#include "support/local_fs_fixture.h"

namespace {
using level_test::g_actions;
using level_test::LevelTest;

class SongResultSave : public LevelTest {
 protected:
  LocalFsFixture fs_{false, true};
  void io_frame() {
    save_io_frame();
    fs_.run_until_idle();
    save_update();
  }
  void settle() {
    for (int i = 0; i < 20; ++i) {
      io_frame();
      if (g_save.op->kind == kSaveOpIdle && !g_save.pending && g_save.state == kSaveStateIdle) return;
    }
    FAIL() << "the save operation did not settle";
  }
  // Steers to the next pending note and fires at its time.
  void aim_and_fire() {
    PlayerLevel& l = level();
    const JudgedNote* next = nullptr;
    for (int32_t i = 0; i < l.notes.count && !next; ++i)
      if (l.notes.items[i].state == kNotePending && l.notes.items[i].time >= g_play.clock.now.rows - 0.5f)
        next = &l.notes.items[i];
    std::memset(g_actions.down, 0, sizeof g_actions.down);
    if (!next) return;
    const int32_t steered = l.ship->steer.lane;
    const int32_t step = next->lane > steered ? kActionLaneUp : next->lane < steered ? kActionLaneDown : -1;
    if (step != -1) {
      g_actions.down[step] = true;
      g_actions.presses[step] = 1;
    }
    if (std::fabs(next->time - g_play.clock.now.rows) < 0.2f) g_actions.presses[kActionFire] = 1;
  }
};

TEST_F(SongResultSave, ACompletedPlayOfTheFirstSongIsStoredInTheSaveFile) {
  save_init_file_op();
  save_startup();
  settle();
  start(0);
  g_play.play_mode = 0;
  int frames = 0;
  while (g_play.result != 2 && frames < 30000) {
    aim_and_fire();
    frame();
    ++frames;
  }
  ASSERT_EQ(g_play.result, 2) << "the song did not end";
  SongResult out;
  play_song_result(&out);
  settle();
  const std::vector<uint8_t> bytes = fs_.dir.read("save/SAVE01.SAV");
  ASSERT_GE(bytes.size(), kSaveMinSize);
  ASSERT_TRUE(save_validate(bytes.data(), uint32_t(bytes.size()), nullptr));
  SaveRecord stored;
  std::memcpy(&stored, bytes.data(), sizeof stored < bytes.size() ? sizeof stored : bytes.size());
  const SaveResult& e = stored.results[0];
  EXPECT_EQ(e.played, 1);
  EXPECT_EQ(out.new_best_score, 1);
  EXPECT_EQ(e.lowest_score, out.stats.score);
  EXPECT_EQ(e.best_medal, out.medal);
  EXPECT_EQ(out.medal, play_medal_for_ratio(score_correct_ratio(&out.stats), out.stats.rewind_used != 0));
  // Every note is caught; the runs this script does not ride keep it below
  // the top medal.
  EXPECT_GE(out.medal, 1);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&stored)[kSaveSongProgressOffset], 1) << "the second song is unlocked";
  EXPECT_EQ(out.unlocked_song, 1);
  EXPECT_EQ(stored.last_skill_song, 0);
  EXPECT_EQ(stored.last_skill_difficulty, 0);
  EXPECT_GE(stored.skills[0][0].value, 0.5f) << "a clear raises the skill the play started with";
  play_leave_song();
}

}  // namespace
