// The playfield on screen: rows run along x around the song time, lanes
// stack along y. The per-player view values, the row and lane conversions,
// lane colours, hue colours, random placement and the keyed curves the curve
// stage moves its items along. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "data_tables/ui/hue_colours.h"
#include "play/song/position.h"

struct RandState;

constexpr int kPlayMaxPlayers = 2;
// The farthest row ahead that the view is taken to reach.
constexpr float kPlayVisibleAheadMax = 50.0f;

// Where the camera's two view edges cross the playfield, in screen x, with
// the slope of each edge against the playfield line. Supplied by the scene's
// camera; a slope near 0 means the edge runs parallel and never crosses.
struct PlayViewEdges {
  float ahead_x, ahead_slope;
  float behind_x, behind_slope;
};

// The view values the layout derives every frame (sx, sy, 0, sy and offsets).
struct PlayViewValues {
  float display_width, display_height;  // the back buffer, set by the owner of the display
  PlayViewEdges edges;
  bool edges_valid;
  float visible_ahead;   // rows, at most kPlayVisibleAheadMax
  float visible_behind;  // rows
  Vec4 scale;            // sx, sy, 0, sy
  Vec4 offset[kPlayMaxPlayers];
  float aspect;          // one player's aspect (a)
  float row_width;
  float lane_height;
  float lane_height_recip;
  float lane0_y[kPlayMaxPlayers];
  float lane0_index[kPlayMaxPlayers];  // -(lane0_y / lane_height)
  float lane_height_2;
};

// Colour options the lane colours read (the renderer's visual style and
// forced lane colours, the visual option bits).
struct PlayColourOptions {
  bool has_style;
  uint32_t style_palette;  // 3 bits per lane
  bool visual_option5;
  bool forced_lane_colours;
};

extern PlayViewValues g_play_view;
extern PlayColourOptions g_play_colour_options;

// The back buffer's size, handed over by the game module every frame (a
// resize or a device reset changes it); sizes that are not positive are
// passed over.
void play_layout_set_display_size(float width, float height);
// Hands over the camera's view edges; null forgets them (visible ahead 50).
void play_layout_set_view_edges(const PlayViewEdges* edges);

// Recomputes the per-player view values: every frame and at a song's start.
void play_layout_viewports();

void play_row_to_screen_x(int32_t player, const float rows[4], float out_x[4]);
void play_screen_x_to_row(int32_t player, const float x_values[4], float out_rows[4]);
// (x0, y0, x1, y1) of two (row, lane) pairs.
Vec4 play_row_lane_to_screen(int32_t player, float row0, float row1, float lane0, float lane1);
// The same mapping as a linear form, for callers that place many points:
// x = row x row_scale + x0, y = lane x lane_scale + y0.
struct RowLaneScreenMap {
  float row_scale, x0, lane_scale, y0;
};
RowLaneScreenMap play_row_lane_screen_map(int32_t player);
// (2u - 1) x scale + offset per lane.
Vec4 play_unit_to_screen(int32_t player, const Vec4& unit);
float play_unit_to_screen_y(int32_t player, float unit);
void play_screen_y_to_lane(int32_t player, const float y_values[4], float out_lanes[4]);
float play_row_to_unit(float offset);
// Rows behind the time line that screen x lies (player 0's view, no offset).
float play_screen_x_to_back_rows(float x_value);
// Song rows shifted by the beat offset option, in four lanes.
Vec4 play_display_row(SongPosition now);
Vec4 play_prev_display_row();
float play_split_aspect_factor();

// Colour classes of play_lane_colour_index; pop-ups pass their style.
enum PlayColourKind : int32_t {
  kColourJudgedNotes = 0, kColourTapSpans = 1, kColourNoteRuns = 2, kColourLaneItems = 3,
  kColourChartObjects = 4, kColourNoteGroups = 5, kColourDodgeArcs = 6,
};
int32_t play_lane_colour_index(int32_t lane, int32_t kind);
// RGB of colour indices 0-4 (timeline lane marks).
uint32_t play_lane_colour_rgb(int32_t index);

struct PlayPositionAngle {
  float x, y, angle;
};
void play_random_position_and_angle(const float range[4], RandState* state, PlayPositionAngle* out);
// a turned toward b by at most max_angle; b itself when they are parallel.
Vec4 play_rotate_toward(const Vec4& first, const Vec4& second, float max_angle);

// Keys in ascending time; new keys go in front of the caller's array.
struct CurveKey {
  float time, position, velocity;
};
// keys points into the owner's buffer, which starts at room: a push moves
// keys one back, so a curve holds at most (keys - room) more keys.
struct KeyedCurve {
  CurveKey* keys;
  uint16_t count;
  uint16_t hint;
  CurveKey* room;
};
// An empty curve over a buffer of `capacity` keys.
void play_curve_init(KeyedCurve* curve, CurveKey* buffer, uint16_t capacity);
// A new key in front; false when the curve is full (nothing changes).
bool play_curve_push_key(KeyedCurve* curve, float time, float impulse, float rate);
float play_curve_eval_key(int32_t key, const KeyedCurve* curve, float time, float rate);
// Index of the last key at or before time, 0 before every key; walks from hint.
int32_t play_curve_find_key(int32_t hint, const CurveKey* keys, int32_t count, float time);
float play_curve_sample(KeyedCurve* curve, float time, float rate);
