// The prop stage's song in the running game: chosen from the song select
// once the songs before it are cleared, it builds its props and, in free play,
// runs to its end on the stepped clock and reaches the song's end screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/save_builder.h"
#include "support/song_select_script.h"

namespace {

// The rings launch where the lanes' lines pass through them, and the lines
// follow the window's shape while the rings' height does not: a 16:9 window
// launches all nine, a 4:3 one fewer (the notes they leave stay plain).
TEST(PropSong, SongSlotThreePlaysToItsEndOnTheStageProps) {
  const struct {
    int width, height;
    bool every_ring;
  } windows[] = {{1280, 720, true}, {800, 600, false}};
  for (const auto& w : windows) {
    SCOPED_TRACE(std::to_string(w.width) + "x" + std::to_string(w.height));
    const GameCopy game;
    game.set_window(w.width, w.height);
    game_save_songs_cleared(game, 3);
    // Free play, the first difficulty, song slot 3: the song runs to its end
    // without being played.
    const std::string script = game_script_free_play_song(3) + game_script_quit_after("in game 23", 30);
    const std::string text =
        game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
    const char* const steps[] = {"flow push front end 20", "prop stage built", "flow push in game 22",
                                 "song bar 80 starts", "in game 23"};
    size_t at = 0;
    for (const char* step : steps) {
      const size_t found = text.find(step, at);
      ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
      at = found;
    }
    // The first difficulty's two movers, all seven channel props, the rings
    // and the 72 items.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m,
                                  std::regex("prop stage built: movers ([0-9]+), channel props ([0-9]+), rings ([0-9]+), "
                                             "items ([0-9]+)")))
        << text;
    EXPECT_EQ(m[1], "2");
    EXPECT_EQ(m[2], "7");
    if (w.every_ring)
      EXPECT_EQ(m[3], "9");
    else
      EXPECT_LT(std::stoi(m[3]), 9);
    EXPECT_EQ(m[4], "72");
    EXPECT_EQ(text.find("song start refused"), std::string::npos) << text;
  }
}

}  // namespace
