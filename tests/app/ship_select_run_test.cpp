// The ship select in the running game: from the extras with the second ship
// unlocked, moving the list down streams that ship in ("ship 1 loaded"), and
// leaving the page keeps the choice in the saved game.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

namespace ship_select_run {

constexpr const char* kShipMenuClock = "KELVO_FRAME_SECONDS=0.02";
constexpr uint64_t kSecondShipUnlocked = 1ull << 9;

std::string press(const char* anchor, int rounds, const char* key) {
  return game_script_press_after(anchor, rounds, key, 1);
}

TEST(ShipSelectRun, TheSecondShipStreamsInAndTheSaveKeepsTheChoice) {
  const GameCopy game;
  SaveRecord record = make_save_record(0);
  record.unlocked_levels = kSecondShipUnlocked;
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
  // Main menu -> extras -> its fourth item, the ship select.
  std::string script = press("flow push front end 19", 30, "Down") + press("flow push front end 19", 40, "Down") +
                       press("flow push front end 19", 50, "Return");
  for (int i = 0; i < 3; ++i) script += press("flow push front end 25", 40 + 10 * i, "Down");
  script += press("flow push front end 25", 80, "Return");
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

}  // namespace ship_select_run
