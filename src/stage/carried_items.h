// Records the track grid fills for the items actors carry besides lane
// items, beams, dodge items and note groups (those live with their own
// modules). Main thread only.
#pragma once
#include <cstdint>

#include "play/items/dodge_items.h"
#include "play/scoring/score.h"
#include "play/notes/span_list.h"
#include "play/notes/tap_spans.h"

// A run of section rows one actor holds a delivery through: the record the
// note track reads once it draws the runs.
enum : uint8_t {
  kSectionRunStarts = 0x01,    // not joined to the run before
  kSectionRunContinues = 0x02,  // cleared when the next run starts at this one's end
};
struct SectionRun {
  int16_t row;
  int16_t end;
  uint8_t lane;
  uint8_t flags;
  float release_distance;  // rows; where the carrying actor lets the run go
};

struct SectionRunList {
  SectionRun* items;
  int32_t count;
};

// Appends a run from row to end in `lane`, joining it to the previous run
// when that ends at this run's row; false when the list is full.
bool stage_add_section_run(SectionRunList* list, int32_t capacity, int32_t row, int32_t end, int32_t lane);



struct LaneEventList {
  TapSpan* taps;
  int32_t tap_count, tap_capacity;
  Span* spans;
  int32_t span_count, span_capacity;
};

// Rows by which dodge items are taken ahead of their time: floor(T3 + T2
// + T1 - T0 + 0.1 r - 2) from the difficulty's timing profile (the
// play-modifier word's profile nibble picks one of two), r rows per second.
int32_t stage_dodge_offset_rows(int32_t difficulty, int32_t profile, float rows_per_second);
// The lane a note group's actor brings it down: the middle lane, or for an
// even count the one below it as the group's mask asks.
int32_t stage_note_group_lane(int32_t lanes, uint32_t mask);
