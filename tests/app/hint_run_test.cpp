// Hints in the running game on the OpenGL device: a song slot 0 played
// without a shot runs out of fuel, and the song-over menu shows its coaching
// line under the caption; played again, the pop-up stands in the HUD's
// message slot until fire closes it. Each as a golden image at half size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/save/record.h"
#include "play/hints/hints.h"
#include "support/game_copy.h"
#include "support/gpu_gl_fixture.h"
#include "support/save_builder.h"

namespace hint_run {

// Main menu -> play -> the main mode -> no tutorial -> difficulty 0 -> slot 0.
std::string to_song_slot_zero() {
  return game_script_press_after("flow push front end 19", 30, "Return") +
         game_script_press_after("flow push front end 24", 30, "Return") +
         game_script_press_after("flow push front end 23", 20, "Escape") +
         game_script_press_after("flow replace front end 21", 70, "Return") +
         game_script_press_after("flow push front end 20", 30, "Return");
}

// A saved game whose first hint has been shown four times in the failure
// menu and is not due there again: it is ready to come up between plays.
void write_hint_ready_save(const GameCopy& game) {
  SaveRecord record = make_save_record(0);
  HintRecord hints = play_read_hint_record(record);
  hints.states[0].times_shown = 4;
  hints.states[0].due_failures = 1000;
  play_write_hint_record(&record, hints);
  game.folder.write("save/SAVE01.SAV", seal_save(record));
}

// The run's last frame in a small window, with the notes.
bool shoot(const std::string& script, GlImage* image, std::string* notes, bool hint_ready = false) {
  const GameCopy game;
  if (hint_ready) write_hint_ready_save(game);
  game.set_window(400, 300);
  const std::string shot = game.folder.file("shot.png");
  const std::string env = std::string(kGameSteppedClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + shot;
  *notes = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  return gl_read_png(shot, image);
}

TEST(HintRun, TheSongOverMenuShowsItsHintAsAGoldenImage) {
  GlImage image;
  std::string notes;
  ASSERT_TRUE(shoot(to_song_slot_zero() + game_script_quit_after("song over hint", 60), &image, &notes)) << notes;
  ASSERT_NE(notes.find("song over hint"), std::string::npos) << notes;
  gl_expect_golden(gl_half_size(image), "hint_song_over_menu", 12, image.width * image.height / 200);
}

// Failed once, the song taken again from the song-over menu: its restart
// brings the ready hint up as the pop-up in the HUD's message slot, and the
// song waits under it.
TEST(HintRun, TheBetweenPlaysPopUpAsAGoldenImage) {
  GlImage image;
  std::string notes;
  const std::string script = to_song_slot_zero() + game_script_press_after("song over hint", 20, "Return") +
                             game_script_quit_after("hint pop-up", 20);
  ASSERT_TRUE(shoot(script, &image, &notes, true)) << notes;
  ASSERT_NE(notes.find("hint pop-up: text 8"), std::string::npos) << notes;
  gl_expect_golden(gl_half_size(image), "hint_between_plays_popup", 12, image.width * image.height / 200);
}

}  // namespace hint_run
