// Score pop-ups: the points of every scored success shown where it happened,
// rising, growing, fading and spinning as two overlaid copies. The list stays
// sorted by time so that running the song backwards drops exactly the
// pop-ups after the new time. One list per player's level. Main thread only.
#pragma once
#include <cstdint>

struct PlayerLevel;

struct ScorePopup {
  float x, y, z;  // world
  float rise;
  float rise_base;
  float time;      // rows
  float lifetime;  // rows
  float spin_a, spin_b;  // turns per row
  int16_t value;
  uint8_t multiplier;
  uint8_t lane;
  uint8_t style;  // kPopupStyleByLane colours by the lane
};
static_assert(sizeof(ScorePopup) == 44);

constexpr uint8_t kPopupStyleByLane = 7;
constexpr int32_t kScorePopupCapacity = 2048;

struct ScorePopupList {
  ScorePopup entries[kScorePopupCapacity];  // sorted by time
  int32_t count;
};

// The random ranges of every pop-up: value = min + span x r, r in [0, 1).
struct PopupRanges {
  float rise_base_min, rise_base_span;
  float rise_min, rise_span;
  float spin_min, spin_span;
  float base_size;
  bool set;
};
extern PopupRanges g_popup_ranges;

// Sets the ranges on its first call only.
void play_init_popup_ranges();

// Inserts after every entry of the same or an earlier time. A full list
// first drops the pop-ups that have run out by `now`; when none has, the new
// one is not shown (null).
ScorePopup* play_insert_score_popup(ScorePopupList* list, float rows_per_second, float now, float x_value, float y_value, float z_value,
                                    int32_t value, uint8_t style, int32_t lane, float time, int32_t multiplier);
// Once a frame: when the song went back this frame, the pop-ups after `now`
// are dropped. Run-out pop-ups otherwise stay until a full list needs room.
void play_update_score_popup_list(ScorePopupList* list, float rows_per_second, float now, bool went_back);

// The level's list (taken from the arena when the level starts).
void play_start_score_popups(PlayerLevel* level);

// How a pop-up looks at display row d: shown for time <= d < time + lifetime.
struct PopupLook {
  float u;            // 0 new .. 1 gone
  float lift;         // along the screen's up vector: u x rise + rise base
  float text_size;    // 12 u + 36
  uint8_t alpha;      // (1 - u) x 255.9
  float saturation_scale;  // 1 - u
  float angle_a, angle_b;  // the two copies' turns, radians in [-pi, pi)
};
// False when the pop-up does not show at d.
bool play_popup_look(const ScorePopup& popup, float distance, PopupLook* out);
// The pop-up's text: the value, and a multiplier above 1 after the
// multiplication sign (0xD7 of the text character set); with `prefix` the
// visual option's "Le " first. Returns the length written.
int32_t play_format_popup_text(const ScorePopup& popup, bool prefix, char* out, int32_t size);
