// A player's walk through every screen of the menus on the OpenGL device, as
// scripted runs on the stepped clock in a 16:9 window: the main menu, the
// options and each of their pages (the bindings with a rebinding), the extras;
// the progression map into a challenge, out of it from the pause menu and
// back to the main menu; the song select, a song to its results and out of
// them with Escape. Each screen is kept at rest and half a second after a
// move, as golden images of the whole window (at half size, as the other
// journeys keep theirs). KELVO_MENU_JOURNEY_SHOTS=folder also writes the
// whole frames there, to look at.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/chart_play_script.h"
#include "support/game_copy.h"
#include "support/gpu_gl_fixture.h"
#include "support/save_builder.h"
#include "support/song_select_script.h"

namespace menu_journey {

// The window: the 16:9 shape on which a focused item grows the most.
constexpr int kWidth = 640, kHeight = 360;

// A walk's script, written as the screens it expects come. A script line
// waits on a note by a piece of its text ("flow push front end 1" is also a
// piece of "flow push front end 19"), so each line waits on the occurrence
// of its piece that the walk has reached: the notes expected so far are
// counted.
struct Walk {
  std::string script;
  std::vector<std::string> seen;  // the notes the walk expects, in order
  std::vector<std::string> shots;
  std::string anchor;
  int occurrence = 0;

