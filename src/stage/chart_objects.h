// Chart objects: the beams that held notes become on the lane stage, fired
// by their carrying actor down the track from the hold's start row to its
// end row. The grid fills the records while it builds; their scoring,
// sounds and drawing arrive with the beams. Main thread only.
#pragma once
#include <cstdint>

#include "play/scoring.h"

struct PlayerLevel;

struct ChartObject {
  float start_point[3];  // beam origin, screen space
  float end_point[3];    // where the beam meets the back edge of the playfield
  float start_row;
  float end_row;  // the hold's last row
  int32_t lane;
  uint32_t seed;  // the beam effect's, new at every reset
  ScoredEvent scored;
  uint16_t actor_index;  // the carrying actor in the stage's pool
  ScoredEvent saved_scored;
};

struct ChartObjectList {
  ChartObject* items;  // chart order
  int32_t count;
  PlayerLevel* level;
};

// Every object pending with a new seed.
void stage_reset_chart_objects(ChartObjectList* list);
void stage_save_chart_objects(ChartObjectList* list);
void stage_restore_chart_objects(ChartObjectList* list);
// The last row of the run of held rows in `lane` that starts at `row`.
int32_t stage_hold_end_row(int32_t row, int32_t lane);
