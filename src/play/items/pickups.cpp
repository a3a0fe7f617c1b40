/*
 * Chooses a reward or a harm by weighted chance, applies it to the level's charges and statistics,
 * and posts a message at the ship. Choosing looks at the player's fuel, charges and skill;
 * applying takes a fixed kind and can be called without choosing. Shields and rewind blocks become
 * timed entries, which the per-frame update turns into the level's effects while now lies in their
 * window. Timed entries and messages are kept in ascending time, and the searches and trimming
 * depend on that. The last functions are thin entries that do nothing for a level without pickup
 * state.
 */
#include "play/items/pickups.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/system/frame_state.h"
#include "data_tables/play/score_tables.h"
#include "data_tables/play/song_tables.h"
#include "play/level/seams.h"
#include "play/level/player_level.h"
#include "play/scoring/power_up_events.h"
#include "play/song/timed_tone.h"
#include "play/scoring/power_windows.h"
#include "play/ship/steering.h"
#include "play/song/play.h"

namespace {

// Scales a 32-bit number to 0 to 1. The largest values round up to exactly 1 as floats, so 1
// itself can occur.
constexpr float kUnit = 1.0f / 4294967296.0f;
constexpr int32_t kRewardCharges = 3;
constexpr int32_t kRewardFuel_ = 6;
constexpr int32_t kHarmFuel = 2;
constexpr int32_t kHarmScore = 5000;  // the score counts down
constexpr float kMessageRise = 1.5f;

float pickup_now() { return g_play.clock.now.rows; }

float fuel_ratio(const PlayerStats& stats) {
  // A capacity of zero reads as full, which avoids the division and keeps fuel from being offered;
  // fuel above capacity counts as 1.
  return stats.fuel_capacity ? float(std::min(stats.fuel, stats.fuel_capacity)) / float(stats.fuel_capacity) : 1.0f;
}

uint32_t pickup_taus_base() {
  const int32_t slot = g_play.song_slot;
  const SongRecord* r = slot >= 0 && slot < kSongSlots ? kSongRecords[slot] : nullptr;
  const uint32_t song = r ? uint32_t(r->song_index) : 0u;
  // Difficulty sits above the low 16 bits that hold the song: difficulty 3 with song index 18
  // gives 0x30012. An invalid slot falls back to song 0.
  return (uint32_t(std::clamp(g_play.difficulty, 0, 5)) << 16) | (song & 0xffffu);
}

PickupMessage pickup_message_at(const PickupState* state, int32_t text) {
  Vec4 p = {0, 0, 0, 0};
  if (state->level && state->level->ship) p = play_ship_screen_position(state->level->ship);
  return PickupMessage{text, p.x, p.y + kMessageRise, p.z, pickup_now()};
}

void add_timed(PickupState* state, int32_t kind, int32_t note_row) {
  const float now = pickup_now();
  // The entry comes back unfilled and must be written at once; when the table is full the effect
  // is dropped.
  TimedPickup* e = play_insert_timed_pickup(state, now);
  if (e) *e = TimedPickup{kind, now, now + kTimedPickupRows, note_row};
}

}  // namespace

// Two lines that meet at skill 0.5. A base of 0.2 becomes 0.6 at skill 0, 0.2 at 0.5 and 0.1 at 1,
// so weaker players get help more often.
float play_pickup_chance(float alpha, float skill) { return alpha * (skill >= 0.5f ? 1.5f - skill : 3.0f - 4.0f * skill); }

float play_pickup_next_unit(uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return float(*seed) * kUnit;
}

// With weights 1, 1 and 2, an x of 1.5 picks the second entry. An x past the sum through rounding
// takes the last one; an empty list gives -1, which the apply functions ignore.
int32_t play_pick_weighted(const PickupWeight* entries, int32_t count, float x_value) {
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    sum += entries[i].weight;
    if (x_value <= sum) return entries[i].kind;
  }
  return count > 0 ? entries[count - 1].kind : -1;
}

void play_init_pickups(PlayerLevel* level, PickupState* state) {
  state->level = level;
  play_reset_pickup_state(state);
}