  // The next note the game gives; the following lines wait on it.
  Walk& at(const std::string& note) {
    seen.push_back(note);
    anchor = note;
    occurrence = 0;
    for (const std::string& s : seen) occurrence += s.find(note) != std::string::npos ? 1 : 0;
    return *this;
  }
  std::string after(int rounds) const {
    return std::to_string(rounds) + " after " + std::to_string(occurrence) + " \"" + anchor + "\" ";
  }
  // A key held three rounds.
  Walk& press(int rounds, const char* key) {
    script += after(rounds) + "key down " + key + "\n" + after(rounds + 3) + "key up " + key + "\n";
    return *this;
  }
  Walk& shot(int rounds, const std::string& name) {
    script += after(rounds) + "shot " + name + ".png\n";
    shots.push_back(name);
    return *this;
  }
  // A screen kept at rest `rest` rounds after its note, then half a second
  // (`half` rounds) after `key` moved its selection.
  Walk& rest_and_move(const std::string& name, int rest, const char* key, int half) {
    return shot(rest, name + "_rest").press(rest + 10, key).shot(rest + 10 + half, name + "_moved");
  }
};

// Runs the walk with the clock step `clock`, ending it `end` rounds after
// its last note; the notes into `notes`, each shot's frame into `frames`.
// False when a shot is missing.
bool run(const GameCopy& game, const Walk& walk, int end, const char* clock, std::vector<GlImage>* frames,
         std::string* notes) {
  game.set_window(kWidth, kHeight);
  const std::string script = walk.script + walk.after(end) + "key down Left Alt\n" + walk.after(end) + "key down F4\n";
  const std::string env = std::string("KELVO_FRAME_SECONDS=") + clock + " KELVO_GPU=gl KELVO_SCREENSHOT=" +
                          game.folder.file("last.png");
  *notes = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  frames->assign(walk.shots.size(), GlImage{});
  bool all = true;
  for (size_t i = 0; i < walk.shots.size(); ++i) {
    const std::string file = game.folder.file(walk.shots[i] + ".png");
    if (!gl_read_png(file, &(*frames)[i])) {
      ADD_FAILURE() << "no frame " << walk.shots[i];
      all = false;
      continue;
    }
    if (const char* folder = std::getenv("KELVO_MENU_JOURNEY_SHOTS"))
      std::filesystem::copy_file(file, std::string(folder) + "/" + walk.shots[i] + ".png",
                                 std::filesystem::copy_options::overwrite_existing);
  }
  return all;
}

// Each frame at half size against its golden. Streamed loads may land a
// frame apart on a busy machine and the particles differ with them, so a few
// pixels (two percent) may differ.
void expect_shots(const Walk& walk, const std::vector<GlImage>& frames) {
  for (size_t i = 0; i < frames.size() && i < walk.shots.size(); ++i) {
    const GlImage small = gl_half_size(frames[i]);
    gl_expect_golden(small, ("menu_journey_" + walk.shots[i]).c_str(), 12, small.width * small.height / 50);
  }
}

// The notes in the order the walk expects them.
void expect_in_order(const std::string& text, const std::vector<std::string>& steps) {
  size_t from = 0;
  for (const std::string& step : steps) {
    const size_t found = text.find(step, from);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    from = found + 1;
  }
}

// Menus step a fiftieth of a second a round: a key held three rounds stays
// below the menus' first repeat, and half a second is 25 rounds.
constexpr const char* kMenuClock = "0.02";
constexpr int kMenuHalf = 25;
constexpr int kMenuRest = 150;  // three seconds: panels in and their rows lit
// A menu shown again takes a confirm only once all its panels have flown in
// (the press is lost before): two seconds after it comes back.

TEST(MenuJourney, TheMainMenuEveryOptionsPageTheBindingsWithARebindingAndTheExtras) {
  Walk w;
  w.at("flow push front end 19").rest_and_move("main_menu", kMenuRest, "Down", kMenuHalf).press(200, "Return");
  // Options: controls, video, volume, game options, calibration.
  w.at("flow push front end 0").rest_and_move("options", kMenuRest, "Down", kMenuHalf).press(200, "Return");
  // Video: the resolution list, the quality preset, the visual features.
  w.at("flow push front end 3").rest_and_move("video", kMenuRest, "Down", kMenuHalf);
  w.press(200, "Up").press(215, "Return");
  // The resolution list leaves on Escape, unchanged.
  w.at("flow push front end 1").rest_and_move("resolution", kMenuRest, "Down", kMenuHalf).press(200, "Escape");
  w.at("flow pop front end 1").press(60, "Down").press(75, "Down").press(100, "Return");
  w.at("flow push front end 2").rest_and_move("visual_features", kMenuRest, "Down", kMenuHalf).press(200, "Escape");
  w.at("flow pop front end 2").press(60, "Escape");
  // Back on the options at the video: the volume, the game options and the
  // calibration in turn.
  w.at("flow pop front end 3").press(60, "Down").press(100, "Return");
  w.at("flow push front end 9").rest_and_move("volume", kMenuRest, "Down", kMenuHalf).press(200, "Escape");
  w.at("flow pop front end 9").press(60, "Down").press(100, "Return");
  w.at("flow push front end 10").rest_and_move("game_options", kMenuRest, "Down", kMenuHalf).press(200, "Escape");
  w.at("flow pop front end 10").press(60, "Down").press(100, "Return");
  w.at("flow push front end 11").rest_and_move("calibration", kMenuRest, "Down", kMenuHalf).press(200, "Escape");
  // Down from the last item wraps to the controls.
  w.at("flow pop front end 11").press(60, "Down").press(100, "Return");
  w.at("flow push front end 4").rest_and_move("controls", kMenuRest, "Down", kMenuHalf);
  w.press(200, "Up").press(215, "Return");
  w.at("flow push front end 7").rest_and_move("keyboard", kMenuRest, "Down", kMenuHalf).press(200, "Return");
  // The bindings: fire, the third row, takes F.
  w.at("flow push front end 8").rest_and_move("bindings", kMenuRest, "Down", kMenuHalf);
  w.press(200, "Down").press(215, "Return").shot(240, "bindings_capturing").press(250, "F");
  w.shot(250 + kMenuHalf, "bindings_rebound").press(300, "Escape");
  w.at("flow pop front end 8").press(60, "Escape");
  w.at("flow pop front end 7").press(60, "Escape");
  w.at("flow pop front end 4").press(60, "Escape");
  // The main menu again, at the options: the extras.
  w.at("flow pop front end 0").press(60, "Down").press(100, "Return");
  w.at("flow push front end 25").rest_and_move("extras", kMenuRest, "Down", kMenuHalf);

  const GameCopy game;
  std::vector<GlImage> frames;
  std::string notes;
  const bool shot = run(game, w, 200, kMenuClock, &frames, &notes);
  expect_in_order(notes, w.seen);
  ASSERT_TRUE(shot) << notes;
  expect_shots(w, frames);
  // The save holds the rebinding.
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize) << notes;
  int32_t keys[2 * kGameActions];
  std::memcpy(keys, &save[offsetof(SaveRecord, controls.keys)], sizeof keys);
  constexpr int32_t kKeyF = 0x46;
  EXPECT_TRUE(keys[2] == kKeyF || keys[kGameActions + 2] == kKeyF) << keys[2] << " " << keys[kGameActions + 2];
}

