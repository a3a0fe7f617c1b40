// The ending in the running game: with the last song cleared and the ending
// not yet seen, the first return from a play to the menus goes on to the
// ending. Its opening message is answered, the fire hint waits for a shot,
// and the ending plays out and rewinds itself; the closing message leads
// back, and the save keeps the ending as seen.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/song_select_script.h"
#include "support/game_shots.h"
#include "support/save_builder.h"

namespace ending_run {

std::string press(const char* anchor, int rounds, const char* key, int occurrence = 1) {
  return game_script_press_after(anchor, rounds, key, occurrence);
}

// Song slot 0 left unplayed runs out of fuel; the song-over menu's quit
// leads back to the menus.
std::string to_a_failed_song_and_back() {
  return press("flow push front end 19", 30, "Return") + press("flow push front end 24", 30, "Return") +
         press("flow push front end 23", 20, "Escape") + press("flow replace front end 21", 70, "Return") +
         press("flow push front end 20", 30, "Return") + press("flow replace in game 19", 30, "Down") +
         press("flow replace in game 19", 40, "Return");
}

// The game at 400 x 300 on the OpenGL device, ready for the ending.
struct EndingGame {
  GameCopy game;
  EndingGame() {
    game_save_option_bits(game, kSaveOptionFinaleCleared);
    game.set_window(400, 300);
  }
};

TEST(EndingRun, TheFirstReturnAfterTheLastSongsClearPlaysTheEndingOutAndBack) {
  const GameCopy game;
  game_save_option_bits(game, kSaveOptionFinaleCleared);
  // The opening message answered, a shot for the fire hint, the closing
  // message answered; then a while in the menus, where it does not start again.
  const std::string script = to_a_failed_song_and_back() + press("ending state 0", 40, "Return") +
                             press("ending fire hint", 20, "Space") + press("ending closing message", 20, "Return") +
                             game_script_quit_after("ending seen: saved", 150);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
  // Each state forward in order, then the rewind back through them.
  const char* const steps[] = {"ending started",
                               "ending state 0",
                               "ending state 1",
                               "ending fire hint",
                               "ending state 2",
                               "ending state 3",
                               "ending state 4",
                               "ending state 5",
                               "ending state 6",
                               "ending state 7",
                               "ending state 8\n",
                               "ending state 8 (rewinding)",
                               "ending state 5 (rewinding)",
                               "ending state 1 (rewinding)",
                               "ending closing message",
                               "ending seen: saved",
                               "flow memory after the song"};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("ending started", text.find("ending started") + 1), std::string::npos) << "once\n" << text;
  EXPECT_EQ(text.find("flow replace in game 23", text.find("ending started")), std::string::npos)
      << "no results after the ending\n" << text;
  EXPECT_EQ(text.find("song start refused"), std::string::npos) << text;
}

// Skipped from its dialog in the game: the pause key in the flight raises
// the skip question, its first answer ends the ending at once, straight back
// to the menus without results, and the save read back keeps it as seen.
TEST(EndingRun, SkippedFromItsDialogItEndsAtOnceAndTheSaveKeepsItAsSeen) {
  const GameCopy game;
  game_save_option_bits(game, kSaveOptionFinaleCleared);
  const std::string script = to_a_failed_song_and_back() + press("ending state 0", 40, "Return") +
                             press("ending fire hint", 20, "Space") + press("ending state 2", 30, "Escape") +
                             press("ending skip dialog", 20, "Escape") +
                             game_script_quit_after("flow memory after the song", 30, 2);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
  const char* const steps[] = {"ending started", "ending state 2", "ending skip dialog", "ending seen: saved",
                               "flow memory after the song"};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
  const size_t skipped = text.find("ending skip dialog");
  EXPECT_EQ(text.find("ending state 4", skipped), std::string::npos) << "the ending went on\n" << text;
  EXPECT_EQ(text.find("ending closing message", skipped), std::string::npos) << text;
  EXPECT_EQ(text.find("flow replace in game 23", skipped), std::string::npos) << "no results\n" << text;
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize) << text;
  uint16_t bits = 0;
  std::memcpy(&bits, &save[offsetof(SaveRecord, option_bits)], sizeof bits);
  EXPECT_TRUE(bits & 0x80u) << "byte 1812 bit 7: the ending seen";
}

// The ending's states as golden images, each some rounds after its state's
// note in one run. On the stepped clock the ending is the same frame for
// frame in every run (its music is rendered with the steps, its draws start
// from a fixed state whenever the packages before it arrived). Each shot is
// taken where the camera moves slowly. KELVO_ENDING_SHOTS=folder also writes
// the whole frames there, to look at.
TEST(EndingRun, EachStateAsAGoldenImageOnTheOpenGlDevice) {
  constexpr int kTolerance = 12;
  const std::vector<GameShot> shots = {
      {"ending fire hint", 45, "ending_intro"},   {"ending state 3", 60, "ending_flight"},
      {"ending state 4", 10, "ending_title"},     {"ending state 5", 40, "ending_roll"},
      {"ending state 7", 10, "ending_finale"},
  };
  const EndingGame run;
  const std::string script = to_a_failed_song_and_back() + press("ending state 0", 40, "Return") +
                             press("ending fire hint", 20, "Space");
  std::vector<GlImage> frames;
  std::string notes;
  ASSERT_TRUE(game_run_shots(run.game, script, shots, kGameFrameGuard, "KELVO_ENDING_SHOTS", &frames, &notes)) << notes;
  for (size_t i = 0; i < shots.size(); ++i) {
    SCOPED_TRACE(shots[i].name);
    const GlImage small = gl_half_size(frames[i]);
    gl_expect_golden(small, shots[i].name, kTolerance, small.width * small.height / 50);
  }
}

}  // namespace ending_run
