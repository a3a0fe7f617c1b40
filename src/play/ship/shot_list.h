// The free play of a ship shown outside a song (the credits and the ending):
// its steering as time-stamped keys and every shot as {time, distance,
// lane}, so that the sequence can be drawn at any time, seeked and shown
// the same way again. One list, program-wide. Main thread only.
#pragma once
#include <cstdint>

#include "play/ship/steering.h"

struct PlayView;

// The distance (rows ahead of the ship) a shot in a lane flies to.
using ShipShotDistanceFn = float (*)(uint32_t argument, int32_t lane);

struct SteerKey {
  float position, velocity, target, time;
};
struct ShipShot {
  float time;      // seconds
  float distance;  // rows ahead of the ship
  uint32_t lane;
};

struct ShipShotStart {
  float duration;  // seconds
  ShipShotDistanceFn distance;
  uint32_t argument;
  uint8_t held_fire;  // holding fire keeps firing
};

struct ShipShotList {
  ShipDisplay ship;
  SteerKey* keys;
  uint32_t key_count;
  ShipShot* shots;
  uint32_t shot_count;
  uint32_t shot_seed;
  ShipShotDistanceFn distance;
  uint32_t argument;
  float last_time;
  uint32_t capacity;  // of both arrays
  uint8_t held_fire;
};
extern ShipShotList g_ship_shots;

constexpr float kShipShotsPerSecond = 16.8f;
constexpr float kShipShotPressInterval = 0.0625f;  // seconds at speed 1
constexpr float kShipShotHeldInterval = 0.2f;
constexpr float kSteerKeyMerge = 0.0625f;
constexpr float kShipShotSnap = 0.1f;
constexpr float kShipShotFarRows = 8.0f;  // past the playfield's far row
constexpr float kSteerKeyFirstTime = -1e30f;

// Arrays for the duration from the arena (they live with the caller's
// arena scope); the ship's owner is the play's first level when there is one.
void env_start_ship_shots(const ShipShotStart& start);
// The ship at a lane, no shots, a new shot seed.
void env_reset_ship_shots(int32_t lane);
// Every frame: steps the ship and fires from the first player's fire
// action; a seek re-places everything at t instead.
void env_update_ship_shots(float t, bool input_disabled, bool seek);
// Drops the shots after t and puts the ship where its steering had it at t.
void env_seek_ship_shots(float t);
// A shot at t unless the last one is closer than the interval (or the
// arrays are full); true when fired.
bool env_fire_ship_shot(float t, float minimum_interval);
// A steering change at t: within the merge time of the last key it only
// retargets that key.
void env_add_steer_key(const ShipLaneChange& key, float t);
// The seed of each shot in order: the shot seed stepped once per shot.
uint32_t env_ship_shot_seed(uint32_t index);
// The ship and every shot still flying, through the play's lane item
// effect; one shot alone for the calibration screens.
void env_draw_ship_shots(const PlayView& view);
void env_draw_ship_shot(int32_t lane, float distance, float age_rows, uint32_t seed, const PlayView& view);