// The song clock's step: a tenth of a second a round, half a second 5.
constexpr const char* kSongClock = "0.1";
constexpr int kSongHalf = 5;

TEST(MenuJourney, TheMapIntoAChallengeOutFromThePauseMenuAndBackToTheMainMenu) {
  const GameCopy game;
  // Challenges 3 and 2 passed: the map grows the stretch they opened, and
  // challenge 0 is three steps to the right.
  game_save_challenges_passed(game, {3, 2});
  Walk w;
  w.at("flow push front end 19").press(30, "Return");
  w.at("flow push front end 24").press(30, "Down").press(40, "Return");
  w.at("flow push front end 22");
  w.at("map reveal grown").shot(20, "map_rest").press(22, "Right").shot(22 + kSongHalf, "map_moved");
  w.press(30, "Right").press(38, "Right").press(50, "Return");
  w.at("map close view").shot(10, "map_close_view").press(12, "Return");
  // In the challenge's song; its pause menu's last item quits.
  w.at("flow push in game 22").shot(60, "challenge_in_play").press(62, "Escape");
  w.at("flow push in game 20").shot(15, "challenge_paused").press(20, "Up").press(40, "Return");
  // Back on the map: nothing of the song's scene stays behind it.
  w.at("flow pop 1").shot(40, "map_after_challenge").press(50, "Escape");
  w.at("flow pop front end 22").press(30, "Escape");
  w.at("flow pop front end 24").shot(60, "main_menu_after_map");

  std::vector<GlImage> frames;
  std::string notes;
  const bool shot = run(game, w, 60, kSongClock, &frames, &notes);
  expect_in_order(notes, w.seen);
  ASSERT_TRUE(shot) << notes;
  expect_shots(w, frames);
}

TEST(MenuJourney, TheSongSelectASongToItsResultsAndOutWithEscape) {
  const GameCopy game;
  Walk w;
  // Free play at difficulty 0 (a clear there unlocks nothing, so no message
  // follows the results).
  w.at("flow push front end 19").press(30, "Return");
  w.at("flow push front end 24").press(20, "Down").press(30, "Down").press(40, "Return");
  w.at("flow push front end 21").press(20, "Up").press(30, "Return");
  w.at("flow push front end 20").rest_and_move("song_select", 40, "Down", kSongHalf);
  w.press(70, "Up").press(90, "Return");
  // Song slot 0 played from its chart to the results; Escape leaves them.
  w.at("flow push in game 22");
  w.script += chart_play_script(chart_play_read("song0_d0.chart"));
  w.at("flow replace in game 23").shot(55, "results").press(70, "Escape");
  w.at("flow pop in game 23");
  w.at("flow pop 1").shot(80, "song_select_after_results");

  std::vector<GlImage> frames;
  std::string notes;
  const bool shot = run(game, w, 80, kSongClock, &frames, &notes);
  expect_in_order(notes, w.seen);
  ASSERT_TRUE(shot) << notes;
  // The chart's whole play earns the top medal.
  const size_t outcome = notes.find("song outcome 0: ");
  ASSERT_NE(outcome, std::string::npos) << notes;
  EXPECT_NE(notes.find(", medal 5,", outcome), std::string::npos) << notes.substr(outcome, 200);
  expect_shots(w, frames);
}

}  // namespace menu_journey
