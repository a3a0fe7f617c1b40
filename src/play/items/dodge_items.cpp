/*
 * Runs the chart items that pull the ship into their lane, scoring one as struck if the ship is on
 * that lane when it strikes and as passed if it got through unstruck. play_steer_dodge finds the
 * open item of each lane and steps that lane's slot through idle, pulling, escaping and released,
 * moving the ship along cubic curves fitted below. play_settle_dodge_items scores the passes, and
 * play_update_dodge_items undoes scored events when the song runs backwards. Item times and curves
 * are in rows, while ship velocity is in lanes per second and is converted at the curve's edges.
 * The list is built once, reset for a new run, and can save and restore its score marks.
 */
#include "play/items/dodge_items.h"

#include <algorithm>
#include <cmath>

#include "audio/sounds/cue_set.h"
#include "audio/sounds/slots.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "play/song/play.h"

namespace {

// {lead, open offset, strike, tail} in rows, two profiles per difficulty.
constexpr DodgeTiming kDodgeProfiles[12] = {
    {12, 4, 10, 1}, {12, 4, 8, 3}, {10, 4, 8, 1}, {10, 4, 6, 3}, {8, 4, 6, 1}, {8, 3, 5, 3},
    {7, 4, 4, 2},   {6, 3, 3, 3},  {7, 3, 5, 2},  {6, 2, 4, 3},  {6, 1, 6, 2}, {6, 0, 6, 3},
};
constexpr uint32_t kDodgeWarningSlot = 48;
constexpr int32_t kDodgeWarningVariations = 4;
// Rows after the tail at which an unstruck item passes.
constexpr float kDodgePassRows = 3.0f;
// How far from a lane the ship still counts as in reach of its item.
constexpr float kDodgeReach = 1.05f;
// Distance in lanes within which the ship counts as standing on a lane.
constexpr float kDodgeNear = 0.05f;
constexpr float kDodgeEscapeRows = 5.0f;
constexpr float kDodgeSlowPullRows = 2.5f;
constexpr float kDodgeRepeatHold = 0.5f;
constexpr int32_t kDodgeSoftenLimit = 32;
constexpr float kDodgeTiny = 1.0f / 65536.0f;

// Falls back to kDodgeLanes when the layout's count is unusable, so lane loops stay within the
// slots.
int32_t dodge_lane_count() {
  const int32_t n = g_play.layout.lane_count;
  return n > 0 && n <= kDodgeLanes ? n : kDodgeLanes;
}

// Never zero or negative, because velocities and row rates are divided by it.
float dodge_seconds_per_row() { return g_play.clock.seconds_per_row > 0.0f ? g_play.clock.seconds_per_row : 1.0f; }

ScreenPoint dodge_point(const PlayerLevel* level, float row, float lane) {
  const Vec4 p = play_row_lane_to_screen(level ? level->player : 0, row, row, lane, lane);
  return ScreenPoint{p.x, p.y};
}

// Only an applied event is taken back from the score. A skipped item has applied 0 and just loses
// its mark, so it can be scored again.
void dodge_undo(DodgeItemList* list, DodgeItem* item) {
  if (item->applied && list->level) score_undo_event(list->level, &item->scored);
  else item->scored = kEmptyEvent;
  item->applied = 0;
}

// With a tail of 1, an item at row 100 passes at row 104. The pass must not come before the strike
// window ends: in the profiles open offset + strike - lead is at most 2, so the 3 extra rows leave
// at least one row between them.
float dodge_pass_time(const DodgeItem& item, const DodgeTiming& timing) { return item.time + timing.tail + kDodgePassRows; }

// The whole lane reached in a direction: s <= 0 the largest not above the
// position, else the smallest not below it; within the lanes.
int32_t dodge_lane_toward(float position, int32_t size) {
  // Relies on rounding halves to even, which keeps whole lanes whole: 3.0 gives 5.5, rounds to 6
  // and yields lane 3, while 2.9 gives 5.3, rounds to 5 and yields lane 2.
  const float n = std::nearbyint(2.0f * position - 0.5f);
  const int32_t lane = size <= 0 ? int32_t(std::floor(n * 0.5f)) : int32_t(std::ceil(position));
  return std::clamp(lane, 0, dodge_lane_count() - 1);
}

// What one lane step decided.
struct DodgeStep {
  float position, velocity;
  int32_t wish;  // -1 none
  // Whether position and velocity replace the ship's own this frame; a wish alone only changes the
  // lane being steered to.
  bool drives;
};

// magnitude is the number of rows since the item opened. Under the profile {12, 4, 10, 1}, an item
// at row 100 opens at 92, can strike from 102 and closes at 103. An item that already holds a
// scored event is not struck again.
void dodge_strike(DodgeItemList* list, DodgeItem* item, float magnitude, const DodgeTiming& timing, float now) {
  if (magnitude < timing.strike || !item->scored.empty() || !list->level) return;
  PlayerLevel* level = list->level;
  const ScreenPoint at = dodge_point(level, 0.0f, float(item->lane));
  play_add_hit_marker(&level->markers, at, now, item->lane, kMarkerMiss);
  item->scored.time = now;
  item->scored.type = kEventDodgeStruck;
  item->applied = 1;
  score_apply_event(level, g_play.clock.now, &item->scored.part, kEventDodgeStruck, item->lane, at, now, now);
}

// The escape: the player steers away from the item's side before it strikes.
void dodge_escape(DodgeLaneSlot* slot, int32_t third_index, float position, float value, float alpha, float escape, int32_t size, float magnitude,
                  const DodgeTiming& timing, float now) {
  // alpha is the side the item lies on and size the side of the item the input points to. Opposite
  // signs mean steering away; on the item's own lane either direction counts.
  const bool away = slot->state != kDodgeReleased && (float(size) == -alpha || (size != 0 && escape < kDodgeNear));
  if (!away) {
    if (slot->state == kDodgeEscaping) slot->state = kDodgeIdle;
    return;
  }
  // An escape already running keeps its curve, and none can begin once the strike row is over.
  if (slot->state == kDodgeEscaping || magnitude > timing.strike) return;
  slot->start = now;
  // Already a full lane away, so no curve is needed.
  if (escape >= 1.0f) {
    slot->state = kDodgeReleased;
    return;
  }
  slot->state = kDodgeEscaping;
  // Lanes per second become lanes per row, the unit of the curves: 4 lanes per second at 0.25 s
  // per row is 1 lane per row.
  const float u = value * dodge_seconds_per_row();
  const float target = float(third_index + size);
  play_fit_dodge_cubic(slot->cubic, u, position, target, kDodgeEscapeRows);
  const float o = std::nearbyint(position);
  if (std::fabs(position - o) <= kDodgeNear && std::fabs(slot->cubic[0]) <= 0.002f) {
    // Already on a lane: a quarter-lane bump toward the item and back.
    slot->cubic[0] = -0.0135f * alpha;
    slot->cubic[1] = 0.0675f * alpha;
    slot->cubic[2] = 0.0f;
    slot->cubic[3] = o;
    slot->duration = kDodgeEscapeRows;
  } else if (escape >= kDodgeNear && slot->cubic[0] * float(size) < 0.0f && std::fabs(u) > kDodgeTiny) {
    // The ship is already fast enough that a 5-row curve would have to brake it, so it keeps its
    // speed: one lane at 0.5 lanes per row takes 2 rows.
    slot->cubic[0] = 0.0f;
    slot->duration = (target - position) / u;
  } else {
    slot->duration = kDodgeEscapeRows;
  }
}

// Advances one lane's slot by a frame. The ship's motion is only returned, for play_steer_dodge to
// accept or cancel, but the slot, the repeat time and a strike's score change here.
DodgeStep dodge_lane_step(DodgeItemList* list, LaneSteer* steer, int32_t third_index, DodgeItem* item, DodgeLaneSlot* slot,
                          float pointer, float value, const DodgeTiming& timing, float now) {
  const int32_t lanes = dodge_lane_count();
  DodgeStep out{pointer, value, -1, false};
  const float m = now - (item->time - timing.lead + timing.open_offset);
  // The side of the ship the item is on. The outer lanes have a fixed side, so the way out
  // (third_index - A) always leads inward to an existing lane.
  const float A = third_index == 0 ? -1.0f : third_index == lanes - 1 ? 1.0f : (float(third_index) >= pointer ? 1.0f : -1.0f);
  const float E = (float(third_index) - pointer) * A;
  const bool near = E <= kDodgeReach;
  const int32_t F = steer->lane;
  const int32_t input = steer->input_state;
  // Which side of the item's lane the input lane is on; 0 for the same lane or no input.
  const int32_t s = input == -1 ? 0 : (input > third_index) - (input < third_index);
  const float spr = dodge_seconds_per_row();
  // After a rewind the slot's curve may start in the future; such a curve is dropped.
  if (slot->state != kDodgeIdle && slot->start > now) slot->state = kDodgeIdle;
  if (near) dodge_escape(slot, third_index, pointer, value, A, E, s, m, timing, now);
  switch (slot->state) {
    case kDodgeIdle: {
      if (!near) break;
      // No pull is needed when the ship is already on its way to the item's lane or past it, or
      // already stands there.
      const bool off_lane = std::fabs(pointer - float(F)) > kDodgeNear;
      if ((off_lane && float(F - third_index) * A >= 0.0f) || E < kDodgeNear) {
        out.wish = third_index;
        break;
      }
      // Starting at the previous frame's row lets the curve move the ship in this same frame.
      slot->start = g_play.clock.prev_rows;
      // A pull begun within the first tail rows lasts until about the strike; one begun later
      // takes a quick 2.5 rows.
      slot->duration = m < timing.tail ? timing.strike : kDodgeSlowPullRows;
      const float u = value * spr;
      play_fit_dodge_cubic(slot->cubic, u, pointer, float(third_index), slot->duration);
      // A cubic term toward the item means the ship is too slow or moving away, so a wide swing is
      // damped. Otherwise it would arrive early, and a straight line at its present speed is used.
      if (slot->cubic[0] * A >= 0.0f) {
        play_soften_dodge_cubic(slot->cubic, pointer, float(third_index), slot->duration);
      } else if (std::fabs(u) > kDodgeTiny) {
        slot->cubic[0] = 0.0f;
        slot->duration = (float(third_index) - pointer) / u;
      }
      play_eval_dodge_cubic(slot->cubic, now - slot->start, &out.position, &out.velocity);
      out.drives = true;
      slot->state = kDodgePulling;
      break;
    }
    case kDodgePulling:
      out.drives = true;
      steer->repeat_time = kDodgeRepeatHold;
      if (now - slot->start <= slot->duration) {
        play_eval_dodge_cubic(slot->cubic, now - slot->start, &out.position, &out.velocity);
      } else {
        out.position = float(third_index);
        out.velocity = 0.0f;
      }
      out.wish = third_index;
      break;
    case kDodgeEscaping:
      out.drives = true;
      steer->repeat_time = kDodgeRepeatHold;
      if (now - slot->start <= slot->duration) {
        play_eval_dodge_cubic(slot->cubic, now - slot->start, &out.position, &out.velocity);
      } else {
        slot->state = kDodgeReleased;
        // The escape ends exactly one lane from the item, on the side away from it.
        out.position = float(third_index) - A;
        out.velocity = 0.0f;
        slot->start = now;
      }
      out.wish = dodge_lane_toward(out.position, s);
      break;
    case kDodgeReleased: {
      // Steering back onto the item's lane gives up the release, so the item can hold and strike
      // the ship again.
      if (E < kDodgeNear) {
        out.wish = third_index;
        slot->state = kDodgeIdle;
        break;
      }
      // In an edge lane beside the item, the release lasts only while the input stays on the outer
      // side. With the item in lane 1 and the ship in lane 0, input other than toward lane 0 makes
      // the slot idle, and the pull can start again.
      const float top = float(lanes - 1);
      if ((third_index == 1 && std::fabs(pointer) <= kDodgeTiny && s != -1) ||
          (third_index == lanes - 2 && std::fabs(pointer - top) <= kDodgeTiny && s != 1))
        slot->state = kDodgeIdle;
      break;
    }
    default: slot->state = kDodgeIdle; break;
  }
  // Tested at the new position, so a pull that reaches the lane this frame can strike at once. An
  // escaping ship is not struck.
  if (std::fabs(out.position - float(third_index)) <= kDodgeNear && slot->state != kDodgeEscaping)
    dodge_strike(list, item, m, timing, now);
  return out;
}

}  // namespace

