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

// The calibration menu in the running game: the audio offset stepped up by a
// millisecond is saved as one frame and a millisecond; the video offset
// stays one frame.
TEST(OptionScreens, TheCalibrationMenuSavesAnOffsetItMoved) {
  const GameCopy game;
  std::string script = press("flow push front end 19", 30, "Down") + press("flow push front end 19", 40, "Return");
  // Options: the fifth item, the calibration.
  for (int i = 0; i < 4; ++i) script += press("flow push front end 0", 30 + 10 * i, "Down");
  script += press("flow push front end 0", 80, "Return");
  // The audio offset is the third item; one step right, then back.
  script += press("flow push front end 11", 30, "Down") + press("flow push front end 11", 40, "Down") +
            press("flow push front end 11", 50, "Right") + press("flow push front end 11", 80, "Escape");
  script += game_script_quit_after("flow pop front end 11", 30);
  // Frames of a sixtieth of a second: a three-frame press is one step, never a ramp.
  const std::string text =
      game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, "KELVO_FRAME_SECONDS=0.0166667");
  ASSERT_NE(text.find("flow pop front end 11"), std::string::npos) << text;
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize) << text;
  float offsets[2];
  std::memcpy(offsets, &save[offsetof(SaveRecord, calibration)], sizeof offsets);
  EXPECT_NEAR(offsets[1], 1.0f / 60.0f + 0.001f, 1e-6f) << "audio";
  EXPECT_NEAR(offsets[0], 1.0f / 60.0f, 1e-6f) << "video";
}

}  // namespace
