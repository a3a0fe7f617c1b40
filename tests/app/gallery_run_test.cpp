// The picture gallery in the running game: from the extras with every
// picture group unlocked, the gallery opens on its first page with the news
// of the nine groups, which is answered; it turns two pages right and one
// back and is left with back. On the OpenGL device the page turned to
// shows its picture: the middle of the screen is the picture's, not black.
// KELVO_GALLERY_SHOT names a copy of that frame for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/save/record.h"
#include "support/gpu_gl_fixture.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

namespace gallery_run {

constexpr const char* kGalleryClock = "KELVO_FRAME_SECONDS=0.02";
constexpr uint64_t kAllPictureGroups = 0x1FFull << 34;

std::string gallery_press(const char* anchor, int rounds, const char* key, int occurrence = 1) {
  return game_script_press_after(anchor, rounds, key, occurrence);
}

// Saves a record with every picture group unlocked into the game's folder.
void gallery_unlock_all(const GameCopy& game) {
  SaveRecord record = make_save_record(0);
  record.unlocked_levels = kAllPictureGroups;
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
}

// Main menu -> extras (its third item) -> the gallery (the extras' second);
// the opening state gives way to the gallery (26), whose news is answered,
// and the first page is turned to the second.
std::string gallery_script_to_page_one() {
  return gallery_press("flow push front end 19", 30, "Down") + gallery_press("flow push front end 19", 40, "Down") +
         gallery_press("flow push front end 19", 50, "Return") + gallery_press("flow push front end 25", 40, "Down") +
         gallery_press("flow push front end 25", 60, "Return") + gallery_press("front end 26", 60, "Return") +
         gallery_press("front end 26", 120, "Right");
}

TEST(GalleryRun, OpensTurnsPagesAndLeaves) {
  const GameCopy game;
  gallery_unlock_all(game);
  std::string script = gallery_script_to_page_one() + gallery_press("gallery page 1", 60, "Right") +
                       gallery_press("gallery page 2", 60, "Left") + gallery_press("gallery page 1", 60, "Escape", 2) +
                       game_script_quit_after("flow pop front end 26", 30);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGalleryClock);
  for (const char* note : {"flow replace front end 26", "gallery page 1", "gallery page 2", "flow pop front end 26"})
    EXPECT_NE(text.find(note), std::string::npos) << note << "\n" << text;
}

// The share of pixels in the middle half of the frame (the picture's,
// clear of the captions) brighter than a dark grey, and their mean level.
struct GalleryPixels {
  double lit_share = 0.0;
  double mean_level = 0.0;
};
GalleryPixels gallery_middle_pixels(const GlImage& image) {
  GalleryPixels out;
  uint64_t lit = 0, sum = 0, count = 0;
  for (uint32_t y = image.height / 4; y < image.height * 3 / 4; ++y)
    for (uint32_t x = image.width / 4; x < image.width * 3 / 4; ++x) {
      const uint8_t* p = image.at(x, y);
      const uint32_t level = (uint32_t(p[0]) + p[1] + p[2]) / 3;
      lit += level > 24 ? 1 : 0;
      sum += level;
      ++count;
    }
  if (count) out.lit_share = double(lit) / double(count), out.mean_level = double(sum) / double(count);
  return out;
}

TEST(GalleryRun, TheTurnedToPageShowsItsPictureOnTheOpenGlDevice) {
  const GameCopy game;
  gallery_unlock_all(game);
  // The second page settled (its fade in long over) when the run ends.
  const std::string script = gallery_script_to_page_one() + game_script_quit_after("gallery page 1", 90);
  const std::string shot = game.folder.file("gallery.png");
  const std::string env = std::string(kGalleryClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + shot;
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  ASSERT_NE(text.find("gallery page 1"), std::string::npos) << text;
  GlImage image;
  ASSERT_TRUE(gl_read_png(shot, &image)) << text;
  if (const char* copy = std::getenv("KELVO_GALLERY_SHOT"))
    std::filesystem::copy_file(shot, copy, std::filesystem::copy_options::overwrite_existing);
  const GalleryPixels middle = gallery_middle_pixels(image);
  EXPECT_GT(middle.lit_share, 0.5) << "the picture's pixels are black";
  EXPECT_GT(middle.mean_level, 40.0) << "the picture's pixels are black";
}

}  // namespace gallery_run