DodgeTiming play_dodge_timing(int32_t difficulty, uint32_t profile_nibble) {
  // A profile nibble above 1 would reach past the table: it reads as 1.
  return kDodgeProfiles[std::clamp(difficulty, 0, 5) * 2 + (profile_nibble != 0 ? 1 : 0)];
}

DodgeTiming play_current_dodge_timing() {
  return play_dodge_timing(g_play.difficulty, play_modifier_nibble(g_play.play_modifiers, 3));
}

float play_timing_lead_rows() {
  const DodgeTiming t = play_current_dodge_timing();
  const float rps = 1.0f / dodge_seconds_per_row();
  // Rows from an item's time to the end of its window, plus a tenth of a second and 2 rows. For
  // {12, 4, 10, 1} at 0.1 s per row that is 3 + 1 + 2 = 6.
  return (t.tail - t.lead) + (t.open_offset + t.strike) + 0.1f * rps + 2.0f;
}

// Items start at row 0 in lane 0 for the caller to fill in. The level keeps a pointer to the list,
// so the list must stay in place while the level uses it.
void play_build_dodge_items(DodgeItemList* list, PlayerLevel* level, int32_t count) {
  *list = DodgeItemList{};
  list->count = count > 0 ? count : 0;
  list->items = list->count > 0
                    ? static_cast<DodgeItem*>(arena_alloc(sizeof(DodgeItem) * size_t(list->count), alignof(DodgeItem)))
                    : nullptr;
  for (int32_t i = 0; i < list->count; ++i) list->items[i] = DodgeItem{0.0f, 0, 0, {}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f};
  list->level = level;
  if (level) level->dodge_items = list;
  play_reset_dodge_items(list);
}

