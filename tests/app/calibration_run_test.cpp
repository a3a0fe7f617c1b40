// The video latency run in the running game on the OpenGL device: from the
// main menu through the options and the calibration menu into the run,
// whose ship holds its lane, swaying, in front of the first song's scene
// while the beats' marks come at the hit line, as a golden image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/game_copy.h"
#include "support/gpu_gl_fixture.h"

namespace calibration_run {

// Menus step on a fiftieth of a second a round.
constexpr const char* kMenuClock = "KELVO_FRAME_SECONDS=0.02";

std::string press(const char* anchor, int rounds, const char* key) {
  return game_script_press_after(anchor, rounds, key);
}

// Main menu -> options -> calibration (the fifth item) -> the video run.
std::string to_video_run() {
  std::string script = press("flow push front end 19", 30, "Down") + press("flow push front end 19", 40, "Return");
  for (int i = 0; i < 4; ++i) script += press("flow push front end 0", 30 + 10 * i, "Down");
  script += press("flow push front end 0", 80, "Return");
  return script + press("flow push front end 11", 100, "Down") + press("flow push front end 11", 120, "Return");
}

TEST(CalibrationRun, TheVideoRunShowsTheShipAndTheMarksComingAtTheHitLine) {
  const GameCopy game;
  game.set_window(400, 300);
  const std::string last = game.folder.file("last.png");
  // A third of a beat past beat twelve: the count-in long over, beat 12's
  // mark just past the hit line, the next ones on their way. Then the run is
  // cancelled and left for the calibration menu, the last frame.
  const std::string script = to_video_run() + "615 after 1 \"flow push front end 14\" shot run.png\n" +
                             press("flow push front end 14", 640, "Escape") +
                             press("flow push front end 14", 680, "Escape") +
                             game_script_quit_after("flow pop front end 14", 60);
  const std::string env = std::string(kMenuClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + last;
  const std::string notes = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  ASSERT_NE(notes.find("flow pop front end 14"), std::string::npos) << notes;
  GlImage image;
  ASSERT_TRUE(gl_read_png(game.folder.file("run.png"), &image)) << notes;
  // The hit line's warm mark crosses the picture from top to bottom, over
  // the scene: a few columns about the same place are warm in a row above
  // the ship and in one below it, and nothing else is there (the scene's
  // horizon lights lie between them).
  auto warm_columns = [&image](uint32_t y) {
    std::vector<uint32_t> columns;
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      if (p[0] > 200 && p[2] < 120) columns.push_back(x);
    }
    return columns;
  };
  const std::vector<uint32_t> above = warm_columns(image.height * 2 / 5), below = warm_columns(image.height * 7 / 10);
  for (const std::vector<uint32_t>* row : {&above, &below}) {
    ASSERT_FALSE(row->empty()) << "no hit line";
    EXPECT_LE(row->back() - row->front(), 8u) << "one line, nothing else warm";
  }
  const int centre_above = int(above.front() + above.back()), centre_below = int(below.front() + below.back());
  EXPECT_LE(std::abs(centre_above - centre_below), 4) << "the hit line stands upright";
  gl_expect_golden(image, "calibration_video_run_in_game", 12, image.width * image.height / 200);

  // Left, the run gives the menus their sky back, its colours reaching as
  // far as before: not the bare panels on black of a view whose far plane
  // the song's scene took along.
  GlImage menu;
  ASSERT_TRUE(gl_read_png(last, &menu)) << notes;
  uint32_t coloured = 0;
  for (uint32_t y = 0; y < menu.height; ++y)
    for (uint32_t x = 0; x < menu.width; ++x) {
      const uint8_t* p = menu.at(x, y);
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60) ++coloured;
    }
  EXPECT_GT(coloured, menu.width * menu.height / 20) << "the menus' sky is not back";
}

}  // namespace calibration_run
