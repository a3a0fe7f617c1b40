// Golden images of songs 1 to 8 in the built game on the OpenGL device: from
// a saved game that cleared the songs before it, the song select leads to
// the song, which plays on the stepped clock (its seeds fixed by the run)
// through the starts of three bars, where the script shoots its frames. Each
// frame (400x300) is compared at half its size, where the scene, the stage
// and the HUD all show. KELVO_SONG_SHOTS=folder also writes the whole frames
// there, to look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/game_shots.h"
#include "support/song_select_script.h"

namespace song_shots {

// Three bars a song, before an unplayed song runs out of fuel (the stage's
// first items, the scene under way, the first notes missed), in one run of
// song slot `song` at difficulty 0.
void shoot_three(int song) {
  const GameCopy game;
  game_save_songs_cleared(game, song);
  // A small window: the frame is compared shrunk, and the software
  // renderer's time goes with the pixels.
  game.set_window(400, 300);
  std::string script = game_script_to_song_select();
  for (int i = 0; i < song; ++i) script += game_script_press_after("flow push front end 20", 40 + i * 30, "Down");
  script += game_script_press_after("flow push front end 20", 40 + song * 30 + 60, "Return");
  std::vector<GameShot> shots;
  for (int bar : {2, 6, 10})
    shots.push_back({"song bar " + std::to_string(bar) + " starts", 1,
                     "song" + std::to_string(song) + "_bar" + std::to_string(bar)});
  std::vector<GlImage> frames;
  std::string notes;
  ASSERT_TRUE(game_run_shots(game, script, shots, "4000", "KELVO_SONG_SHOTS", &frames, &notes)) << notes;
  EXPECT_EQ(notes.find("song start refused"), std::string::npos) << notes;
  for (size_t i = 0; i < shots.size(); ++i) {
    SCOPED_TRACE(shots[i].name);
    // A streamed load may land a frame apart on a busy machine: a few
    // pixels (under two percent) may differ.
    const GlImage small = gl_half_size(frames[i]);
    gl_expect_golden(small, shots[i].name, 12, small.width * small.height / 50);
  }
}

TEST(SongShots, SongOne) { shoot_three(1); }
TEST(SongShots, SongTwo) { shoot_three(2); }
TEST(SongShots, SongThree) { shoot_three(3); }
TEST(SongShots, SongFour) { shoot_three(4); }
TEST(SongShots, SongFive) { shoot_three(5); }
TEST(SongShots, SongSix) { shoot_three(6); }
TEST(SongShots, SongSeven) { shoot_three(7); }
TEST(SongShots, SongEight) { shoot_three(8); }

}  // namespace song_shots