void play_reset_dodge_items(DodgeItemList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    DodgeItem& item = list->items[i];
    // One draw per item and one for the list come from the shared generator, so the item count and
    // this order affect every later draw. Score marks are cleared without undoing any points.
    item.seed = rand_next(&g_rand_state);
    item.scored = kEmptyEvent;
    item.applied = 0;
  }
  list->reversed = 0;
  list->drift = -1.05f * (g_play_view.lane_height > 0.0f ? g_play_view.lane_height : 1.0f);
  list->seed = rand_next(&g_rand_state);
  for (DodgeLaneSlot& s : list->slots) s = DodgeLaneSlot{};
  for (DodgeLaneGlow& g : list->glows) g = DodgeLaneGlow{};
}

void play_update_dodge_items(DodgeItemList* list, float x_value, bool reversed) {
  if (reversed)
    for (int32_t i = 0; i < list->count; ++i)
      if (!list->items[i].scored.empty() && list->items[i].scored.time >= x_value) dodge_undo(list, &list->items[i]);
  list->reversed = reversed;
}

void play_settle_dodge_items(DodgeItemList* list, float x_value) {
  const DodgeTiming t = play_current_dodge_timing();
  for (int32_t i = 0; i < list->count; ++i) {
    DodgeItem& item = list->items[i];
    const float due = dodge_pass_time(item, t);
    if (!item.scored.empty() || due > x_value) continue;
    // Stamped with the due row, not the current one, so a late frame does not shift where a rewind
    // undoes the pass.
    item.scored.time = due;
    item.scored.type = kEventDodgePassed;
    item.applied = 1;
    if (list->level)
      score_apply_event(list->level, g_play.clock.now, &item.scored.part, kEventDodgePassed, item.lane,
                        dodge_point(list->level, -2.0f, float(item.lane)), due, due);
  }
}

