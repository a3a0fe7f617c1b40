// The picture gallery in the running game: from the extras with every
// picture group unlocked, the gallery opens on its first page with the news
// of the nine groups, which is answered; it turns two pages right and one
// back and is left with back. On the OpenGL device the page turned to
// shows its picture: the middle of the screen is the picture's, not black.
// KELVO_GALLERY_SHOT names a copy of that frame for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "data/save/record.h"
#include "support/gpu_gl_fixture.h"
#include "support/game_copy.h"
#include "support/save_builder.h"
#include "support/test_paths.h"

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
// and once the first page's picture is there (`first_picture`: it came in,
// or it is missing) the first page is turned to the second.
std::string gallery_script_to_page_one(const char* first_picture = "gallery picture 373 in") {
  return gallery_press("flow push front end 19", 30, "Down") + gallery_press("flow push front end 19", 40, "Down") +
         gallery_press("flow push front end 19", 50, "Return") + gallery_press("flow push front end 25", 40, "Down") +
         gallery_press("flow push front end 25", 60, "Return") + gallery_press("front end 26", 60, "Return") +
         gallery_press(first_picture, 60, "Right");
}

// The pictures stream in from the gallery's package only once the gallery
// asks for them, and their memory goes back when it closes.
TEST(GalleryRun, OpensTurnsPagesAndLeaves) {
  const GameCopy game;
  gallery_unlock_all(game);
  // Each turn waits for the picture turned to, as a player waits to see it.
  std::string script = gallery_script_to_page_one() + gallery_press("gallery picture 374 in", 60, "Right") +
                       gallery_press("gallery picture 375 in", 60, "Left") + gallery_press("gallery page 1", 60, "Escape", 2) +
                       game_script_quit_after("gallery memory given back", 90);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGalleryClock);
  // Each note after the one that leads to it.
  const std::pair<const char*, const char*> after[] = {{"flow replace front end 26", "gallery picture 373 in"},
                                                       {"gallery page 1", "gallery picture 374 in"},
                                                       {"gallery page 2", "gallery picture 375 in"},
                                                       {"gallery page 2", "flow pop front end 26"},
                                                       {"gallery page 2", "gallery memory given back"}};
  for (const auto& [first, then] : after) {
    const size_t at = text.find(first);
    ASSERT_NE(at, std::string::npos) << first << "\n" << text;
    EXPECT_NE(text.find(then, at), std::string::npos) << then << " after " << first << "\n" << text;
  }
  EXPECT_EQ(text.find("gallery picture 373 in"), text.find("gallery picture", text.find("front end 26")))
      << "no picture comes before the gallery opens\n" << text;
}

// A damaged gallery package (its index, or the pictures' bytes) shows the
// locked pages' stand-in in place of each picture, says so, and the game
// goes on: the gallery still turns and is left.
TEST(GalleryRun, ADamagedPackageShowsTheStandInAndTheGameGoesOn) {
  const std::filesystem::path built = std::filesystem::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad";
  std::ifstream in(built, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(original.empty());
  const std::string index_magic = "KGPI";
  const std::string jpeg_start("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
  for (const bool damage_index : {true, false}) {
    std::string image = original;
    // The index's magic, or the start of every JPEG picture in the archive.
    const std::string& mark = damage_index ? index_magic : jpeg_start;
    int damaged = 0;
    for (size_t at = image.find(mark); at != std::string::npos && !(damage_index && damaged);
         at = image.find(mark, at + 1)) {
      image[at] = 0;
      ++damaged;
    }
    ASSERT_GT(damaged, 0) << damage_index;
    const GameCopy game;
    gallery_unlock_all(game);
    std::filesystem::remove(game.folder.file("kelvo.wad"));  // a link to the build's archive: replaced
    game.folder.write("kelvo.wad", std::vector<uint8_t>(image.begin(), image.end()));
    const std::string script = gallery_script_to_page_one("gallery picture 373 missing") +
                               gallery_press("gallery picture 374 missing", 30, "Escape") +
                               game_script_quit_after("flow pop front end 26", 30);
    int exit_code = -1;
    const std::string text =
        game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGalleryClock, &exit_code);
    for (const char* note : {"gallery picture 373 missing", "gallery page 1", "gallery picture 374 missing",
                             "flow pop front end 26"})
      EXPECT_NE(text.find(note), std::string::npos) << note << " (index damaged: " << damage_index << ")\n" << text;
    EXPECT_EQ(text.find("gallery picture 374 in"), std::string::npos) << text;
    EXPECT_EQ(exit_code, 0) << text;
  }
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
  // The second page's picture in and settled (its fade in long over) when
  // the run ends.
  const std::string script = gallery_script_to_page_one() + game_script_quit_after("gallery picture 374 in", 60);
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
