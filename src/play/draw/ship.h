// Drawing the player's ship: the model of the loaded ship (the first of the
// roster until one has streamed in) at the ship's transform with the level's
// sway, its previous matrix kept for the renderer's motion blend. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "play/song/position.h"

struct PlayerLevel;

// The roster ship whose model the level draws.
uint32_t play_drawn_ship();
// The ship's drawn matrix at display rows `t` from its playfield transform.
Mat34 play_ship_drawn_matrix(const PlayerLevel* level, float time);
void play_ship_draw(PlayerLevel* level, uint32_t layer, SongPosition now);

// One drawing of a ship's body: the model at `world` (moving from
// `previous`), its head nodding on the beat of `rows`, spin and bob nodes at
// `seconds`, its extra head, rigs and node emitters.
struct ShipBodyDraw {
  Mat34 world, previous;
  int32_t lane;
  float rows, rows_per_beat;
  double seconds;
  uint32_t variant;  // clamped to the model's last
  uint32_t seed;
  bool menu;   // node emitters on the menu's layer
  float blend;  // the rigs' scheduled clips against their default
};
void play_draw_ship_body(uint32_t ship, const ShipBodyDraw& draw);
struct ShipDisplay;
// A ship outside a song (menus, calibration) at its display transform under
// `level`'s sway: the body, its part emitters at full glow and, unless
// skipped for this frame, the beat flash in its raw lane's colour.
void play_ship_display_draw(ShipDisplay* display, PlayerLevel* level, SongPosition now);
// The menu ship's time in rows of the menu music (8 a second) and its blend:
// fully shown from row 516 - 4/3 - o to 2044 + 4/3 - o (o = 8 x display
// offset), fading over the 4 rows beyond each end; outside, blend 0 at 4/3.
float play_menu_ship_time(float music_rows, float display_offset, float* blend);
// The loaded ship at `matrix` for the menus, at the menu music's rows.
void play_draw_menu_ship(const Mat34& matrix, uint32_t seed, bool menu, float music_rows, float display_offset,
                         float rows_per_beat);

// The head's nod: an angle from -10 to +30 degrees, +30 on each beat.
float play_ship_head_swing(float beats);
// The body's node locals into `locals` (node_count of them) with the head
// node turned about x by `swing` (four times as far with the big-head
// option); a head outside the model's nodes, or negative, does not swing.
// False for a model without nodes.
bool play_pose_ship_body(const uint8_t* model, int32_t head, float swing, bool big_head, Mat34* locals,
                         uint32_t capacity);

// The extra head's node locals into `locals`: its animation tracks
// (data_tables/play/ship_head_tracks.h) evaluated at `swing` turn and lift the
// nodes they name (the first node nods by the swing itself); then with the
// big-head option node `a` grows four times along its first row and node
// `b`'s first row is multiplied by (2, 4, 2, 45). Big-head nodes outside
// the model (255: absent) and tracks of nodes it lacks are left alone. False
// for a model without nodes or more nodes than `capacity`.
bool play_pose_ship_head(const uint8_t* model, float swing, bool big_head, uint8_t first, uint8_t second, Mat34* locals,
                         uint32_t capacity);

struct ShipRecord;
// Turns the spin and bob nodes of `ship` in `locals` (the model's node_count
// of them) at song time `seconds`; bob kind 1 takes its phase offsets from
// `seed`. Entries naming a node outside the model are skipped.
void play_pose_ship_nodes(const ShipRecord& ship, uint32_t node_count, double seconds, uint32_t seed,
                          Mat34* locals);

// The ship's rigged attachments at their nodes under `world` (and
// `previous`), posed `beats` - 1/3 into their clips at `blend`; rigs naming a node
// outside the model, or without a model, are passed over.
void play_draw_ship_rigs(const ShipRecord& ship, const uint8_t* model, const Mat34& world, const Mat34& previous,
                         float beats, float blend, uint32_t seed);

// The beat flash's alpha: 1 at each beat, fading to 0 over its first 0.75
// rows; 0 for the rest of the beat.
float play_beat_flash_alpha(float rows, float rows_per_beat);
// Hue of a lane colour index; the palette's indices above 4 wrap onto the
// five lane hues.
float play_beat_flash_hue(int32_t colour);
// The coloured sprite on the judgement line at the ship's lane position,
// turned by the level's first sway angle (its sine and cosine).
void play_draw_beat_flash(int32_t player, float rows, float rows_per_beat, float lane_position, int32_t colour,
                          float sway_sin, float sway_cos);
