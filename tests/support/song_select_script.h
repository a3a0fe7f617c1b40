// The way from boot to a song of the main mode for runs of the built game: a
// saved game that cleared the songs before it, and the script lines that
// open the main mode, decline the tutorial, pick difficulty 0 and reach the
// song select ("flow push front end 20").
#pragma once
#include <cstdint>
#include <filesystem>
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

// The main mode at difficulty 0 as far as the song select.
inline std::string game_script_to_song_select() {
  return game_script_press_after("flow push front end 19", 30, "Return") +
         game_script_press_after("flow push front end 24", 30, "Return") +
         game_script_press_after("flow push front end 23", 20, "Escape") +
         game_script_press_after("flow replace front end 21", 50, "Up") +  // difficulty 0
         game_script_press_after("flow replace front end 21", 90, "Return");
}
