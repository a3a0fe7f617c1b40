// The credits in the running game: with the game completed the extras' last
// item starts the credits song; the letters fly down the lanes and the
// ship, firing held in the middle lane, bursts them for 2500 points each.
// On the OpenGL device the letters in flight and a burst are golden images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/song_select_script.h"
#include "support/game_shots.h"
#include "support/save_builder.h"

namespace credits_run {

std::string press(const char* anchor, int rounds, const char* key, int occurrence = 1) {
  return game_script_press_after(anchor, rounds, key, occurrence);
}

// Main menu -> extras -> its fifth item, the credits song once completed.
std::string to_credits_song() {
  std::string s = press("flow push front end 19", 30, "Down") + press("flow push front end 19", 40, "Down") +
                  press("flow push front end 19", 50, "Return");
  for (int i = 0; i < 4; ++i) s += press("flow push front end 25", 40 + 10 * i, "Down");
  return s + press("flow push front end 25", 90, "Return");
}

TEST(CreditsRun, FromTheExtrasTheLettersFlyAndHeldFireBurstsThemForTwentyFiveHundredEach) {
  const GameCopy game;
  game_save_option_bits(game, kSaveOptionFinaleCleared);
  // Fire held from the first page on; the run ends a little after the
  // third letter bursts (KELVO_CREDITS_SHOT names a PNG of that frame,
  // drawn by the OpenGL device; KELVO_CREDITS_SHOT_ROUNDS instead takes it
  // that many rounds into the run, without firing).
  std::string script = to_credits_song() + "20 after 1 \"credits running\" key down Space\n" +
                       game_script_quit_after("credits letter hit: 3,", 4);
  const char* shot = std::getenv("KELVO_CREDITS_SHOT");
  const char* shot_rounds = shot ? std::getenv("KELVO_CREDITS_SHOT_ROUNDS") : nullptr;
  if (shot_rounds) script = to_credits_song() + game_script_quit_after("credits running", std::atoi(shot_rounds));
  const std::string env = std::string(kGameSteppedClock) + (shot ? std::string(" KELVO_GPU=gl KELVO_SCREENSHOT=") + shot : "");
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  if (shot) std::fputs(text.c_str(), stderr);
  if (shot_rounds) return;
  const size_t running = text.find("credits running: ");
  ASSERT_NE(running, std::string::npos) << text;
  unsigned letters = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + running, "credits running: %u letters", &letters), 1);
  EXPECT_GT(letters, 500u) << "the whole script laid out as letters";
  for (const char* note : {"credits letter hit: 1, score 2500", "credits letter hit: 2, score 5000",
                           "credits letter hit: 3, score 7500"})
    EXPECT_NE(text.find(note), std::string::npos) << note << "\n" << text;
}

// The first letter the held fire hits bursting, and the letters of the first
// page on their way down the lanes, at 400 x 300 on the OpenGL device.
TEST(CreditsRun, LettersInFlightAndABurstAsGoldenImagesOnTheOpenGlDevice) {
  constexpr int kTolerance = 12;
  const std::vector<GameShot> shots = {
      {"credits letter hit: 1,", 6, "credits_burst"},
      {"credits running", 100, "credits_in_flight"},
  };
  const GameCopy game;
  game_save_option_bits(game, kSaveOptionFinaleCleared);
  game.set_window(400, 300);
  // Fire held from the first page on.
  const std::string script = to_credits_song() + "20 after 1 \"credits running\" key down Space\n";
  std::vector<GlImage> frames;
  std::string notes;
  ASSERT_TRUE(game_run_shots(game, script, shots, kGameFrameGuard, "KELVO_CREDITS_SHOTS", &frames, &notes)) << notes;
  for (size_t i = 0; i < shots.size(); ++i) {
    SCOPED_TRACE(shots[i].name);
    const GlImage small = gl_half_size(frames[i]);
    gl_expect_golden(small, shots[i].name, kTolerance, small.width * small.height / 50);
  }
}

}  // namespace credits_run
