// The game started on a damaged saved game: the save that fails its check is
// kept aside and the previous save, which every write puts beside it, is
// loaded and written back in its place, with one line; when neither can be
// read a new game starts and says so. The player's progress after the run
// is that of the last good save.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/game_process.h"
#include "data/save/saved_game.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

namespace {

struct SaveDamage {
  const char* what;
  void (*apply)(std::vector<uint8_t>* bytes);
  bool backup_damaged_too;
};

TEST(DamagedSaveRun, ADamagedSaveGivesWayToThePreviousOneAndNoProgressIsLost) {
  SaveRecord newest = make_save_record(0, 2);
  newest.song_progress[0] = 9;
  SaveRecord previous = make_save_record(0, 1);
  previous.song_progress[0] = 5;
  previous.results[6 * 4].played = 1;
  const std::vector<uint8_t> previous_bytes = seal_save(previous);
  const SaveDamage damages[] = {
      {"bit 0 of a volume byte", [](std::vector<uint8_t>* b) { (*b)[736] ^= 0x01; }, false},
      {"a bit of the checksum", [](std::vector<uint8_t>* b) { (*b)[1953] ^= 0x20; }, false},
      {"cut short", [](std::vector<uint8_t>* b) { b->resize(2000); }, false},
      {"both saves damaged", [](std::vector<uint8_t>* b) { (*b)[100] ^= 0x08; }, true},
  };
  const std::string quit = game_script_quit_after("flow push front end 19", 10);
  for (const SaveDamage& d : damages) {
    SCOPED_TRACE(d.what);
    const GameCopy game;
    std::vector<uint8_t> damaged = seal_save(newest);
    d.apply(&damaged);
    game.folder.write("save/SAVE01.SAV", damaged);
    std::vector<uint8_t> backup = previous_bytes;
    if (d.backup_damaged_too) d.apply(&backup);
    game.folder.write("save/SAVE01.BAK", backup);
    int exit_code = -1;
    const std::string text = game_run_scripted(game, quit.c_str(), kGameFrameGuard, kGameHangSeconds,
                                               kGameSteppedClock, &exit_code);
    EXPECT_EQ(exit_code, 0) << text;
    const std::string file = game.folder.file("save/SAVE01.SAV");
    EXPECT_EQ(game.folder.read("save/SAVE01.SAV.damaged"), damaged) << "kept aside, never written over";
    if (d.backup_damaged_too) {
      EXPECT_NE(text.find("save: the saved game " + file + " is damaged and kept as " + file +
                          ".damaged, and no previous save could be read; a new game starts\n"),
                std::string::npos)
          << text;
      EXPECT_EQ(game.folder.read("save/SAVE01.BAK.damaged"), backup);
      continue;
    }
    EXPECT_NE(text.find("save: the saved game " + file + " is damaged and kept as " + file +
                        ".damaged; the previous save " + game.folder.file("save/SAVE01.BAK") +
                        " was loaded in its place\n"),
              std::string::npos)
        << text;
    // The save the next run reads: the previous one's progress, whole.
    const std::vector<uint8_t> now = game.folder.read("save/SAVE01.SAV");
    ASSERT_TRUE(save_validate(now.data(), static_cast<uint32_t>(now.size()), nullptr)) << now.size();
    SaveRecord read_back{};
    std::memcpy(&read_back, now.data(), now.size());
    EXPECT_EQ(read_back.option_value, 1u);
    EXPECT_EQ(read_back.song_progress[0], 5);
    EXPECT_EQ(read_back.results[6 * 4].played, 1);
  }
}

}  // namespace
