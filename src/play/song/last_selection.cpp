/*
 * Writes a play's mode, difficulty and song slot as single bytes into the options block of a save
 * record.
 */
#include "play/song/last_selection.h"

#include "data/save/record.h"
#include "play/song/play.h"

void play_store_last_selection(SaveRecord* record, int32_t mode, int32_t difficulty, int32_t song_slot) {
  if (!record || mode == kPlayModeAutoplay || mode < kPlayModeCareer || mode > kPlayModeChallenge) return;
  uint8_t* options = reinterpret_cast<uint8_t*>(record) + kOptionsBlockOffset;
  if (mode <= 1 && difficulty >= 0 && difficulty < kSaveDifficulties && song_slot >= 0 && song_slot < kSaveSongs) {
    // Mode 1 at difficulty 2 keeps its song at 730 + 6 + 2 = 738, and its difficulty at 743.
    options[kOptionsLastSong + uint32_t(mode) * kSaveDifficulties + uint32_t(difficulty)] = uint8_t(song_slot);
    options[kOptionsLastDifficulty + uint32_t(mode)] = uint8_t(difficulty);
  }
  options[kOptionsLastMode] = uint8_t(mode);
}
