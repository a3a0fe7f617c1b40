/*
 * Submits one model instance for the player's ship, placed by the level's transform at display
 * time, and keeps that matrix on the ship as the next draw's previous matrix.
 */
#include "play/ship_draw.h"

#include "core/model_instances.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "play/player_level.h"
#include "play/ship.h"
#include "play/ship_roster.h"
#include "play/ship_streaming.h"
#include "play/song_play.h"

uint32_t play_drawn_ship() {
  const uint8_t loaded = g_ship_streaming.loaded;
  return loaded != kNoShip ? loaded : 0;
}

Mat34 play_ship_drawn_matrix(const PlayerLevel* level, float t) {
  return level->transform_at(t, level->ship->transform);
}

void play_ship_draw(PlayerLevel* level, uint32_t, SongPosition now) {
  PlayerShip* ship = level->ship;
  if (!ship) return;
  const uint8_t* model = play_ship_model_data(play_drawn_ship());
  if (!model) return;
  // A clock without a row length falls back to 1, so nothing divides by zero. At 0.125 seconds a
  // row this is 8, and a display offset of 0.05 draws the ship 0.4 rows ahead.
  const float rps = g_play.clock.seconds_per_row > 0.0f ? 1.0f / g_play.clock.seconds_per_row : 1.0f;
  const Mat34 m = play_ship_drawn_matrix(level, now.rows + rps * g_play.options.display_offset);
  // A ship drawn for the first time has no motion to blend.
  const bool have_previous = ship->world.r[0].x != 0.0f || ship->world.r[1].y != 0.0f || ship->world.r[2].z != 0.0f;
  if (g_gfx_layers) {
    ModelInstanceRecord instance = {};
    instance.world = m;
    instance.previous_world = have_previous ? ship->world : m;
    // The lane plus one fills bits 0-7 and again bits 8-15, under a set bit 16: lane 2 gives
    // 0x10303.
    const uint32_t lane = uint32_t(ship->steer.lane + 1);
    instance.word = lane | lane << 8 | 1u << 16;
    gfx_submit_model_instances(0, g_gfx_layers, model, &instance, 1, 0);
  }
  ship->world = m;
}
