// The result page: the outcome of a finished song over the menu background,
// its statistics rows revealed one at a time with counting numbers and a
// looping tally sound, then the verdict and a continue button. The results
// state opens it with the song's result and waits for its finished flag.
// Main thread only.
#pragma once
#include <cstdint>

#include "play/song/result.h"

struct SaveRecord;

enum : int32_t { kResultPageClosed = 1, kResultPageOpen = 2 };
constexpr int32_t kResultRows = 11;  // rows 0-10; 11 means all are shown

struct ResultPage {
  int32_t current = kResultPageClosed;  // or kResultPageOpen
  int32_t target = kResultPageClosed;
  SongResult result;
  float close_timer;
  float panel_clock;
  uint8_t finished;
  uint8_t ending_run;
  uint8_t row;  // the next row to reveal, 0 to 11
  uint32_t row_flags;
  uint32_t tally;  // the looping tally sound, 0 none
  float count_time;
  float count_duration;
  int32_t play_mode;
  uint8_t song, difficulty;
  uint8_t button_hovered, button_clicked;
};
extern ResultPage g_result_page;

// What one frame of the page reads of the players' input.
struct ResultPageInput {
  bool pause_new;   // the play's pause action newly pressed
  bool accept_new;  // accept or back newly pressed
  bool click_new;   // the pointer's button newly down
};

// Opens the page on a copy of the whole result; a missing result opens it
// on an empty one.
void fe_result_open(const SongResult* result);
// The flow's request to close.
void fe_result_close();
bool fe_result_finished();
// The page is shut (or was never opened).
bool fe_result_closed();
// The frame's update and drawing (the primary page mode only).
void fe_result_update();
void fe_result_draw();
// The update with its input and frame time given.
void fe_result_update_with(const ResultPageInput& input, float dt);
void fe_result_stop_tally();
// Back to closed, no sound (the game module's reset).
void fe_result_reset();

// Which rows exist (bits 0-10) for a result, play mode and ending run.
uint32_t fe_result_row_flags(const SongResult& result, int32_t play_mode, bool ending_run);
// The number a row counts up to; 0 for rows that do not count.
int32_t fe_result_counted_value(const SongResult& result, int32_t row);
// The lowest stored score of a song and difficulty for row 8; kSaveNoScore
// when the entry lies outside the record's table or holds none.
int32_t fe_result_lowest_score(const SaveRecord* record, int32_t song, int32_t difficulty);
