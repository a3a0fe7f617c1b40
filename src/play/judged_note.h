// A note the player catches by firing in its lane at its time, one per
// judged-note row of the chart, with the scored event it carries.
#pragma once
#include <cstdint>

// What an apply step changed, kept for its undo.
struct ScorePart {
  int16_t points;      // applied base points
  int8_t multiplier;   // applied multiplier
  int8_t fuel_change;  // applied change of the fuel byte
};

struct ScoredEvent {
  float time;  // rows when scored; -1e30 when empty
  ScorePart part;
  uint8_t type;  // event type 0-28; 29 when empty
};

struct JudgedNote {
  uint32_t seed;
  float time;   // rows
  float extent;
  int32_t lane;
  int32_t state;  // 0 pending, 1 caught, 2 missed, 3 done
  float approach;
  float caught_position;
  ScoredEvent event;
  uint8_t caught;
  uint8_t pickup_eligible;
  uint8_t carries_pickup;
  uint8_t pickup_given;
};
