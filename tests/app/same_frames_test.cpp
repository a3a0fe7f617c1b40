// Two runs of the built game on the OpenGL device, with one script and one
// step of the stepped clock, draw the same frames: the main menu's sky is
// laid out from the same seed, and loads take the same frames however the
// worker threads are scheduled. Three frames of each run are compared: the
// loading slideshow, the menu once it is up, and after a key moved through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/game_process.h"
#include "support/gpu_gl_fixture.h"
#include "support/temp_folder.h"

namespace same_frames {

// The share of pixels that differ by more than a rounding step.
double differing_share(const GlImage& a, const GlImage& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.empty()) return 1.0;
  size_t differ = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4)
    if (gl_pixel_distance(&a.rgba[i], &b.rgba[i]) > 2) ++differ;
  return double(differ) / double(a.rgba.size() / 4);
}

TEST(SameFrames, TwoRunsOfOneScriptDrawTheSameFramesOnTheOpenGlDevice) {
  TempFolder dir;
  const std::string script = "1s after 1 \"flow push front end 19\" key down Down\n"
                             "1.1s after 1 \"flow push front end 19\" key up Down\n";
  dir.write("input.txt", std::vector<uint8_t>(script.begin(), script.end()));
  for (const char* frames : {"20", "85", "125"}) {
    SCOPED_TRACE(std::string("frame ") + frames);
    GlImage shots[2];
    for (int run = 0; run < 2; ++run) {
      // A folder of its own for each run: no settings or saves carry over.
      TempFolder folder;
      const std::string game = game_process_copy(folder.path);
      std::filesystem::create_hard_link(std::filesystem::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad",
                                        folder.file("kelvo.wad"));
      const std::string shot = folder.file("shot.png");
      const GameProcessRun r = game_process_run(
          game,
          std::string("KELVO_GPU=gl KELVO_FRAME_SECONDS=0.05 KELVO_NOTES=1 KELVO_FRAMES=") + frames +
              " KELVO_INPUT=" + dir.file("input.txt") + " KELVO_SCREENSHOT=" + shot,
          600);
      ASSERT_EQ(r.exit_code, 0) << r.text;
      ASSERT_TRUE(gl_read_png(shot, &shots[run])) << r.text;
      if (std::string(frames) != "20") {
        ASSERT_NE(r.text.find("flow push front end 19"), std::string::npos) << "the main menu is up\n" << r.text;
      }
    }
    EXPECT_EQ(differing_share(shots[0], shots[1]), 0.0);
  }
}

}  // namespace same_frames
