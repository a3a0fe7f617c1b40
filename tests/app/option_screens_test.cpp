// The option screens in the running game: the music volume turned down to
// 3 and the fire key rebound on the keyboard's binding page, then the game
// quits; the saved game holds both and the display settings stay.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/game_copy.h"

namespace {

std::string press(const char* anchor, int rounds, const char* key, int occurrence = 1) {
  return game_script_press_after(anchor, rounds, key, occurrence);
}

TEST(OptionScreens, TheVolumeAndAReboundKeyAreSavedByTheOptions) {
  const GameCopy game;
  std::string script = press("flow push front end 19", 30, "Down") + press("flow push front end 19", 40, "Return");
  // Options: the third item, the volume.
  script += press("flow push front end 0", 30, "Down") + press("flow push front end 0", 40, "Down") +
            press("flow push front end 0", 50, "Return");
  // Music from 10 down to 3, then back to the options.
  for (int i = 0; i < 7; ++i) script += press("flow push front end 9", 30 + 10 * i, "Left");
  script += press("flow push front end 9", 120, "Escape");
  // Controls, keyboard, bindings: fire is the third row; F takes it.
  script += press("flow pop front end 9", 30, "Up") + press("flow pop front end 9", 40, "Up") +
            press("flow pop front end 9", 50, "Return");
  script += press("flow push front end 4", 30, "Return");
  script += press("flow push front end 7", 30, "Down") + press("flow push front end 7", 40, "Return");
  script += press("flow push front end 8", 40, "Down") + press("flow push front end 8", 50, "Down") +
            press("flow push front end 8", 60, "Return") + press("flow push front end 8", 90, "F") +
            press("flow push front end 8", 130, "Escape");
  script += press("flow pop front end 8", 30, "Escape") + press("flow pop front end 7", 30, "Escape") +
            press("flow pop front end 4", 30, "Escape");
  script += game_script_quit_after("flow pop front end 0", 30);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard);
  for (const char* note : {"flow push front end 9", "flow pop front end 9", "flow push front end 8",
                           "flow pop front end 8", "flow pop front end 0"})
    ASSERT_NE(text.find(note), std::string::npos) << note << "\n" << text;
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize) << text;
  EXPECT_EQ(save[offsetof(SaveRecord, volumes)], 3) << "music";
  EXPECT_EQ(save[offsetof(SaveRecord, volumes) + 1], 10) << "sound";
  int32_t keys[2 * kGameActions];
  std::memcpy(keys, &save[offsetof(SaveRecord, controls.keys)], sizeof keys);
  constexpr int32_t kKeyF = 0x46;
  EXPECT_TRUE(keys[2] == kKeyF || keys[kGameActions + 2] == kKeyF) << keys[2] << " " << keys[kGameActions + 2];
  EXPECT_TRUE(game.folder.exists("save/video.set"));
}

}  // namespace
