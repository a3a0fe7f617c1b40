// Frames of one scripted run of the built game on the OpenGL device: each
// shot is the frame presented some rounds after a note, written by a script
// line beside the run's screenshot, and the last one ends the run, so a test
// that wants several frames of one way through the game plays it once.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/game_copy.h"
#include "support/gpu_gl_fixture.h"

// A frame to keep: `rounds` after the first note containing `note`, kept as
// `name` (a plain file name without its ".png").
struct GameShot {
  std::string note;
  int rounds;
  std::string name;
};

// The script line that shoots `shot` (all shots but a run's last).
inline std::string game_script_shot(const GameShot& shot) {
  return std::to_string(shot.rounds) + " after 1 \"" + shot.note + "\" shot " + shot.name + ".png\n";
}

// Runs `game` with `script` and the shots' lines, the last shot ending the
// run, on the stepped clock and the OpenGL device; the notes into `notes`
// and each shot's frame into `frames`. False when a shot's note never came
// or its frame is missing. When the variable `keep_in` names a folder, the
// whole frames are copied there under their names, to look at.
inline bool game_run_shots(const GameCopy& game, std::string script, const std::vector<GameShot>& shots,
                           const char* frame_guard, const char* keep_in, std::vector<GlImage>* frames,
                           std::string* notes) {
  for (size_t i = 0; i + 1 < shots.size(); ++i) script += game_script_shot(shots[i]);
  script += game_script_quit_after(shots.back().note.c_str(), shots.back().rounds);
  const std::string last = game.folder.file("shot.png");
  const std::string env = std::string(kGameSteppedClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + last;
  *notes = game_run_scripted(game, script.c_str(), frame_guard, kGameHangSeconds, env.c_str());
  frames->assign(shots.size(), GlImage{});
  for (size_t i = 0; i < shots.size(); ++i) {
    const std::string file = i + 1 < shots.size() ? game.folder.file(shots[i].name + ".png") : last;
    if (notes->find(shots[i].note) == std::string::npos || !gl_read_png(file, &(*frames)[i])) return false;
    if (const char* folder = std::getenv(keep_in))
      std::filesystem::copy_file(file, std::string(folder) + "/" + shots[i].name + ".png",
                                 std::filesystem::copy_options::overwrite_existing);
  }
  return true;
}