// The two taus generators restart from song and difficulty and so repeat for the same pair, while
// the two plain seeds come from the global generator and differ between resets.
void play_reset_pickup_state(PickupState* state) {
  state->timed_count = 0;
  state->messages.count = state->harm_messages.count = 0;
  state->messages.room = kPickupMessageRoom;
  state->harm_messages.room = kHarmMessageRoom;
  state->mode = kPickupNormal;
  state->harm_hold = state->fuel_first = state->power_given = 0;
  state->score_given = state->fuel_given = state->charges_given = 0;
  state->panel_seed = rand_next(&g_rand_state);
  state->seed = rand_next(&g_rand_state);
  const uint32_t v = pickup_taus_base();
  rand_seed_taus88(v ^ kPickupSeedA, &state->rand_a);
  rand_seed_taus88(v ^ kPickupSeedB, &state->rand_b);
}

// Decides in stages, each reached only if the earlier ones chose nothing: forced kinds, help for
// low fuel, help for low charges, a random helpful kind, and last the ordinary list, which always
// yields something because score is in it.
void play_give_reward_pickup(PickupState* state, int32_t note_row) {
  PlayerLevel* l = state->level;
  if (!l) return;
  const float r = fuel_ratio(l->stats), q = float(l->charges) * 0.1f, c = l->skill;
  int32_t kind = -1;
  if (state->mode == kPickupOnlyPower) kind = kRewardPower;
  else if (r < 1.0f && state->fuel_first > 0) kind = kRewardFuel;
  else if (r <= 0.1f) kind = kRewardFuel;
  // The random number is drawn only when fuel is low enough, so the seed advances by a varying
  // amount per call.
  if (kind < 0 && r <= 0.25f && play_pickup_chance(0.2f, c) >= play_pickup_next_unit(&state->seed)) kind = kRewardFuel;
  if (kind < 0 && q <= 0.25f && play_pickup_chance(0.2f, c) >= play_pickup_next_unit(&state->seed))
    kind = kRewardRewindCharges;
  if (kind < 0) {
    uint32_t w[2];
    // Both numbers are drawn even if the first rejects the stage, so this generator moves by the
    // same amount on each visit.
    rand_fill(w, &state->rand_b, 2);
    PickupWeight list[3];
    int32_t n = 0;
    if (play_pickup_chance(0.25f, c) > float(w[0]) * kUnit) {
      if (r < 1.0f) list[n++] = {kRewardFuel, 1.0f};
      if (r < 1.0f && !play_find_active_shield(state, pickup_now())) list[n++] = {kRewardShield, 1.0f};
      if (q < 1.0f) list[n++] = {kRewardRewindCharges, 1.0f};
      // The weights are all 1, so scaling by n makes the choice even: with three kinds, 0.5
      // becomes 1.5 and picks the second.
      if (n > 0) kind = play_pick_weighted(list, n, float(w[1]) * kUnit * float(n));
    }
  }
  if (kind < 0) {
    const float x = float(rand_next(&state->rand_a)) * kUnit;
    PickupWeight list[3];
    int32_t n = 0;
    float total = 0.0f;
    const uint64_t mods = g_play.play_modifiers;
    if (play_modifier_nibble(mods, 1) != 2) list[n++] = {kRewardMultiplier, kRewardWeightMultiplier};
    if (state->mode != kPickupNoPower && play_modifier_nibble(mods, 9) == 0 && state->power_given < kPowerGivenLimit)
      list[n++] = {kRewardPower, kRewardWeightPower};
    list[n++] = {kRewardScore, kRewardWeightScore};
    for (int32_t i = 0; i < n; ++i) total += list[i].weight;
    kind = play_pick_weighted(list, n, x * total);
    // Swapped after the draw, so a full multiplier adds its share to score and leaves the odds of
    // power unchanged.
    if (kind == kRewardMultiplier && l->stats.multiplier >= kMultiplierTop) kind = kRewardScore;
  }
  play_apply_reward_pickup(state, kind, note_row);
}

// The score loss is a candidate in each case, so the list is never empty even for play types 1 and
// 2, which get no rewind harms. Its weight falls with skill, from 6 at skill 0 to 1 at skill 1,
// against 1 for each other harm.
void play_give_harm_pickup(PickupState* state) {
  PlayerLevel* l = state->level;
  if (!l) return;
  const float r = fuel_ratio(l->stats), q = float(l->charges) * 0.1f;
  const uint32_t type = play_type();
  const bool rewinds = type != 1 && type != 2;
  PickupWeight list[4];
  int32_t n = 0;
  // Takes a charge only from a player holding four or more.
  if (rewinds && q > 0.3f) list[n++] = {kHarmLoseCharge, 1.0f};
  if (rewinds && q > 0.0f && state->harm_hold == 0) list[n++] = {kHarmRewindBlock, 1.0f};
  if (r >= 0.5f) list[n++] = {kHarmLoseFuel, 1.0f};
  list[n++] = {kHarmScoreLoss, play_pickup_chance(2.0f, l->skill)};
  float total = 0.0f;
  for (int32_t i = 0; i < n; ++i) total += list[i].weight;
  const float x = total * play_pickup_next_unit(&state->seed);
  play_apply_harmful_pickup(state, play_pick_weighted(list, n, x));
}

