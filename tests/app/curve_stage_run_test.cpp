// The built game from a saved game that cleared the first song: the song
// select leads down to song slot 6, which starts on the curve stage and
// plays on the stepped clock, its notes telling each carrier's task count;
// in free play (no fuel lost) the song runs to its first dodge launch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/gpu_gl_fixture.h"
#include "support/song_select_script.h"

namespace {

TEST(CurveStageRun, SongSlotSixStartsOnTheCurveStageFromTheSongSelect) {
  const GameCopy game;
  // Unlocked up to slot 6's row (the songs before it cleared).
  game_save_songs_cleared(game, 6);
  std::string script = game_script_to_song_select();
  // A shot of the song's first seconds when asked for (KELVO_CURVE_SHOT names
  // the PNG; the OpenGL device draws it).
  const char* shot = std::getenv("KELVO_CURVE_SHOT");
  const int rounds = shot ? std::atoi(std::getenv("KELVO_CURVE_ROUNDS") ? std::getenv("KELVO_CURVE_ROUNDS") : "400") : 60;
  for (int i = 0; i < 6; ++i)  // down the song rows to slot 6, a press at a time
    script += game_script_press_after("flow push front end 20", 40 + i * 30, "Down");
  // With a shot the run ends inside the song, at the start of a bar.
  const char* bar = std::getenv("KELVO_CURVE_BAR");
  const std::string anchor = shot && bar ? std::string("song bar ") + bar + " starts" : "flow push in game 22";
  script += game_script_press_after("flow push front end 20", 240, "Return") +
            game_script_quit_after(anchor.c_str(), rounds);
  const std::string env = std::string(kGameSteppedClock) + (shot ? std::string(" KELVO_GPU=gl KELVO_SCREENSHOT=") + shot : "");
  const std::string text = game_run_scripted(game, script.c_str(), shot ? "3000" : kGameFrameGuard, kGameHangSeconds, env.c_str());
  if (shot) std::fputs(text.c_str(), stderr);  // the notes beside the shot
  const char* const steps[] = {"flow push front end 20", "curve stage tasks", anchor.c_str()};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("song start refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("does not fit"), std::string::npos) << text;
}

// Free play of slot 6 at difficulty 0 to the row of its first dodge item,
// where the scenery pieces throw their fins out: the frame on the OpenGL
// device is kept as a golden image (compared at half size).
TEST(CurveStageRun, TheSceneryLaunchingInTheRunningGameAsAGoldenImage) {
  const GameCopy game;
  game_save_songs_cleared(game, 6);
  game.set_window(400, 300);
  const std::string script = game_script_free_play_song(6) + game_script_quit_after("curve stage launch at row", 1);
  const std::string shot = game.folder.file("shot.png");
  const std::string env = std::string(kGameSteppedClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + shot;
  const std::string text = game_run_scripted(game, script.c_str(), "4000", kGameHangSeconds, env.c_str());
  // The first dodge item sits at row 814; the scenery launches as the rig
  // reaches it, some rows on.
  const size_t launch = text.find("curve stage launch at row 8");
  ASSERT_NE(launch, std::string::npos) << text;
  EXPECT_LT(text.find("curve stage tasks"), launch) << text;
  EXPECT_EQ(text.find("in game 18"), std::string::npos) << "free play never runs out of fuel\n" << text;
  GlImage image;
  ASSERT_TRUE(gl_read_png(shot, &image));
  if (const char* folder = std::getenv("KELVO_CURVE_SHOTS"))
    std::filesystem::copy_file(shot, std::string(folder) + "/curve_launch.png",
                               std::filesystem::copy_options::overwrite_existing);
  const GlImage small = gl_half_size(image);
  // A streamed load may land a frame apart on a busy machine: a few pixels
  // (under two percent) may differ.
  gl_expect_golden(small, "curve_stage_launch_in_game", 12, small.width * small.height / 50);
}

}  // namespace
