// The way from boot to a song of the main mode for runs of the built game: a
// saved game that cleared the songs before it, and the script lines that
// open the main mode, decline the tutorial, pick difficulty 0 and reach the
// song select ("flow push front end 20").
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

// Writes the copy's save with every difficulty unlocked up to song slot `song`.
inline void game_save_songs_cleared(const GameCopy& game, int song) {
  SaveRecord record = make_save_record(0);
  for (uint32_t d = 0; d < 6; ++d) reinterpret_cast<uint8_t*>(&record)[kSaveSongProgressOffset + d] = uint8_t(song);
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
}

// A save whose option bits hold `bits` (the finale cleared, the ending seen).
inline void game_save_option_bits(const GameCopy& game, uint16_t bits) {
  SaveRecord record = make_save_record(0);
  record.option_bits = uint16_t(record.option_bits | bits);
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
}

// A save whose challenges `passed` are ranked (rank byte 5): the star map
// grows the stretch they open.
inline void game_save_challenges_passed(const GameCopy& game, std::initializer_list<int> passed) {
  SaveRecord record = make_save_record(0);
  for (const int c : passed) record.challenge_ranks[c] = 0x05;
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
}

// A song the save has not unlocked is refused and the song select stays:
// the run ends there at once, its last note saying why, instead of standing
// in the menu until its frame guard.
inline std::string game_script_quit_on_refused_song() { return game_script_quit_after("song select: song", 1); }

// The main mode at difficulty 0 as far as the song select.
inline std::string game_script_to_song_select() {
  return game_script_quit_on_refused_song() + game_script_press_after("flow push front end 19", 30, "Return") +
         game_script_press_after("flow push front end 24", 30, "Return") +
         game_script_press_after("flow push front end 23", 20, "Escape") +
         game_script_press_after("flow replace front end 21", 50, "Up") +  // difficulty 0
         game_script_press_after("flow replace front end 21", 90, "Return");
}

// Free play (the play menu's third item) at difficulty 0, down the song
// rows to song slot `song` and into it: no fuel is lost, so the song runs
// to its end without being played.
inline std::string game_script_free_play_song(int song) {
  std::string script = game_script_quit_on_refused_song() + game_script_press_after("flow push front end 19", 30, "Return") +
                       game_script_press_after("flow push front end 24", 20, "Down") +
                       game_script_press_after("flow push front end 24", 30, "Down") +
                       game_script_press_after("flow push front end 24", 40, "Return") +
                       game_script_press_after("flow push front end 21", 20, "Up") +
                       game_script_press_after("flow push front end 21", 30, "Return");
  for (int i = 0; i < song; ++i) script += game_script_press_after("flow push front end 20", 40 + i * 30, "Down");
  return script + game_script_press_after("flow push front end 20", 90 + song * 30, "Return");
}
