// The option screens in the running game: the music volume turned down to
// 3, the fire key rebound to F on the keyboard's binding page, a visual
// feature flipped and a full-screen mode chosen from the resolution list,
// then the game quits; the saved game holds the volume and the key and the
// display settings the mode and the features. A second start from those
// files clears song slot 0 with F in the place of the space bar.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/chart_play_script.h"
#include "support/game_copy.h"

namespace option_screens {

// Menus step on a fiftieth of a second a round: a key held three rounds
// stays below the menus' first repeat.
constexpr const char* kMenuClock = "KELVO_FRAME_SECONDS=0.02";
constexpr uint32_t kVideoFlagsKept = 24;  // the copy's display settings
constexpr uint32_t kVideoSync = 0x02;

std::string press(const char* anchor, int rounds, const char* key, int occurrence = 1) {
  return game_script_press_after(anchor, rounds, key, occurrence);
}

// Every "key ... Space" of a script pressed on `key` instead.
std::string with_fire_key(std::string script, const std::string& key) {
  for (size_t at = script.find(" Space\n"); at != std::string::npos; at = script.find(" Space\n", at))
    script.replace(at + 1, 5, key);
  return script;
}

// The fields of a display settings line: x, y, width, height, full screen,
// flags and the first word of the mode's name.
struct VideoLine {
  int x = 0, y = 0, width = 0, height = 0, full_screen = -1, flags = -1;
  char name[80] = {};
};
VideoLine read_video_line(const std::vector<uint8_t>& file) {
  VideoLine v;
  const std::string text(file.begin(), file.end());
  if (std::sscanf(text.c_str(), "%d %d %d %d %d %d %79s", &v.x, &v.y, &v.width, &v.height, &v.full_screen, &v.flags,
                  v.name) != 7)
    v.full_screen = -1;
  return v;
}

TEST(OptionScreens, TheOptionsChangesAreSavedAndTheReboundKeyFiresInSongSlotZero) {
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
  script += press("flow pop front end 8", 30, "Escape") + press("flow pop front end 7", 30, "Escape");
  // Video: the visual features flip their second item, the vertical sync;
  // the resolution list takes its fourth row, 1024x768 in full screen.
  script += press("flow pop front end 4", 60, "Down") + press("flow pop front end 4", 70, "Return");
  script += press("flow push front end 3", 30, "Down") + press("flow push front end 3", 40, "Down") +
            press("flow push front end 3", 50, "Return");
  // A menu takes its keys once its panels have opened.
  script += press("flow push front end 2", 100, "Down") + press("flow push front end 2", 120, "Return") +
            press("flow push front end 2", 160, "Escape");
  script += press("flow pop front end 2", 60, "Up") + press("flow pop front end 2", 70, "Up") +
            press("flow pop front end 2", 100, "Return");
  for (int i = 0; i < 3; ++i) script += press("flow pop front end 2", 200 + 10 * i, "Down");
  script += press("flow pop front end 2", 250, "Return");
  script += press("flow pop front end 1", 30, "Escape");
  script += game_script_quit_after("flow pop front end 3", 60);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kMenuClock);
  for (const char* note : {"flow push front end 9", "flow pop front end 9", "flow push front end 8",
                           "flow pop front end 8", "flow pop front end 2", "flow pop front end 1", "flow pop front end 3"})
    ASSERT_NE(text.find(note), std::string::npos) << note << "\n" << text;
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize) << text;
  EXPECT_EQ(save[offsetof(SaveRecord, volumes)], 3) << "music";
  EXPECT_EQ(save[offsetof(SaveRecord, volumes) + 1], 10) << "sound";
  int32_t keys[2 * kGameActions];
  std::memcpy(keys, &save[offsetof(SaveRecord, controls.keys)], sizeof keys);
  constexpr int32_t kKeyF = 0x46;
  EXPECT_TRUE(keys[2] == kKeyF || keys[kGameActions + 2] == kKeyF) << keys[2] << " " << keys[kGameActions + 2];
  const VideoLine video = read_video_line(game.folder.read("save/video.set"));
  EXPECT_EQ(video.full_screen, 1);
  EXPECT_EQ(std::string(video.name).rfind("1024x768", 0), 0u) << video.name;
  EXPECT_EQ(video.flags, int(kVideoFlagsKept ^ kVideoSync));

  // A second start: the main mode's song slot 0 at the first difficulty,
  // played from its chart with F wherever the script fires with the space bar.
  const ChartPlay chart = chart_play_read("song0_d0.chart");
  std::string play = press("flow push front end 19", 30, "Return") + press("flow push front end 24", 30, "Return") +
                     press("flow push front end 23", 20, "Escape") + press("flow replace front end 21", 40, "Up") +
                     press("flow replace front end 21", 100, "Return") + press("flow push front end 20", 110, "Return") +
                     with_fire_key(chart_play_script(chart, 0, false), "F") + press("in game 23", 30, "Return") +
                     press("in game 23", 60, "Return") + press("in game 23", 90, "Return") +
                     game_script_quit_after("flow pop 1", 30);
  ASSERT_EQ(play.find(" Space\n"), std::string::npos);
  const std::string second = game_run_scripted(game, play.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
  EXPECT_NE(second.find("song result: correct ratio 1.0000"), std::string::npos) << second;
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

}  // namespace option_screens