void play_apply_reward_pickup(PickupState* state, int32_t kind, int32_t note_row) {
  PlayerLevel* l = state->level;
  if (!l || kind < 0 || kind >= kRewardKinds) return;
  PlayerStats& st = l->stats;
  // Values before the change, so that the totals below grow by what was really gained: 6 fuel
  // added to 20 of 24 counts as 4.
  const int32_t score = st.score, fuel = st.fuel, charges = l->charges;
  switch (kind) {
    case kRewardRewindCharges:
      l->charges = uint8_t(std::min<int32_t>(l->charges + kRewardCharges, kRewindCharges));
      break;
    case kRewardFuel:
      st.fuel = uint8_t(std::min<int32_t>(std::min(st.fuel, st.fuel_capacity) + kRewardFuel_, st.fuel_capacity));
      break;
    case kRewardMultiplier:
      st.multiplier_bonus = int8_t(std::min<int32_t>(st.multiplier_bonus + kRewardMultiplierBonus, 127));
      break;
    case kRewardShield:
      add_timed(state, kTimedShield, note_row);
      break;
    case kRewardScore:
      score_add_pickup_bonus(&st, float(note_row));
      break;
    case kRewardPower:
      play_give_power_charge();
      // Stops at 255 so that the count cannot start over and slip under the limit checked when
      // choosing.
      if (state->power_given < 255) ++state->power_given;
      break;
  }
  state->score_given += st.score - score;
  state->fuel_given += st.fuel - fuel;
  state->charges_given += l->charges - charges;
  play_insert_pickup_message(&state->messages, pickup_message_at(state, kRewardTextFirst + kind));
}

void play_apply_harmful_pickup(PickupState* state, int32_t kind) {
  PlayerLevel* l = state->level;
  if (!l || kind < 0 || kind >= kHarmKinds) return;
  PlayerStats& st = l->stats;
  const int32_t score = st.score, fuel = st.fuel, charges = l->charges;
  switch (kind) {
    case kHarmLoseCharge:
      if (l->charges > 0) --l->charges;
      break;
    case kHarmLoseFuel:
      // Clamped to the capacity first and to zero last: a fuel of 1 becomes 0 instead of wrapping
      // round.
      st.fuel = uint8_t(std::max(0, std::min<int32_t>(st.fuel, st.fuel_capacity) - kHarmFuel));
      break;
    case kHarmRewindBlock:
      add_timed(state, kTimedRewindBlock, 0);
      play_insert_pickup_message(&state->harm_messages, pickup_message_at(state, kHarmTextFirst + kind));
      // Returns early since no score, fuel or charge changed, and its message belongs in the harm
      // list.
      return;
    case kHarmScoreLoss:
      st.score += kHarmScore;
      break;
  }
  state->score_given += st.score - score;
  state->fuel_given += st.fuel - fuel;
  state->charges_given += l->charges - charges;
  play_insert_pickup_message(&state->messages, pickup_message_at(state, kHarmTextFirst + kind));
}

const TimedPickup* play_find_active_shield(const PickupState* state, float now) {
  // Searches from the latest start backwards, so of overlapping shields the newest wins. The end
  // row itself no longer counts.
  for (int32_t i = state->timed_count - 1; i >= 0; --i) {
    const TimedPickup& e = state->timed[i];
    if (e.kind == kTimedShield && e.start <= now && now < e.end) return &e;
  }
  return nullptr;
}

// Moves later entries up to keep starts ascending; a new entry goes before one with the same
// start. Pointers into the table may then refer to a different entry.
TimedPickup* play_insert_timed_pickup(PickupState* state, float now) {
  if (state->timed_count >= kTimedPickupEntries) return nullptr;
  int32_t at = 0;
  while (at < state->timed_count && state->timed[at].start < now) ++at;
  std::memmove(&state->timed[at + 1], &state->timed[at], sizeof(TimedPickup) * size_t(state->timed_count - at));
  ++state->timed_count;
  return &state->timed[at];
}