void play_skip_passed_dodge_items(DodgeItemList* list, float x_value) {
  const DodgeTiming t = play_current_dodge_timing();
  // Every due item, not only a leading run: a later settle would score the
  // rest.
  for (int32_t i = 0; i < list->count; ++i) {
    DodgeItem& item = list->items[i];
    const float due = dodge_pass_time(item, t);
    if (due > x_value || !item.scored.empty()) continue;
    // Marked as passed but never applied to the score, so undoing it later takes nothing back.
    item.scored = ScoredEvent{due, {0, 1, 0}, kEventDodgePassed};
    item.applied = 0;
  }
}

// Copies only the score marks, not the lane slots or the score itself. Restoring without an
// earlier save empties the marks, as they are built empty.
void play_save_dodge_items(DodgeItemList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    list->items[i].saved_scored = list->items[i].scored;
    list->items[i].saved_applied = list->items[i].applied;
  }
}

void play_restore_dodge_items(DodgeItemList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    list->items[i].scored = list->items[i].saved_scored;
    list->items[i].applied = list->items[i].saved_applied;
  }
}

void play_mark_dodge_items_on_timeline(const DodgeItemList* list, CueSet* cues) {
  if (!list->count || !cues) return;
  const DodgeTiming t = play_current_dodge_timing();
  // The length the warning sound should have, in seconds: for {12, 4, 10, 1} at 0.1 s per row, 15
  // rows plus 0.1 s make 1.6 s. The variation closest to it is used for every cue.
  const float target = (t.open_offset + t.strike + t.tail) * dodge_seconds_per_row() + 0.1f;
  const int32_t event = g_sound_slots[kDodgeWarningSlot].bound ? g_sound_slots[kDodgeWarningSlot].event : -1;
  uint8_t best = 0;
  float best_gap = 1e30f;
  for (int32_t v = 0; v < kDodgeWarningVariations; ++v) {
    SoundPick pick{};
    snd_pick_variation(0, event, &pick, 0, uint8_t(v));
    const float gap = std::fabs(pick.duration - target);
    if (gap < best_gap) {
      best_gap = gap;
      best = uint8_t(v);
    }
  }
  float last = 0.0f;
  for (int32_t i = 0; i < list->count; ++i) {
    const float at = list->items[i].time - t.lead;
    // Items on the same row share one cue. This relies on the items being in time order, since one
    // earlier than the last cue is skipped.
    if (i > 0 && !(at - last > kDodgeTiny)) continue;
    snd_cue_push_2d(cues, kDodgeWarningSlot, at, 0, best);
    last = at;
  }
}

