// Watching the ending again in the running game: once it has been seen the
// extras' sixth item plays it (without its guiding messages, so it runs
// out and back by itself) and the menus come back on the extras.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/song_select_script.h"
#include "support/save_builder.h"

namespace ending_replay_run {

constexpr uint16_t kSeenTheEnding = 0x80;  // in the saved option bits

std::string press(const char* anchor, int rounds, const char* key, int occurrence = 1) {
  return game_script_press_after(anchor, rounds, key, occurrence);
}

TEST(EndingReplayRun, TheExtrasSixthItemPlaysTheEndingOutAndBackAndReturnsToTheExtras) {
  const GameCopy game;
  game_save_option_bits(game, kSaveOptionFinaleCleared | kSeenTheEnding);
  // Main menu -> extras -> its sixth item.
  std::string script = press("flow push front end 19", 30, "Down") + press("flow push front end 19", 40, "Down") +
                       press("flow push front end 19", 50, "Return");
  for (int i = 0; i < 5; ++i) script += press("flow push front end 25", 40 + 10 * i, "Down");
  // KELVO_EXTRAS_SHOT names a PNG of the extras with the ending's item
  // chosen, drawn by the OpenGL device; the run then ends there.
  if (const char* shot = std::getenv("KELVO_EXTRAS_SHOT")) {
    script += game_script_quit_after("flow push front end 25", 120);
    const std::string env = std::string(kGameSteppedClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + shot;
    game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
    return;
  }
  script += press("flow push front end 25", 100, "Return");
  // Back in the menus the same key again: the extras are on top, their
  // selection still on the ending.
  script += press("flow memory after the song", 60, "Return");
  script += game_script_quit_after("ending started again", 5, 2);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
  const char* const steps[] = {"flow push front end 25",     "ending started again from the extras",
                               "ending state 5",             "ending state 8\n",
                               "ending state 1 (rewinding)", "flow memory after the song",
                               "ending started again from the extras"};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found + 1;
  }
  unsigned frames = 0;
  const size_t track = text.find("ending envelope track: ");
  ASSERT_NE(track, std::string::npos) << text;
  ASSERT_EQ(std::sscanf(text.c_str() + track, "ending envelope track: %u frames", &frames), 1);
  EXPECT_GT(frames, 100u) << "the scenery pulses with the ending's own music";
  EXPECT_EQ(text.find("ending state 0", 0), std::string::npos) << "no opening message";
  EXPECT_EQ(text.find("ending fire hint", 0), std::string::npos);
  EXPECT_EQ(text.find("ending closing message", 0), std::string::npos);
}

}  // namespace ending_replay_run