void play_insert_pickup_message(PickupMessageList* list, const PickupMessage& message) {
  const int32_t room = std::clamp(list->room, 1, kHarmMessageRoom);
  // A full list gives up its oldest message, which sits at the front.
  if (list->count >= room) {
    std::memmove(&list->items[0], &list->items[1], sizeof(PickupMessage) * size_t(room - 1));
    list->count = room - 1;
  }
  int32_t at = list->count;
  while (at > 0 && !(list->items[at - 1].time < message.time)) --at;
  std::memmove(&list->items[at + 1], &list->items[at], sizeof(PickupMessage) * size_t(list->count - at));
  list->items[at] = message;
  ++list->count;
}

void play_drop_old_pickup_messages(PickupMessageList* list, float x_value) {
  int32_t n = 0;
  while (n < list->count && list->items[n].time < x_value) ++n;
  if (n == 0) return;
  std::memmove(&list->items[0], &list->items[n], sizeof(PickupMessage) * size_t(list->count - n));
  list->count -= n;
}

// Removes messages from the future after time has run back, compacting in place. The margin of
// 2^-16 rows keeps one stamped at this very moment.
void play_trim_pickup_messages(PickupMessageList* list, float x_value) {
  int32_t kept = 0;
  for (int32_t i = 0; i < list->count; ++i)
    if (!(list->items[i].time > x_value + 1.0f / 65536.0f)) list->items[kept++] = list->items[i];
  list->count = kept;
}

// Expects one call per frame, since the two hold counters drop by one per call whatever the time
// step. Timed entries are not removed after their window, so rewinding into a window makes its
// effect act again.
const TimedPickup* play_update_pickups(PickupState* state) {
  PlayerLevel* l = state->level;
  if (state->harm_hold > 0) --state->harm_hold;
  if (state->fuel_first > 0) --state->fuel_first;
  const float now = pickup_now();
  const bool went_back = g_play.went_back();
  const TimedPickup* shield = nullptr;
  for (int32_t i = 0; i < state->timed_count; ++i) {
    const TimedPickup& e = state->timed[i];
    if (!(e.start <= now && now <= e.end)) continue;
    // The shield sounds the level's timed tone for its window; the rewind
    // block holds the level's rewind: the power-up timeline's window rule.
    if (e.kind == kTimedShield) {
      play_apply_time_window_event(PowerUpEvent{kPowerUpTimedTone, e.start, e.end, uint32_t(e.note_row)}, l);
      shield = &e;
    } else if (e.kind == kTimedRewindBlock) {
      play_apply_time_window_event(PowerUpEvent{kPowerUpLevelFlag, e.start, e.end, 0}, l);
    }
  }
  play_drop_old_pickup_messages(&state->messages, now - kPickupMessageRows);
  // Trimmed only when time went back, as forward play cannot leave messages ahead of now.
  if (went_back) play_trim_pickup_messages(&state->messages, now);
  return shield;
}

// ---- The level's calls ----------------------------------------------------------------

void play_reset_pickups(PlayerLevel* level) {
  if (level->pickups) play_reset_pickup_state(level->pickups);
}

// The pointer is the active shield inside the level's own table, or null; inserting or resetting
// timed pickups can change what it points at.
const void* play_current_pickup_effect(PlayerLevel* level) {
  return level->pickups ? play_update_pickups(level->pickups) : nullptr;
}

void play_give_pickup(PlayerLevel* level, int32_t row) {
  if (level->pickups) play_give_reward_pickup(level->pickups, row);
}

void play_give_harmful_pickup(PlayerLevel* level) {
  if (level->pickups) play_give_harm_pickup(level->pickups);
}

int32_t play_shown_pickup_messages(const PickupMessageList* list, float now, ShownPickupMessage* out, int32_t room) {
  int32_t n = 0;
  for (int32_t i = list->count - 1; i >= 0 && n < room; --i) {
    const PickupMessage& m = list->items[i];
    // Older messages come next in this direction, so the first expired one ends the search, while
    // one still ahead of now is merely passed over.
    if (m.time + kPickupMessageRows <= now) break;
    if (m.time > now) continue;
    const float d = (now - m.time) / kPickupMessageRows;
    // Halfway through its life a message has risen 0.75 and is half transparent.
    out[n++] = ShownPickupMessage{m.text, m.x, m.y + kMessageRise * d, m.z, 1.0f - d};
  }
  return n;
}