// Returns true when a curve set position and velocity. Even on false, steer->lane may have been
// changed to a wished lane.
bool play_steer_dodge(PlayerLevel* level, LaneSteer* steer, float* position, float* velocity, int32_t* lane) {
  *lane = -1;
  DodgeItemList* list = level ? level->dodge_items : nullptr;
  if (!list || list->count == 0) return false;
  const DodgeTiming t = play_current_dodge_timing();
  const float now = g_play.clock.now.rows;
  const int32_t lanes = dodge_lane_count();
  // Slots are matched to items anew each frame. A lane whose open item differs from the last
  // frame's starts idle, while the same item keeps its state and curve.
  for (DodgeLaneSlot& s : list->slots) {
    s.previous = s.current;
    s.current = nullptr;
  }
  for (int32_t i = 0; i < list->count; ++i) {
    const DodgeItem& item = list->items[i];
    const float w = item.time - t.lead + t.open_offset;
    if (item.lane < 0 || item.lane >= kDodgeLanes || !(w <= now && now < w + t.strike + t.tail)) continue;
    DodgeLaneSlot& s = list->slots[item.lane];
    if (&item != s.previous) s.state = kDodgeIdle;
    s.current = &item;
  }
  const float p = *position, v = *velocity;
  // A ship at 2.0 reaches lanes 1 to 3.
  const int32_t reach_low = std::max(0, int32_t(std::ceil(p - kDodgeReach)));
  const int32_t reach_high = std::min(int32_t(std::floor(p + kDodgeReach)), lanes - 1);
  float out_p = p, out_v = v;
  bool result = false;
  int32_t out_lane = -1, chosen = -1;
  for (int32_t k = 0; k < lanes; ++k) {
    DodgeLaneSlot& slot = list->slots[k];
    if (!slot.current) continue;
    DodgeItem* item = const_cast<DodgeItem*>(slot.current);
    // Every lane is stepped from the ship's original position and velocity, not from an earlier
    // lane's result.
    const DodgeStep step = dodge_lane_step(list, steer, k, item, &slot, p, v, t, now);
    if (step.wish != -1) out_lane = step.wish;
    if (step.drives) {
      out_p = step.position;
      out_v = step.velocity;
      result = true;
    }
    // Two lanes that both want the ship cancel each other for this frame.
    if (chosen != -1 && (step.drives || (slot.state == kDodgeReleased && k == chosen + 2))) {
      // With the ship at 2.0 between items in lanes 1 and 3, both slots go idle and the ship keeps
      // its own motion.
      out_p = p;
      out_v = v;
      slot.state = kDodgeIdle;
      list->slots[chosen].state = kDodgeIdle;
      result = false;
      out_lane = -1;
    }
    if (k >= reach_low && k <= reach_high) chosen = k;
  }
  if (out_lane != -1) {
    steer->lane = out_lane;
    steer->hold = 0;
  }
  *position = out_p;
  *velocity = out_v;
  *lane = out_lane;
  return result;
}

