// Golden images of songs 1 to 8 in the built game on the OpenGL device: from
// a saved game that cleared the songs before it, the song select leads to
// the song, which plays on the stepped clock (its seeds fixed by the run) to
// the start of one of three bars, where the run ends and its last frame is
// kept. The frame (400x300) is compared at half its size, where the scene, the
// stage and the HUD all show. KELVO_SONG_SHOTS=folder also writes the whole
// frames there, to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/gpu_gl_fixture.h"
#include "support/song_select_script.h"

namespace song_shots {

// The frame shrunk by `factor` in each direction, each pixel the mean of its
// block.
GlImage shrink(const GlImage& image, uint32_t factor) {
  GlImage out;
  out.width = image.width / factor;
  out.height = image.height / factor;
  out.rgba.resize(size_t(out.width) * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (uint32_t j = 0; j < factor; ++j)
          for (uint32_t i = 0; i < factor; ++i) sum += image.at(x * factor + i, y * factor + j)[c];
        out.rgba[(size_t(y) * out.width + x) * 4 + c] = uint8_t(sum / (factor * factor));
      }
  return out;
}

// The run's last frame at the start of bar `bar` of song slot `song`
// (difficulty 0); false when the run did not get there.
bool shoot_song(int song, int bar, GlImage* image, std::string* notes) {
  const GameCopy game;
  game_save_songs_cleared(game, song);
  // A small window: the frame is compared shrunk, and the software
  // renderer's time goes with the pixels.
  const std::string settings = "-2147483648 -2147483648 400 300 0 24 400x300\n";
  game.folder.write("save/video.set", std::vector<uint8_t>(settings.begin(), settings.end()));
  std::string script = game_script_to_song_select();
  for (int i = 0; i < song; ++i) script += game_script_press_after("flow push front end 20", 40 + i * 30, "Down");
  script += game_script_press_after("flow push front end 20", 40 + song * 30 + 60, "Return") +
            game_script_quit_after(("song bar " + std::to_string(bar) + " starts").c_str(), 1);
  const std::string shot = game.folder.file("shot.png");
  const std::string env = std::string(kGameSteppedClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + shot;
  *notes = game_run_scripted(game, script.c_str(), "4000", kGameHangSeconds, env.c_str());
  if (notes->find("song bar " + std::to_string(bar) + " starts") == std::string::npos) return false;
  if (!gl_read_png(shot, image)) return false;
  if (const char* folder = std::getenv("KELVO_SONG_SHOTS"))
    std::filesystem::copy_file(shot, std::string(folder) + "/song" + std::to_string(song) + "_bar" + std::to_string(bar) + ".png",
                               std::filesystem::copy_options::overwrite_existing);
  return true;
}

// Three bars a song, before an unplayed song runs out of fuel: the stage's
// first items, the scene under way, the first notes missed.
void shoot_three(int song) {
  for (int bar : {2, 6, 10}) {
    SCOPED_TRACE(testing::Message() << "song " << song << " bar " << bar);
    GlImage image;
    std::string notes;
    ASSERT_TRUE(shoot_song(song, bar, &image, &notes)) << notes;
    EXPECT_EQ(notes.find("song start refused"), std::string::npos) << notes;
    // A streamed load may land a frame apart on a busy machine: a few
    // pixels (under two percent) may differ.
    const GlImage small = shrink(image, 2);
    gl_expect_golden(small, "song" + std::to_string(song) + "_bar" + std::to_string(bar), 12,
                     small.width * small.height / 50);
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
