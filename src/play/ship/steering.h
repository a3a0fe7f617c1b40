// A player's ship: lane steering with a critically damped spring, the
// recorded path that replays the motion when time runs backwards, the lane
// taken when play turns forward again, the glide to the centre after the
// song, the playfield transform with heading and recoil, the rewind swirl,
// the level's beat sway, and the same ship shown outside a song. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "play/ship/path.h"
#include "play/song/position.h"

struct LevelDescriptor;
struct PlayerLevel;

// Lane steering, shared by the ship in a level and the ship on display.
struct LaneSteer {
  int32_t lane;      // whole lane steered to
  float position;    // lanes, 0 = first lane
  float velocity;    // lanes per second
  uint8_t hold;      // a forced lane is used for one update without being stored
  int32_t pending_lane;
  float pending_until;  // rows
  uint8_t pending;
  int8_t direction;     // +1 or -1 of the planned move
  int8_t input_state;   // lane input poll state, -1 at reset
  float repeat_time;    // lane input auto-repeat timer
};

enum RewindSwirlState : int32_t { kSwirlRising = 0, kSwirlResting = 1, kSwirlFalling = 2 };

struct RewindSwirl {
  float timer;  // seconds since the swirl started
  float level;  // 0..1
  float angle;  // start angle in [-pi, pi)
  int32_t state;
};

struct PlayerShip {
  float fade;
  float fade_glow;
  float glow;
  Mat34 transform;
  Mat34 world;  // written by the ship's drawing
  PlayerLevel* owner;
  float last_time;   // rows of the previous update
  float input_from;  // lane input waits for this song time
  uint32_t seed;
  ShipPath path;
  RewindSwirl swirl;
  LaneSteer steer;
  int32_t forced_lane;  // -1 when none
  uint8_t replaying;
  uint8_t overridden;
};

// What the ship reads of its level, supplied by the level's parts. Every
// entry may be null: the ship then sees no rewind, no tint, no catches or
// ticks, no lane input, no push and no planner.
struct ShipLevelLinks {
  bool (*rewinding)(const PlayerLevel* level);
  float (*power_tint)(const PlayerLevel* level);
  float (*last_catch_time)(const PlayerLevel* level, SongPosition now);  // rows, -1e30 none
  float (*last_tick_time)(const PlayerLevel* level);   // rows, -1e30 none
  // The lane input poll (or the autoplay planner): updates lane, hold,
  // input_state and repeat_time.
  void (*poll_lane)(PlayerLevel* level, LaneSteer* steer, float rows);
  // A dodge item's push: true with the new position, velocity and lane.
  bool (*dodge_push)(PlayerLevel* level, float* position, float* velocity, int32_t* lane);
  // The lane after a push ended.
  int32_t (*lane_after_dodge)(PlayerLevel* level, const LaneSteer* steer, int32_t lane, bool keep);
  // The planner's lane at a row, and its free-lane answer for a lane from a
  // row (row of the first blocking chart row in bits 0-15, free lanes in 16-23).
  int32_t (*planner_lane)(PlayerLevel* level, int32_t row);
  uint32_t (*planner_free_lanes)(PlayerLevel* level, int32_t lane, int32_t row);
  // The pushed-ship keep flag of the level's player (autoplay keeps).
  bool (*keep_after_dodge)(const PlayerLevel* level);
  // The player index of the level.
  int32_t (*player)(const PlayerLevel* level);
};

void play_set_ship_level_links(const ShipLevelLinks* links);

void play_ship_start(PlayerLevel* level, PlayerShip* ship);
void play_ship_reset(PlayerShip* ship, int32_t lane);
// One frame at the song position now; returns the lane position.
float play_ship_update(PlayerShip* ship, const LevelDescriptor* level, SongPosition now, bool no_input);
// Screen point of the ship: row -2 at its lane position.
Vec4 play_ship_screen_position(const PlayerShip* ship);
// The whole lane the ship is in, keeping the steered lane until the position
// is more than 1.1 lanes away.
int32_t play_ship_current_lane(const PlayerShip* ship);
void play_ship_save_checkpoint(PlayerShip* ship);
void play_ship_restore_checkpoint(PlayerShip* ship);
// When the playback turns forward without a held rewind: the lane to take.
void play_ship_settle_after_rewind(PlayerShip* ship, SongPosition now);
void play_ship_update_swirl(PlayerShip* ship, bool rewinding, float frame_step);

// The closed-form critically damped spring toward target.
void play_ship_spring(float* position, float* velocity, float target, float rate, float dt);

struct ShipRecoil {
  float rows, angle;
};
enum ShipRecoilTable : int32_t { kRecoilCatch = 0, kRecoilTick = 1 };
ShipRecoil play_ship_recoil(int32_t table, float seconds);
// The ship's playfield transform at a lane position with heading from v.
void play_ship_transform(int32_t player, float position, float value, float recoil_rows, float recoil_angle, Mat34* out);
float play_row_spacing();
// The selected ship's node drop along its second axis (0 until the roster
// holds ships).
extern float g_ship_node_drop;

// The level's beat sway (embedded in the level).
struct LevelSway {
  float beat_phase;
  float sway_sin[2];
  float sway_cos[2];
  uint8_t prev_world_valid;
};
void play_init_ship_motion(LevelSway* sway);
void play_update_level_sway(LevelSway* sway, SongPosition now, bool reversed);
void play_pick_sway_directions(LevelSway* sway);

// The ship outside a song.
struct ShipDisplay {
  uint8_t skip_flash;
  LaneSteer steer;
  uint32_t seed;
  PlayerLevel* owner;
  Mat34 transform;
};
struct ShipLaneChange {
  float position, velocity, lane, time;
};
void play_ship_display_init(ShipDisplay* display, int32_t lane);
// tap_age: seconds since the newest tap of the list driving the display
// (-1e30 keeps no recoil).
void play_ship_display_set_target(ShipDisplay* display, float position, float velocity, float target, float dt,
                                  float tap_age);
bool play_ship_display_steer(ShipDisplay* display, ShipLaneChange* out_change, float time, float dt,
                             uint32_t steer_value, float tap_age);
