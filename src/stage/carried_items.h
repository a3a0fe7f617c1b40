// Records the track grid fills for the items actors carry besides lane
// items and beams: dodge items (their window, striking and drawing come
// with their own module) and the note-group count. Main thread only.
#pragma once
#include <cstdint>

#include "play/scoring.h"

struct DodgeItem {
  float time;  // chart rows
  int32_t lane;
  uint32_t seed;
  float launch[3];  // row, lane position, height: where the drawing flies it after its window
  ScoredEvent scored;
  ScoredEvent saved_scored;
};

struct DodgeItemList {
  DodgeItem* items;  // chart order
  int32_t count;
};

// Rows by which dodge items are taken ahead of their time: floor(T3 + T2
// + T1 - T0 + 0.1 r - 2) from the difficulty's timing profile (the
// play-modifier word's profile nibble picks one of two), r rows per second.
int32_t stage_dodge_offset_rows(int32_t difficulty, int32_t profile, float rows_per_second);
// The lane a note group's actor brings it down: the middle lane, or for an
// even count the one below it as the group's mask asks.
int32_t stage_note_group_lane(int32_t lanes, uint32_t mask);
