// The hints' constants: the fifteen failure hints (their texts, how long
// each rests after a show and when it may also appear between plays) and
// the three instant pop-ups with their per-difficulty thresholds. Any
// thread (constant).
#pragma once
#include <cstdint>

constexpr int kHintCount = 15;
constexpr int kInstantHintCount = 3;
constexpr int kHintDifficulties = 6;
constexpr int32_t kHintNoText = -1;
constexpr int32_t kHintNeverBetweenPlays = -1;

struct HintDef {
  int32_t text;      // string id
  int32_t alt_text;  // between plays on the second controller family; kHintNoText none
  int32_t rest_min, rest_max;  // failures before it is due again after a show
  int32_t min_shown;           // failure-menu shows before it may show between plays
  int32_t shown_spacing;       // failure-menu shows between two between-play shows
  int32_t first_continues;     // continues from its first rest to its first between-play show
  int32_t continue_spacing;    // continues between two between-play shows
  int32_t max_progress;        // best level progress above this: not between plays
  int32_t max_difficulty;      // nor on a harder difficulty
};
extern const HintDef kHintDefs[kHintCount];

// What chart content enables an instant pop-up.
enum InstantHintContent : int32_t { kInstantDodgeLanes = 0, kInstantWindowLanes = 1, kInstantWindowRows = 2 };

struct InstantHintDef {
  int32_t text;
  int32_t alt_text;
  uint32_t flag;  // the hint-flags bit that marks it shown
  int32_t pass_counter, fail_counter;  // PlayerStats counters
  int32_t content;                     // InstantHintContent
  uint32_t min_count[kHintDifficulties];
  float max_pass_share[kHintDifficulties];
};
extern const InstantHintDef kInstantHintDefs[kInstantHintCount];
