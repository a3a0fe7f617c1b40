// Pickups: a one-off gift (from a caught note that carries one) or harm
// (from an armed lane item that hits the ship) for one player's level. The
// kind is drawn by weights from the player's state and skill; every pickup
// leaves a rising message above the ship. Shields and rewind blocks are
// timed entries. Pickups are never undone when time runs back; only their
// messages are withdrawn. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/random.h"

struct PlayerLevel;

constexpr int32_t kTimedPickupEntries = 128;
constexpr int32_t kPickupMessageRoom = 16;
constexpr int32_t kHarmMessageRoom = 128;
constexpr float kTimedPickupRows = 32.0f;
constexpr float kPickupMessageRows = 8.0f;  // a message rises and fades over this

enum RewardPickup : int32_t {
  kRewardRewindCharges = 0, kRewardFuel = 1, kRewardMultiplier = 2, kRewardShield = 3, kRewardScore = 4,
  kRewardPower = 5, kRewardKinds = 6,
};
enum HarmPickup : int32_t {
  kHarmLoseCharge = 0, kHarmLoseFuel = 1, kHarmRewindBlock = 2, kHarmScoreLoss = 3, kHarmKinds = 4,
};
constexpr int32_t kRewardTextFirst = 306;  // text id = first + kind
constexpr int32_t kHarmTextFirst = 302;
// Timed entry kinds: the shield reward, the harmful rewind block (its kind
// shifted left by 4).
constexpr int32_t kTimedShield = kRewardShield;
constexpr int32_t kTimedRewindBlock = kHarmRewindBlock << 4;

enum PickupMode : int32_t { kPickupOnlyPower = 0, kPickupNormal = 1, kPickupNoPower = 2 };

struct TimedPickup {
  int32_t kind;
  float start, end;
  int32_t note_row;  // the shield's note; unset for the rewind block
};

struct PickupMessage {
  int32_t text;
  float x, y, z;  // above the ship
  float time;
};

struct PickupMessageList {
  int32_t count;
  int32_t room;  // kPickupMessageRoom or kHarmMessageRoom
  PickupMessage items[kHarmMessageRoom];  // sorted by time
};

struct PickupState {
  PlayerLevel* level;
  uint32_t seed;  // the pickup LCG; differs from play to play
  RandState rand_a, rand_b;  // repeat for the same song and difficulty
  int32_t timed_count;
  TimedPickup timed[kTimedPickupEntries];  // sorted by start
  uint32_t panel_seed;
  int32_t mode;  // PickupMode
  uint8_t harm_hold;   // frames; the rewind block is not offered
  uint8_t fuel_first;  // frames; every reward is fuel while fuel is not full
  uint8_t power_given;
  PickupMessageList messages;
  PickupMessageList harm_messages;  // the rewind block's
  // What the pickups of this play changed; no rewind takes it back.
  int32_t score_given, fuel_given, charges_given;
};

// Skill factor times a: 3a at skill 0, a at 0.5, 0.5a at 1.
float play_pickup_chance(float alpha, float skill);
// One LCG step of the seed; the new seed / 2^32.
float play_pickup_next_unit(uint32_t* seed);
struct PickupWeight {
  int32_t kind;
  float weight;
};
// The kind of the first entry whose running weight sum reaches x; the last
// entry's for a draw beyond the total; -1 for an empty list.
int32_t play_pick_weighted(const PickupWeight* entries, int32_t count, float x_value);

void play_init_pickups(PlayerLevel* level, PickupState* state);
void play_reset_pickup_state(PickupState* state);
// Draws and applies a reward for the note at `note_row`.
void play_give_reward_pickup(PickupState* state, int32_t note_row);
void play_give_harm_pickup(PickupState* state);
// Kinds outside the tables do nothing.
void play_apply_reward_pickup(PickupState* state, int32_t kind, int32_t note_row);
void play_apply_harmful_pickup(PickupState* state, int32_t kind);
// The active shield entry or null; counts down the holds, applies the timed
// entries, withdraws messages.
const TimedPickup* play_update_pickups(PickupState* state);
const TimedPickup* play_find_active_shield(const PickupState* state, float now);
// A full table refuses the entry (null).
TimedPickup* play_insert_timed_pickup(PickupState* state, float now);
// A full list drops its oldest message to take the new one.
void play_insert_pickup_message(PickupMessageList* list, const PickupMessage& message);
void play_drop_old_pickup_messages(PickupMessageList* list, float x_value);
void play_trim_pickup_messages(PickupMessageList* list, float x_value);

// ---- The level's calls (its PickupState) ----------------------------------------------
void play_reset_pickups(PlayerLevel* level);
// Runs the frame's update; the active shield entry or null.
const void* play_current_pickup_effect(PlayerLevel* level);
// A caught note that carries a pickup hands out a reward.
void play_give_pickup(PlayerLevel* level, int32_t row);
// A lane item that hit the ship hands out a harmful pickup.
void play_give_harmful_pickup(PlayerLevel* level);

// A message as it shows this frame: its text, the point it has risen to
// and its opacity.
struct ShownPickupMessage {
  int32_t text;
  float x, y, z;
  float alpha;
};
// The messages that show at `now`, newest first: the visit stops at the
// first one 8 rows old or older and passes over those still ahead.
// Returns how many were written (at most `room`).
int32_t play_shown_pickup_messages(const PickupMessageList* list, float now, ShownPickupMessage* out, int32_t room);
