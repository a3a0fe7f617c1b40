// Chart objects: the beams that held notes become on the lane stage, fired
// by their carrying actor down the track from the hold's start row to its
// end row. While a beam is live the ship must keep out of its lane; a beam
// scores a success once passed and a failure when it catches the ship.
// Beams hum while live and a warning swells as they approach, both following
// the music. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "play/scoring/score.h"

struct PlayerLevel;

// Score event types of a caught ship and of a passed beam.
enum : uint8_t { kEventBeamHit = 17, kEventBeamPassed = 18 };
// Rows at each end of a beam in which it cannot hit the ship.
constexpr float kBeamHitGrace = 0.75f;
// Rows after its end at which a beam's pass is scored.
constexpr float kBeamPassRows = 2.0f;
// The back edge of the playfield behind the ship, where beams end.
constexpr float kBeamBackRow = -24.0f;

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
  // Whether `scored` was applied: a skipped beam holds a pass never
  // applied, whose undo must change nothing.
  uint8_t applied;
  uint8_t saved_applied;
};

struct ChartObjectList {
  ChartObject* items;  // chart order
  int32_t count;
  PlayerLevel* level;
  uint32_t hum;      // sound handles, 0 none
  uint32_t warning;
  uint8_t last_reversed;
  float cached_display_row;
  int32_t cached_index;
  float band_level;  // smoothed third band of the music
};

// The beam sounds of a song number: hum and warning slots; songs without
// beams answer a slot past the table, which plays nothing.
struct BeamSounds {
  uint32_t hum, warning;
};
BeamSounds stage_beam_sounds(int32_t song_number);

// Every object pending with a new seed; sounds and caches cleared.
void stage_reset_chart_objects(ChartObjectList* list);
void stage_save_chart_objects(ChartObjectList* list);
void stage_restore_chart_objects(ChartObjectList* list);
// The per-frame step at song rows `time` with the ship's lane position and
// whole lane; with `reversed` the events at or after `time` are undone.
void stage_update_chart_objects(ChartObjectList* list, float time, float ship_position, int32_t ship_lane,
                                bool reversed);
// Beams ended 2 rows before `time` score their pass.
void stage_score_passed_objects(ChartObjectList* list, float time);
// Beams ended 2 rows before `time` are done without points.
void stage_skip_chart_objects(ChartObjectList* list, float time);
// The beam of `object` starts at `start` (screen space) and runs along
// `direction` until it reaches the back edge of the playfield.
void stage_extend_to_row_edge(ChartObjectList* list, int32_t object, const Vec4& start, const Vec4& direction);
// The cached index moves to the first object not starting before the
// display row.
void stage_find_display_object(ChartObjectList* list, float display_row);
// Draws the live beams on the frame's layers (nothing while the visual
// option hides them or before the presets are built).
void stage_draw_chart_objects(ChartObjectList* list);
// Re-aims the beam an actor carries at the display row: the first object
// from the cached index on that is live at the row and carried by the
// actor starts at `start` along `direction`.
void stage_draw_carried_beam(ChartObjectList* list, const Vec4& start, const Vec4& direction, int32_t actor_index);
// The last row of the run of held rows in `lane` that starts at `row`.
int32_t stage_hold_end_row(int32_t row, int32_t lane);
