// The song-select page: a column of the ten song numbers, a title band with
// the highlighted song's name and a details area with its preview picture,
// its second text, the difficulty, best medal and low score. The song select
// state opens it and reads its result. Main thread only.
#pragma once
#include <cstdint>

#include "frontend/pages/preview_set.h"
#include "frontend/pages/selector.h"
#include "frontend/pages/utils.h"
#include "ui/text/cells.h"

enum : uint32_t { kSongPageNone = 0, kSongPageChosen = 1, kSongPageBack = 2 };

struct FeSongPage {
  FePage page;
  UiPanel numbers;
  FeSelector list;
  uint32_t result;      // kSongPage...
  uint32_t controller;  // slot that chose; 8 none
  uint8_t difficulty;   // 0 to 5
  uint8_t unlocked;     // highest row that may be chosen
  uint8_t preview_frames;  // frames left to the preview's full alpha; 30 not shown
  uint16_t preview_texture;  // resident preview texture id, 0 none
  float preview_alpha;
  FePreviewSet previews;  // the song previews' streamed set while the page shows
};
extern FeSongPage g_fe_song_page;

// Opens the page on `selected` (0-9) for a difficulty row (0-5).
void fe_open_song_page(uint8_t difficulty, uint8_t selected);
// The page starts closing (it finishes its animation by itself).
void fe_close_song_page();
// Hides the page at once and lets its preview images go (the front end left).
void fe_close_song_page_images();
// True while the page is shown (open or closing).
bool fe_song_page_shown();
void fe_update_song_page();
void fe_draw_song_page();

// Chooses a row: a locked row or a song without a playable level plays the
// back sound and nothing else.
void fe_song_choose(int32_t index, bool by_pointer);
// True when the row's song has a playable level at the difficulty.
bool fe_song_has_level(int32_t row, int32_t difficulty);
// The saved game's highest unlocked row for a difficulty, 0-9, carried on
// past rows whose song has no level at that difficulty.
uint8_t fe_unlocked_song_row(int32_t difficulty);

// The details table: the labels of the chosen difficulty, best medal and
// low score with their values, three rows of label then value.
constexpr uint32_t kSongInfoRows = 3, kSongInfoCells = 2 * kSongInfoRows;
struct FeSongInfoTable {
  UiGridCell rows[kSongInfoRows], columns[2];
  UiGrid grid;
  LaidOutCell cells[kSongInfoCells];
  AnchoredRect placed;  // the table's rect in anchor 0 space
};
// The six texts of the song's saved result at a difficulty; the low score is
// written into `score`.
void fe_song_info_cells(const char* out[kSongInfoCells], char* score, uint32_t score_room, uint32_t song_id,
                        uint8_t difficulty);
// Lays the cells out as two columns, each half the width of `inner`, rows as
// tall as their texts, and places the table at the bottom-left of `inner`.
// The laid-out texts live in the bump arena until the caller restores it.
void fe_song_info_layout(FeSongInfoTable* table, const AnchoredRect& inner, const char* const cells[kSongInfoCells],
                         const TextParams& params);

// Preview texture ids by song id.
constexpr uint16_t kSongPreviewTextures[10] = {359, 358, 357, 356, 355, 354, 353, 352, 351, 350};