// Picks the lane to steer to once no item drives the ship and drops any pending step. With input
// held it keeps the given lane or takes the next whole lane that way; without input it follows the
// ship's drift.
int32_t play_lane_after_dodge(LaneSteer* steer, int32_t lane, bool keep) {
  const float p = steer->position;
  const float v = steer->velocity;
  const int32_t lanes = dodge_lane_count();
  int32_t chosen;
  if (steer->input_state != -1) {
    chosen = keep ? lane : dodge_lane_toward(p, steer->input_state <= 0 ? 0 : 1);
  } else {
    const float nearest = std::nearbyint(p);
    const float speed = std::fabs(v);
    // Near a lane at moderate speed, or almost still anywhere, the ship settles on the nearest
    // lane.
    if ((std::fabs(p - nearest) <= kDodgeNear && speed <= 3.0f) || speed <= 0.1f) {
      chosen = int32_t(nearest);
    } else if (v > 0.0f) {
      // Drift goes at most one lane past the given one: at 2.3 moving right from lane 2 this gives
      // 3.
      chosen = std::min(int32_t(std::ceil(p)), lane + 1);
    } else {
      chosen = std::max(int32_t(std::floor(p)), lane - 1);
    }
  }
  chosen = std::clamp(chosen, 0, lanes - 1);
  steer->lane = chosen;
  steer->pending_until = 0.0f;
  steer->pending = 0;
  return chosen;
}

// Fits p(t) = at³ + vt + from so that p(duration) = to, with velocity in lanes per row. From 0 to
// 1 at rest over 5 rows, a is 1/125 = 0.008. A near-zero duration leaves a at 0 to avoid dividing
// by it.
void play_fit_dodge_cubic(float cubic[4], float velocity, float from, float to, float duration) {
  cubic[0] = duration > kDodgeTiny ? (to - from - duration * velocity) / (duration * duration * duration) : 0.0f;
  cubic[1] = 0.0f;
  cubic[2] = velocity;
  cubic[3] = from;
}

// Finds where the curve turns, t = sqrt(-v / 3a), and halves the starting velocity while that
// point is 1.5 lanes or more from the target. The formula needs a zero square term, as the fit
// leaves it. From 2 to 3 over 10 rows, a velocity of -1 would swing out to about -1.67; three
// halvings to -0.125 bring the turn to about 1.64.
void play_soften_dodge_cubic(float cubic[4], float from, float to, float duration) {
  for (int32_t i = 0; i < kDodgeSoftenLimit; ++i) {
    if (cubic[0] == 0.0f) return;
    const float q = -cubic[2] / (3.0f * cubic[0]);
    if (q < kDodgeTiny) return;
    const float turn = std::sqrt(q);
    if (turn > duration) return;
    const float at = cubic[3] + turn * (cubic[0] * turn * turn + cubic[2]);
    if (std::fabs(at - to) < 1.5f) return;
    play_fit_dodge_cubic(cubic, cubic[2] * 0.5f, from, to, duration);
  }
}

void play_eval_dodge_cubic(const float cubic[4], float amount, float* position, float* velocity) {
  // Only the position is held within the lanes; the velocity remains the curve's own, converted
  // back to lanes per second.
  const float top = float(dodge_lane_count() - 1);
  const float p = ((cubic[0] * amount + cubic[1]) * amount + cubic[2]) * amount + cubic[3];
  *position = std::clamp(p, 0.0f, top);
  *velocity = (cubic[2] + 2.0f * cubic[1] * amount + 3.0f * cubic[0] * amount * amount) / dodge_seconds_per_row();
}
