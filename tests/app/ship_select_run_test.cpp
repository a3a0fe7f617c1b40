// The ship select in the running game: from the extras with the second ship
// unlocked, moving the list down streams that ship in ("ship 1 loaded"), and
// leaving the page keeps the choice in the saved game; the page with the
// first ship's rows loaded as a golden image.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/gpu_gl_fixture.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

namespace ship_select_run {

constexpr const char* kShipMenuClock = "KELVO_FRAME_SECONDS=0.02";
constexpr uint64_t kSecondShipUnlocked = 1ull << 9;

std::string press(const char* anchor, int rounds, const char* key) {
  return game_script_press_after(anchor, rounds, key, 1);
}

// The part of `image` from (x, y), `width` by `height`.
GlImage crop(const GlImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  GlImage out;
  out.width = width;
  out.height = height;
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* from = image.at(x, y + row);
    out.rgba.insert(out.rgba.end(), from, from + width * 4);
  }
  return out;
}

void write_save(const GameCopy& game) {
  SaveRecord record = make_save_record(0);
  record.unlocked_levels = kSecondShipUnlocked;
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
}

// Main menu -> extras -> its fourth item, the ship select.
std::string to_ship_select() {
  std::string script = press("flow push front end 19", 30, "Down") + press("flow push front end 19", 40, "Down") +
                       press("flow push front end 19", 50, "Return");
  for (int i = 0; i < 3; ++i) script += press("flow push front end 25", 40 + 10 * i, "Down");
  return script + press("flow push front end 25", 80, "Return");
}

TEST(ShipSelectRun, TheSecondShipStreamsInAndTheSaveKeepsTheChoice) {
  const GameCopy game;
  write_save(game);
  std::string script = to_ship_select();
  script += press("flow push front end 17", 60, "Down");
  script += press("ship 1 loaded", 60, "Escape");
  script += game_script_quit_after("flow pop front end 17", 30);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kShipMenuClock);
  for (const char* note : {"flow push front end 17", "ship 1 loaded", "flow pop front end 17"})
    ASSERT_NE(text.find(note), std::string::npos) << note << "\n" << text;
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize) << text;
  EXPECT_EQ(save[offsetof(SaveRecord, selected_ship)], 1) << text;
}

// The page on the OpenGL device in a small window once the first ship's rows
// are in and its model has grown to full size. Compared at half size, and
// the ship's own corner at full size: at half size it is too small for the
// whole frame's allowance to miss it.
TEST(ShipSelectRun, ThePageWithTheFirstShipLoadedAsAGoldenImage) {
  const GameCopy game;
  write_save(game);
  game.set_window(400, 300);
  const std::string script = to_ship_select() + game_script_quit_after("flow push front end 17", 90);
  const std::string shot = game.folder.file("shot.png");
  const std::string env = std::string(kShipMenuClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + shot;
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  for (const char* note : {"ship 0 loaded", "flow push front end 17"})
    ASSERT_NE(text.find(note), std::string::npos) << note << "\n" << text;
  GlImage image;
  ASSERT_TRUE(gl_read_png(shot, &image)) << text;
  gl_expect_golden(gl_half_size(image), "ship_select_loaded_ship", 12, image.width * image.height / 200);
  ASSERT_EQ(image.width, 400u) << text;
  ASSERT_EQ(image.height, 300u) << text;
  gl_expect_golden(crop(image, 200, 115, 80, 70), "ship_select_loaded_ship_close", 12, 80 * 70 / 40);
}

}  // namespace ship_select_run
